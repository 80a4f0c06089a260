// A journal record never gets ahead of the disk: apply, undo and
// reconciliation record where a file is only once every folder that its
// steps changed (the one it left, the one it entered, the folders made on
// the way and the Trash's) has been flushed since. Each scene runs through a
// recording layer over the in-memory disk and checks the one timeline of
// changes, flushes and journal writes.
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rozuzed/execution/executor.h"
#include "rozuzed/execution/undo_runner.h"
#include "rozuzed/journal/run_lock.h"
#include "rozuzed/recovery/recovery_runner.h"
#include "rozuzed/testing/disk_timeline.h"
#include "rozuzed/testing/fixed_date_provider.h"
#include "rozuzed/testing/in_memory_file_system.h"
#include "rozuzed/testing/journaled_moves.h"
#include "rozuzed/testing/recording_journal_store.h"
#include "rozuzed/testing/temporary_folder.h"

namespace rozuzed {
namespace {

using testing::contentsOf;
using testing::DiskTimeline;
using testing::FixedDateProvider;
using testing::InMemoryFileSystem;
using testing::JournalCall;
using testing::kNow;
using testing::kOld;
using testing::RecordingFileSystem;
using testing::RecordingJournalStore;
using testing::TemporaryFolder;

// Runs every body and then, at the call numbered `cutAfter` (from 1), stops
// the run as a dying process would: its file step done, nothing after it.
class CuttingAccess final : public SecurityScopedAccess {
 public:
  void withAccess(const FileURL&, const std::function<void()>& body) override {
    body();
    if (++calls == cutAfter) throw std::runtime_error("cut short");
  }
  int cutAfter = 0;
  int calls = 0;
};

struct Scene {
  // "/" holds the user's folder "/src"; "/ext" is a second volume.
  InMemoryFileSystem disk{{"/ext"}};
  DiskTimeline timeline;
  RecordingFileSystem fs{disk, timeline};
  RecordingJournalStore journal;
  CuttingAccess access;
  FixedDateProvider dates{kNow, 0.5};
  TemporaryFolder scratch;

  Scene() {
    journal.beforeWrite = [this](const JournalCall& call) { timeline.journalWrite(call); };
    disk.addFolder("/src/Images");
  }

  // A file "/src/<name>" planned into `folder`.
  PlannedMove move(const std::string& name, const std::string& folder) {
    disk.addFile("/src/" + name, {.contents = contentsOf(name), .modificationDate = kOld});
    auto destination = FileURL::fromPath(folder, true);
    return PlannedMove{.planSequence = static_cast<int64_t>(plan.moves.size()),
                       .source = FileURL::fromPath("/src/" + name),
                       .destinationDirectory = destination,
                       .destinationURL = destination.appendingPathComponent(name),
                       .matchedRuleID = "rule",
                       .matchedRuleName = "Rule",
                       .fingerprint = {static_cast<int64_t>(contentsOf(name).size()), kOld},
                       .strategy = folder.starts_with("/ext")
                                       ? MoveStrategy::crossVolumeCopyVerifyTrash
                                       : MoveStrategy::sameVolumeMove};
  }

  void plans(const std::vector<std::pair<std::string, std::string>>& moves) {
    plan = SortPlan{.createdAt = kNow - 100,
                    .sourceDirectory = FileURL::fromPath("/src", true),
                    .ruleSetHash = "hash"};
    for (const auto& [name, folder] : moves) plan.moves.push_back(move(name, folder));
  }

  // Small batches, so that outcomes are recorded with later intents too.
  ExecutionReport apply() {
    Executor::Options options;
    options.batchSize = 2;
    return Executor(fs, journal, access, dates).apply(plan, options);
  }

  UndoReport undo() {
    Executor::Options options;
    options.batchSize = 2;
    return UndoRunner(fs, journal, access, dates).undo(plan.id, options);
  }

  void reconcile() {
    auto lock = RunLock::acquire(scratch.url().appendingPathComponent("run.lock"));
    RecoveryRunner(fs, journal, dates).reconcile(*lock, RecoveryRunner::OwnRuns::wereCutShort);
  }

  // A run cut short as it moved its `nth` file: that file has moved, and
  // the journal still holds it as pending.
  template <class Run>
  void cutShortAt(int nth, Run run) {
    access.calls = 0;
    access.cutAfter = nth;
    EXPECT_THROW(run(), std::runtime_error);
    access.cutAfter = 0;
  }

