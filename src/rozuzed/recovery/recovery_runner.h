// Settles, at launch, the runs that a process left running when it died.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "rozuzed/execution/run_volumes.h"
#include "rozuzed/filesystem/file_identity.h"
#include "rozuzed/filesystem/file_system.h"
#include "rozuzed/journal/journal_store.h"
#include "rozuzed/journal/run_lock.h"
#include "rozuzed/model/journal_entry.h"
#include "rozuzed/model/run_record.h"
#include "rozuzed/recovery/recovery_decision.h"
#include "rozuzed/support/date_provider.h"
#include "rozuzed/support/file_url.h"
#include "rozuzed/support/uuid.h"

namespace rozuzed {

// The reconciliation of one interrupted run. Each list follows the run's
// entries (lowest planSequence first); an entry is in at most one list, and
// entries abandoned before the interruption are in none. No equality.
struct RecoveryReport {
  Uuid runID;
  RunKind runKind = RunKind::apply;
  // The run's start: the journal holds no time of the interruption itself.
  Date interruptedAt = 0;
  // Settled as committed now, or committed before the interruption.
  std::vector<JournalEntry> committed;
  // Settled as abandoned now.
  std::vector<JournalEntry> abandoned;
  // Settled as needing attention now, or found so.
  std::vector<JournalEntry> needsAttention;
  // The files the run was to move that are still where they were, the ones
  // no batch reached included: for an apply run with its snapshot, every
  // planned move neither committed nor needing attention whose source is
  // still there; for an undo run, every entry it reverses that is still in
  // force, neither put back nor needing attention, whose file is still at
  // the destination; otherwise the entries abandoned now.
  int64_t untouchedCount = 0;

  bool canUndo() const { return !committed.empty(); }
  bool isClean() const { return needsAttention.empty(); }
};

// An interrupted run left for a later reconciliation, since a volume it
// used is not there as it was.
struct WaitingRun {
  Uuid runID;
  RunKind runKind = RunKind::apply;
  // The run's start.
  Date interruptedAt = 0;
  // What it waits for.
  VolumeAbsence absence;
};

// What one reconciliation came to. No equality.
class RecoveryOutcome {
 public:
  enum class Case { anotherProcessIsRunning, recovered, nothingToRecover };

  // A running run has a live owner; nothing was reconciled.
  static RecoveryOutcome anotherProcessIsRunning(RunRecord run);
  // At least one interrupted run was settled; oldest run first. `waiting`:
  // those left for later.
  static RecoveryOutcome recovered(std::vector<RecoveryReport> reports,
                                   std::vector<WaitingRun> waiting = {});
  // No run was settled; `waiting` may still name runs left for later, so
  // this says there was nothing to recover only when it is empty.
  static RecoveryOutcome nothingToRecover(std::vector<WaitingRun> waiting = {}) {
    RecoveryOutcome outcome(Case::nothingToRecover);
    outcome.waiting_ = std::move(waiting);
    return outcome;
  }

  Case outcomeCase() const { return case_; }
  // Present for anotherProcessIsRunning.
  const std::optional<RunRecord>& run() const { return run_; }
  // Empty unless recovered.
  const std::vector<RecoveryReport>& reports() const { return reports_; }
  // The interrupted runs left for a later reconciliation, oldest first.
  const std::vector<WaitingRun>& waiting() const { return waiting_; }

  // True only for anotherProcessIsRunning.
  bool blocksNewWork() const { return case_ == Case::anotherProcessIsRunning; }

 private:
  explicit RecoveryOutcome(Case c) : case_(c) {}

  Case case_;
  std::optional<RunRecord> run_;
  std::vector<RecoveryReport> reports_;
  std::vector<WaitingRun> waiting_;
};

// Looks at each pending entry's source, staging and destination paths,
// asks the decision table what happened, performs the clean-up it asks for
// (leftovers go to the Trash; nothing is deleted), and writes the settled
// entries with the run marked recovered in one journal write per run (for
// an undo run, after the entries it put back are marked undone), once the
// folders their files left and entered are durable. A rename that a power
// cut kept half, which leaves one file under both the name it left and the
// name it went to, happened: the name it left goes, deleting nothing. A
// file that cannot be accounted for is marked for the user's attention and
// left exactly where it is. A failed clean-up never stops the
// reconciliation: its entry needs attention instead.
//
// Built anew for each reconciliation; keeps nothing between calls. The
// collaborators must outlive it. Synchronous; takes no lock of its own.
class RecoveryRunner {
 public:
  // What a run that this very process left running means.
  enum class OwnRuns {
    // It may still be at work, as a run of another live process may.
    mayBeAtWork,
    // None is at work: the caller runs one operation at a time and holds
    // the run lock, so such a run was cut short (its apply or undo threw)
    // and is settled like the run of a process that is gone.
    wereCutShort,
  };

