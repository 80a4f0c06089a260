#include "rozuzed/filesystem/volume_probe.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "rozuzed/filesystem/mount_table.h"

namespace rozuzed {
namespace {

// How long a volume that answered is taken to answer without asking again.
constexpr std::chrono::milliseconds kStillAnswering{1000};

struct Question {
  std::chrono::steady_clock::time_point askedAt;
  std::optional<std::chrono::steady_clock::time_point> answeredAt;
};

std::string parentOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

// Runs on the probe's own thread: every call here may wait on the volume.
void ask(std::string path) {
  struct stat status {};
  while (path != "/" && ::stat(path.c_str(), &status) != 0 &&
         (errno == ENOENT || errno == ENOTDIR)) {
    path = parentOf(path);
  }
  // The kernel may answer a stat from what it remembers; the size of the
  // file system only the volume itself can tell.
  struct statvfs size {};
  ::statvfs(path.c_str(), &size);
}

}  // namespace

struct VolumeProbe::State {
  std::mutex mutex;
  std::condition_variable answered;
  // By the mount point the path lies below, as written: asking which mount
  // holds it after its links would itself ask the volume.
  std::unordered_map<std::string, std::shared_ptr<Question>> questions;
};

VolumeProbe& VolumeProbe::shared() {
  static VolumeProbe* probe = new VolumeProbe();
  return *probe;
}

VolumeProbe::State& VolumeProbe::state() {
  // Never destroyed: a thread still waiting on a volume at exit reaches it.
  static State* state = new State();
  return *state;
}

bool VolumeProbe::answers(const std::string& path, std::chrono::milliseconds bound) {
  State& shared = state();
  const std::string key = MountTable::shared().mountPoint(path);
  const auto now = std::chrono::steady_clock::now();
  std::unique_lock guard(shared.mutex);
  std::shared_ptr<Question>& known = shared.questions[key];
  if (known) {
    if (known->answeredAt) {
      if (now - *known->answeredAt < kStillAnswering) return true;
    } else if (now - known->askedAt >= bound) {
      return false;
    }
  }
  if (!known || known->answeredAt) {
    auto question = std::make_shared<Question>(Question{.askedAt = now, .answeredAt = {}});
    try {
      std::thread([&shared, question, path] {
        ask(path);
        const std::lock_guard done(shared.mutex);
        question->answeredAt = std::chrono::steady_clock::now();
        shared.answered.notify_all();
      }).detach();
    } catch (const std::system_error&) {
      // Without a thread to ask it on, the volume is not asked.
      return false;
    }
    known = question;
  }
  const std::shared_ptr<Question> asked = known;
  return shared.answered.wait_until(guard, asked->askedAt + bound,
                                    [&] { return asked->answeredAt.has_value(); });
}

}  // namespace rozuzed
