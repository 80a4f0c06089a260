/*
 * Creates and removes scratch state for tests. TemporaryFolder makes a unique folder with mkdtemp
 * and deletes its whole tree when destroyed; ScopedEnvironment, ScopedFileSizeLimit and
 * ScopedTmpfs each change process-wide state in their constructor and put it back in their
 * destructor, so overlapping ones must end in the reverse order of their creation. The free
 * functions write, read and compare files with plain POSIX calls.
 */
#include "rozuzed/testing/temporary_folder.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <vector>

namespace rozuzed::testing {

TemporaryFolder::TemporaryFolder(const std::string& parent) {
  std::string base = parent;
  if (base.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    base = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  }
  std::string pattern = base + "/ombrix-test-XXXXXX";
  // mkdtemp rewrites its argument, so it needs a writable, NUL-terminated copy rather than the
  // string's own buffer.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) {
    throw std::runtime_error("cannot make a temporary folder under " + base);
  }
  path_ = buffer.data();
}

TemporaryFolder::~TemporaryFolder() {
  // Every call below takes an error_code, so the destructor never throws.
  std::error_code ignored;
  // Tests may leave read-only folders behind; open them up first.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // Permissions are added before the iterator's increment tries to enter the folder, so a folder
    // a test left unreadable can still be walked; links are skipped so nothing outside the tree
    // changes.
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
    }
  }
  // The iterator visits only what is inside, so the top folder is opened up on its own.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

ScopedEnvironment::ScopedEnvironment(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)) {
  // The old value is copied before setenv can replace the storage getenv pointed into; left empty,
  // it makes the destructor unset the name.
  if (const char* old = std::getenv(name_.c_str())) previous_ = old;
  if (value) {
    setenv(name_.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

ScopedEnvironment::~ScopedEnvironment() {
  if (previous_) {
    setenv(name_.c_str(), previous_->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

ScopedFileSizeLimit::ScopedFileSizeLimit(std::uint64_t bytes) {
  rlimit limit{};
  if (getrlimit(RLIMIT_FSIZE, &limit) != 0) throw std::runtime_error("cannot read RLIMIT_FSIZE");
  previousSoft_ = limit.rlim_cur;
  // Ignored, SIGXFSZ no longer ends the process, so an oversized write fails with EFBIG instead.
  previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
  // Only the soft limit changes; the hard limit stays, so the destructor can raise the soft one
  // back.
  limit.rlim_cur = bytes;
  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) throw std::runtime_error("cannot set RLIMIT_FSIZE");
}

ScopedFileSizeLimit::~ScopedFileSizeLimit() {
  rlimit limit{};
  // The hard limit is read again and only the soft one restored; failures are ignored, as a
  // destructor must not throw.
  getrlimit(RLIMIT_FSIZE, &limit);
  limit.rlim_cur = previousSoft_;
  setrlimit(RLIMIT_FSIZE, &limit);
  std::signal(SIGXFSZ, previousHandler_);
}

void writeFile(const std::string& path, const std::string& contents,
               std::optional<double> modificationDate) {
  {
    // The stream closes at the end of this block, so no later flush can change the time set below.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents;
    if (!out) throw std::runtime_error("cannot write " + path);
  }
  if (modificationDate) {
    // floor keeps tv_nsec non-negative: 1.25 gives 1 s and 250000000 ns, -0.5 gives -1 s and
    // 500000000 ns. Access and modification get the same time.
    double whole = std::floor(*modificationDate);
    timespec times[2];
    times[0].tv_sec = static_cast<time_t>(whole);
    times[0].tv_nsec = static_cast<long>((*modificationDate - whole) * 1e9);
    times[1] = times[0];
    if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) {
      throw std::runtime_error("cannot set the time of " + path);
    }
  }
}

std::optional<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // An empty file gives "" rather than nullopt.
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool pathExists(const std::string& path) {
  struct stat info;
  // lstat, so a dangling link still counts as something there.
  return lstat(path.c_str(), &info) == 0;
}

bool sameVolume(const std::string& a, const std::string& b) {
  struct stat first;
  struct stat second;
  return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 &&
         first.st_dev == second.st_dev;
}

// at_ is declared before mounted_, so it is set before the mount call reads it; a failed mount is
// recorded, not thrown.
ScopedTmpfs::ScopedTmpfs(std::string at)
    : at_(std::move(at)), mounted_(::mount("tmpfs", at_.c_str(), "tmpfs", 0, nullptr) == 0) {}

ScopedTmpfs::~ScopedTmpfs() {
  // MNT_DETACH unmounts even while files inside are still open.
  if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
}

bool secondVolumeBeside(const std::string& path) {
  // False when /dev/shm is missing or either stat fails.
  return pathExists("/dev/shm") && !sameVolume("/dev/shm", path);
}

}  // namespace rozuzed::testing
