// Whether the volume that holds a path answers at all: a share whose server
// is gone, or a stick whose driver hangs, holds whoever asks it anything
// until it answers, for minutes or for good.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "rozuzed/filesystem/file_system.h"

namespace rozuzed {

class VolumeProbe {
 public:
  // Long enough for any volume that answers at all, however loaded the
  // machine; short enough that a sort is not held up noticeably.
  static constexpr std::chrono::milliseconds kBound{1000};

  // The process-wide probe; safe from any thread.
  static VolumeProbe& shared();

  // The volume `path` (an absolute path) lies on, when it answered within
  // `bound`: the path is judged by what it resolves to, its links followed
  // one by one, and what is missing of it by its nearest existing folder.
  // Absent when that volume, or one the path passes through on its way
  // there, did not answer within `bound`.
  //
  // It is all asked on a thread of its own, left to end whenever the
  // volumes answer. While such a thread still waits on a file system, that
  // file system is not asked again, whatever path leads to it: a question
  // that reaches it has no answer, at once. A file system that answered is
  // taken to answer for a moment after, so that the many paths of one
  // reconciliation cost one question of each; a path is still resolved
  // anew each time. The identity of each mount is read once for as long as
  // the mounts stay as they are.
  std::optional<VolumeHere> volumeOf(const std::string& path,
                                     std::chrono::milliseconds bound = kBound);

  // Whether volumeOf names a volume.
  bool answers(const std::string& path, std::chrono::milliseconds bound = kBound) {
    return volumeOf(path, bound).has_value();
  }

  VolumeProbe(const VolumeProbe&) = delete;
  VolumeProbe& operator=(const VolumeProbe&) = delete;

 private:
  VolumeProbe() = default;
  struct State;
  State& state();
};

}  // namespace rozuzed
