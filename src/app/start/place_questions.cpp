#include "app/start/place_questions.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>

namespace ombrix {

namespace {

using Clock = std::chrono::steady_clock;

// Often enough that an answer is shown as soon as the eye could tell.
constexpr std::chrono::milliseconds kPollInterval{10};
// A listing tells what it found at least this often, and in batches no
// bigger than this, so a long folder shows its first entries at once.
constexpr std::chrono::milliseconds kBatchTime{50};
constexpr std::size_t kBatchSize = 256;

}  // namespace

// What the threads and the owner share. The threads hold it as long as they
// run, so an owner gone leaves them nothing to touch but this.
struct PlaceQuestions::Shared {
  struct Job {
    Question question;
    std::chrono::milliseconds bound;
    std::function<void(const Teller&)> work;
  };
  struct Running {
    Clock::time_point heard;
    std::chrono::milliseconds bound;
  };

  std::mutex mutex;
  std::deque<Job> queue;
  // Threads taking jobs from the queue, besides those left waiting on a
  // place given up on.
  int threads = 0;
  std::unordered_map<Question, Running> running;
  // Questions told as silent while a thread still waits on them: that
  // thread ends once it is answered, since another has taken its place.
  std::unordered_set<Question> givenUp;
  std::vector<std::pair<Question, Report>> reports;
  bool closed = false;
};

PlaceQuestions::PlaceQuestions(QObject* parent)
    : QObject(parent), shared_(std::make_shared<Shared>()) {
  poll_.setInterval(kPollInterval);
  connect(&poll_, &QTimer::timeout, this, &PlaceQuestions::take);
}

PlaceQuestions::~PlaceQuestions() {
  const std::lock_guard guard(shared_->mutex);
  shared_->closed = true;
  shared_->queue.clear();
}

PlaceAnswer PlaceQuestions::askNow(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    const int error = errno;
    struct stat link {};
    if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
      return {PlaceAnswer::Kind::brokenLink, {}};
    }
    return {error == ENOENT || error == ENOTDIR ? PlaceAnswer::Kind::nothing
                                                : PlaceAnswer::Kind::closed,
            {}};
  }
  if (!S_ISDIR(status.st_mode)) return {PlaceAnswer::Kind::notFolder, {}};
  // Its size is what only the volume itself can tell: the kernel may answer
  // for a folder from what it still remembers of a volume gone silent.
  struct statvfs size {};
  if (::statvfs(path.c_str(), &size) != 0 || ::access(path.c_str(), R_OK | X_OK) != 0) {
    return {PlaceAnswer::Kind::closed, {}};
  }
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return {PlaceAnswer::Kind::closed, {}};
  PlaceAnswer answer{PlaceAnswer::Kind::folder, real};
  std::free(real);
  return answer;
}

PlaceQuestions::Question PlaceQuestions::ask(const std::string& path,
                                             std::chrono::milliseconds bound,
                                             std::function<void(PlaceAnswer)> then) {
  Waiting waiting;
  waiting.bound = bound;
  waiting.answered = std::move(then);
  return enqueue(std::move(waiting), [path](const Teller& tell) {
    Report report;
    report.answer = askNow(path);
    tell(std::move(report));
  });
}

PlaceQuestions::Question PlaceQuestions::list(const std::string& path,
                                              std::chrono::milliseconds bound,
                                              std::chrono::milliseconds linkBound,
                                              std::function<void(std::vector<std::string>)> found,
                                              std::function<void(PlaceAnswer::Kind)> ended) {
  Waiting waiting;
  waiting.bound = bound;
  waiting.found = std::move(found);
  waiting.ended = std::move(ended);
  waiting.folder = path;
  waiting.linkBound = linkBound;
  return enqueue(std::move(waiting), [path](const Teller& tell) {
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) {
      const int error = errno;
      Report report;
      report.answer.kind = error == ENOENT    ? PlaceAnswer::Kind::nothing
                           : error == ENOTDIR ? PlaceAnswer::Kind::notFolder
                                              : PlaceAnswer::Kind::closed;
      tell(std::move(report));
      return;
    }
    Report batch;
    batch.last = false;
    auto since = Clock::now();
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name.empty() || name.front() == '.') continue;
      // The type comes with the name, from the folder itself; what a link
      // leads to must be asked of the place it leads to.
      if (entry->d_type == DT_DIR) {
        batch.folders.push_back(name);
      } else if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
        batch.links.push_back(name);
      }
      if (batch.folders.size() + batch.links.size() >= kBatchSize ||
          Clock::now() - since >= kBatchTime) {
        tell(std::exchange(batch, Report{}));
        batch.last = false;
        since = Clock::now();
      }
    }
    ::closedir(dir);
    batch.last = true;
    batch.answer.kind = PlaceAnswer::Kind::folder;
    tell(std::move(batch));
  });
}

