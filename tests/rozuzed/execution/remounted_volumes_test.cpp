// The kernel numbers a device as it mounts it: a disk plugged in again, an
// image on another loop device, a btrfs volume mounted after others, and on
// some systems a reboot bring the same files back under another device
// number. What the journal keeps to know a file by must know it still, in
// the undo that follows and in the reconciliation of a run cut short. exFAT
// through FUSE goes further, and numbers a file anew whenever the kernel
// forgets it, in the middle of a run: no file may be declined or called
// changed for its number alone.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "rozuzed/execution/cross_volume_move.h"
#include "rozuzed/execution/executor.h"
#include "rozuzed/execution/undo_runner.h"
#include "rozuzed/journal/run_lock.h"
#include "rozuzed/recovery/recovery_runner.h"
#include "rozuzed/testing/fixed_date_provider.h"
#include "rozuzed/testing/in_memory_file_system.h"
#include "rozuzed/testing/journaled_moves.h"
#include "rozuzed/testing/recording_access.h"
#include "rozuzed/testing/recording_journal_store.h"
#include "rozuzed/testing/temporary_folder.h"

namespace rozuzed {
namespace {

using testing::contentsOf;
using testing::FixedDateProvider;
using testing::InMemoryFileSystem;
using testing::JournalCall;
using testing::kNow;
using testing::kOld;
using testing::RecordingAccess;
using testing::RecordingJournalStore;

// "/src/a.txt" moves within its volume, to "/src/Documents"; "/src/b.txt"
// across to the volume "/ext". Every step of a test runs on volumes mounted
// anew since the step before. Each test runs on volumes that keep their
// files' inode numbers, again on volumes that number their files anew at
// each mount, as FAT and exFAT do, and on volumes that do so at every look.
enum class Numbering { kept, perMount, atEveryLookup };

const char* nameOf(Numbering numbering) {
  switch (numbering) {
    case Numbering::kept:
      return "inode numbers kept";
    case Numbering::perMount:
      return "files numbered per mount";
    case Numbering::atEveryLookup:
      return "files numbered at every lookup";
  }
  return "";
}

constexpr Numbering kNumberings[] = {Numbering::kept, Numbering::perMount,
                                     Numbering::atEveryLookup};

class RemountedVolumesTest : public ::testing::Test {
 protected:
  // A new disk and journal, whose volumes number their files as `numbering`
  // says.
  void freshDisk(Numbering numbering) {
    fs = InMemoryFileSystem(std::vector<std::string>{"/ext"});
    for (const char* volume : {"/", "/ext"}) {
      if (numbering == Numbering::perMount) fs.numberFilesPerMount(volume);
      if (numbering == Numbering::atEveryLookup) fs.numberFilesAtEveryLookup(volume);
    }
    journal = std::make_unique<RecordingJournalStore>();
  }

  InMemoryFileSystem fs{{"/ext"}};
  std::unique_ptr<RecordingJournalStore> journal = std::make_unique<RecordingJournalStore>();
  RecordingAccess access;
  FixedDateProvider dates{kNow, 0.5};
  testing::TemporaryFolder scratch;

  SortPlan plan() {
    SortPlan plan{.createdAt = kOld,
                  .sourceDirectory = FileURL::fromPath("/src", true),
                  .ruleSetHash = "hash"};
    // The move across volumes first, so that a run cut short at its end
    // leaves the other to recovery.
    for (const char* folder : {"/ext/Documents", "/src/Documents"}) {
      const std::string name = plan.moves.empty() ? "b.txt" : "a.txt";
      fs.addFile("/src/" + name, {.contents = contentsOf(name), .modificationDate = kOld});
      const FileURL destination = FileURL::fromPath(folder, true);
      plan.moves.push_back(
          PlannedMove{.planSequence = static_cast<int64_t>(plan.moves.size()),
                      .source = FileURL::fromPath("/src/" + name),
                      .destinationDirectory = destination,
                      .destinationURL = destination.appendingPathComponent(name),
                      .matchedRuleID = "rule",
                      .fingerprint = {static_cast<int64_t>(contentsOf(name).size()), kOld},
                      .strategy = std::string(folder).starts_with("/ext")
                                      ? MoveStrategy::crossVolumeCopyVerifyTrash
                                      : MoveStrategy::sameVolumeMove});
    }
    return plan;
  }

  ExecutionReport apply(const SortPlan& plan) {
    return Executor(fs, *journal, access, dates).apply(plan);
  }

  UndoReport undo(const Uuid& runID) { return UndoRunner(fs, *journal, access, dates).undo(runID); }

  RecoveryOutcome reconcile() {
    auto lock = RunLock::acquire(scratch.url().appendingPathComponent("run.lock"));
    return RecoveryRunner(fs, *journal, dates)
        .reconcile(*lock, RecoveryRunner::OwnRuns::wereCutShort);
  }

  // Mounts the volumes anew and undoes `runID` there, which must put every
  // file back: where the sort put it when `sorted`. Gives the undo's run.
  Uuid undoOnANewMount(const Uuid& runID, bool sorted) {
    fs.mountAgain();
    UndoReport report = undo(runID);
    EXPECT_TRUE(report.isCompleteSuccess());
    EXPECT_EQ(report.restored.size(), 2u);
    expectFiles(sorted);
    return report.runID;
  }

