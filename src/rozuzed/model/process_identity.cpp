/*
 * Decides whether a journal run's recorded owner is the calling process, another process still
 * running, gone, or from an earlier boot. It compares boot session, process id and start time with
 * the caller, and only then asks `startTimeOf` about the recorded id.
 */
#include "rozuzed/model/process_identity.h"

#include <cmath>

#include "rozuzed/support/hashing.h"

namespace rozuzed {
namespace {

// Strict: a NaN on either side never matches.
bool sameStart(double a, double b) {
  // Example: 100.0005 against 100.0 differ by 0.0005, under the tolerance, so they match; 100.002
  // against 100.0 do not.
  return std::fabs(a - b) < ProcessIdentity::startTimeTolerance;
}

}  // namespace

ProcessIdentity::Liveness ProcessIdentity::liveness(
    const ProcessIdentity& caller,
    const std::function<std::optional<double>(int32_t)>& startTimeOf) const {
  // Checked first because process ids and start times are only comparable within one boot session.
  if (bootSessionID != caller.bootSessionID) return Liveness::differentBootSession;
  if (processID == caller.processID && sameStart(processStartedAt, caller.processStartedAt)) {
    return Liveness::thisProcess;
  }
  // Reached also when the id equals the caller's but the start time differs. The table's answer
  // must then match the recorded start for the owner to count as alive.
  auto started = startTimeOf(processID);
  if (!started) return Liveness::dead;
  return sameStart(*started, processStartedAt) ? Liveness::anotherProcessAlive : Liveness::dead;
}

bool ProcessIdentity::isFinishedForever(Liveness liveness) {
  return liveness == Liveness::dead || liveness == Liveness::differentBootSession;
}

std::size_t ProcessIdentity::hash() const {
  std::size_t seed = std::hash<std::string>{}(bootSessionID);
  hashCombine(seed, std::hash<int32_t>{}(processID));
  hashCombine(seed, hashDouble(processStartedAt));
  return seed;
}

}  // namespace rozuzed