  // From now on `folder` cannot be flushed, as on a failing disk; and, when
  // `failing` names one, the move of that file fails.
  void breakFlushesOf(const std::string& folder, const std::string& failing = "") {
    disk.beforeCall = [this, folder, failing](const InMemoryFileSystem::Call& call) {
      if (call.operation == InMemoryFileSystem::Operation::moveItem && call.url.path() == failing) {
        throw SortError::moveFailed(call.url, *call.destination, "Permission denied");
      }
      if (call.operation == InMemoryFileSystem::Operation::synchronize &&
          call.url.path() == folder) {
        if (!writesBeforeTheFailedFlush) writesBeforeTheFailedFlush = journal.calls().size();
        throw SortError::copyFailed(call.url, call.url, "Input/output error");
      }
    };
  }

  // The journal's entry of the move of "/src/<name>" by the apply.
  std::optional<JournalEntry> entryOf(const std::string& name) {
    for (JournalEntry& entry : journal.store().entries(plan.id)) {
      if (entry.sourceURL.path() == "/src/" + name) return entry;
    }
    return std::nullopt;
  }

  std::optional<std::size_t> writesBeforeTheFailedFlush;

  SortPlan plan;
};

const std::vector<std::pair<std::string, std::string>> kSameVolume = {
    {"a.pdf", "/src/Documents"},
    {"b.pdf", "/src/Documents"},
    {"c.jpg", "/src/Images"},
    {"d.pdf", "/src/Documents/Old/Deeper"},
    {"e.jpg", "/src/Images"}};
const std::vector<std::pair<std::string, std::string>> kCrossVolume = {
    {"a.pdf", "/ext/Documents"}, {"b.pdf", "/ext/Documents/Deeper"}, {"c.jpg", "/ext/Images"}};
const std::vector<std::pair<std::string, std::string>> kMixed = {
    {"a.pdf", "/src/Documents"}, {"b.pdf", "/ext/Documents"}, {"c.jpg", "/src/Images"}};

TEST(JournalDurabilityTest, NoRecordGetsAheadOfTheFoldersItsFilesLeftAndEntered) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> moves;
    std::function<void(Scene&)> run;
  };
  const std::vector<Case> cases = {
      {"apply, same volume", kSameVolume, [](Scene& s) { s.apply(); }},
      {"apply, across volumes", kCrossVolume, [](Scene& s) { s.apply(); }},
      {"apply, both", kMixed, [](Scene& s) { s.apply(); }},
      // Edited just before it goes to the Trash: the original stays, and
      // the copy already in place goes to the Trash of its volume.
      {"apply, a transfer given up once its copy was in place", kMixed,
       [](Scene& s) {
         s.disk.beforeCall = [&s](const InMemoryFileSystem::Call& call) {
           if (call.operation == InMemoryFileSystem::Operation::trashItem &&
               call.url.path() == "/src/b.pdf") {
             s.disk.touchWithoutTrace("/src/b.pdf");
           }
         };
         EXPECT_EQ(s.apply().failures.size(), 1u);
         s.disk.beforeCall = nullptr;
       }},
      // Taken as the copy was about to get it: the copy under the first
      // staging name goes, and the intent is amended to name a new one.
      {"apply, across volumes, a name taken before the copy got it", kCrossVolume,
       [](Scene& s) {
         s.disk.beforeCall = [&s](const InMemoryFileSystem::Call& call) {
           const std::string taken = "/ext/Documents/a.pdf";
           if (call.operation == InMemoryFileSystem::Operation::moveItem &&
               call.destination == FileURL::fromPath(taken) && !s.disk.exists(taken)) {
             s.disk.addFile(taken, {.contents = "raced in"});
           }
         };
         EXPECT_TRUE(s.apply().isCompleteSuccess());
         s.disk.beforeCall = nullptr;
         EXPECT_EQ(s.journal.calls(JournalCall::Kind::amendIntent).size(), 1u);
         EXPECT_EQ(s.disk.contents("/ext/Documents/a 2.pdf"), contentsOf("a.pdf"));
       }},
      {"undo, moves back", kSameVolume,
       [](Scene& s) {
         s.apply();
         EXPECT_TRUE(s.undo().isCompleteSuccess());
       }},
      {"undo, returns from the Trash", kCrossVolume,
       [](Scene& s) {
         s.apply();
         EXPECT_TRUE(s.undo().isCompleteSuccess());
         EXPECT_TRUE(s.disk.exists("/ext/.Trash/files/a.pdf"));
       }},
      {"undo, copies back", kCrossVolume,
       [](Scene& s) {
         s.apply();
         // The Trash emptied of the originals: they come back as copies.
         for (const char* name : {"a.pdf", "b.pdf", "c.jpg"})
           s.disk.remove("/.Trash/files/" + std::string(name));
         EXPECT_TRUE(s.undo().isCompleteSuccess());
         EXPECT_EQ(s.disk.contents("/src/b.pdf"), contentsOf("b.pdf"));
       }},
      // Cut short once each file had moved: the reconciliation finds them
      // moved and records them so.
      {"reconcile an apply, same volume", kSameVolume,
       [](Scene& s) {
         s.cutShortAt(3, [&] { s.apply(); });
         s.reconcile();
       }},
      {"reconcile an apply, across volumes", kCrossVolume,
       [](Scene& s) {
         s.cutShortAt(2, [&] { s.apply(); });
         s.reconcile();
       }},
      {"reconcile an undo, moves back", kSameVolume,
       [](Scene& s) {
         s.apply();
         s.cutShortAt(1, [&] { s.undo(); });
         s.reconcile();
       }},
      {"reconcile an undo, out of the Trash", kCrossVolume,
       [](Scene& s) {
         s.apply();
         s.cutShortAt(1, [&] { s.undo(); });
         s.reconcile();
       }},
      // A power cut kept both names of a file whose rename was done: the
      // name it left goes, and that is on the disk before the journal
      // records where the file is.
      {"reconcile an apply whose move kept both names", kSameVolume,
       [](Scene& s) {
         s.cutShortAt(3, [&] { s.apply(); });
         s.disk.addSecondName("/src/c.jpg", "/src/Images/c.jpg");
         s.reconcile();
         EXPECT_FALSE(s.disk.exists("/src/c.jpg"));
       }},
      {"reconcile an apply whose original kept its name beside the Trash", kCrossVolume,
       [](Scene& s) {
         s.cutShortAt(2, [&] { s.apply(); });
         s.disk.addSecondName("/src/b.pdf", "/.Trash/files/b.pdf");
         s.reconcile();
         EXPECT_FALSE(s.disk.exists("/src/b.pdf"));
       }},
      {"reconcile an undo whose return from the Trash kept both names", kCrossVolume,
       [](Scene& s) {
         s.apply();
         s.cutShortAt(1, [&] { s.undo(); });
         s.disk.addSecondName("/.Trash/files/c.jpg", "/src/c.jpg");
         s.reconcile();
         EXPECT_FALSE(s.disk.exists("/.Trash/files/c.jpg"));
       }},
      {"undo, a move that kept both names", kSameVolume,
       [](Scene& s) {
         s.apply();
         s.disk.addSecondName("/src/a.pdf", "/src/Documents/a.pdf");
         EXPECT_TRUE(s.undo().isCompleteSuccess());
         EXPECT_FALSE(s.disk.exists("/src/Documents/a.pdf"));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scene scene;
    scene.plans(c.moves);
    c.run(scene);
    EXPECT_GT(scene.timeline.recordsChecked(), 0u);
    for (const std::string& line : scene.timeline.recordsAheadOfTheDisk()) ADD_FAILURE() << line;
  }
}

// A folder that a finished step changed and that cannot be flushed: the
// journal cannot be told where the file is, so the run stops there, still
// running, with nothing of that batch written; a later reconciliation finds
// the file where the step left it.
TEST(JournalDurabilityTest, AFolderThatCannotBeFlushedAfterAMoveLeavesTheRunForRecovery) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> moves;
    // What went before, on a sound disk.
    std::function<void(Scene&)> before;
    std::function<void(Scene&)> run;
    // The folder that cannot be flushed, a file that the run moved into or
    // out of it, and whether the run put that file back.
    const char* folder;
    const char* moved;
    bool undoing;
  };
  // The first and the last alone in their batches and their folders: those
  // are flushed as an undo or an apply ends.
  const std::vector<std::pair<std::string, std::string>> endsAlone = {
      {"a.pdf", "/src/Documents"}, {"c.jpg", "/src/Images"}, {"d.pdf", "/src/Documents/Old"}};
  const std::vector<Case> cases = {
      {"apply", kSameVolume, [](Scene&) {}, [](Scene& s) { s.apply(); }, "/src/Images", "c.jpg",
       false},
      {"apply, its last batch", endsAlone, [](Scene&) {}, [](Scene& s) { s.apply(); },
       "/src/Documents/Old", "d.pdf", false},
      {"undo", kSameVolume, [](Scene& s) { s.apply(); }, [](Scene& s) { s.undo(); }, "/src/Images",
       "e.jpg", true},
      {"undo, its last batch", endsAlone, [](Scene& s) { s.apply(); }, [](Scene& s) { s.undo(); },
       "/src/Documents", "a.pdf", true},
      {"reconcile", kSameVolume, [](Scene& s) { s.cutShortAt(3, [&] { s.apply(); }); },
       [](Scene& s) { s.reconcile(); }, "/src/Images", "c.jpg", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scene s;
    s.plans(c.moves);
    c.before(s);
    s.breakFlushesOf(c.folder);
    EXPECT_THROW(c.run(s), SortError);
    s.disk.beforeCall = nullptr;

    ASSERT_TRUE(s.writesBeforeTheFailedFlush);
    EXPECT_EQ(s.journal.calls().size(), *s.writesBeforeTheFailedFlush)
        << "the journal was written once the folder could not be flushed";
    EXPECT_EQ(s.journal.store().runs(RunState::running).size(), 1u);
    ASSERT_TRUE(s.entryOf(c.moved));
    EXPECT_EQ(s.entryOf(c.moved)->state, c.undoing ? EntryState::committed : EntryState::pending);
    EXPECT_FALSE(s.entryOf(c.moved)->undoneAt);

    s.reconcile();
    EXPECT_TRUE(s.journal.store().runs(RunState::running).empty());
    if (c.undoing) {
      EXPECT_TRUE(s.entryOf(c.moved)->undoneAt);
    } else {
      EXPECT_EQ(s.entryOf(c.moved)->state, EntryState::committed);
    }
    for (const std::string& line : s.timeline.recordsAheadOfTheDisk()) ADD_FAILURE() << line;
  }
}

// A step that failed left its file where it was, and so does its record:
// a folder of it that cannot be flushed holds nothing up.
TEST(JournalDurabilityTest, AFolderThatCannotBeFlushedAfterAFailedMoveIsPassedOver) {
  // "c.jpg" alone in its folder, planned last or first: an undo takes it
  // back in its first batch or in its last.
  const std::vector<std::pair<std::string, std::string>> last = {
      {"a.pdf", "/src/Documents"}, {"b.pdf", "/src/Documents"}, {"c.jpg", "/src/Images"}};
  const std::vector<std::pair<std::string, std::string>> first = {
      {"c.jpg", "/src/Images"}, {"a.pdf", "/src/Documents"}, {"b.pdf", "/src/Documents"}};
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> moves;
    std::function<void(Scene&)> before;
    std::function<void(Scene&)> run;
    // The state of the failed step's entry in the run under test.
    std::function<std::optional<EntryState>(Scene&)> failed;
  };
  auto applied = [](Scene& s) { EXPECT_TRUE(s.apply().isCompleteSuccess()); };
  auto undoFails = [](Scene& s) {
    s.breakFlushesOf("/src/Images", "/src/Images/c.jpg");
    EXPECT_EQ(s.undo().skipped.size(), 1u);
  };
  // The apply's entry for "c.jpg", and the undo's.
  auto moved = [](Scene& s) -> std::optional<EntryState> {
    std::optional<JournalEntry> entry = s.entryOf("c.jpg");
    if (!entry) return std::nullopt;
    return entry->state;
  };
  auto undone = [](Scene& s) -> std::optional<EntryState> {
    for (const RunRecord& run : s.journal.store().runs(RunState::finished)) {
      if (run.kind != RunKind::undo) continue;
      for (const JournalEntry& entry : s.journal.store().entries(run.id)) {
        if (entry.sourceURL.path() == "/src/Images/c.jpg") return entry.state;
      }
    }
    return std::nullopt;
  };
  const std::vector<Case> cases = {
      {"apply", last, [](Scene&) {},
       [](Scene& s) {
         s.breakFlushesOf("/src/Images", "/src/c.jpg");
         EXPECT_EQ(s.apply().failures.size(), 1u);
       },
       moved},
      {"undo, its first batch", last, applied, undoFails, undone},
      {"undo, its last batch", first, applied, undoFails, undone},
      // Cut short once "a.pdf" had moved: "c.jpg" is found where it was.
      {"reconcile",
       {{"a.pdf", "/src/Documents"}, {"c.jpg", "/src/Images"}},
       [](Scene& s) { s.cutShortAt(1, [&] { s.apply(); }); },
       [](Scene& s) {
         s.breakFlushesOf("/src/Images");
         s.reconcile();
       },
       moved},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scene s;
    s.plans(c.moves);
    c.before(s);
    EXPECT_NO_THROW(c.run(s));
    s.disk.beforeCall = nullptr;
    EXPECT_TRUE(s.writesBeforeTheFailedFlush) << "no flush of the folder was tried";
    EXPECT_TRUE(s.journal.store().runs(RunState::running).empty());
    EXPECT_EQ(c.failed(s), EntryState::abandoned);
    EXPECT_TRUE(s.disk.exists("/src/c.jpg") || s.disk.exists("/src/Images/c.jpg"));
  }
}

}  // namespace
}  // namespace rozuzed
