// A journal record never gets ahead of the disk: apply, undo and
// reconciliation record where a file is only once every folder that its
// steps changed (the one it left, the one it entered, the folders made on
// the way and the Trash's) has been flushed since. Each scene runs through a
// recording layer over the in-memory disk and checks the one timeline of
// changes, flushes and journal writes.
#include <functional>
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

}  // namespace
}  // namespace rozuzed
