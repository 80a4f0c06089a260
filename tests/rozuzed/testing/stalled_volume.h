// A file system that stops answering, as a network share whose server is
// gone or a FUSE daemon that hangs: an exFAT image mounted through FUSE by a
// daemon of our own, which is then stopped. Whatever asks that mount
// anything waits in the kernel until the daemon goes on. It is mounted only
// in a mount namespace of this process's own, so nothing else on the
// machine ever meets it.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "rozuzed/testing/mount_namespace.h"
#include "rozuzed/testing/subprocess.h"

extern char** environ;

namespace rozuzed::testing {

class StalledVolume {
 public:
  // Mounts a new volume, its image `image`, at `mountPoint` (made when
  // missing), and lets `prepare` put what it likes on it; it answers until
  // `stop`. Throws the reason as a std::string where it cannot be had.
  template <class Prepare>
  StalledVolume(const std::string& image, std::string mountPoint, Prepare prepare)
      : mountPoint_(std::move(mountPoint)) {
    for (const char* tool : {"/sbin/mkfs.exfat", "/sbin/mount.exfat-fuse", "/sbin/losetup"}) {
      if (::access(tool, X_OK) != 0) throw std::string(tool) + " is missing";
    }
    if (::access("/dev/fuse", R_OK | W_OK) != 0) throw std::string("/dev/fuse is missing");
    if (::access("/dev/loop-control", R_OK | W_OK) != 0) throw std::string("no loop devices");
    std::filesystem::create_directories(mountPoint_);
    std::ofstream(image).close();
    std::filesystem::resize_file(image, 8 << 20);
    ProcessResult made = runProcess({"/sbin/mkfs.exfat", image});
    if (made.exitCode != 0) throw "mkfs.exfat failed: " + made.standardError;
    ProcessResult looped = runProcess({"/sbin/losetup", "-f", "--show", image});
    if (looped.exitCode != 0) throw "losetup failed: " + looped.standardError;
    device_ = looped.standardOutput.substr(0, looped.standardOutput.find('\n'));
    // In the foreground, so the daemon is the child started here.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> words = {"/sbin/mount.exfat-fuse", "-d", device_, mountPoint_};
    std::vector<char*> arguments;
    for (std::string& word : words) arguments.push_back(word.data());
    arguments.push_back(nullptr);
    const int spawned =
        ::posix_spawn(&daemon_, arguments[0], &actions, nullptr, arguments.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      daemon_ = 0;
      fail("cannot start mount.exfat-fuse");
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!mounted()) {
      if (std::chrono::steady_clock::now() > deadline) fail("the volume never came");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    prepare(mountPoint_);
    // What was written is handed to the daemon now, while it answers: left
    // for the kernel to write back later, it would hold up whatever waits
    // on that. Only this volume is flushed, since a machine-wide sync would
    // wait on every other mount, another test's stopped volume among them.
    const int top = ::open(mountPoint_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool flushed = top >= 0 && ::syncfs(top) == 0;
    if (top >= 0) ::close(top);
    if (!flushed) fail("cannot flush " + mountPoint_);
  }

  ~StalledVolume() { release(); }

  StalledVolume(const StalledVolume&) = delete;
  StalledVolume& operator=(const StalledVolume&) = delete;

  const std::string& path() const { return mountPoint_; }

  // From now on, whatever asks the volume anything waits, and may be ended
  // while it waits: the daemon takes no request any more, so none is left
  // half answered. Also from a process forked after the volume was made.
  void stop() const {
    ::kill(daemon_, SIGSTOP);
    // The signal reaches the daemon's threads in their own time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!allStopped() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  // The daemon goes on, answering what waited and whatever comes.
  void resume() const { ::kill(daemon_, SIGCONT); }

 private:
  bool mounted() const {
    std::ifstream table("/proc/self/mountinfo");
    for (std::string line; std::getline(table, line);) {
      std::istringstream fields(line);
      std::string word;
      for (int i = 0; i < 5 && fields >> word; ++i) {
      }
      if (word == mountPoint_ && line.find(" - fuseblk ") != std::string::npos) return true;
    }
    return false;
  }

  bool allStopped() const {
    const std::string tasks = "/proc/" + std::to_string(daemon_) + "/task";
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
      std::ifstream stat(task.path() / "stat");
      std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
      const std::size_t close = text.rfind(')');
      if (close == std::string::npos || close + 2 >= text.size() || text[close + 2] != 'T') {
        return false;
      }
    }
    return !error;
  }

  void release() {
    if (daemon_ > 0) {
      ::kill(daemon_, SIGCONT);
      ::umount2(mountPoint_.c_str(), MNT_DETACH);
      ::kill(daemon_, SIGTERM);
      ::waitpid(daemon_, nullptr, 0);
    }
    if (!device_.empty()) runProcess({"/sbin/losetup", "-d", device_});
  }

  // A constructor that throws runs no destructor: what it set up goes first.
  [[noreturn]] void fail(const std::string& reason) {
    release();
    throw reason;
  }

  std::string mountPoint_;
  std::string device_;
  pid_t daemon_ = 0;
};

}  // namespace rozuzed::testing
