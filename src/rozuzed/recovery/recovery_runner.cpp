#include "rozuzed/recovery/recovery_runner.h"

#include <algorithm>
#include <exception>
#include <string>
#include <unordered_set>
#include <utility>

#include "rozuzed/execution/cross_volume_move.h"
#include "rozuzed/execution/fault_injection.h"
#include "rozuzed/execution/undo_runner.h"
#include "rozuzed/journal/process_identity.h"

namespace rozuzed {
namespace {

const DateProvider& systemDates() {
  static const SystemDateProvider dates;
  return dates;
}

}  // namespace

RecoveryOutcome RecoveryOutcome::anotherProcessIsRunning(RunRecord run) {
  RecoveryOutcome outcome(Case::anotherProcessIsRunning);
  outcome.run_ = std::move(run);
  return outcome;
}

RecoveryOutcome RecoveryOutcome::recovered(std::vector<RecoveryReport> reports,
                                           std::vector<WaitingRun> waiting) {
  RecoveryOutcome outcome(Case::recovered);
  outcome.reports_ = std::move(reports);
  outcome.waiting_ = std::move(waiting);
  return outcome;
}

RecoveryRunner::RecoveryRunner(FileSystem& fileSystem, JournalStore& journal)
    : RecoveryRunner(fileSystem, journal, systemDates()) {}

RecoveryRunner::RecoveryRunner(FileSystem& fileSystem, JournalStore& journal,
                               const DateProvider& dates)
    : fileSystem_(&fileSystem), journal_(&journal), dates_(&dates) {}

RecoveryOutcome RecoveryRunner::reconcile(const RunLock& holding, OwnRuns ownRuns) {
  (void)holding;
  // A crash test's kill within a step of the file system's own, such as a
  // move into the Trash, is watched for from the first of them: the first
  // point of a reconciliation comes only after one.
  FaultInjector::isArmed();
  RecoveryOutcome outcome = settleInterrupted(ownRuns);
  if (outcome.blocksNewWork()) return outcome;
  // A run settled just now had its staging files dealt with as it was: the
  // next reconciliation looks at what it still names.
  std::unordered_set<Uuid> settledNow;
  for (const RecoveryReport& report : outcome.reports()) settledNow.insert(report.runID);
  clearStagingLeftBehind(settledNow);
  return outcome;
}

RecoveryOutcome RecoveryRunner::settleInterrupted(OwnRuns ownRuns) {
  std::vector<RunRecord> running = journal_->runs(RunState::running);
  if (running.empty()) return RecoveryOutcome::nothingToRecover();
  auto cutShort = [ownRuns](const RunRecord& run) {
    return ownRuns == OwnRuns::wereCutShort &&
           livenessOf(run.owner) == ProcessIdentity::Liveness::thisProcess;
  };
  auto live = std::find_if(running.begin(), running.end(), [&](const RunRecord& run) {
    return run.isLive(livenessOf(run.owner)) && !cutShort(run);
  });
  if (live != running.end()) return RecoveryOutcome::anotherProcessIsRunning(*live);

  std::vector<RecoveryReport> reports;
  std::vector<WaitingRun> waiting;
  for (const RunRecord& run : running) {
    if (!run.wasInterrupted(livenessOf(run.owner)) && !cutShort(run)) continue;
    Settling settled = reconcile(run);
    if (auto* report = std::get_if<RecoveryReport>(&settled)) {
      reports.push_back(std::move(*report));
    } else {
      waiting.push_back(WaitingRun{.runID = run.id,
                                   .runKind = run.kind,
                                   .interruptedAt = run.startedAt,
                                   .absence = std::get<VolumeAbsence>(settled)});
    }
  }
  if (reports.empty()) return RecoveryOutcome::nothingToRecover(std::move(waiting));
  return RecoveryOutcome::recovered(std::move(reports), std::move(waiting));
}

RecoveryRunner::Settling RecoveryRunner::reconcile(const RunRecord& run) {
  std::vector<JournalEntry> entries = journal_->entries(run.id);
  RecoveryReport report{.runID = run.id, .runKind = run.kind, .interruptedAt = run.startedAt};

  // An undo entry that took its file out of the Trash is finished only when
  // the copy at the undone run's destination is in the Trash too.
  std::unordered_map<Uuid, JournalEntry> reversed;
  const bool anyPending = std::any_of(entries.begin(), entries.end(), [](const auto& entry) {
    return entry.state == EntryState::pending;
  });
  if (run.kind == RunKind::undo && run.reversesRunID) {
    for (JournalEntry& entry : journal_->entries(*run.reversesRunID)) {
      Uuid id = entry.id;
      reversed.emplace(id, std::move(entry));
    }
  }
  RunVolumes volumes = RunVolumes::of(*fileSystem_, *journal_, run);
  if (auto missing = missingVolume(run, entries, reversed, volumes)) return *missing;
  // When that run was itself an undo, a file an entry settled now put back
  // puts the entry below the one it reversed back in force, and so on down.
  ReversalChain chain;
  if (run.kind == RunKind::undo && run.reversesRunID && anyPending) {
    chain = ReversalChain(*journal_, journal_->run(*run.reversesRunID));
  }

  // A kill while one of the run's files went into a Trash may have left
  // that Trash a record of ours that is unfinished.
  std::vector<FileURL> sentToTrash;
  for (const JournalEntry& entry : entries) {
    if (entry.state != EntryState::pending) continue;
    sentToTrash.push_back(entry.sourceURL);
    if (entry.tempURL) sentToTrash.push_back(*entry.tempURL);
    sentToTrash.push_back(entry.destinationURL);
    if (const JournalEntry* origin = trashReturnOrigin(entry, reversed)) {
      sentToTrash.push_back(origin->destinationURL);
    }
  }
  if (!sentToTrash.empty()) fileSystem_->clearUnfinishedTrashRecords(sentToTrash, run.startedAt);

  std::vector<JournalEntry> settled;
  // The folders the settled entries' files left and entered, before this
  // reconciliation or by it: durable before the journal records them.
  FolderSync changed(*fileSystem_);
  // Those of entries that say their file stayed, or needs looking at.
  FolderSync givenUp(*fileSystem_);
  for (const JournalEntry& entry : entries) {
    switch (entry.state) {
      case EntryState::pending:
        break;
      case EntryState::committed:
        report.committed.push_back(entry);
        continue;
      case EntryState::needsAttention:
        report.needsAttention.push_back(entry);
        continue;
      case EntryState::abandoned:
        continue;
    }

    Seen seen;
    ObservedState observed = observe(entry, &seen);
    ActionOutcome failure = finishCutRename(entry, seen, observed);
    const JournalEntry* origin = trashReturnOrigin(entry, reversed);
    if (origin) {
      observed.source = trashSourceState(entry, *origin);
      // Its file came out of the Trash: no copy of the run's is to go.
      seen.destination.reset();
    }
    // Only a copy can be one too many: a rename leaves one file, wherever.
    if (!failure && !origin && entry.strategy == MoveStrategy::crossVolumeCopyVerifyTrash) {
      if (auto claim = laterClaim(run, entry)) {
        JournalEntry copy = giveUpClaimed(entry, *claim, observed, seen);
        noteChanges(entry, reversed, givenUp);
        (copy.state == EntryState::abandoned ? report.abandoned : report.needsAttention)
            .push_back(copy);
        settled.push_back(std::move(copy));
        FaultInjector::reach(FaultPoint::afterRecoveryOperationBeforeCommit);
        continue;
      }
    }
    RecoveryDecision decision = RecoveryTable::decide(observed, entry.strategy);
    std::optional<std::string> originalKept;
    if (!failure) failure = carryOut(decision.action, observed, entry, seen, &originalKept);
    if (!failure && !originalKept && decision.resulting == EntryState::committed) {
      failure = finishTrashReturn(entry, reversed, &originalKept);
    }
    JournalEntry copy = entry;
    if (originalKept) {
      copy.state = EntryState::abandoned;
      copy.attentionReason = std::move(originalKept);
    } else if (failure) {
      copy.state = EntryState::needsAttention;
      copy.attentionReason = std::move(failure);
    } else {
      copy.state = decision.resulting;
      copy.attentionReason = decision.reason;
    }
    noteChanges(entry, reversed, copy.state == EntryState::committed ? changed : givenUp);
    if (copy.state == EntryState::committed) {
      copy.committedAt = dates_->now();
      copy.completedBy = CompletionSource::recovery;
      recordArrival(copy, *fileSystem_);
    }
    switch (copy.state) {
      case EntryState::committed:
        report.committed.push_back(copy);
        break;
      case EntryState::abandoned:
        report.abandoned.push_back(copy);
        break;
      default:
        report.needsAttention.push_back(copy);
        break;
    }
    settled.push_back(std::move(copy));
    FaultInjector::reach(FaultPoint::afterRecoveryOperationBeforeCommit);
  }

  // Counted before anything is written, so a journal that fails here
  // leaves the run to be settled again.
  report.untouchedCount = countUntouched(run, report);

  // The entries an undo put back are marked undone first: should the
  // process die between the two writes, the run is still running and the
  // next reconciliation comes to the same states, whereas the other order
  // would leave files that are back listed as still moved.
  givenUp.synchronizeWhatCan();
  changed.synchronize();
  if (run.kind == RunKind::undo) {
    ReversalChain::Marks marks;
    for (const JournalEntry& entry : settled) {
      if (entry.state != EntryState::committed || !entry.reversesEntryID) continue;
      if (auto found = reversed.find(*entry.reversesEntryID); found != reversed.end()) {
        chain.restored(found->second, marks);
      } else {
        marks.undone.push_back(*entry.reversesEntryID);
      }
    }
    ReversalChain::record(*journal_, marks, dates_->now());
    FaultInjector::reach(FaultPoint::afterRecoveryMarkUndoneBeforeCommit);
  }
  journal_->applyRecovery(run.id, settled, dates_->now());
  // An undo cut short once its files were back leaves the folders the undone
  // run made empty; they go as the undo would have removed them.
  if (run.kind == RunKind::undo && run.reversesRunID) {
    removeEmptyFoldersMadeBy(*run.reversesRunID, *journal_, *fileSystem_);
  }
  return report;
}

std::optional<VolumeAbsence> RecoveryRunner::missingVolume(
    const RunRecord& run, const std::vector<JournalEntry>& entries,
    const std::unordered_map<Uuid, JournalEntry>& reversed, RunVolumes& volumes) {
  if (run.sourceDirectory) {
    if (auto missing = volumes.absence(*run.sourceDirectory)) return missing;
  }
  for (const JournalEntry& entry : entries) {
    if (entry.state != EntryState::pending) continue;
    for (const FileURL& place : {entry.sourceURL, entry.destinationURL}) {
      if (auto missing = volumes.absence(place)) return missing;
    }
    if (entry.tempURL) {
      if (auto missing = volumes.absence(*entry.tempURL)) return missing;
    }
  }
  // What an undo run reversed, and the folders that run made, are looked at
  // as it is settled.
  for (const auto& [id, entry] : reversed) {
    for (const FileURL& place : {entry.sourceURL, entry.destinationURL}) {
      if (auto missing = volumes.absence(place)) return missing;
    }
  }
  if (run.appliedPlan) {
    for (const AppliedPlan::Move& move : run.appliedPlan->moves) {
      if (auto missing = volumes.absence(move.source)) return missing;
    }
  }
  return std::nullopt;
}

std::optional<JournalEntry> RecoveryRunner::laterClaim(const RunRecord& run,
                                                       const JournalEntry& entry) {
  std::optional<JournalEntry> claim;
  for (const JournalEntry& later : journal_->entriesLeaving(entry.sourceURL, entry.intentAt)) {
    if (later.runID == run.id) continue;
    // Given up with the file left in place: no claim.
    if (later.state == EntryState::abandoned) continue;
    // The very file this entry copied, as both found it: a new file put
    // under the same name, once the original was in the Trash, is not.
    if (!later.fingerprintBefore.matches(entry.fingerprintBefore)) continue;
    if (later.sourceHash && entry.sourceHash && *later.sourceHash != *entry.sourceHash) continue;
    // A move known to be done decides; one still unsettled is named only
    // when none is.
    if (!claim || (claim->state != EntryState::committed && later.state == EntryState::committed)) {
      claim = later;
    }
  }
  return claim;
}

JournalEntry RecoveryRunner::giveUpClaimed(const JournalEntry& entry, const JournalEntry& claim,
                                           const ObservedState& observed, const Seen& seen) {
  JournalEntry copy = entry;
  const std::string source = entry.sourceURL.path();
  if (claim.state != EntryState::committed) {
    // Where the file is depends on how that later move ends: nothing is
    // taken away on a guess.
    copy.state = EntryState::needsAttention;
    copy.attentionReason = "A later run moved " + source + " to " + claim.destinationURL.path() +
                           " before this one was settled, and did not finish either; the copy at " +
                           entry.destinationURL.path() + " was left where it was";
    return copy;
  }
  ActionOutcome failure;
  if (observed.temp != PathState::absent) failure = trash(entry.tempURL, "the staging file");
  bool removed = false;
  if (!failure && observed.destination == PathState::matching && seen.destination) {
    try {
      removeSettingAside(entry.destinationURL, entry.tempURL, [&](const std::string& aside) {
        fileSystem_->removeOwnFile(entry.destinationURL, *seen.destination, aside);
      });
      removed = true;
    } catch (const SortError& error) {
      failure = "Could not remove the copy at " + entry.destinationURL.path() +
                " that this run made of " + source + ", which a later run moved to " +
                claim.destinationURL.path() + ": " + error.what();
    }
  }
  if (failure) {
    copy.state = EntryState::needsAttention;
    copy.attentionReason = std::move(failure);
    return copy;
  }
  copy.state = EntryState::abandoned;
  copy.attentionReason = "A later run moved " + source + " to " + claim.destinationURL.path() +
                         " before this one was settled" +
                         (removed ? ", so the copy at " + entry.destinationURL.path() +
                                        " that this run made was removed"
                                  : std::string());
  return copy;
}

void RecoveryRunner::noteChanges(const JournalEntry& entry,
                                 const std::unordered_map<Uuid, JournalEntry>& reversed,
                                 FolderSync& changed) {
  changed.addFolderOf(entry.sourceURL);
  if (entry.tempURL) changed.addFolderOf(*entry.tempURL);
  changed.addFolderOf(entry.destinationURL);
  if (entry.strategy == MoveStrategy::crossVolumeCopyVerifyTrash) {
    // The original went to the Trash of its volume, or a copy given up to
    // the Trash of the other.
    changed.addTrashOf(entry.sourceURL);
    changed.addTrashOf(entry.destinationURL);
  }
  if (const JournalEntry* origin = trashReturnOrigin(entry, reversed)) {
    // Out of the Trash, and the undone run's copy into the Trash of its own
    // volume.
    changed.addTrashOf(entry.sourceURL);
    changed.addFolderOf(origin->destinationURL);
    changed.addTrashOf(origin->destinationURL);
  }
}

int64_t RecoveryRunner::countUntouched(const RunRecord& run, const RecoveryReport& report) {
  // Intents are journaled a batch at a time, so the run's own entries know
  // only the batches it reached. What it was to move is in the snapshot of
  // an apply run, and in the entries an undo run reverses that are still
  // in force.
  if (run.kind == RunKind::undo && run.reversesRunID) {
    std::unordered_set<Uuid> accounted;
    for (const auto* list : {&report.committed, &report.needsAttention}) {
      for (const JournalEntry& entry : *list) {
        if (entry.reversesEntryID) accounted.insert(*entry.reversesEntryID);
      }
    }
    int64_t untouched = 0;
    for (const JournalEntry& reversed : journal_->entries(*run.reversesRunID)) {
      if (reversed.isUndoable() && accounted.count(reversed.id) == 0 &&
          fileSystem_->fileExists(reversed.destinationURL)) {
        ++untouched;
      }
    }
    return untouched;
  }
  if (!run.appliedPlan) return static_cast<int64_t>(report.abandoned.size());
  // By exact path: two files whose names differ only in case are two moves.
  std::unordered_set<std::string> accounted;
  for (const auto* list : {&report.committed, &report.needsAttention}) {
    for (const JournalEntry& entry : *list) accounted.insert(entry.sourceURL.path());
  }
  int64_t untouched = 0;
  for (const AppliedPlan::Move& move : run.appliedPlan->moves) {
    if (accounted.count(move.source.path()) == 0 && fileSystem_->fileExists(move.source))
      ++untouched;
  }
  return untouched;
}

ObservedState RecoveryRunner::observe(const JournalEntry& entry) {
  return observe(entry, nullptr);
}

ObservedState RecoveryRunner::observe(const JournalEntry& entry, Seen* seen) {
  PathState source = classify(entry.sourceURL, entry, seen ? &seen->source : nullptr);
  PathState temp = entry.tempURL ? classify(entry.tempURL, entry, seen ? &seen->temp : nullptr)
                                 : PathState::absent;
  PathState destination =
      classify(entry.destinationURL, entry, seen ? &seen->destination : nullptr);
  if (source == PathState::absent && destination == PathState::foreign &&
      stampedByItsRename(entry)) {
    destination = PathState::matching;
  }
  return ObservedState{.source = source, .temp = temp, .destination = destination};
}

bool RecoveryRunner::stampedByItsRename(const JournalEntry& entry) {
  // Judged by its bytes, a file needs no allowance for its time; and only
  // a rename's file is settled by what lies at its destination alone.
  if (entry.sourceHash || entry.strategy != MoveStrategy::sameVolumeMove) return false;
  // A volume that keeps inode numbers keeps a renamed file's time as well.
  if (fileSystem_->keepsInodeNumbers(entry.destinationURL)) return false;
  std::optional<FileMetadata> found;
  try {
    found = fileSystem_->facts(entry.destinationURL);
  } catch (const SortError&) {
    return false;
  }
  // FAT keeps times to two seconds, rounded down.
  constexpr Date kSlack = 2;
  return found->isRegularFile && !found->isSymbolicLink &&
         found->size == entry.fingerprintBefore.size &&
         found->modificationDate >= entry.intentAt - kSlack;
}

PathState RecoveryRunner::classify(const std::optional<FileURL>& url, const JournalEntry& entry,
                                   std::optional<FileIdentity>* seen) {
  if (!url) return PathState::absent;
  std::optional<FileMetadata> metadata;
  try {
    metadata = fileSystem_->facts(*url);
    if (seen) *seen = fileSystem_->identity(*url);
  } catch (const SortError&) {
    return PathState::absent;
  }
  if (metadata->size != entry.fingerprintBefore.size) return PathState::foreign;
  if (entry.sourceHash) {
    try {
      return fileSystem_->contentHash(*url) == *entry.sourceHash ? PathState::matching
                                                                 : PathState::foreign;
    } catch (const SortError&) {
      return PathState::foreign;
    }
  }
  return metadata->fingerprint().matches(entry.fingerprintBefore) ? PathState::matching
                                                                  : PathState::foreign;
}

PathState RecoveryRunner::trashSourceState(const JournalEntry& entry, const JournalEntry& origin) {
  // Judged by the bytes the file left with, so that a look-alike is not
  // taken for it.
  JournalEntry identity = entry;
  identity.sourceHash = origin.sourceHash;
  PathState state = classify(entry.sourceURL, identity);
  // The Trash gives a name out again once its item has gone: another file
  // there now is a later item of the Trash, and says this one has left.
  return state == PathState::foreign ? PathState::absent : state;
}

RecoveryRunner::ActionOutcome RecoveryRunner::finishCutRename(const JournalEntry& entry,
                                                              const Seen& seen,
                                                              ObservedState& observed) {
  if (observed.destination != PathState::matching || !seen.destination) return std::nullopt;
  // The entry's one rename: the move itself on one volume (a return from
  // the Trash included), or the staging file's to the final name.
  const bool sameVolume = entry.strategy == MoveStrategy::sameVolumeMove;
  const std::optional<FileURL>& left = sameVolume ? entry.sourceURL : entry.tempURL;
  if (!left) return std::nullopt;
  // The very file judged at the destination, read now under both names.
  auto file = fileSystem_->oneFileUnderBoth(*left, entry.destinationURL);
  if (!file || file->device != seen.destination->device || file->inode != seen.destination->inode) {
    return std::nullopt;
  }
  if (auto failure = removeSecondName(*left, entry.destinationURL, *file)) return failure;
  (sameVolume ? observed.source : observed.temp) = PathState::absent;
  return std::nullopt;
}

RecoveryRunner::ActionOutcome RecoveryRunner::removeSecondName(const FileURL& name,
                                                               const FileURL& other,
                                                               const FileIdentity& file) {
  try {
    removeSettingAside(name, std::nullopt, [&](const std::string& aside) {
      fileSystem_->removeSecondName(name, other, file, aside);
    });
    return std::nullopt;
  } catch (const SortError& error) {
    return "The file is both at " + name.path() + " and at " + other.path() +
           ", as two names of one file, and the name at " + name.path() +
           " could not be removed: " + error.what();
  }
}

RecoveryRunner::ActionOutcome RecoveryRunner::carryOut(RecoveryAction action,
                                                       const ObservedState& observed,
                                                       const JournalEntry& entry, const Seen& seen,
                                                       std::optional<std::string>* originalKept) {
  switch (action) {
    case RecoveryAction::none:
      return std::nullopt;
    case RecoveryAction::trashTemp:
      return clearStaging(observed, entry, seen);
    case RecoveryAction::trashSourceThenCommit:
      return trashOriginal(entry, seen, originalKept);
    case RecoveryAction::trashTempThenTrashSourceThenCommit:
      if (auto failure = clearStaging(observed, entry, seen)) return failure;
      return trashOriginal(entry, seen, originalKept);
  }
  return std::nullopt;
}

RecoveryRunner::ActionOutcome RecoveryRunner::trashOriginal(
    const JournalEntry& entry, const Seen& seen, std::optional<std::string>* originalKept) {
  // The original is judged by its bytes, and goes only while it is still
  // the file that was judged.
  bool refused = false;
  ActionOutcome failure = trash(entry.sourceURL, "the original", seen.source, &refused);
  if (!failure || !refused || !seen.source || !seen.destination) return failure;
  // No Trash takes the original, so the copy at the destination, the run's
  // own by its bytes, goes instead, as the run itself would have done: two
  // copies would double the file for every later sort. Only while the
  // original is still in place as judged: otherwise the copy may be the
  // one left.
  try {
    if (!seen.source->stillSameAs(fileSystem_->identity(entry.sourceURL),
                                  fileSystem_->keepsInodeNumbers(entry.sourceURL))) {
      return failure;
    }
    removeSettingAside(entry.destinationURL, entry.tempURL, [&](const std::string& aside) {
      fileSystem_->removeOwnFile(entry.destinationURL, *seen.destination, aside);
    });
  } catch (const SortError&) {
    return failure;
  }
  *originalKept = *failure + " \u2014 it was left where it was, and its copy at " +
                  entry.destinationURL.path() + " was removed";
  return std::nullopt;
}

RecoveryRunner::ActionOutcome RecoveryRunner::clearStaging(const ObservedState& observed,
                                                           const JournalEntry& entry,
                                                           const Seen& seen) {
  if (observed.source != PathState::matching || !entry.tempURL || !seen.temp) {
    return trash(entry.tempURL, "the staging file");
  }
  try {
    removeSettingAside(*entry.tempURL, std::nullopt, [&](const std::string& aside) {
      fileSystem_->removeOwnFile(*entry.tempURL, *seen.temp, aside);
    });
    return std::nullopt;
  } catch (const std::exception& error) {
    return "Could not remove the staging file at " + entry.tempURL->path() + ": " + error.what();
  }
}

RecoveryRunner::ActionOutcome RecoveryRunner::trash(const std::optional<FileURL>& url,
                                                    const std::string& what,
                                                    const std::optional<FileIdentity>& expected,
                                                    bool* refused) {
  if (!url || !fileSystem_->fileExists(*url)) return std::nullopt;
  // Already in the Trash, as a move there that a power cut kept half
  // leaves it: the file keeps its name here too, and that name is all that
  // goes.
  if (expected) {
    if (auto inTrash = fileSystem_->trashedNameOf(*url)) {
      if (auto file = fileSystem_->oneFileUnderBoth(*url, *inTrash);
          file && file->device == expected->device && file->inode == expected->inode) {
        return removeSecondName(*url, *inTrash, *file);
      }
    }
  }
  try {
    if (expected) {
      fileSystem_->trashItemIfUnchanged(*url, *expected);
    } else {
      fileSystem_->trashItem(*url);
    }
    return std::nullopt;
  } catch (const SortError& error) {
    if (refused) *refused = error.errorCase() == SortError::Case::trashFailed;
    return "Could not move " + what + " at " + url->path() + " to the Trash: " + error.what();
  } catch (const std::exception& error) {
    return "Could not move " + what + " at " + url->path() + " to the Trash: " + error.what();
  }
}

void RecoveryRunner::clearStagingLeftBehind(const std::unordered_set<Uuid>& passedOver) {
  std::vector<Uuid> done;
  // Those removed now: forgotten only once their removal is on the disk.
  std::vector<Uuid> removed;
  FolderSync changed(*fileSystem_);
  std::vector<FileURL> volumes;
  // The volumes of each run, as it recorded them.
  std::unordered_map<Uuid, RunVolumes> runVolumes;
  for (const JournalEntry& entry : journal_->abandonedStaging()) {
    if (passedOver.count(entry.runID) != 0) continue;
    auto known = runVolumes.find(entry.runID);
    if (known == runVolumes.end()) {
      std::optional<RunRecord> run = journal_->runWithoutSnapshot(entry.runID);
      known = runVolumes
                  .emplace(entry.runID, run ? RunVolumes::of(*fileSystem_, *journal_, *run)
                                            : RunVolumes(*fileSystem_, {}))
                  .first;
    }
    // Left for a later reconciliation while its volume does not answer, is
    // away, or another volume stands in its place: what lies there now
    // says nothing of the file the run left on its own.
    if (known->second.absence(*entry.tempURL)) continue;
    switch (stagingLeftAt(entry)) {
      case Leftover::volumeAway:
        continue;
      case Leftover::gone:
      case Leftover::notOurs:
        done.push_back(entry.id);
        break;
      case Leftover::removed:
        removed.push_back(entry.id);
        changed.addFolderOf(*entry.tempURL);
        break;
      case Leftover::stays:
        break;
    }
    volumes.push_back(*entry.tempURL);
  }
  // A record of ours that could not be finished as the copy failed (a
  // volume pulled out or full) lies in the Trash of the same volume.
  if (!volumes.empty()) fileSystem_->clearUnfinishedTrashRecords(volumes, std::nullopt);
  try {
    changed.synchronize();
    done.insert(done.end(), removed.begin(), removed.end());
  } catch (const SortError&) {
    // A power cut could still bring them back: looked for again next time.
  }
  if (!done.empty()) journal_->forgetStaging(done);
}

RecoveryRunner::Leftover RecoveryRunner::stagingLeftAt(const JournalEntry& entry) {
  const FileURL& staging = *entry.tempURL;
  // A missing folder says the volume is not there, or the folder went and
  // with it whatever of ours it held: looked for again next time.
  if (!fileSystem_->fileExists(staging.deletingLastPathComponent())) return Leftover::volumeAway;
  std::optional<FileIdentity> seen;
  std::optional<FileMetadata> found;
  try {
    // Which file it is, taken before its bytes are read, is what may go.
    seen = fileSystem_->identity(staging);
    found = fileSystem_->facts(staging);
  } catch (const SortError&) {
    return fileSystem_->fileExists(staging) ? Leftover::stays : Leftover::gone;
  }
  switch (stagingKind(entry, *found)) {
    case Staging::notOurs:
      return Leftover::notOurs;
    case Staging::whole:
      // Maybe the one whole copy left, should the original have gone or
      // changed since: then it goes to the Trash, where the user can still
      // find it.
      if (classify(entry.sourceURL, entry) != PathState::matching) {
        try {
          fileSystem_->trashItemIfUnchanged(staging, *seen);
          return Leftover::removed;
        } catch (const SortError& error) {
          if (error.errorCase() == SortError::Case::sourceChangedDuringMove) {
            return Leftover::notOurs;
          }
          return Leftover::stays;
        }
      }
      break;
    case Staging::cutShort:
      break;
  }
  try {
    removeSettingAside(staging, std::nullopt, [&](const std::string& aside) {
      fileSystem_->removeOwnFile(staging, *seen, aside);
    });
    return Leftover::removed;
  } catch (const SortError& error) {
    // Changed as it was about to go: another program's now.
    if (error.errorCase() == SortError::Case::sourceChangedDuringMove) return Leftover::notOurs;
    return Leftover::stays;
  }
}

RecoveryRunner::Staging RecoveryRunner::stagingKind(const JournalEntry& entry,
                                                    const FileMetadata& found) {
  // Its name was made for this entry alone, so a file there is the copy the
  // run made, at whatever stage it stopped: its times may already be set
  // while its bytes are not whole, and its inode number may be new after a
  // remount. Only what a copy of a file never is, a folder or a link, is
  // somebody else's.
  if (!found.isRegularFile || found.isSymbolicLink) return Staging::notOurs;
  return found.size < entry.fingerprintBefore.size ? Staging::cutShort : Staging::whole;
}

RecoveryRunner::ActionOutcome RecoveryRunner::finishTrashReturn(
    const JournalEntry& entry, const std::unordered_map<Uuid, JournalEntry>& reversed,
    std::optional<std::string>* originalKept) {
  const JournalEntry* origin = trashReturnOrigin(entry, reversed);
  if (!origin) return std::nullopt;
  // Judged as the file the run left there, so that a file put in its place
  // since is left alone.
  JournalEntry copyLeftBehind = *origin;
  copyLeftBehind.fingerprintBefore = origin->fingerprintAfter.value_or(origin->fingerprintBefore);
  std::optional<FileIdentity> seen;
  if (classify(origin->destinationURL, copyLeftBehind, &seen) == PathState::matching) {
    // The Trash keeps its record of the original until the copy is gone,
    // so that the original can go back to its place there as it was.
    if (ActionOutcome refused = trash(origin->destinationURL, "the copy", seen)) {
      return putBackIntoTrash(entry, *refused, originalKept);
    }
  }
  fileSystem_->forgetTrashedItem(entry.sourceURL, entry.destinationURL);
  return std::nullopt;
}

RecoveryRunner::ActionOutcome RecoveryRunner::putBackIntoTrash(
    const JournalEntry& entry, const std::string& why, std::optional<std::string>* originalKept) {
  // The copy stays where the run left it, so the original goes back to
  // the Trash: one file is never left at two places outside the Trash, and
  // a later undo of the run can still take it back.
  try {
    try {
      fileSystem_->moveItem(entry.destinationURL, entry.sourceURL);
    } catch (const SortError&) {
      // Its place in the Trash taken meanwhile: the Trash takes it anew.
      fileSystem_->forgetTrashedItem(entry.sourceURL, entry.destinationURL);
      fileSystem_->trashItem(entry.destinationURL);
    }
  } catch (const std::exception& error) {
    return why + " \u2014 and the file put back at " + entry.destinationURL.path() +
           " could not return to the Trash either (" + error.what() + "), so it is at both places";
  }
  *originalKept = why + " \u2014 the file taken back out of the Trash was put back there";
  return std::nullopt;
}

}  // namespace rozuzed
