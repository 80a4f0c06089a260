/*
 * Lists the processes whose parent is this process by scanning the numeric directories of /proc
 * and parsing each one's stat line, then adds each one's resident size read from its statm file.
 * The same statm reader gives this process's own size through "self". A process that ends between
 * the directory scan and the reads is skipped, or reported with a size of 0.
 */
#include "testing/child_processes.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace ombrix::testing {
namespace {

long residentKiB(const std::string& process) {
  std::ifstream statm("/proc/" + process + "/statm");
  long pages = 0, resident = 0;
  // The second field of statm is the resident page count. A file that cannot be read, such as that
  // of a process already gone, gives 0.
  if (!(statm >> pages >> resident)) return 0;
  // Converts pages to KiB: with 4096-byte pages, 1000 resident pages give 1000 * 4 = 4000 KiB.
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

}  // namespace

std::vector<ChildProcess> childProcesses() {
  std::vector<ChildProcess> children;
  const pid_t self = ::getpid();
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return children;
  while (const dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    // Skips "." and "..", "self", and any name that is not wholly a positive number.
    if (pid <= 0 || *end != '\0') continue;
    std::ifstream file(std::string("/proc/") + entry->d_name + "/stat");
    std::string stat;
    if (!std::getline(file, stat)) continue;
    // The name is in parentheses and may hold anything, ")" included.
    const std::size_t open = stat.find('(');
    const std::size_t close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    // After the closing parenthesis come the state letter and then the parent's pid.
    std::istringstream rest(stat.substr(close + 1));
    char state = '?';
    long parent = 0;
    // Skips a line that does not parse and a process whose parent is not this one.
    if (!(rest >> state >> parent) || parent != self) continue;
    children.push_back({static_cast<pid_t>(pid), stat.substr(open + 1, close - open - 1), state,
                        residentKiB(entry->d_name)});
  }
  ::closedir(proc);
  return children;
}

long ownResidentKiB() {
  return residentKiB("self");
}

}  // namespace ombrix::testing
