#include "rozuzed/filesystem/volume_probe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "rozuzed/filesystem/file_descriptor.h"
#include "rozuzed/filesystem/mount_table.h"
#include "rozuzed/filesystem/volume_identity.h"

namespace rozuzed {
namespace {

using Clock = std::chrono::steady_clock;

// How long a file system that answered is taken to answer without asking
// again.
constexpr std::chrono::milliseconds kStillAnswering{1000};

// As many links as the kernel follows in one path before it gives up.
constexpr int kMostLinks = 40;

struct Question {
  bool done = false;
  std::optional<VolumeHere> answer;
};

std::deque<std::string> componentsOf(const std::string& path) {
  std::deque<std::string> components;
  std::size_t start = 0;
  while (start < path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) components.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return components;
}

std::string joined(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

// What the link `fd` (opened with O_PATH | O_NOFOLLOW) leads to; absent,
// with errno set, when that cannot be read.
std::optional<std::string> linkTarget(int fd) {
  // The kernel keeps no longer target.
  std::string target(PATH_MAX, '\0');
  const ssize_t length = ::readlinkat(fd, "", target.data(), target.size());
  if (length < 0) return std::nullopt;
  // What the kernel makes of an empty one.
  if (length == 0) {
    errno = ENOENT;
    return std::nullopt;
  }
  target.resize(static_cast<std::size_t>(length));
  return target;
}

}  // namespace

// `ask` and `touching` run on the probe's own threads.
struct VolumeProbe::State {
  std::mutex mutex;
  // Told whenever a question is answered or a thread stops waiting on a file
  // system.
  std::condition_variable changed;
  // By file system, as the mount table names its device, which every mount
  // of it shares: when the probe thread that waits on it now began to.
  std::unordered_map<std::string, Clock::time_point> waitingSince;
  // By file system: when it last answered.
  std::unordered_map<std::string, Clock::time_point> answeredAt;
  // By mount id, as long as the mount table is read as `identitiesReading`.
  uint64_t identitiesReading = 0;
  std::unordered_map<uint64_t, std::string> identities;

  std::optional<VolumeHere> ask(const std::string& path, Clock::time_point askedAt,
                                std::chrono::milliseconds bound);

