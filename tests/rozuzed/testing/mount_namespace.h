// A mount namespace of the process's own, for tests that mount volumes: what
// they mount is seen by no other process, and what other processes mount is
// none of theirs.
#pragma once

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

namespace rozuzed::testing {

// Gives this process a mount namespace of its own, its mounts seen by no
// other: absent on success, else why it cannot. Only while the process has
// one thread.
inline std::optional<std::string> enterPrivateMountNamespace() {
  if (::geteuid() != 0) return "a mount namespace of its own needs root";
  if (::unshare(CLONE_NEWNS) != 0) {
    return std::string("cannot have a mount namespace of its own: ") + std::strerror(errno);
  }
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return std::string("cannot keep the mounts private: ") + std::strerror(errno);
  }
  return std::nullopt;
}

// As enterPrivateMountNamespace, entered once for the whole process: later
// calls keep the namespace the first one gave, with whatever is mounted in it
// by then.
inline std::optional<std::string> stayInPrivateMountNamespace() {
  static const std::optional<std::string> reason = enterPrivateMountNamespace();
  return reason;
}

}  // namespace rozuzed::testing