  RecoveryRunner(FileSystem& fileSystem, JournalStore& journal);
  RecoveryRunner(FileSystem& fileSystem, JournalStore& journal, const DateProvider& dates);

  // To be called while holding the run lock; `holding` is only the proof of
  // that and is not used. When any running run is live, nothing at all is
  // reconciled. Otherwise, once the interrupted runs are settled, the
  // staging files that runs gave up on but could not remove are removed
  // where their volume is there again and they are still ours, and any
  // record of ours left unfinished in a Trash they were sent towards. What
  // lies on a volume that does not answer within a short bound, is away, or
  // has another volume mounted in its place (a run's files, a staging
  // file) is left for a later reconciliation: such a run stays running,
  // has no report, and is listed as waiting, with what it waits for. A
  // copy such a run made of a file that later work has moved since is
  // given up once the run is settled: the later work decided where the
  // file is.
  // Throws what the journal throws, or a flush of a folder: runs settled
  // before the failing one stay settled, and the failing one stays running
  // for the next call, which comes to the same states.
  RecoveryOutcome reconcile(const RunLock& holding, OwnRuns ownRuns = OwnRuns::mayBeAtWork);

  // What lies at the entry's source, staging and destination paths.
  ObservedState observe(const JournalEntry& entry);

 private:
  // The result of one clean-up: absent on success, else the failure text.
  using ActionOutcome = std::optional<std::string>;

  RecoveryOutcome settleInterrupted(OwnRuns ownRuns);
  // Either the run's report, or, when the run is left for a later
  // reconciliation, what it waits for.
  using Settling = std::variant<RecoveryReport, VolumeAbsence>;
  Settling reconcile(const RunRecord& run);
  // Absent when every volume that settling `run`, with its `entries` and,
  // for an undo run, the entries it `reversed`, would look at is there as
  // the run found it. One that stopped answering would hold up every later
  // sort and undo, on any volume, until it answered; one away, or another
  // in its place, would show what the run did not leave: what lies there
  // waits until the run's own volume answers.
  std::optional<VolumeAbsence> missingVolume(const RunRecord& run,
                                             const std::vector<JournalEntry>& entries,
                                             const std::unordered_map<Uuid, JournalEntry>& reversed,
                                             RunVolumes& volumes);

  // A staging file that could not be removed when its copy was given up
  // (its volume went away in the middle of the copy) is named by its
  // abandoned entry: it is removed once its volume is there again, while it
  // is still ours, and then forgotten, as is one that is gone or no longer
  // ours. A failure leaves it for next time. The entries of the runs
  // `passedOver` are left for next time.
  void clearStagingLeftBehind(const std::unordered_set<Uuid>& passedOver);
  enum class Leftover {
    // Its folder is not there: looked for again next time.
    volumeAway,
    gone,
    // Something else is there now, and stays.
    notOurs,
    removed,
    // Ours, or unreadable, and could not be removed now.
    stays,
  };
  // Removes the staging file of the abandoned `entry` when it is still
  // there and ours; one that may be the whole copy of an original no longer
  // in place as it was goes to the Trash instead.
  Leftover stagingLeftAt(const JournalEntry& entry);
  // What `found`, at the staging path of the abandoned `entry`, is: the
  // copy the run made there, cut short (smaller than the original), or
  // whole or more; or something else, a folder or a link.
  enum class Staging { whole, cutShort, notOurs };
  Staging stagingKind(const JournalEntry& entry, const FileMetadata& found);
  // Adds to `changed` the folders that the steps of `entry`, pending when
  // the run stopped and settled now, may have changed, by the run or by
  // this reconciliation.
  void noteChanges(const JournalEntry& entry,
                   const std::unordered_map<Uuid, JournalEntry>& reversed, FolderSync& changed);
  int64_t countUntouched(const RunRecord& run, const RecoveryReport& report);
  // The identities of what observe judged at the source and staging paths,
  // each taken before its bytes were read; absent where nothing was.
  struct Seen {
    std::optional<FileIdentity> source;
    std::optional<FileIdentity> temp;
    std::optional<FileIdentity> destination;
  };

