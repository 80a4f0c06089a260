/*
 * Tells whether the volumes a run recorded are still mounted as it found them. `of` follows undo
 * runs down to the run whose volume records apply, and `survey` builds such records for folders
 * before a run. `absence` picks the deepest record above a place through `recordFor`, asks the
 * file system, and caches each verdict in `asked_`, so later calls for the same folder repeat the
 * first answer. `description` turns a verdict into text.
 */
#include "rozuzed/execution/run_volumes.h"

#include <unordered_set>
#include <utility>

#include "rozuzed/filesystem/mount_table.h"

namespace rozuzed {

std::string VolumeAbsence::description() const {
  const std::string name = (isTop ? "the volume " : "the volume of ") + volume;
  switch (kind) {
    case Kind::silent:
      return name + " does not answer";
    case Kind::away:
      return name + " is not connected";
    case Kind::replaced:
      return "another volume is mounted at " + volume + " in place of the one the files are on";
  }
  // Reached only when `kind` holds a value outside the three named cases.
  return name + " is not there";
}

RunVolumes::RunVolumes(FileSystem& fileSystem, std::vector<RunVolume> recorded)
    : fileSystem_(&fileSystem), recorded_(std::move(recorded)) {}

RunVolumes RunVolumes::of(FileSystem& fileSystem, JournalStore& journal, const RunRecord& run) {
  // An undo works on the paths of the run it reverses, and records no
  // volumes of its own: what it found could already be the wrong volume.
  std::optional<RunRecord> level = run;
  // The 64-step cap ends a loop of undo runs reversing each other; a missing run empties `level`,
  // and no volumes are then recorded.
  for (int steps = 0; level && level->kind == RunKind::undo && level->reversesRunID && steps < 64;
       ++steps) {
    level = journal.runWithoutSnapshot(*level->reversesRunID);
  }
  return RunVolumes(fileSystem, level ? journal.volumes(level->id) : std::vector<RunVolume>());
}

std::vector<RunVolume> RunVolumes::survey(FileSystem& fileSystem,
                                          const std::vector<FileURL>& folders) {
  std::vector<RunVolume> volumes;
  std::unordered_set<std::string> asked;
  for (const FileURL& folder : folders) {
    // Paths already asked are skipped, and folders whose volume does not answer get no record.
    if (!asked.insert(folder.path()).second) continue;
    if (auto here = fileSystem.volumeNow(folder)) {
      volumes.push_back(RunVolume{.folder = FileURL::fromPath(folder.path(), true),
                                  .top = std::move(here->top),
                                  .identity = std::move(here->identity)});
    }
  }
  return volumes;
}

const RunVolume* RunVolumes::recordFor(const FileURL& place) const {
  const RunVolume* best = nullptr;
  const std::string path = place.path();
  for (const RunVolume& volume : recorded_) {
    const std::string folder = volume.folder.path();
    if (!isAtOrBelow(path, folder)) continue;
    // The longest matching folder wins: with records for /media and /media/stick, a place
    // /media/stick/a.txt takes /media/stick.
    if (!best || folder.size() > best->folder.path().size()) best = &volume;
  }
  return best;
}

std::optional<VolumeAbsence> RunVolumes::absence(const FileURL& place) {
  const RunVolume* recorded = recordFor(place);
  // A file's volume is its folder's: one question a folder, whatever the
  // record it falls under.
  const std::string key = place.deletingLastPathComponent().path() + '\n' +
                          (recorded ? recorded->folder.path() : std::string());
  // A present volume is cached as an empty optional too, so it is not asked again.
  if (auto known = asked_.find(key); known != asked_.end()) return known->second;

  std::optional<VolumeAbsence> absence;
  if (!recorded) {
    if (!fileSystem_->answers(place)) {
      absence = VolumeAbsence{.kind = VolumeAbsence::Kind::silent,
                              .volume = place.deletingLastPathComponent().path(),
                              .isTop = false};
    }
  } else if (auto now = fileSystem_->volumeNow(place); !now) {
    absence = VolumeAbsence{.kind = VolumeAbsence::Kind::silent, .volume = recorded->top};
  } else if (!now->isSameVolumeAs(VolumeHere{.top = recorded->top,
                                             .identity = recorded->identity})) {
    // The place now lies on a volume further up: the one the run used is
    // no longer mounted below it.
    const bool below = now->top != recorded->top && isAtOrBelow(recorded->top, now->top);
    absence = VolumeAbsence{
        .kind = below ? VolumeAbsence::Kind::away : VolumeAbsence::Kind::replaced,
        .volume = recorded->top};
  }
  asked_.emplace(key, absence);
  return absence;
}

}  // namespace rozuzed