  // Each file once outside the Trash: where a sort put it, or back where it
  // was before; and no staging copy anywhere.
  void expectFiles(bool sorted) {
    for (const auto& [before, after] : {std::pair("/src/a.txt", "/src/Documents/a.txt"),
                                        std::pair("/src/b.txt", "/ext/Documents/b.txt")}) {
      const std::string name = FileURL::fromPath(before).lastPathComponent();
      EXPECT_EQ(fs.contents(sorted ? after : before), contentsOf(name)) << name;
      EXPECT_FALSE(fs.exists(sorted ? before : after)) << name;
    }
    for (const std::string& path : fs.allPaths()) {
      EXPECT_EQ(path.find(kStagingPrefix), std::string::npos) << path;
    }
  }
};

// A run, its undo and that undo's own undo, each undone on volumes mounted
// anew: every file goes back each time.
TEST_F(RemountedVolumesTest, EveryUndoFindsTheFilesItsRunMoved) {
  for (const Numbering numbering : kNumberings) {
    SCOPED_TRACE(nameOf(numbering));
    freshDisk(numbering);
    SortPlan sort = plan();
    ExecutionReport sorted = apply(sort);
    ASSERT_EQ(sorted.completed.size(), 2u);
    EXPECT_TRUE(sorted.isCompleteSuccess());
    expectFiles(true);
    const uint64_t inode = fs.identityOf("/src/Documents/a.txt")->inode;

    const Uuid undone = undoOnANewMount(sort.id, false);
    EXPECT_EQ(fs.identityOf("/src/a.txt")->inode != inode, numbering != Numbering::kept)
        << "the file moved within its volume came back under another number";
    undoOnANewMount(undone, true);
    undoOnANewMount(sort.id, false);
  }
}

// A run that stopped before its last outcomes were written is settled on
// volumes mounted anew, and undone after they are mounted once more: the
// apply and the undo alike.
TEST_F(RemountedVolumesTest, ARunCutShortIsSettledAndThenUndone) {
  for (const auto& [undoCutShort, numbering] :
       {std::pair(false, Numbering::kept), std::pair(true, Numbering::kept),
        std::pair(false, Numbering::perMount), std::pair(true, Numbering::perMount),
        std::pair(false, Numbering::atEveryLookup), std::pair(true, Numbering::atEveryLookup)}) {
    SCOPED_TRACE(std::string(undoCutShort ? "an undo cut short, " : "a sort cut short, ") +
                 nameOf(numbering));
    freshDisk(numbering);
    SortPlan sort = plan();
    auto cutAtTheEnd = [](const JournalCall& call) {
      if (call.kind == JournalCall::Kind::finishRun) throw SortError::journalUnavailable("cut");
    };
    if (undoCutShort) {
      ASSERT_EQ(apply(sort).completed.size(), 2u);
      fs.mountAgain();
      journal->beforeWrite = cutAtTheEnd;
      EXPECT_THROW(undo(sort.id), SortError);
    } else {
      journal->beforeWrite = cutAtTheEnd;
      EXPECT_THROW(apply(sort), SortError);
    }
    journal->beforeWrite = nullptr;
    expectFiles(!undoCutShort);

    fs.mountAgain();
    RecoveryOutcome outcome = reconcile();
    ASSERT_EQ(outcome.outcomeCase(), RecoveryOutcome::Case::recovered);
    const RecoveryReport& settled = outcome.reports().at(0);
    EXPECT_TRUE(settled.isClean());
    EXPECT_EQ(settled.committed.size(), 2u);
    // The move within the volume is the one whose file recovery records.
    for (const JournalEntry& entry : settled.committed) {
      if (entry.strategy != MoveStrategy::sameVolumeMove) continue;
      EXPECT_EQ(entry.completedBy, CompletionSource::recovery) << entry.sourceURL.path();
    }

    undoOnANewMount(settled.runID, undoCutShort);
  }
}

// No Trash takes the original once its copy is in place (the volume made
// read-only meanwhile): the original stays, and so the copy goes, being
// still the file it was copied from whatever number it shows now; never two
// copies outside the Trash.
TEST_F(RemountedVolumesTest, AnOriginalNoTrashTakesKeepsItsPlaceAndItsCopyGoes) {
  for (const Numbering numbering : kNumberings) {
    SCOPED_TRACE(nameOf(numbering));
    freshDisk(numbering);
    SortPlan sort = plan();
    fs.beforeCall = [](const InMemoryFileSystem::Call& call) {
      if (call.operation == InMemoryFileSystem::Operation::trashItem &&
          call.url.path() == "/src/b.txt") {
        throw SortError::trashFailed(call.url, "Read-only file system");
      }
    };
    ExecutionReport report = apply(sort);
    fs.beforeCall = nullptr;

    ASSERT_EQ(report.failures.size(), 1u);
    EXPECT_EQ(report.failures[0].error.underlying(),
              "Read-only file system \u2014 it was left where it was, and its copy at "
              "/ext/Documents/b.txt was removed");
    EXPECT_EQ(fs.contents("/src/b.txt"), contentsOf("b.txt"));
    EXPECT_FALSE(fs.exists("/ext/Documents/b.txt"));
    EXPECT_TRUE(fs.trashed().empty());
  }
}

}  // namespace
}  // namespace rozuzed
