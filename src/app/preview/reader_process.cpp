#include "app/preview/reader_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <cerrno>
#include <functional>

#include "app/preview/reader/preview_reader.h"

extern char** environ;

namespace ombrix {
namespace {

// What one wake-up of the main thread takes from a reader at most, so a
// large picture arriving never keeps the window from its other work.
constexpr qsizetype kBytesPerWakeUp = 1 << 20;
constexpr qsizetype kChunk = 64 * 1024;
// Where the system cannot say when a process ends.
constexpr int kExitPollMs = 50;

QString& replacedProgram() {
  static QString program;
  return program;
}

// Installed, the reader is in <prefix>/libexec/ombrix beside <prefix>/bin;
// in the build tree, beside the program.
QString readerProgram() {
  if (!replacedProgram().isEmpty()) return replacedProgram();
  static const QString program = [] {
    const QString folder = QCoreApplication::applicationDirPath();
    const QString installed = folder + QStringLiteral("/../libexec/ombrix/ombrix-preview");
    if (QFileInfo(installed).isExecutable()) return installed;
    return folder + QStringLiteral("/ombrix-preview");
  }();
  return program;
}

// The reader's standard output is `output`; its input and errors go
// nowhere, and it inherits no other descriptor, no blocked signal and no
// ignored one. -1 when it could not be started.
pid_t spawnReader(const QString& path, int output) {
  QByteArray program = QFile::encodeName(readerProgram());
  QByteArray file = QFile::encodeName(path);
  char* arguments[] = {program.data(), file.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  posix_spawnattr_setsigmask(&attributes, &defaults);
  sigfillset(&defaults);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  const int error =
      posix_spawn(&pid, program.constData(), &actions, &attributes, arguments, environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return error == 0 ? pid : -1;
}

// Learns without waiting when a child process has ended, and collects it:
// through a pidfd where the system has them, else by asking now and then.
class ExitWatch : public QObject {
 public:
  ExitWatch(pid_t pid, std::function<void()> ended) : pid_(pid), ended_(std::move(ended)) {
    // Through syscall(2): the declaration in glibc 2.36 is not C linkage.
    pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd_ >= 0) {
      notifier_ = new QSocketNotifier(pidfd_, QSocketNotifier::Read, this);
      connect(notifier_, &QSocketNotifier::activated, this, &ExitWatch::check);
    } else {
      poll_ = new QTimer(this);
      connect(poll_, &QTimer::timeout, this, &ExitWatch::check);
      poll_->start(kExitPollMs);
    }
  }
  // A child that has not ended yet is left to the system.
  ~ExitWatch() override {
    delete notifier_;
    if (pidfd_ >= 0) ::close(pidfd_);
  }

  pid_t pid() const { return pid_; }

  // Kills the child and lets it go: the watch deletes itself once the child
  // has ended and been collected, or goes with the application.
  void killAndLetGo() {
    setParent(QCoreApplication::instance());
    if (hasEnded_) {
      deleteLater();
      return;
    }
    ended_ = [this] { deleteLater(); };
    ::kill(pid_, SIGKILL);
  }

 private:
  void check() {
    if (hasEnded_) return;
    pid_t answer = ::waitpid(pid_, nullptr, WNOHANG);
    while (answer < 0 && errno == EINTR) answer = ::waitpid(pid_, nullptr, WNOHANG);
    if (answer == 0) return;
    hasEnded_ = true;
    if (notifier_ != nullptr) notifier_->setEnabled(false);
    if (poll_ != nullptr) poll_->stop();
    // The call may let this watch go, which gives it another.
    std::function<void()> ended = std::move(ended_);
    ended();
  }

  pid_t pid_;
  int pidfd_ = -1;
  QSocketNotifier* notifier_ = nullptr;
  QTimer* poll_ = nullptr;
  bool hasEnded_ = false;
  std::function<void()> ended_;
};

}  // namespace

struct ReaderProcess::Child {
  QString path;
  int output = -1;
  QSocketNotifier* outputNotifier = nullptr;
  ExitWatch* exit = nullptr;
  FilePreviewStream stream;
};

ReaderProcess::ReaderProcess(QObject* parent) : QObject(parent) {
  limit_.setSingleShot(true);
  limit_.setInterval(PreviewReader::timeLimit);
  connect(&limit_, &QTimer::timeout, this, &ReaderProcess::finish);
}

ReaderProcess::~ReaderProcess() {
  release();
}

void ReaderProcess::replaceProgram(const QString& program) {
  replacedProgram() = program;
}

pid_t ReaderProcess::readerId() const {
  return child_ && child_->exit ? child_->exit->pid() : 0;
}

void ReaderProcess::start(const QString& path) {
  release();
  child_ = std::make_unique<Child>();
  child_->path = path;
  const uint64_t generation = ++generation_;
  limit_.start();

  int pipe[2];
  pid_t pid = -1;
  if (::pipe2(pipe, O_CLOEXEC) == 0) {
    pid = spawnReader(path, pipe[1]);
    ::close(pipe[1]);
    if (pid < 0) ::close(pipe[0]);
  }
  if (pid < 0) {
    // Ends as a read that failed, once the caller is done starting it.
    QMetaObject::invokeMethod(
        this,
        [this, generation] {
          if (child_ && generation_ == generation) finish();
        },
        Qt::QueuedConnection);
    return;
  }
  child_->output = pipe[0];
  ::fcntl(child_->output, F_SETFL, ::fcntl(child_->output, F_GETFL) | O_NONBLOCK);
  child_->outputNotifier = new QSocketNotifier(child_->output, QSocketNotifier::Read, this);
  connect(child_->outputNotifier, &QSocketNotifier::activated, this, &ReaderProcess::readOutput);
  child_->exit = new ExitWatch(pid, [this] { childEnded(); });
}

void ReaderProcess::readOutput() {
  if (!child_ || child_->output < 0) return;
  char buffer[kChunk];
  for (qsizetype taken = 0; taken < kBytesPerWakeUp;) {
    const ssize_t size = ::read(child_->output, buffer, sizeof buffer);
    if (size < 0 && errno == EINTR) continue;
    if (size < 0 && errno == EAGAIN) return;
    if (size <= 0) {
      // The reader has closed its end: it is ending, and says so next.
      child_->outputNotifier->setEnabled(false);
      return;
    }
    taken += size;
    if (!child_->stream.add(buffer, size) || child_->stream.ended()) {
      finish();
      return;
    }
  }
}

void ReaderProcess::childEnded() {
  if (!child_) return;
  // What the reader wrote before it ended is all in the pipe by now.
  while (child_ && child_->output >= 0) {
    char buffer[kChunk];
    const ssize_t size = ::read(child_->output, buffer, sizeof buffer);
    if (size < 0 && errno == EINTR) continue;
    if (size <= 0) break;
    if (!child_->stream.add(buffer, size) || child_->stream.ended()) break;
  }
  finish();
}

void ReaderProcess::finish() {
  if (!child_) return;
  const FilePreview preview = child_->stream.preview(child_->path);
  release();
  emit finished(preview);
}

void ReaderProcess::release() {
  limit_.stop();
  if (!child_) return;
  if (child_->outputNotifier != nullptr) {
    child_->outputNotifier->setEnabled(false);
    child_->outputNotifier->deleteLater();
  }
  if (child_->output >= 0) ::close(child_->output);
  if (child_->exit != nullptr) child_->exit->killAndLetGo();
  child_.reset();
}

void ReaderProcess::cancel() {
  release();
}

}  // namespace ombrix
