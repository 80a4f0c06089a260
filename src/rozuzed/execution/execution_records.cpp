/*
 * Fills progress values and a journal entry's after-move facts, turning read failures into absent
 * values.
 */
#include "rozuzed/execution/execution_records.h"

#include <functional>

#include "rozuzed/support/hashing.h"

namespace rozuzed {

double ExecutionProgress::fractionCompleted() const {
  // With nothing to do the run counts as complete, and there is no division by zero.
  if (totalCount == 0) return 1.0;
  return static_cast<double>(completedCount) / static_cast<double>(totalCount);
}

std::size_t ExecutionProgress::hash() const {
  std::size_t seed = std::hash<int64_t>{}(completedCount);
  hashCombine(seed, std::hash<int64_t>{}(totalCount));
  hashCombineOptional(seed, currentFile, std::hash<FileURL>{});
  return seed;
}

std::optional<FileInode> inodeAt(FileSystem& fileSystem, const FileURL& item) {
  try {
    FileIdentity file = fileSystem.identity(item);
    return FileInode{file.inode};
  } catch (const SortError&) {
    return std::nullopt;
  }
}

// Each fact is read on its own, so one failing read leaves only that field absent.
void recordArrival(JournalEntry& entry, FileSystem& fileSystem) {
  try {
    entry.fingerprintAfter = fileSystem.facts(entry.destinationURL).fingerprint();
  } catch (const SortError&) {
    entry.fingerprintAfter = std::nullopt;
  }
  entry.inodeAfter = inodeAt(fileSystem, entry.destinationURL);
}

void recordArrival(JournalEntry& entry, FileSystem& fileSystem,
                   const FileSystem::HeldFolder& folder) {
  FileSystem::Arrival arrival =
      fileSystem.arrivalIn(folder, entry.destinationURL.lastPathComponent());
  entry.fingerprintAfter = arrival.fingerprint;
  // Cleared first, so no inode from an earlier record survives an arrival without an identity.
  entry.inodeAfter = std::nullopt;
  if (arrival.identity) entry.inodeAfter = FileInode{arrival.identity->inode};
}

}  // namespace rozuzed