  // The entry of a run later than `run` that moved the file at `entry`'s
  // source elsewhere while `run` waited: that later work decided where the
  // file is, and a copy `run` made is one too many. Absent when none did.
  // Those the later run gave up on, leaving the file in place, are not
  // claims.
  std::optional<JournalEntry> laterClaim(const RunRecord& run, const JournalEntry& entry);
  // What `run`'s entry, claimed by `claim`, comes to: its staging file and
  // its verified copy go (the original is where the later work put it),
  // and it is abandoned; or, while the later work is itself unsettled, it
  // needs attention with both left as they are.
  JournalEntry giveUpClaimed(const JournalEntry& entry, const JournalEntry& claim,
                             const ObservedState& observed, const Seen& seen);

  // As observe, filling in `seen`.
  ObservedState observe(const JournalEntry& entry, Seen* seen);
  // Whether the file at the destination of `entry`, a move on one volume
  // with no digest, is the one the entry's rename took there though its
  // time is not the one recorded: on a volume that does not keep inode
  // numbers, where size and time are all that tell such a file, some
  // volumes (fusefat) stamp a file with the time of every rename. A regular
  // file of the recorded size, stamped no earlier than the intent was
  // written, is taken for it. Asked only while the source name no longer
  // holds the file, so an entry so judged is only ever settled as done,
  // nothing moved or removed for it.
  bool stampedByItsRename(const JournalEntry& entry);
  // `seen`, when given, receives the identity of what was judged, taken
  // before its bytes were read.
  PathState classify(const std::optional<FileURL>& url, const JournalEntry& entry,
                     std::optional<FileIdentity>* seen = nullptr);
  // What lies at the Trash path an undo entry took its file out of, judged
  // against `origin`, the entry of the undone run that put the file there.
  PathState trashSourceState(const JournalEntry& entry, const JournalEntry& origin);
  // A rename that a power cut kept half leaves the file judged at the
  // destination under the name the entry's rename left too (the source of
  // a move on one volume, a return from the Trash included; the staging
  // file of a transfer): the rename happened, so that name goes, only while
  // it is still a second name of that file, and `observed` is made to say
  // so. Gives the failure when the name stays.
  ActionOutcome finishCutRename(const JournalEntry& entry, const Seen& seen,
                                ObservedState& observed);
  // Removes the name `name` of `file`, which keeps the name `other`.
  ActionOutcome removeSecondName(const FileURL& name, const FileURL& other,
                                 const FileIdentity& file);
  // `seen`: the identities as observed; the source goes to the Trash, and
  // a staging file away, only while each is still that file.
  // `originalKept` is set, with the reason, when the original could not go
  // and the copy went instead: the entry is then abandoned.
  ActionOutcome carryOut(RecoveryAction action, const ObservedState& observed,
                         const JournalEntry& entry, const Seen& seen,
                         std::optional<std::string>* originalKept);
  // Finishes a move whose copy is in place by sending its original to the
  // Trash. When no Trash takes the original and it is still the file judged,
  // the copy at the destination, as judged, is removed instead and
  // `originalKept` set.
  ActionOutcome trashOriginal(const JournalEntry& entry, const Seen& seen,
                              std::optional<std::string>* originalKept);
  // The staging file of `entry`, as `observed`, goes: removed when the
  // original is in place as it was, since the staging file is then only a
  // copy of it that this engine made (a kill may have cut it short);
  // otherwise to the Trash, since it may be the one whole copy left.
  ActionOutcome clearStaging(const ObservedState& observed, const JournalEntry& entry,
                             const Seen& seen);
  // `expected`, when given: the item goes only while it is still that file;
  // and when the Trash holds it already under a second name, left by a move
  // there that a power cut kept half, only its name here goes.
  // `refused`, when given, tells whether a failure was the Trash's refusal.
  ActionOutcome trash(const std::optional<FileURL>& url, const std::string& what,
                      const std::optional<FileIdentity>& expected = std::nullopt,
                      bool* refused = nullptr);
  // After an undo entry that took its file back out of the Trash is settled
  // as committed: the copy the undone run left at its destination, when it
  // is still that copy, goes to the Trash as the undo would have sent it,
  // and then the Trash's record of the file. Should the copy stay, the file
  // goes back into the Trash and `originalKept` is set with the reason.
  ActionOutcome finishTrashReturn(const JournalEntry& entry,
                                  const std::unordered_map<Uuid, JournalEntry>& reversed,
                                  std::optional<std::string>* originalKept);
  // Sends the file `entry` took out of the Trash back there, to its old
  // place when that is free; sets `originalKept` to `why` and what was done,
  // or gives the failure when the file stays out.
  ActionOutcome putBackIntoTrash(const JournalEntry& entry, const std::string& why,
                                 std::optional<std::string>* originalKept);

  FileSystem* fileSystem_;
  JournalStore* journal_;
  const DateProvider* dates_;
};

}  // namespace rozuzed
