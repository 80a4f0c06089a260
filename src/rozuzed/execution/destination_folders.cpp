/*
 * Makes, holds and caches each destination folder once per run, and tracks which levels the run
 * created. prepare notes the missing path levels, creates them, then holds the folder and refuses
 * one in a Trash; held and volume read from the per-path cache. Each created level goes to two
 * lists: madeNotTaken_, outermost first, is handed out by takeMadeSinceLastAsked, and
 * madeNotDurable_ is drained by makeDurable, which keeps what failed for the next call.
 */
#include "rozuzed/execution/destination_folders.h"

#include <algorithm>
#include <utility>

#include "rozuzed/filesystem/mount_table.h"

namespace rozuzed {

std::shared_ptr<FileSystem::HeldFolder> holdOutsideTrash(FileSystem& fileSystem,
                                                         const FileURL& folder) {
  auto held = fileSystem.holdFolder(folder);
  if (fileSystem.isHeldInTrash(*held)) throw SortError::destinationInTrash(folder);
  return held;
}

void DestinationFolders::prepare(const FileURL& folder) {
  // A call that threw left no entry, so the next call runs every step again.
  if (folders_.contains(folder.path())) return;
  // Files put into a Trash's folder by hand have no record there: the file
  // manager could not restore them, nor would anyone look for them there.
  if (fileSystem_->isInTrash(folder)) throw SortError::destinationInTrash(folder);
  // The levels missing now are the ones this run makes.
  std::vector<FileURL> missing;
  // Walks up until a level exists: for /a/b/c with only /a present, missing becomes [/a/b/c,
  // /a/b]. The root check ends the loop even when nothing exists.
  for (FileURL level = folder; !fileSystem_->fileExists(level);
       level = level.deletingLastPathComponent()) {
    missing.push_back(level);
    if (level.path() == "/") break;
  }
  fileSystem_->createDirectory(folder);
  // Recorded only after createDirectory succeeds, so a failed create leaves both lists as they
  // were.
  madeNotDurable_.insert(madeNotDurable_.end(), missing.begin(), missing.end());
  // Reversed to outermost first: [/a/b, /a/b/c].
  madeNotTaken_.insert(madeNotTaken_.end(), missing.rbegin(), missing.rend());
  // A link swapped in since the check above shows only in what was held.
  auto held = holdOutsideTrash(*fileSystem_, folder);
  folders_.emplace(folder.path(),
                   Folder{.madeByThisRun = !missing.empty(), .held = std::move(held)});
}

std::shared_ptr<FileSystem::HeldFolder> DestinationFolders::held(const FileURL& folder) {
  prepare(folder);
  return folders_.at(folder.path()).held;
}

const VolumeID& DestinationFolders::volume(const FileURL& folder) {
  std::optional<VolumeID>& known = folders_[folder.path()].volume;
  if (!known) known = fileSystem_->volumeID(folder);
  return *known;
}

bool DestinationFolders::madeByThisRun(const FileURL& folder) const {
  auto it = folders_.find(folder.path());
  return it != folders_.end() && it->second.madeByThisRun;
}

std::vector<FileURL> DestinationFolders::takeMadeSinceLastAsked() {
  return std::exchange(madeNotTaken_, {});
}

void DestinationFolders::makeDurable(const FileURL& folder) {
  const std::string& path = folder.path();
  std::vector<FileURL> due;
  std::erase_if(madeNotDurable_, [&](const FileURL& made) {
    if (!isAtOrBelow(path, made.path())) return false;
    due.push_back(made);
    return true;
  });
  // Shorter paths first, so /a/b is flushed in /a before /a/b/c is flushed in /a/b.
  std::sort(due.begin(), due.end(),
            [](const FileURL& a, const FileURL& b) { return a.path().size() < b.path().size(); });
  for (std::size_t i = 0; i < due.size(); ++i) {
    try {
      fileSystem_->synchronize(due[i].deletingLastPathComponent());
    } catch (const SortError&) {
      // Puts back the level that failed and every later one, so the next call retries them.
      madeNotDurable_.insert(madeNotDurable_.end(), due.begin() + static_cast<std::ptrdiff_t>(i),
                             due.end());
      throw;
    }
  }
}

}  // namespace rozuzed