void PlaceQuestions::forget(Question question) {
  if (question == 0) return;
  // A listing of thousands of links asks each of them.
  std::unordered_set<Question> dropped;
  for (const auto& [each, waiting] : waiting_) {
    if (each == question || waiting.listing == question) dropped.insert(each);
  }
  for (Question each : dropped) waiting_.erase(each);
  const std::lock_guard guard(shared_->mutex);
  std::erase_if(shared_->queue,
                [&dropped](const Shared::Job& job) { return dropped.contains(job.question); });
}

PlaceQuestions::Question PlaceQuestions::enqueue(Waiting waiting,
                                                 std::function<void(const Teller&)> work) {
  static Question last = 0;
  const Question question = ++last;
  const std::chrono::milliseconds bound = waiting.bound;
  waiting_.emplace(question, std::move(waiting));
  {
    const std::lock_guard guard(shared_->mutex);
    shared_->queue.push_back({question, bound, std::move(work)});
  }
  startThreads();
  if (!poll_.isActive()) poll_.start();
  return question;
}

void PlaceQuestions::startThreads() {
  const std::lock_guard guard(shared_->mutex);
  while (shared_->threads < kThreads &&
         static_cast<std::size_t>(shared_->threads) < shared_->queue.size()) {
    try {
      std::thread(&PlaceQuestions::work, shared_).detach();
      ++shared_->threads;
    } catch (const std::system_error&) {
      // The threads there are take the questions in turn.
      break;
    }
  }
}

void PlaceQuestions::work(std::shared_ptr<Shared> shared) {
  std::unique_lock lock(shared->mutex);
  while (!shared->queue.empty() && !shared->closed) {
    Shared::Job job = std::move(shared->queue.front());
    shared->queue.pop_front();
    const Question question = job.question;
    shared->running[question] = {Clock::now(), job.bound};
    lock.unlock();
    job.work([&shared, question](Report report) {
      const std::lock_guard guard(shared->mutex);
      if (shared->givenUp.contains(question) || shared->closed) return;
      shared->running[question].heard = Clock::now();
      shared->reports.emplace_back(question, std::move(report));
    });
    lock.lock();
    shared->running.erase(question);
    if (shared->givenUp.erase(question) > 0) return;
  }
  --shared->threads;
}

void PlaceQuestions::take() {
  std::vector<std::pair<Question, Report>> reports;
  std::vector<Question> silent;
  {
    const std::lock_guard guard(shared_->mutex);
    reports.swap(shared_->reports);
    const auto now = Clock::now();
    for (const auto& [question, running] : shared_->running) {
      if (now - running.heard <= running.bound || shared_->givenUp.contains(question)) continue;
      shared_->givenUp.insert(question);
      --shared_->threads;
      silent.push_back(question);
    }
  }
  startThreads();
  for (auto& [question, report] : reports) tell(question, std::move(report));
  for (Question question : silent) {
    Report report;
    report.answer.kind = PlaceAnswer::Kind::silent;
    tell(question, std::move(report));
  }
  if (waiting_.empty()) poll_.stop();
}

void PlaceQuestions::tell(Question question, Report report) {
  const auto at = waiting_.find(question);
  if (at == waiting_.end()) return;
  if (at->second.answered) {
    const std::function<void(PlaceAnswer)> answered = std::move(at->second.answered);
    waiting_.erase(at);
    answered(std::move(report.answer));
    return;
  }
  // Told in turn, since each may ask or forget questions of its own.
  const std::function<void(std::vector<std::string>)> found = at->second.found;
  const std::function<void(PlaceAnswer::Kind)> ended = at->second.ended;
  const std::string folder = at->second.folder;
  const std::chrono::milliseconds bound = at->second.linkBound;
  if (report.last) waiting_.erase(at);
  for (const std::string& name : report.links) {
    const Question asked = ask(folder + "/" + name, bound, [found, name](PlaceAnswer answer) {
      if (answer.kind == PlaceAnswer::Kind::folder) found({name});
    });
    waiting_.at(asked).listing = question;
  }
  if (!report.folders.empty()) found(std::move(report.folders));
  if (report.last) ended(report.answer.kind);
}

}  // namespace ombrix
