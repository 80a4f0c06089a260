// Whether the volume that holds a path answers at all: a share whose server
// is gone, or a stick whose driver hangs, holds whoever asks it anything
// until it answers, for minutes or for good.
#pragma once

#include <chrono>
#include <string>

namespace rozuzed {

class VolumeProbe {
 public:
  // Long enough for any volume that answers at all, however loaded the
  // machine; short enough that a sort is not held up noticeably.
  static constexpr std::chrono::milliseconds kBound{1000};

  // The process-wide probe; safe from any thread.
  static VolumeProbe& shared();

  // True when the volume of `path` (an absolute path; what is missing of it
  // is looked for from its nearest existing folder) answered within
  // `bound`. It is asked on a thread of its own, left to end whenever the
  // volume answers. While such a thread still waits on a volume, that volume
  // is not asked again: it does not answer, at once. A volume that answered
  // is taken to answer for a moment after, so that the many paths of one
  // reconciliation cost one question.
  bool answers(const std::string& path, std::chrono::milliseconds bound = kBound);

  VolumeProbe(const VolumeProbe&) = delete;
  VolumeProbe& operator=(const VolumeProbe&) = delete;

 private:
  VolumeProbe() = default;
  struct State;
  State& state();
};

}  // namespace rozuzed
