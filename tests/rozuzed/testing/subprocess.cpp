/*
 * Runs programs and callbacks in child processes for tests. runProcess forks, points the child's
 * standard output and error at two pipes and execs a program with an edited copy of this process's
 * environment, then reads both pipes to their end and reaps the child. inUnprivilegedChild forks,
 * drops root to an unprivileged user in the child, runs a callback there and carries its text back
 * through a pipe behind a one-byte marker. Every pipe is made close-on-exec; dup2 onto standard
 * output or error clears that flag only on the copy, so an exec'd program keeps those two and no
 * other pipe end.
 */
#include "rozuzed/testing/subprocess.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

extern char** environ;

namespace rozuzed::testing {
namespace {

// Starts from this process's environment in a sorted map, so a name listed twice there keeps its
// last value; each change then replaces a value or, when nullopt, removes the name. Entries
// without '=' are dropped. Example: {"X": "1", "HOME": nullopt} yields every current entry but
// HOME, plus X=1, all in name order.
std::vector<std::string> childEnvironment(
    const std::map<std::string, std::optional<std::string>>& changes) {
  std::map<std::string, std::string> values;
  for (char** at = environ; *at != nullptr; ++at) {
    std::string entry = *at;
    auto equals = entry.find('=');
    if (equals != std::string::npos) values[entry.substr(0, equals)] = entry.substr(equals + 1);
  }
  for (const auto& [name, value] : changes) {
    if (value) {
      values[name] = *value;
    } else {
      values.erase(name);
    }
  }
  std::vector<std::string> out;
  for (const auto& [name, value] : values) out.push_back(name + "=" + value);
  return out;
}

// The pointers point into the strings of `texts`, with the trailing null that execve needs, so
// `texts` must stay alive and unchanged while they are in use.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

// Whether a file this process made unreadable can still be opened: so a
// capability, not only root, overrides permissions.
bool overridesPermissions() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/ombrix-probe-XXXXXX";
  // mkstemp fills in the XXXXXX in place, so `pattern` then holds the name that open and unlink
  // below use.
  int fd = mkstemp(pattern.data());
  if (fd < 0) return false;
  // Mode 0 lets nobody read the file; if the open below still succeeds, something overrides
  // permission checks.
  fchmod(fd, 0);
  close(fd);
  int again = open(pattern.c_str(), O_RDONLY | O_CLOEXEC);
  if (again >= 0) close(again);
  unlink(pattern.c_str());
  // A probe file that cannot be made at all counts as no override.
  return again >= 0;
}

// As root, supplementary groups go first, then the group, then the user: once the user id is no
// longer root, the two earlier calls would be refused. Every caller, root or not, must then also
// fail the permission probe to count as unprivileged.
bool giveUpPrivileges() {
  if (geteuid() == 0) {
    UnprivilegedUser user = unprivilegedUser();
    if (setgroups(0, nullptr) != 0 || setgid(user.gid) != 0 || setuid(user.uid) != 0) {
      return false;
    }
  }
  return !overridesPermissions();
}

// Loops over short writes and retries on EINTR; any other error or a zero-byte write ends it
// quietly, leaving the reader a shorter text.
void writeAll(int fd, const std::string& text) {
  for (std::size_t done = 0; done < text.size();) {
    ssize_t count = write(fd, text.data() + done, text.size() - done);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return;
    done += static_cast<std::size_t>(count);
  }
}

}  // namespace

// Takes the "nobody" entry only when the lookup succeeds and its uid is not 0; otherwise the fixed
// ids below are used.
UnprivilegedUser unprivilegedUser() {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwnam_r("nobody", &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_uid != 0) {
    return {found->pw_uid, found->pw_gid};
  }
  return {65534, 65534};
}

// The answer comes back as "-" when privileges could not be given up, which gives nullopt, or as
// "+" and the body's text: "ok" travels as "+ok" and returns "ok". An exception derived from
// std::exception becomes its text after "exception: ".
std::optional<std::string> inUnprivilegedChild(const std::function<std::string()>& body) {
  int channel[2];
  if (pipe2(channel, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    close(channel[0]);
    // The first byte says whether the body ran at all.
    if (!giveUpPrivileges()) {
      writeAll(channel[1], "-");
      // _exit skips the exit handlers and does not flush stdio buffers the child copied from the
      // parent at fork.
      _exit(0);
    }
    std::string answer;
    try {
      answer = body();
    } catch (const std::exception& error) {
      answer = std::string("exception: ") + error.what();
    }
    writeAll(channel[1], "+" + answer);
    _exit(0);
  }
  // The parent's copy of the write end must close, or the read loop would never see end of file
  // once the child exits.
  close(channel[1]);
  std::string answer;
  char buffer[4096];
  for (;;) {
    ssize_t count = read(channel[0], buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(count));
  }
  close(channel[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // Nothing read means the child ended before writing, for instance by a signal; the raw wait
  // status goes into the message.
  if (answer.empty()) {
    return "the child ended without an answer (status " + std::to_string(status) + ")";
  }
  if (answer == "-") return std::nullopt;
  return answer.substr(1);
}

ProcessResult runProcess(const std::vector<std::string>& arguments,
                         const std::map<std::string, std::optional<std::string>>& environment,
                         const std::string& workingDirectory) {
  // argv[0] is the path handed to execve, which does no PATH search, so it must name the program's
  // file.
  if (arguments.empty()) throw std::runtime_error("no program to run");
  std::vector<std::string> argumentTexts = arguments;
  std::vector<std::string> environmentTexts = childEnvironment(environment);
  auto argv = pointers(argumentTexts);
  auto envp = pointers(environmentTexts);

  int out[2];
  int err[2];
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    throw std::runtime_error("pipe failed");
  }
  pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    // 126 for a failed chdir and 127 for a failed exec tell the two apart in exitCode.
    if (!workingDirectory.empty() && chdir(workingDirectory.c_str()) != 0) _exit(126);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);

  ProcessResult result;
  // Both pipes are polled together: reading one to its end first could leave the child blocked
  // writing into the other once that pipe is full.
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.standardOutput, &result.standardError};
  int open = 2;
  char buffer[65536];
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // A closed pipe's fd is set to -1, which poll ignores from then on.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t count = read(fds[i].fd, buffer, sizeof buffer);
      if (count > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(count));
      } else if (count == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // Only one of exitCode and signal is set, by how the child ended: a child killed by SIGKILL
  // shows 9 in signal.
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

std::string builtProgram(const std::string& name) {
  // The variable, when set and not empty, names the folder of built programs; otherwise it is the
  // folder of the running test executable.
  if (const char* bin = std::getenv("OMBRIX_TEST_BIN"); bin != nullptr && *bin != '\0') {
    return std::string(bin) + "/" + name;
  }
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / name).string();
}

std::string buildTreeFolder() {
  // The name is dropped again: the result is the parent of the programs' folder, so programs in
  // "/b/tests" give "/b".
  return std::filesystem::path(builtProgram("x")).parent_path().parent_path().string();
}

ProcessIdentity parentProcessIdentity() {
  const pid_t parent = getppid();
  // A start time that cannot be read becomes 0.
  return {bootSessionUUID(), parent, processStartTime(parent).value_or(0)};
}

}  // namespace rozuzed::testing
