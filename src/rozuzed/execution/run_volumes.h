// Whether the volumes a run worked on are there as the run found them.
// A stick taken out leaves its mount point an empty folder of the disk
// below, and another stick can be mounted at the same path: what lies at a
// run's paths then is not what the run left there, and nothing may be
// settled, put back or forgotten from it until the run's own volume is
// back.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "rozuzed/filesystem/file_system.h"
#include "rozuzed/journal/journal_store.h"
#include "rozuzed/model/run_record.h"
#include "rozuzed/support/file_url.h"

namespace rozuzed {

// Why the volume a run used at a place is not there to be looked at.
struct VolumeAbsence {
  enum class Kind {
    // It does not answer within the probe's bound.
    silent,
    // Not mounted: the place lies on the volume below its mount point.
    away,
    // Another volume is mounted where it was.
    replaced,
  };
  Kind kind = Kind::silent;
  // The top folder of the volume the run used; where none was recorded,
  // the folder asked about, and `isTop` is false.
  std::string volume;
  bool isTop = true;

  // "the volume /media/stick does not answer", "… is not connected",
  // "another volume is mounted at /media/stick".
  std::string description() const;
};

class RunVolumes {
 public:
  // Checks against `recorded`, what the journal holds for a run.
  RunVolumes(FileSystem& fileSystem, std::vector<RunVolume> recorded);

  // What the journal holds for `run`; for an undo run, for the apply run
  // it reverses (through any undo of an undo), whose paths are its own.
  static RunVolumes of(FileSystem& fileSystem, JournalStore& journal, const RunRecord& run);

  // The volume of each of `folders` as it is now, for the journal to keep
  // with a run about to touch them; a folder whose volume does not answer
  // is left out. Each folder is asked once.
  static std::vector<RunVolume> survey(FileSystem& fileSystem,
                                       const std::vector<FileURL>& folders);

  // Absent when the volume `place` lies on now is the one the run found
  // for it: the run's record for the nearest folder at or above `place`.
  // Where the run recorded none (a run journaled before volumes were), the
  // volume need only answer. Asks each folder once.
  std::optional<VolumeAbsence> absence(const FileURL& place);

  bool empty() const { return recorded_.empty(); }

 private:
  const RunVolume* recordFor(const FileURL& place) const;

  FileSystem* fileSystem_;
  std::vector<RunVolume> recorded_;
  std::unordered_map<std::string, std::optional<VolumeAbsence>> asked_;
};

}  // namespace rozuzed