  // Runs `touch`, which may wait on the file systems `fileSystems`, once no
  // other probe thread waits on them. False, with nothing touched, once
  // another has waited on one of them for `bound`, or at `deadline`.
  template <class Touch>
  bool touching(std::vector<std::string> fileSystems, Clock::time_point deadline,
                std::chrono::milliseconds bound, Touch touch);
};

template <class Touch>
bool VolumeProbe::State::touching(std::vector<std::string> fileSystems, Clock::time_point deadline,
                                  std::chrono::milliseconds bound, Touch touch) {
  std::sort(fileSystems.begin(), fileSystems.end());
  fileSystems.erase(std::unique(fileSystems.begin(), fileSystems.end()), fileSystems.end());
  {
    std::unique_lock guard(mutex);
    for (;;) {
      const Clock::time_point now = Clock::now();
      if (now >= deadline) return false;
      Clock::time_point wakeAt = deadline;
      bool busy = false;
      for (const std::string& fileSystem : fileSystems) {
        const auto waiting = waitingSince.find(fileSystem);
        if (waiting == waitingSince.end()) continue;
        if (now - waiting->second >= bound) return false;
        busy = true;
        wakeAt = std::min(wakeAt, waiting->second + bound);
      }
      if (!busy) break;
      changed.wait_until(guard, wakeAt);
    }
    const Clock::time_point now = Clock::now();
    for (const std::string& fileSystem : fileSystems) waitingSince[fileSystem] = now;
  }
  touch();
  const std::lock_guard guard(mutex);
  for (const std::string& fileSystem : fileSystems) waitingSince.erase(fileSystem);
  changed.notify_all();
  return true;
}

std::optional<VolumeHere> VolumeProbe::State::ask(const std::string& path,
                                                  Clock::time_point askedAt,
                                                  std::chrono::milliseconds bound) {
  const Clock::time_point deadline = askedAt + bound;
  MountTable& table = MountTable::shared();
  // The path is walked a component at a time from folders held open, each
  // looked up in the one before, so that every step asks the file systems
  // of that one component alone, which the mount table names beforehand.
  struct Place {
    std::string path;
    FileDescriptor fd;
    MountTable::Holding mount;
  };
  std::vector<Place> folders;
  folders.push_back(Place{"/", FileDescriptor(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)),
                          table.mountHolding("/")});
  if (folders.back().fd.get() < 0) return std::nullopt;
  std::optional<Place> file;
  std::deque<std::string> rest = componentsOf(path);
  int links = 0;
  while (!rest.empty()) {
    const std::string name = std::move(rest.front());
    rest.pop_front();
    if (name == ".") continue;
    if (name == "..") {
      if (folders.size() > 1) folders.pop_back();
      continue;
    }
    const Place& folder = folders.back();
    Place found{joined(folder.path, name), FileDescriptor(), {}};
    found.mount = table.mountHolding(found.path);
    struct statx info {};
    std::optional<std::string> target;
    int error = 0;
    const bool touched =
        touching({folder.mount.mount.device, found.mount.mount.device}, deadline, bound, [&] {
          found.fd.reset(::openat(folder.fd.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
          // Only the kind of item is wanted, which never changes while the
          // kernel remembers it.
          if (found.fd.get() < 0 ||
              ::statx(found.fd.get(), "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC,
                      STATX_TYPE, &info) != 0) {
            error = errno;
          } else if (S_ISLNK(info.stx_mode)) {
            target = linkTarget(found.fd.get());
            if (!target) error = errno;
          }
        });
    if (!touched) return std::nullopt;
    // Missing, or not to be looked into: what would lie there lies in the
    // folder. Any other failure leaves the path unresolved, and a volume
    // named for less of it could be the wrong one.
    if (error == ENOENT || error == ENOTDIR || error == EACCES) break;
    if (error != 0) return std::nullopt;
    if (S_ISLNK(info.stx_mode)) {
      if (++links > kMostLinks) break;
      if (target->front() == '/') folders.erase(folders.begin() + 1, folders.end());
      std::deque<std::string> more = componentsOf(*target);
      rest.insert(rest.begin(), more.begin(), more.end());
    } else if (S_ISDIR(info.stx_mode)) {
      folders.push_back(std::move(found));
    } else {
      // A file lies on its own mount, which may be one of its own; with
      // more of the path after it, nothing can lie there.
      if (rest.empty()) file = std::move(found);
      break;
    }
  }

  const Place& deepest = file ? *file : folders.back();
  const MountTable::Mount& mount = deepest.mount.mount;
  const uint64_t reading = deepest.mount.reading;
  bool fresh = false;
  std::optional<std::string> identity;
  {
    const std::lock_guard guard(mutex);
    const auto answered = answeredAt.find(mount.device);
    fresh = answered != answeredAt.end() && Clock::now() - answered->second < kStillAnswering;
    if (reading > identitiesReading) {
      identities.clear();
      identitiesReading = reading;
    }
    const auto known = identities.find(mount.id);
    if (reading == identitiesReading && known != identities.end()) identity = known->second;
  }
  if (fresh && identity) return VolumeHere{.top = mount.mountPoint, .identity = *identity};
  const bool touched = touching({mount.device}, deadline, bound, [&] {
    if (!fresh) {
      // The kernel may answer a stat from what it remembers; the size of
      // the file system only the volume itself can tell.
      struct stat status {};
      ::fstat(deepest.fd.get(), &status);
      struct statvfs size {};
      ::fstatvfs(deepest.fd.get(), &size);
    }
    if (!identity) identity = volumeIdentity(mount);
  });
  if (!touched) return std::nullopt;
  const std::lock_guard guard(mutex);
  if (!fresh) answeredAt[mount.device] = Clock::now();
  if (reading == identitiesReading) identities[mount.id] = *identity;
  return VolumeHere{.top = mount.mountPoint, .identity = *identity};
}

VolumeProbe& VolumeProbe::shared() {
  static VolumeProbe* probe = new VolumeProbe();
  return *probe;
}

VolumeProbe::State& VolumeProbe::state() {
  // Never destroyed: a thread still waiting on a volume at exit reaches it.
  static State* state = new State();
  return *state;
}

std::optional<VolumeHere> VolumeProbe::volumeOf(const std::string& path,
                                                std::chrono::milliseconds bound) {
  State& shared = state();
  const Clock::time_point askedAt = Clock::now();
  auto question = std::make_shared<Question>();
  try {
    std::thread([&shared, question, path, askedAt, bound] {
      std::optional<VolumeHere> answer = shared.ask(path, askedAt, bound);
      const std::lock_guard done(shared.mutex);
      question->answer = std::move(answer);
      question->done = true;
      shared.changed.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    // Without a thread to ask it on, the volume is not asked.
    return std::nullopt;
  }
  std::unique_lock guard(shared.mutex);
  if (!shared.changed.wait_until(guard, askedAt + bound, [&] { return question->done; })) {
    return std::nullopt;
  }
  return question->answer;
}

}  // namespace rozuzed
