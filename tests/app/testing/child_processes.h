// The processes this process has started and not yet collected, read from
// /proc (without the kernel's per-thread children lists, which not every
// kernel keeps).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace ombrix::testing {

struct ChildProcess {
  pid_t pid = 0;
  std::string name;
  // As /proc writes it: 'R' running, 'S' sleeping, 'Z' ended but not yet
  // collected, and so on.
  char state = '?';
  // The resident set in KiB.
  long residentKiB = 0;
};

std::vector<ChildProcess> childProcesses();

// The resident set of this process in KiB.
long ownResidentKiB();

}  // namespace ombrix::testing
