// The window beside a file system that stops answering: an exFAT volume
// through FUSE at /mnt/stick whose daemon is stopped, in a mount namespace
// of this program's own (with a tmpfs of its own over /mnt), so nothing else
// on the machine meets it. The window runs in a child process; this one
// waits for it within a bound that only a hang reaches, and then lets the
// volume go.
//   stalled_volume_check picker   the folder picker opens with the volume
//                                 stopped; prints its places, one a line,
//                                 then "shown"
//   stalled_volume_check quit     the chosen folder lies on the volume,
//                                 which stops; a rescan waits on it and
//                                 Ctrl+Q is pressed; prints "ended N ms
//                                 after Ctrl+Q", or that it did not end
// Exit status: 0 when the window did its part, 77 (with the reason) where
// the volume cannot be had (no root, no /dev/fuse), else a failure.
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QFileDialog>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "app/shell/ombrix_app.h"
#include "app/start/folder_picker.h"
#include "rozuzed/testing/stalled_volume.h"
#include "rozuzed/testing/temporary_folder.h"
#include "testing/shell_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSkip = 77;
// Only a window that hangs takes this long.
constexpr auto kPatience = std::chrono::seconds(60);

// The picker's dialog as the window makes it, shown: its places printed.
int showPicker(int argc, char** argv) {
  QApplication app(argc, argv);
  ombrix::testing::WindowFixture f;
  std::unique_ptr<QFileDialog> dialog = ombrix::FolderPicker::makeDialog(nullptr);
  dialog->show();
  ombrix::testing::settle();
  for (const QUrl& place : dialog->sidebarUrls()) {
    std::printf("%s\n", place.toLocalFile().toStdString().c_str());
  }
  std::printf("shown\n");
  std::fflush(stdout);
  return 0;
}

// The program with its folder on the volume: reviewed while the volume
// answers, then scanned again once it has stopped, and Ctrl+Q pressed while
// that scan waits. A byte on `pressed` marks the moment.
int quitWhileScanning(int argc, char** argv, const rozuzed::testing::StalledVolume& volume,
                      int pressed) {
  QApplication app(argc, argv);
  ombrix::OmbrixApp::prepare(app);
  ombrix::testing::ShellFixture f;
  f.replacePicker(rozuzed::FileURL::fromPath(volume.path() + "/inbox", true));
  f.start();
  f.press(Qt::Key_O, Qt::ControlModifier);
  f.quiesce();
  if (f.model().phase().get() != sortappkit::AppModel::Phase::review) {
    std::printf("the folder on the volume was never reviewed\n");
    return 3;
  }
  volume.stop();
  f.press(Qt::Key_R, Qt::ControlModifier);
  if (f.model().phase().get() != sortappkit::AppModel::Phase::scanning) {
    std::printf("the rescan never began\n");
    return 3;
  }
  // Time enough for the engine to reach the volume and wait there.
  QTimer::singleShot(std::chrono::milliseconds(300), [&f, pressed] {
    if (::write(pressed, "q", 1) != 1) std::_Exit(4);
    f.press(Qt::Key_Q, Qt::ControlModifier);
  });
  return f.app().run();
}

// Whether the process `pid`, a child of this one, has ended: reaped here,
// or its main thread gone (a zombie still holding a thread in the kernel).
bool hasEnded(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const std::size_t close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() || text[close + 2] == 'Z' ||
         text[close + 2] == 'X';
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc == 2 ? argv[1] : "";
  if (mode != "picker" && mode != "quit") {
    std::fprintf(stderr, "usage: stalled_volume_check picker|quit\n");
    return 2;
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  if (auto reason = rozuzed::testing::enterPrivateMountNamespace()) {
    std::printf("%s\n", reason->c_str());
    return kSkip;
  }
  if (::mount("none", "/mnt", "tmpfs", 0, "size=8m") != 0) {
    std::printf("cannot mount a tmpfs over /mnt\n");
    return kSkip;
  }
  rozuzed::testing::TemporaryFolder scratch;
  std::optional<rozuzed::testing::StalledVolume> volume;
  try {
    volume.emplace(scratch / "stick.img", "/mnt/stick", [](const std::string& top) {
      std::filesystem::create_directories(top + "/inbox");
      rozuzed::testing::writeFile(top + "/inbox/notes.txt", "notes", 1'500'000'000);
    });
  } catch (const std::string& reason) {
    std::printf("%s\n", reason.c_str());
    return kSkip;
  }
  if (mode == "picker") {
    // A volume that answers, beside the one that does not.
    std::filesystem::create_directories("/mnt/answering");
    if (::mount("none", "/mnt/answering", "tmpfs", 0, "size=1m") != 0) return kSkip;
    volume->stop();
  }
  // The window's scratch folders go with this program's.
  ::setenv("TMPDIR", scratch.path().c_str(), 1);

  int marks[2];
  if (::pipe(marks) != 0) return 5;
  std::fflush(stdout);
  const pid_t child = ::fork();
  if (child < 0) return 5;
  if (child == 0) {
    ::close(marks[0]);
    const int status = mode == "picker" ? showPicker(argc, argv)
                                        : quitWhileScanning(argc, argv, *volume, marks[1]);
    std::fflush(stdout);
    ::_exit(status);
  }
  ::close(marks[1]);

  // Waits for the child until the bound, from now or from Ctrl+Q. It has
  // ended once its main thread has: a thread of it may still wait in the
  // kernel on a request the daemon took before it stopped, which nothing
  // can end but an answer, and which keeps the process from being reaped
  // until the volume goes on.
  std::optional<Clock::time_point> pressedAt;
  std::optional<Clock::time_point> endedAt;
  auto deadline = Clock::now() + kPatience;
  while (!endedAt && Clock::now() < deadline) {
    pollfd mark{marks[0], POLLIN, 0};
    if (!pressedAt && ::poll(&mark, 1, 1) > 0 && (mark.revents & POLLIN) != 0) {
      char byte = 0;
      if (::read(marks[0], &byte, 1) == 1) {
        pressedAt = Clock::now();
        deadline = *pressedAt + kPatience;
      }
    } else if (pressedAt) {
      ::usleep(1000);
    }
    if (hasEnded(child)) endedAt = Clock::now();
  }
  if (!endedAt) ::kill(child, SIGKILL);
  volume.reset();
  int raw = 0;
  ::waitpid(child, &raw, 0);
  const int status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  if (!endedAt) {
    std::printf("still running %lld s %s\n", static_cast<long long>(kPatience.count()),
                pressedAt ? "after Ctrl+Q" : "after it started");
    return 1;
  }
  if (mode == "quit") {
    if (!pressedAt) {
      std::printf("ended without Ctrl+Q\n");
      return 1;
    }
    std::printf(
        "ended %lld ms after Ctrl+Q\n",
        static_cast<long long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(*endedAt - *pressedAt).count()));
  }
  return status;
}
