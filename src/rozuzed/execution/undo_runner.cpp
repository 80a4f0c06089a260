#include "rozuzed/execution/undo_runner.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <unordered_set>
#include <utility>

#include "rozuzed/execution/cross_volume_move.h"
#include "rozuzed/execution/fault_injection.h"
#include "rozuzed/journal/process_identity.h"
#include "rozuzed/model/run_record.h"
#include "rozuzed/support/hashing.h"

namespace rozuzed {
namespace {

SecurityScopedAccess& unscopedAccess() {
  static UnscopedAccess access;
  return access;
}

const DateProvider& systemDates() {
  static const SystemDateProvider dates;
  return dates;
}

struct Intent {
  JournalEntry entry;
  // The entry it reverses, where it lies among those to undo.
  std::size_t reversed;
  // For a return from the Trash: the copy left behind, as it was hashed.
  std::optional<FileIdentity> copy;
  // The file that goes back, when it also lies under the name it goes back
  // to.
  std::optional<FileIdentity> secondName;
};

}  // namespace

const JournalEntry* trashReturnOrigin(const JournalEntry& entry,
                                      const std::unordered_map<Uuid, JournalEntry>& reversed) {
  if (!entry.reversesEntryID || entry.strategy != MoveStrategy::sameVolumeMove) return nullptr;
  auto it = reversed.find(*entry.reversesEntryID);
  if (it == reversed.end()) return nullptr;
  const JournalEntry& origin = it->second;
  if (origin.strategy != MoveStrategy::crossVolumeCopyVerifyTrash) return nullptr;
  // A move back comes from the origin's destination; a return from the
  // Trash comes from anywhere else.
  return entry.sourceURL == origin.destinationURL ? nullptr : &origin;
}

ReversalChain::ReversalChain(JournalStore& journal, const std::optional<RunRecord>& run) {
  std::optional<RunRecord> level = run;
  std::unordered_set<Uuid> seen;
  while (level && level->kind == RunKind::undo && level->reversesRunID &&
         seen.insert(level->id).second) {
    const Uuid next = *level->reversesRunID;
    for (JournalEntry& entry : journal.entries(next)) {
      Uuid id = entry.id;
      below_.emplace(id, std::move(entry));
    }
    level = journal.runWithoutSnapshot(next);
  }
}

void ReversalChain::restored(const JournalEntry& restored, Marks& marks) const {
  marks.undone.push_back(restored.id);
  bool undone = false;
  std::optional<Uuid> next = restored.reversesEntryID;
  // Each step goes one run further down; a line can be no longer than the
  // entries there are, whatever the journal holds.
  for (std::size_t steps = 0; next && steps <= below_.size(); ++steps) {
    (undone ? marks.undone : marks.inForceAgain).push_back(*next);
    auto found = below_.find(*next);
    if (found == below_.end()) break;
    next = found->second.reversesEntryID;
    undone = !undone;
  }
}

void ReversalChain::record(JournalStore& journal, Marks& marks, Date at) {
  journal.markUndone(marks.undone, at);
  if (!marks.inForceAgain.empty()) journal.clearUndone(marks.inForceAgain);
  marks = Marks();
}

void removeEmptyFoldersMadeBy(const Uuid& runID, JournalStore& journal, FileSystem& fileSystem) {
  std::vector<FileURL> made;
  try {
    made = journal.createdFolders(runID);
  } catch (const SortError&) {
    // The files are back and journaled; empty folders are all that stay.
    return;
  }
  // A folder made inside another is recorded after it, so the inner one
  // goes first and leaves the outer one empty.
  for (auto folder = made.rbegin(); folder != made.rend(); ++folder) {
    try {
      fileSystem.removeEmptyFolder(*folder);
    } catch (const SortError&) {
      // It holds something, or is gone already: either way it stays as it is.
    }
  }
}

UndoSkipReason UndoSkipReason::fileMissingAtRecordedLocation(FileURL destination) {
  UndoSkipReason reason(Case::fileMissingAtRecordedLocation);
  reason.url_ = std::move(destination);
  return reason;
}

UndoSkipReason UndoSkipReason::fingerprintMismatch(FileFingerprint expected,
                                                   FileFingerprint found) {
  UndoSkipReason reason(Case::fingerprintMismatch);
  reason.expected_ = expected;
  reason.found_ = found;
  return reason;
}

UndoSkipReason UndoSkipReason::originalPathNowOccupied(FileURL source) {
  UndoSkipReason reason(Case::originalPathNowOccupied);
  reason.url_ = std::move(source);
  return reason;
}

UndoSkipReason UndoSkipReason::restoreFailed(SortError error) {
  UndoSkipReason reason(Case::restoreFailed);
  reason.error_ = std::move(error);
  return reason;
}

std::size_t UndoSkipReason::hash() const {
  std::size_t seed = static_cast<std::size_t>(case_);
  switch (case_) {
    case Case::fileMissingAtRecordedLocation:
    case Case::originalPathNowOccupied:
      hashCombine(seed, std::hash<FileURL>{}(url_));
      break;
    case Case::fingerprintMismatch:
      hashCombine(seed, std::hash<FileFingerprint>{}(expected_));
      hashCombine(seed, std::hash<FileFingerprint>{}(found_));
      break;
    case Case::restoreFailed:
      hashCombine(seed, error_->hash());
      break;
    case Case::alreadyUndone:
    case Case::notCommitted:
      break;
  }
  return seed;
}

UndoRunner::UndoRunner(FileSystem& fileSystem, JournalStore& journal)
    : UndoRunner(fileSystem, journal, unscopedAccess(), systemDates()) {}

UndoRunner::UndoRunner(FileSystem& fileSystem, JournalStore& journal, SecurityScopedAccess& access)
    : UndoRunner(fileSystem, journal, access, systemDates()) {}

UndoRunner::UndoRunner(FileSystem& fileSystem, JournalStore& journal, SecurityScopedAccess& access,
                       const DateProvider& dates)
    : fileSystem_(&fileSystem),
      journal_(&journal),
      access_(&access),
      dates_(&dates),
      folders_(fileSystem) {}

UndoReport UndoRunner::undo(const Uuid& batchID, const Executor::Options& options,
                            const ProgressCallback& progress, std::stop_token cancellation) {
  // The applied plan's snapshot plays no part in putting files back.
  std::optional<RunRecord> reversedRun = journal_->runWithoutSnapshot(batchID);
  runVolumes_.reset();
  if (reversedRun) runVolumes_.emplace(RunVolumes::of(*fileSystem_, *journal_, *reversedRun));
  // A run still open was cut short where a volume it used is not there as
  // it was (reconciliation, which comes first, settles every other): its
  // files may still be on their way, so nothing of it is put back yet.
  if (reversedRun && reversedRun->state == RunState::running) {
    throw SortError::batchWaitsForVolume(batchID, waitedFor(*reversedRun));
  }

  // Filtered where it lies: a second list of a whole folder's entries
  // would double what an undo holds.
  std::vector<JournalEntry> undoable = journal_->entries(batchID);
  if (undoable.empty()) throw SortError::batchNotFound(batchID);
  std::erase_if(undoable, [](const JournalEntry& entry) { return !entry.isUndoable(); });
  if (undoable.empty()) throw SortError::batchAlreadyUndone(batchID);
  chain_ = ReversalChain(*journal_, reversedRun);
  folders_ = DestinationFolders(*fileSystem_);
  volumeTops_.clear();

  RunRecord run{.id = Uuid::random(),
                .kind = RunKind::undo,
                .state = RunState::running,
                .planID = std::nullopt,
                .reversesRunID = batchID,
                .sourceDirectory = reversedRun ? reversedRun->sourceDirectory : std::nullopt,
                .startedAt = dates_->now(),
                .finishedAt = std::nullopt,
                .owner = currentProcessIdentity(),
                .appliedPlan = std::nullopt};

  UndoReport report{.runID = run.id, .reversedRunID = batchID};
  // Which of `undoable` came back: they stay where they lie until the end,
  // and become the report's list there, so a whole folder's entries are
  // never held twice.
  std::vector<bool> back(undoable.size(), false);
  std::vector<JournalEntry> outcomes;
  // For the entries whose files are back, not yet recorded.
  ReversalChain::Marks marks;
  // The folders the outcomes' files left and entered: durable before the
  // journal records those outcomes or marks what they reversed undone.
  FolderSync changed(*fileSystem_);
  // Those of the restores that failed, whose files stayed where they were.
  FolderSync givenUp(*fileSystem_);
  bool begun = false;
  int64_t counter = 0;
  // The places of the restores by way of a Trash that failed: a step of
  // theirs into a Trash that failed too may have left a record of ours
  // there unfinished.
  std::vector<FileURL> sentTowardsTrash;

  // The move made last is undone first.
  std::stable_sort(undoable.begin(), undoable.end(),
                   [](const auto& a, const auto& b) { return a.planSequence > b.planSequence; });
  const auto total = static_cast<int64_t>(undoable.size());
  const auto size = static_cast<std::size_t>(std::max<int64_t>(1, options.batchSize));

  // The reversed entries' undo times are written before the outcomes that
  // report their restores: should the process die between the two writes,
  // the undo run is still running and recovery settles its intents, whereas
  // the other order could leave restored files listed as undoable forever.
  auto store = [&](const std::vector<JournalEntry>& intents) {
    if (begun) {
      givenUp.synchronizeWhatCan();
      changed.synchronize();
      ReversalChain::record(*journal_, marks, dates_->now());
      journal_->commit(outcomes, intents);
    } else {
      journal_->beginRun(run, intents);
      begun = true;
    }
    outcomes.clear();
  };

  for (std::size_t start = 0; start < undoable.size(); start += size) {
    if (cancellation.stop_requested()) break;
    const std::size_t end = std::min(undoable.size(), start + size);

    std::vector<Intent> intents;
    for (std::size_t i = start; i < end; ++i) {
      JournalEntry& entry = undoable[i];
      auto verdict = verify(entry);
      if (auto* reason = std::get_if<UndoSkipReason>(&verdict)) {
        report.skipped.push_back(UndoSkip{std::move(entry), std::move(*reason)});
        continue;
      }
      const auto [fromTrash, secondName] = std::get<WayBack>(verdict);
      std::optional<FileIdentity> copy;
      if (fromTrash) {
        auto checked = copyLeftBehind(entry);
        if (auto* reason = std::get_if<UndoSkipReason>(&checked)) {
          report.skipped.push_back(UndoSkip{std::move(entry), std::move(*reason)});
          continue;
        }
        copy = std::get<FileIdentity>(checked);
      }
      intents.push_back(Intent{makeUndoIntent(entry, run.id, fromTrash), i, copy, secondName});
    }
    std::vector<JournalEntry> intentEntries;
    for (const auto& intent : intents) intentEntries.push_back(intent.entry);

    FaultInjector::reach(FaultPoint::beforeUndoIntent);
    store(intentEntries);
    FaultInjector::reach(FaultPoint::afterUndoIntentBeforeOperation);

    for (const auto& intent : intents) {
      if (cancellation.stop_requested()) break;
      JournalEntry& entry = undoable[intent.reversed];
      if (progress) progress(ExecutionProgress{counter, total, entry.destinationURL});
      ++counter;

      try {
        access_->withAccess(intent.entry.sourceURL,
                            [&] { restore(entry, intent.entry, intent.copy, intent.secondName); });
      } catch (const SortError& error) {
        noteChanges(entry, intent.entry, false, givenUp);
        if (intent.entry.strategy == MoveStrategy::crossVolumeCopyVerifyTrash ||
            intent.entry.sourceURL != entry.destinationURL) {
          sentTowardsTrash.push_back(intent.entry.sourceURL);
          if (intent.entry.tempURL) sentTowardsTrash.push_back(*intent.entry.tempURL);
          sentTowardsTrash.push_back(intent.entry.destinationURL);
          sentTowardsTrash.push_back(entry.destinationURL);
        }
        JournalEntry failed = intent.entry;
        failed.state = EntryState::abandoned;
        failed.attentionReason = error.errorDescription();
        outcomes.push_back(std::move(failed));
        report.skipped.push_back(UndoSkip{std::move(entry), UndoSkipReason::restoreFailed(error)});
        continue;
      }
      noteChanges(entry, intent.entry, true, changed);
      FaultInjector::reach(FaultPoint::afterUndoOperationBeforeCommit);
      JournalEntry done = intent.entry;
      done.state = EntryState::committed;
      done.committedAt = dates_->now();
      done.completedBy = CompletionSource::run;
      // So that an undo of this undo takes back only the file put back now.
      done.inodeAfter = inodeAt(*fileSystem_, done.destinationURL);
      outcomes.push_back(std::move(done));
      chain_.restored(entry, marks);
      back[intent.reversed] = true;
    }
  }
  std::size_t kept = 0;
  for (std::size_t i = 0; i < undoable.size(); ++i) {
    if (!back[i]) continue;
    if (kept != i) undoable[kept] = std::move(undoable[i]);
    ++kept;
  }
  undoable.erase(undoable.begin() + static_cast<std::ptrdiff_t>(kept), undoable.end());
  report.restored = std::move(undoable);

  FaultInjector::reach(FaultPoint::beforeFinishRun);
  if (begun) {
    givenUp.synchronizeWhatCan();
    changed.synchronize();
    ReversalChain::record(*journal_, marks, dates_->now());
    journal_->finishRun(run.id, RunState::finished, dates_->now(), outcomes);
  }
  removeEmptyFoldersMadeBy(batchID, *journal_, *fileSystem_);
  if (!sentTowardsTrash.empty()) {
    fileSystem_->clearUnfinishedTrashRecords(sentTowardsTrash, run.startedAt);
  }
  if (progress) progress(ExecutionProgress{total, total, std::nullopt});
  return report;
}

std::string UndoRunner::waitedFor(const RunRecord& run) {
  for (const JournalEntry& entry : journal_->entries(run.id)) {
    if (entry.state != EntryState::pending) continue;
    for (const FileURL& place : {entry.sourceURL, entry.destinationURL}) {
      if (auto absence = runVolumes_->absence(place)) return absence->description();
    }
  }
  return "a volume it used was not there as it was when it was last looked at";
}

std::variant<UndoRunner::WayBack, UndoSkipReason> UndoRunner::verify(const JournalEntry& entry) {
  if (entry.state != EntryState::committed) return UndoSkipReason::notCommitted();
  if (entry.undoneAt) return UndoSkipReason::alreadyUndone();
  // Where the file lies now, on a volume away or replaced, what is there is
  // not the run's file, whatever it looks like.
  if (runVolumes_) {
    if (auto absence = runVolumes_->absence(entry.destinationURL)) {
      return UndoSkipReason::restoreFailed(SortError::moveFailed(
          entry.destinationURL, wayBackTarget(entry), absence->description()));
    }
  }
  std::optional<FileMetadata> metadata;
  try {
    metadata = fileSystem_->facts(entry.destinationURL);
  } catch (const SortError&) {
    return UndoSkipReason::fileMissingAtRecordedLocation(entry.destinationURL);
  }
  if (entry.fingerprintAfter && !entry.fingerprintAfter->matches(metadata->fingerprint())) {
    return UndoSkipReason::fingerprintMismatch(*entry.fingerprintAfter, metadata->fingerprint());
  }
  // A rename keeps the file's inode, so another file put in its place has
  // one of its own, however alike in size and time: the file the run left
  // is no longer there. Only a file system that keeps inode numbers across
  // mounts can tell so; FAT and exFAT number a file anew once the volume
  // comes back. (A copy across volumes is judged by its bytes instead: an
  // undo of this run's undo may have copied it there anew.)
  if (entry.strategy == MoveStrategy::sameVolumeMove && entry.inodeAfter &&
      fileSystem_->keepsInodeNumbers(entry.destinationURL)) {
    std::optional<FileInode> now = inodeAt(*fileSystem_, entry.destinationURL);
    if (!now || *now != *entry.inodeAfter) {
      return UndoSkipReason::fileMissingAtRecordedLocation(entry.destinationURL);
    }
  }
  WayBack way{.fromTrash = comesBackFromTheTrash(entry)};
  FileURL target = wayBackTarget(entry);
  if (auto away = volumeAway(entry, target)) return std::move(*away);
  if (fileSystem_->fileExists(target)) {
    way.secondName = secondNameAt(entry, target, way.fromTrash);
    if (!way.secondName) return UndoSkipReason::originalPathNowOccupied(target);
  }
  return way;
}

std::optional<FileIdentity> UndoRunner::secondNameAt(const JournalEntry& entry,
                                                     const FileURL& target, bool fromTrash) {
  // The file that goes back: the one at the entry's destination, or the
  // original of a move across volumes, still in the Trash as it went.
  std::optional<FileURL> from;
  if (entry.strategy == MoveStrategy::sameVolumeMove) {
    from = entry.destinationURL;
  } else if (fromTrash) {
    from = entry.trashedSourceURL;
  }
  if (!from) return std::nullopt;
  return fileSystem_->oneFileUnderBoth(target, *from);
}

bool UndoRunner::trashLooksRight(const FileURL& url, const JournalEntry& entry) {
  try {
    const FileFingerprint found = fileSystem_->facts(url).fingerprint();
    if (found.size != entry.fingerprintBefore.size) return false;
    // Some volumes that do not keep inode numbers (fusefat) stamp a file
    // with the time of its move into the Trash: there its bytes alone tell.
    const bool timeTells = !entry.sourceHash || fileSystem_->keepsInodeNumbers(url);
    if (timeTells && !found.matches(entry.fingerprintBefore)) return false;
    // The Trash gives a name out again once its item has gone, so another
    // file of the same name, size and time can lie where this one lay; only
    // its bytes tell the two apart.
    return !entry.sourceHash || fileSystem_->contentHash(url) == *entry.sourceHash;
  } catch (const SortError&) {
    return false;
  }
}

bool UndoRunner::comesBackFromTheTrash(const JournalEntry& entry) {
  return entry.strategy == MoveStrategy::crossVolumeCopyVerifyTrash && entry.trashedSourceURL &&
         trashLooksRight(*entry.trashedSourceURL, entry);
}

std::variant<FileIdentity, UndoSkipReason> UndoRunner::copyLeftBehind(const JournalEntry& entry) {
  try {
    // Taken before the bytes are read, so that a write during or after the
    // hashing keeps the copy out of the Trash later on.
    FileIdentity identity = fileSystem_->identity(entry.destinationURL);
    // Size and time can be kept through an edit; only the bytes tell.
    if (entry.sourceHash && fileSystem_->contentHash(entry.destinationURL) != *entry.sourceHash) {
      FileFingerprint expected = entry.fingerprintAfter.value_or(entry.fingerprintBefore);
      return UndoSkipReason::fingerprintMismatch(
          expected, fileSystem_->facts(entry.destinationURL).fingerprint());
    }
    return identity;
  } catch (const SortError&) {
    return UndoSkipReason::fileMissingAtRecordedLocation(entry.destinationURL);
  }
}

JournalEntry UndoRunner::makeUndoIntent(const JournalEntry& reversing, const Uuid& runID,
                                        bool fromTrash) {
  const JournalEntry& e = reversing;
  const JournalEntry* origin = trashReturnOrigin(e, chain_.below());
  MoveStrategy strategy = fromTrash ? MoveStrategy::sameVolumeMove : e.strategy;
  // Undoing a return from the Trash sends the file back to where it lay
  // before it, on another volume, rather than into the Trash's folder.
  if (origin) strategy = MoveStrategy::crossVolumeCopyVerifyTrash;
  const bool crosses = strategy == MoveStrategy::crossVolumeCopyVerifyTrash;
  const FileURL target = wayBackTarget(e);

  std::optional<ContentHash> sourceHash;
  if (crosses) sourceHash = origin ? origin->sourceHash : e.sourceHash;
  return JournalEntry{
      .id = Uuid::timeOrdered(),
      .runID = runID,
      .planSequence = e.planSequence,
      .state = EntryState::pending,
      .strategy = strategy,
      .sourceURL = fromTrash ? *e.trashedSourceURL : e.destinationURL,
      .destinationURL = target,
      .tempURL =
          crosses ? std::optional(newStagingURL(target.deletingLastPathComponent())) : std::nullopt,
      .trashedSourceURL = std::nullopt,
      .fingerprintBefore =
          fromTrash ? e.fingerprintBefore : e.fingerprintAfter.value_or(e.fingerprintBefore),
      .sourceHash = sourceHash,
      .fingerprintAfter = std::nullopt,
      .matchedRuleID = e.matchedRuleID,
      .reversesEntryID = e.id,
      .undoneAt = std::nullopt,
      .intentAt = dates_->now(),
      .committedAt = std::nullopt,
      .completedBy = std::nullopt,
      .attentionReason = std::nullopt};
}

void UndoRunner::restore(const JournalEntry& entry, const JournalEntry& intent,
                         const std::optional<FileIdentity>& copy,
                         const std::optional<FileIdentity>& secondName) {
  const FileURL folder = intent.destinationURL.deletingLastPathComponent();
  const std::shared_ptr<FileSystem::HeldFolder> held = folders_.held(folder);
  CrossVolumeMove transfer(*fileSystem_, held);

  if (intent.strategy == MoveStrategy::crossVolumeCopyVerifyTrash) {
    if (!intent.tempURL) {
      throw SortError::journalUnavailable("undo intent is missing its staging path");
    }
    const FileURL& staging = *intent.tempURL;
    // Hashed now, from the file about to be copied: the verification is of
    // the copy, and the file was already checked against its fingerprint.
    ContentHash expected = fileSystem_->contentHash(intent.sourceURL);
    FileIdentity copied = transfer.copyToStaging(intent.sourceURL, staging, intent.destinationURL);
    transfer.verifyStaging(intent.sourceURL, staging, std::nullopt, expected);
    transfer.placeStaging(intent.sourceURL, staging, intent.destinationURL);
    transfer.makeFoldersDurable(intent.sourceURL, intent.destinationURL, folders_);
    // Leaves one copy outside the Trash, as the apply transfer does: when
    // the file at the run's destination was edited since it was copied, or
    // the Trash refuses it, it stays there and the restored copy goes.
    transfer.trashSource(intent.sourceURL, copied, intent.destinationURL);
    return;
  }

  if (secondName) {
    // The rename that gave the file the name it goes back to, which a power
    // cut kept half, happened: that name goes, the file stays under the
    // other, and the way back is free. Only now, with every check that
    // could leave the file where it is passed and the intent journaled.
    const FileURL& target = intent.destinationURL;
    removeSettingAside(target, std::nullopt, [&](const std::string& aside) {
      fileSystem_->removeSecondNameIn(*held, target.lastPathComponent(), intent.sourceURL,
                                      *secondName, aside);
    });
  }
  // Into the folder as it was checked, never where its path may lead now.
  fileSystem_->moveInto(intent.sourceURL, *held, intent.destinationURL.lastPathComponent());
  if (intent.sourceURL == entry.destinationURL) return;

  // Back from the Trash. The copy the run made at its destination goes to
  // the Trash in turn, but only once the return is durable, so that a power
  // cut can never leave the file in the Trash alone, and only while it is
  // the copy whose bytes were checked. The Trash keeps its record of the
  // original until the copy is gone: should the copy stay, the original
  // goes back to the very place it left there, as it was, and a later undo
  // of the run can still take it back; one file is never left at two
  // places outside the Trash.
  if (!copy) {
    putBackIntoTrash(entry, intent,
                     SortError::trashFailed(entry.destinationURL, "it could not be checked"));
  }
  try {
    fileSystem_->synchronize(folder);
    folders_.makeDurable(folder);
  } catch (const SortError& error) {
    putBackIntoTrash(entry, intent, error);
  }
  try {
    fileSystem_->trashItemIfUnchanged(entry.destinationURL, *copy);
  } catch (const SortError& error) {
    switch (error.errorCase()) {
      case SortError::Case::moveFailed:
        // The edited copy is held in the Trash; the original stays back.
        fileSystem_->forgetTrashedItem(intent.sourceURL, intent.destinationURL);
        throw;
      case SortError::Case::sourceChangedDuringMove:
        // Edited while its original came back: the edit stays where it is
        // and the original returns to the Trash, as before the undo.
        putBackIntoTrash(entry, intent, error);
      default:
        // Gone from the run's destination meanwhile: the original is the
        // one version left, and stays back.
        if (!fileSystem_->fileExists(entry.destinationURL)) break;
        putBackIntoTrash(entry, intent, error);
    }
  }
  fileSystem_->forgetTrashedItem(intent.sourceURL, intent.destinationURL);
}

void UndoRunner::putBackIntoTrash(const JournalEntry& entry, const JournalEntry& intent,
                                  const SortError& why) {
  bool back = true;
  try {
    fileSystem_->moveItem(intent.destinationURL, intent.sourceURL);
  } catch (const SortError&) {
    back = false;
  }
  if (!back) {
    // Its place in the Trash taken meanwhile: the Trash takes it anew.
    try {
      fileSystem_->forgetTrashedItem(intent.sourceURL, intent.destinationURL);
      fileSystem_->trashItem(intent.destinationURL);
    } catch (const SortError& error) {
      throw SortError::trashFailed(
          entry.destinationURL, why.underlying() + " \u2014 and the file put back at " +
                                    intent.destinationURL.path() +
                                    " could not return to the Trash either (" + error.underlying() +
                                    "), so it is also at " + entry.destinationURL.path());
    }
  }
  throw why;
}

void UndoRunner::noteChanges(const JournalEntry& entry, const JournalEntry& intent, bool restored,
                             FolderSync& changed) {
  const FileURL folder = intent.destinationURL.deletingLastPathComponent();
  if (restored) folders_.makeDurable(folder);
  try {
    changed.add(folders_.held(folder));
  } catch (const SortError&) {
    // Never made or held, so nothing went into it through this undo; by its
    // path it is flushed should it be there after all.
    changed.add(folder);
  }
  // Where the file came from: the run's destination, or the Trash.
  changed.addFolderOf(intent.sourceURL);
  if (intent.strategy == MoveStrategy::crossVolumeCopyVerifyTrash) {
    // The run's copy went to its volume's Trash, or, should that have
    // failed, the copy made back went to the Trash of its own.
    changed.addTrashOf(intent.sourceURL);
    changed.addTrashOf(intent.destinationURL);
  } else if (intent.sourceURL != entry.destinationURL) {
    // Out of the Trash, its record dropped; the run's copy went to the
    // Trash of its own volume.
    changed.addTrashOf(intent.sourceURL);
    changed.addFolderOf(entry.destinationURL);
    changed.addTrashOf(entry.destinationURL);
  }
}

std::optional<UndoSkipReason> UndoRunner::volumeAway(const JournalEntry& entry,
                                                     const FileURL& target) {
  // Known for certain where the run recorded its volumes: the way back
  // must lie on the very volume the file came from.
  if (runVolumes_ && !runVolumes_->empty()) {
    if (auto absence = runVolumes_->absence(target)) {
      return UndoSkipReason::restoreFailed(
          SortError::moveFailed(entry.destinationURL, target, absence->description()));
    }
    return std::nullopt;
  }
  // A run journaled before volumes were: judged by the Trash the original
  // went to, or by the volume the file is on now.
  auto topOf = [this](const FileURL& place) {
    const FileURL folder = place.deletingLastPathComponent();
    auto [known, isNew] = volumeTops_.try_emplace(folder.path());
    if (isNew) known->second = fileSystem_->volumeTopFor(folder);
    return known->second;
  };
  const std::string here = topOf(target);
  // The volume the file came from is known by the Trash its original went
  // to; otherwise by the file's own, which a move along one volume kept and
  // a copy across volumes left.
  const JournalEntry* origin = trashReturnOrigin(entry, chain_.below());
  const bool crossed = origin || entry.strategy == MoveStrategy::crossVolumeCopyVerifyTrash;
  std::optional<std::string> from;
  if (!origin && entry.trashedSourceURL) from = fileSystem_->trashVolumeOf(*entry.trashedSourceURL);
  bool away = false;
  if (from) {
    away = here != *from;
  } else if (!crossed) {
    away = here != topOf(entry.destinationURL);
  } else {
    away = here == topOf(entry.destinationURL);
  }
  if (!away) return std::nullopt;
  // Made again anywhere else, the folder would hide the file below the
  // volume's empty mount point, or on the disk that holds it.
  const std::string volume = from ? "the volume " + *from : "the volume it came from";
  return UndoSkipReason::restoreFailed(
      SortError::moveFailed(entry.destinationURL, target, volume + " is not connected"));
}

FileURL UndoRunner::wayBackTarget(const JournalEntry& entry) const {
  const JournalEntry* origin = trashReturnOrigin(entry, chain_.below());
  return origin ? origin->destinationURL : entry.sourceURL;
}

}  // namespace rozuzed
