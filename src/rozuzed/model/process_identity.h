// The owner of a journal run: which boot of the machine, which process, and
// when that process started, so a later launch can tell a run whose owner is
// still working from one whose owner is gone for good. The journal fills it
// from the kernel and asks the kernel about it (journal/process_identity.h);
// here it is a plain value and the decision made from what the kernel says.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace rozuzed {

// A plain value; equality is exact on all three fields. Liveness is judged
// from the kernel's process table alone: no signal is ever sent.
struct ProcessIdentity {
  // What became of a recorded owner, seen from the calling process.
  enum class Liveness { thisProcess, anotherProcessAlive, dead, differentBootSession };

  // Two start times closer than this name the same process; a difference of
  // exactly this much does not.
  static constexpr double startTimeTolerance = 0.001;

  std::string bootSessionID;
  int32_t processID = 0;
  // Seconds since boot, from the process table; for the calling process the
  // present time (seconds since 1970) when the table cannot be read, which
  // matches no process.
  double processStartedAt = 0;

  // Judges this identity against `caller`, the identity of the calling
  // process, and `startTimeOf`, the start time the process table gives a
  // process identifier (absent for no running process).
  Liveness liveness(const ProcessIdentity& caller,
                    const std::function<std::optional<double>(int32_t)>& startTimeOf) const;

  // True for `dead` and `differentBootSession`: the owner can never work on
  // its run again.
  static bool isFinishedForever(Liveness liveness);

  bool operator==(const ProcessIdentity&) const = default;
  std::size_t hash() const;
};

}  // namespace rozuzed

template <>
struct std::hash<rozuzed::ProcessIdentity> {
  std::size_t operator()(const rozuzed::ProcessIdentity& identity) const noexcept {
    return identity.hash();
  }
};
