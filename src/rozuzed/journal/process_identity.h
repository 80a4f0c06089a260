// What the kernel says of processes: the identity the journal records as a
// run's owner, and what has become of a recorded owner since.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "rozuzed/model/process_identity.h"

namespace rozuzed {

// The calling process, queried anew at every call.
ProcessIdentity currentProcessIdentity();

// /proc/sys/kernel/random/boot_id without its line feed; "" when unreadable.
std::string bootSessionUUID();

// Field 22 of /proc/PID/stat in seconds since boot; absent when there is no
// such running process or its entry cannot be read.
std::optional<double> processStartTime(int32_t processID);

// The start time, in clock ticks since boot, from the text of a
// /proc/PID/stat file. The command name may hold blanks and ")", so the
// fields are counted from the last ")". Absent for a process that has ended
// and only waits for its parent to collect it (state Z or X): it can no
// longer work on anything.
std::optional<uint64_t> startTicksFromStat(std::string_view statText);

// What became of `owner`, judged against the calling process and the
// process table as they are now.
ProcessIdentity::Liveness livenessOf(const ProcessIdentity& owner);

}  // namespace rozuzed
