/*
 * Drives the sort engine from end to end on a temporary folder: planning, applying, undoing,
 * reconciling and reading history, each asked for asynchronously and awaited through the fixture's
 * awaitEngine, which returns the completion's value or throws its error. Several tests hold the
 * engine's lock from a LockHolder to show that file work and reconciling fail with
 * anotherProcessIsRunning while reads still answer. Others swap in an in-memory or recording
 * journal, kill a separate driver process partway through a move, or leave a run open, then check
 * how the next apply or undo settles it. EngineFixture supplies the engine, root, store, folder
 * and lock path these tests share.
 */
#include "sortappkit/sort_engine.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "rozuzed/journal/in_memory_journal_store.h"
#include "rozuzed/model/sort_error.h"
#include "rozuzed/rules/rule_engine.h"
#include "rozuzed/testing/recording_access.h"
#include "rozuzed/testing/recording_journal_store.h"
#include "rozuzed/testing/subprocess.h"
#include "sortappkit/app_error.h"
#include "sortappkit/engine_fixture.h"
#include "sortappkit/fake_bookmarks.h"
#include "sortappkit/folder_access/scoped_access.h"
#include "sortappkit/lock_holder.h"

namespace sortappkit {
namespace {

using rozuzed::ExecutionReport;
using rozuzed::FileURL;
using rozuzed::LoadedRuleSet;
using rozuzed::SortPlan;
using rozuzed::Uuid;
using rozuzed::testing::RecordingAccess;
using rozuzed::testing::ScopedEnvironment;
using rozuzed::testing::TemporaryFolder;
using testing::EngineFixture;
using testing::LockHolder;

// Wraps each engine request in a blocking helper so a test reads top to bottom; a failed outcome
// surfaces as the exception the tests catch.
class SortEngineTest : public ::testing::Test, public EngineFixture {
 protected:
  // Asks the engine for its default rule set; plan() calls this again on each use rather than
  // caching it.
  LoadedRuleSet rules() {
    return awaitEngine<LoadedRuleSet>([&](auto done) { engine->defaultRules(done); });
  }

  // Defaults to UnscopedAccess; tests pass a ScopedAccess whose platform refuses, or a
  // RecordingAccess that notes which threads entered the folder and whether uses overlapped.
  SortPlan plan(std::shared_ptr<rozuzed::SecurityScopedAccess> access =
                    std::make_shared<rozuzed::UnscopedAccess>()) {
    return awaitEngine<SortPlan>(
        [&](auto done) { engine->plan(folderURL(), rules(), 1, access, done); });
  }

  // The nullptr is the progress callback; the engine overload taking an extra recovery callback is
  // called directly where a test needs it.
  ExecutionReport apply(const SortPlan& plan) {
    return awaitEngine<ExecutionReport>([&](auto done) {
      engine->apply(plan, std::make_shared<rozuzed::UnscopedAccess>(), nullptr, done);
    });
  }

  rozuzed::UndoReport undo(const Uuid& id) {
    return awaitEngine<rozuzed::UndoReport>([&](auto done) {
      engine->undo(id, std::make_shared<rozuzed::UnscopedAccess>(), nullptr, done);
    });
  }

  // Resolves to the journal's recent batches, newest first, as the history tests show.
  std::vector<rozuzed::BatchSummary> history() {
    return awaitEngine<std::vector<rozuzed::BatchSummary>>(
        [&](auto done) { engine->recentBatches(done); });
  }

  // Reloads a saved plan by id, keeping only the moves whose ids are in keeping; ids that match no
  // move are ignored.
  SortPlan planForApplying(const Uuid& id, std::unordered_set<Uuid> keeping) {
    return awaitEngine<SortPlan>(
        [&](auto done) { engine->planForApplying(id, std::move(keeping), done); });
  }
};

// Passes only if body throws an AppError equal to anotherProcessIsRunning; returning normally
// records a failure, and an exception of another type propagates to gtest.
template <class Body>
void expectAnotherProcess(const char* label, Body body) {
  SCOPED_TRACE(label);
  try {
    body();
    ADD_FAILURE() << "expected anotherProcessIsRunning";
  } catch (const AppError& error) {
    EXPECT_EQ(error, AppError::anotherProcessIsRunning());
  }
}

TEST_F(SortEngineTest, TheLockSitsBesideTheJournalOrInAPlaceOfItsOwn) {
  // With the fixture's journal the lock lies at lockPath(); a lock URL given to the constructor is
  // used as is.
  EXPECT_EQ(engine->lockURL().path(), lockPath());

  auto memory = std::make_shared<rozuzed::InMemoryJournalStore>();
  EXPECT_EQ(SortEngine(memory, FileURL::fromPath(root / "given.lock")).lockURL().path(),
            root / "given.lock");

  // XDG_DATA_HOME now points beneath a regular file, so no data folder can exist there and the
  // engine built without a lock URL falls back to the runtime lock under root.
  rozuzed::testing::writeFile(root / "not-a-folder", "");
  ScopedEnvironment unusable("XDG_DATA_HOME", root / "not-a-folder/data");
  EXPECT_EQ(SortEngine(memory, std::nullopt).lockURL().path(), root / "runtime/ombrix.lock");
}

// The journal's folder is a file: the journal falls back to memory, and the
// lock to a place of its own.
TEST_F(SortEngineTest, AJournalFolderThatCannotBeUsedStillLetsTheInMemoryJournalSort) {
  // Replacing the journal's folder with a plain file leaves nowhere to put it, so the engine is
  // rebuilt with an in-memory store and left to pick its own lock place.
  std::filesystem::remove_all(root / "data/RozuZed");
  rozuzed::testing::writeFile(root / "data/RozuZed", "");
  engine =
      std::make_shared<SortEngine>(std::make_shared<rozuzed::InMemoryJournalStore>(), std::nullopt);
  addFile("a.jpg");

  // A fresh in-memory journal has no runs, so reconciling finds nothing to recover.
  auto reconciled =
      awaitEngine<rozuzed::RecoveryOutcome>([&](auto done) { engine->reconcile(done); });
  EXPECT_EQ(reconciled.outcomeCase(), rozuzed::RecoveryOutcome::Case::nothingToRecover);
  const SortPlan saved = plan();
  EXPECT_EQ(apply(saved).completed.size(), 1u);
  EXPECT_TRUE(exists("Images/a.jpg"));
  EXPECT_EQ(undo(saved.id).restored.size(), 1u);
  EXPECT_TRUE(exists("a.jpg"));

  // The lock where it fell back to is as exclusive as beside the journal.
  LockHolder other(root / "runtime/ombrix.lock");
  ASSERT_TRUE(other.locked());
  expectAnotherProcess("plan", [&] { plan(); });
}

// Whichever journal serves, a copy holding the lock at launch is reported:
// the settling cannot know what that copy is doing to the files.
TEST_F(SortEngineTest, ABusyLockFailsReconcilingWhateverTheJournal) {
  // One engine uses the fixture's on-disk journal, the other an in-memory one that picks its own
  // lock; both must still see the held lock.
  const std::vector<std::pair<const char*, std::shared_ptr<SortEngine>>> engines = {
      {"SQLite", engine},
      {"in memory", std::make_shared<SortEngine>(std::make_shared<rozuzed::InMemoryJournalStore>(),
                                                 std::nullopt)},
  };
  addFile("a.jpg");
  LockHolder other(lockPath());
  ASSERT_TRUE(other.locked());
  // Both engines must refuse, and a.jpg staying put shows neither touched the folder.
  for (const auto& [label, tried] : engines) {
    SCOPED_TRACE(label);
    expectAnotherProcess("reconcile", [&] {
      awaitEngine<rozuzed::RecoveryOutcome>([&](auto done) { tried->reconcile(done); });
    });
  }
  EXPECT_TRUE(exists("a.jpg"));
}

TEST_F(SortEngineTest, ASortWhoseFolderIsGoneFailsAndJournalsNothing) {
  // Each case takes the folder away after planning and before applying, by renaming or by
  // deletion.
  const std::vector<std::pair<const char*, std::function<void()>>> cases = {
      {"renamed", [&] { std::filesystem::rename(folder(), root / "Renamed"); }},
      {"removed", [&] { std::filesystem::remove_all(folder()); }},
  };
  for (const auto& [label, change] : cases) {
    SCOPED_TRACE(label);
    // Clears what the renamed case left under root, so the next case starts with no Renamed
    // folder.
    std::filesystem::remove_all(root / "Renamed");
    addFile("a.jpg");
    const SortPlan saved = plan();
    change();
    try {
      apply(saved);
      ADD_FAILURE() << "expected sourceMissing";
    } catch (const rozuzed::SortError& error) {
      // The error names the planned folder, which is what was lost, not where it went.
      EXPECT_EQ(error.errorDescription(), folder() + " no longer exists");
    }
    // The failure happens before any run is journaled, so history stays empty.
    EXPECT_TRUE(history().empty());
  }
}

// Staged from the progress callback, which the executor calls between its
// moves on the engine's thread.
TEST_F(SortEngineTest, AJournalRemovedDuringASortFailsTheRun) {
  // Three files give three moves, so the progress callback fires between moves while the run is
  // still writing to the journal.
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) addFile(name);
  const SortPlan saved = plan();
  bool removed = false;
  try {
    awaitEngine<ExecutionReport>([&](auto done) {
      engine->apply(
          saved, std::make_shared<rozuzed::UnscopedAccess>(),
          [&](const rozuzed::ExecutionProgress&) {
            // remove returns true once it deletes the database file; the flag then stops further
            // attempts on later callbacks.
            if (!removed) removed = std::filesystem::remove(databasePath());
          },
          done);
    });
    ADD_FAILURE() << "the run read as a success";
  } catch (const rozuzed::SortError& error) {
    EXPECT_EQ(error.errorDescription(), "Journal unavailable: " + databasePath() +
                                            " was moved or deleted while it was in use");
  }
  EXPECT_TRUE(removed);
}

TEST_F(SortEngineTest, APlanIsSavedAndReloadedRestrictedToTheKeptMoves) {
  // a.jpg and b.txt match default rules and c.nothing-matches does not, giving two moves and one
  // skipped file.
  addFile("b.txt");
  addFile("a.jpg");
  addFile("c.nothing-matches");
  const SortPlan saved = plan();
  ASSERT_EQ(saved.moves.size(), 2u);
  ASSERT_EQ(saved.skipped.size(), 1u);

  std::unordered_set<Uuid> all;
  for (const auto& move : saved.moves) all.insert(move.id);
  // Keeping every move's id must give back a plan equal to the saved one in all fields.
  EXPECT_EQ(planForApplying(saved.id, all), saved);

  // A random id matches no move, so the reloaded plan has no moves but keeps the id, date, rule
  // hash and skipped list.
  SortPlan none = planForApplying(saved.id, {Uuid::random()});
  EXPECT_TRUE(none.moves.empty()) << "ids of no move are ignored";
  EXPECT_EQ(none.skipped, saved.skipped);
  EXPECT_EQ(none.id, saved.id);
  EXPECT_EQ(none.createdAt, saved.createdAt);
  EXPECT_EQ(none.ruleSetHash, saved.ruleSetHash);

  // Keeping only the second move's id leaves exactly that move as the single entry.
  SortPlan one = planForApplying(saved.id, {saved.moves[1].id});
  ASSERT_EQ(one.moves.size(), 1u);
  EXPECT_EQ(one.moves[0], saved.moves[1]);

  // A plan id that was never saved fails with planNotFound, whose text carries that id.
  const Uuid unknown = Uuid::random();
  try {
    planForApplying(unknown, all);
    FAIL() << "expected planNotFound";
  } catch (const rozuzed::SortError& error) {
    EXPECT_EQ(error, rozuzed::SortError::planNotFound(unknown));
    EXPECT_EQ(error.errorDescription(), "No plan with id " + unknown.text());
  }
}

TEST_F(SortEngineTest, AppliesAndUndoesOnDisk) {
  addFile("a.jpg", "image");
  addFile("notes.txt", "text");
  const SortPlan saved = plan();
  const ExecutionReport report = apply(saved);
  // The batch journaled for a run takes the plan's id, so history and undo can find it by
  // saved.id.
  EXPECT_EQ(report.batchID(), saved.id);
  EXPECT_EQ(report.completed.size(), 2u);
  EXPECT_TRUE(exists("Images/a.jpg"));
  EXPECT_TRUE(exists("Documents/notes.txt"));

  auto batches = history();
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0].id, saved.id);
  EXPECT_EQ(batches[0].moveCount, 2);

  // Undo reports which run it reversed and restores both files to their places in the folder.
  const rozuzed::UndoReport undone = undo(saved.id);
  EXPECT_EQ(undone.reversedRunID, saved.id);
  EXPECT_EQ(undone.restored.size(), 2u);
  EXPECT_TRUE(exists("a.jpg"));
  EXPECT_TRUE(exists("notes.txt"));
}

// A sort's plan covers a whole folder: it must be gone before the completion
// makes the result's rows, or both sit in memory together. The access each
// operation is given stands for everything its work holds.
TEST_F(SortEngineTest, WhatAnOperationWasGivenIsLetGoBeforeItsCompletionRuns) {
  addFile("a.jpg", "image");
  // heldByOthers counts owners beside the test's own reference: had the engine still held one copy
  // inside the completion, use_count would be 2 and the count 1.
  auto access = std::make_shared<rozuzed::UnscopedAccess>();
  auto heldByOthers = [&access] { return access.use_count() - 1; };

  long duringPlan = -1;
  const SortPlan saved = awaitEngine<SortPlan>([&](auto done) {
    engine->plan(folderURL(), rules(), 1, access, [&, done](Outcome<SortPlan> outcome) {
      duringPlan = heldByOthers();
      done(std::move(outcome));
    });
  });
  long duringApply = -1;
  awaitEngine<ExecutionReport>([&](auto done) {
    // This apply overload takes a progress callback and a recovery callback, both nullptr here.
    engine->apply(saved, access, nullptr, nullptr, [&, done](Outcome<ExecutionReport> outcome) {
      duringApply = heldByOthers();
      done(std::move(outcome));
    });
  });
  long duringUndo = -1;
  awaitEngine<rozuzed::UndoReport>([&](auto done) {
    engine->undo(saved.id, access, nullptr, nullptr,
                 [&, done](Outcome<rozuzed::UndoReport> outcome) {
                   duringUndo = heldByOthers();
                   done(std::move(outcome));
                 });
  });
  EXPECT_EQ(duringPlan, 0);
  EXPECT_EQ(duringApply, 0);
  EXPECT_EQ(duringUndo, 0);
  // After apply then undo, a.jpg is back in the folder, so all three operations really ran with
  // this access.
  EXPECT_TRUE(exists("a.jpg"));
}

// The lock is held and a RecordingAccess watches the folder, so reaching either would show; the
// invalid rule set must fail first with ruleSetInvalid.
TEST_F(SortEngineTest, AnInvalidRuleSetFailsBeforeTheLockAndTheFolder) {
  addFile("a.jpg");
  LockHolder other(lockPath());
  ASSERT_TRUE(other.locked());
  auto access = std::make_shared<RecordingAccess>();
  const LoadedRuleSet bad = testing::invalidRules();
  try {
    awaitEngine<SortPlan>([&](auto done) { engine->plan(folderURL(), bad, 1, access, done); });
    FAIL() << "expected ruleSetInvalid";
  } catch (const rozuzed::SortError& error) {
    EXPECT_EQ(error.errorCase(), rozuzed::SortError::Case::ruleSetInvalid);
  }
  EXPECT_TRUE(access->threads.empty()) << "the folder was entered";
}

TEST_F(SortEngineTest, ABusyLockRefusesFileWorkButNotReads) {
  addFile("a.jpg");
  // The first plan is applied before the lock is taken so undo has a batch; the second stays
  // unapplied for the refused apply.
  const SortPlan saved = plan();
  const ExecutionReport first = apply(saved);
  addFile("b.jpg");
  const SortPlan second = plan();

  LockHolder other(lockPath());
  ASSERT_TRUE(other.locked());
  auto access = std::make_shared<RecordingAccess>();
  // Planning is refused before the folder is entered, so the recording access sees no thread.
  expectAnotherProcess("plan", [&] { plan(access); });
  EXPECT_TRUE(access->threads.empty());
  expectAnotherProcess("apply", [&] { apply(second); });
  expectAnotherProcess("undo", [&] { undo(first.batchID()); });
  expectAnotherProcess("reconcile", [&] {
    awaitEngine<rozuzed::RecoveryOutcome>([&](auto done) { engine->reconcile(done); });
  });
  EXPECT_TRUE(exists("b.jpg")) << "nothing moved";
  EXPECT_TRUE(exists("Images/a.jpg")) << "nothing put back";

  // Reads go on under a busy lock: history, reloading a plan, entries needing attention and
  // default rules all answer.
  EXPECT_EQ(history().size(), 1u) << "nothing journaled";
  EXPECT_EQ(planForApplying(second.id, {}).id, second.id);
  EXPECT_TRUE(awaitEngine<std::vector<rozuzed::JournalEntry>>([&](auto done) {
                engine->entriesNeedingAttention(done);
              }).empty());
  EXPECT_NO_THROW(rules());
}

TEST_F(SortEngineTest, AnotherProcessCanTakeTheLockAfterEveryOperation) {
  addFile("a.jpg");
  // A platform that refuses access makes this ScopedAccess fail to open the granted folder, giving
  // a plan that fails at the folder.
  auto refused = std::make_shared<testing::FakeBookmarks>();
  refused->refuseAccess = true;
  auto lost =
      std::make_shared<ScopedAccess>(std::make_shared<GrantedFolder>(folderURL(), "", refused));

  // The operations run in order and depend on one another: undo needs the batch apply made, the
  // failed undo repeats it on an undone batch, and the last reapplies a plan already applied.
  const std::vector<std::pair<const char*, std::function<void()>>> operations = {
      {"reconcile",
       [&] { awaitEngine<rozuzed::RecoveryOutcome>([&](auto done) { engine->reconcile(done); }); }},
      {"refused plan", [&] { EXPECT_THROW(plan(lost), AppError); }},
      {"apply", [&] { apply(plan()); }},
      {"undo", [&] { undo(history().at(0).id); }},
      {"failed undo", [&] { EXPECT_THROW(undo(history().at(0).id), rozuzed::SortError); }},
      {"failed apply of a plan already applied",
       [&] { EXPECT_THROW(apply(planForApplying(history().at(0).id, {})), rozuzed::SortError); }},
  };
  for (const auto& [label, operation] : operations) {
    SCOPED_TRACE(label);
    operation();
    // After success and failure alike the engine must have let go of the lock, so a LockHolder can
    // take it.
    EXPECT_TRUE(LockHolder::canTake(lockPath()));
  }
}

TEST_F(SortEngineTest, AccessRefusedWhilePlanningSavesNothing) {
  addFile("a.jpg");
  // Refused access makes planning fail with folderAccessLost, and the store's recent plans show
  // nothing was saved.
  auto platform = std::make_shared<testing::FakeBookmarks>();
  platform->refuseAccess = true;
  auto granted = std::make_shared<GrantedFolder>(folderURL(), "", platform);
  try {
    plan(std::make_shared<ScopedAccess>(granted));
    FAIL() << "expected folderAccessLost";
  } catch (const AppError& error) {
    EXPECT_EQ(error, AppError::folderAccessLost(folderURL()));
  }
  EXPECT_TRUE(store->recentPlans(10).empty());
}

TEST_F(SortEngineTest, OperationsRequestedTogetherRunOneAfterAnotherOffTheCallersThread) {
  for (int i = 0; i < 20; ++i) addFile("file" + std::to_string(i) + ".jpg");
  const LoadedRuleSet loaded = rules();
  auto access = std::make_shared<RecordingAccess>();
  std::mutex mutex;
  std::vector<int> finished;
  std::promise<void> bothDone;
  for (int i = 0; i < 2; ++i) {
    // Both plans are requested without waiting; their completions run on the worker, so the shared
    // vector is guarded and whichever sees two entries releases the test.
    engine->plan(folderURL(), loaded, 1, access, [&, i](Outcome<SortPlan> outcome) {
      EXPECT_TRUE(outcome.succeeded());
      bool both = false;
      {
        std::lock_guard guard(mutex);
        finished.push_back(i);
        both = finished.size() == 2;
      }
      if (both) bothDone.set_value();
    });
  }
  bothDone.get_future().wait();
  // The worker may still be inside the second completion, which uses this
  // test's locals: a third operation runs only once it has returned.
  history();
  EXPECT_EQ(finished, (std::vector<int>{0, 1}));
  // RecordingAccess marks overlapped when two uses of the folder run at once; false means the
  // second plan began after the first ended.
  EXPECT_FALSE(access->overlapped);
  ASSERT_EQ(access->threads.size(), 2u);
  // Both plans entered the folder on one thread, and not on the test's own thread.
  EXPECT_EQ(access->threads[0], access->threads[1]) << "one worker runs them both";
  EXPECT_NE(access->threads[0], std::this_thread::get_id());
}

TEST_F(SortEngineTest, ApplyFirstSettlesARunKilledWithItsCopyInPlace) {
  // The rule sends PDFs below HOME; on another volume they are copied.
  if (!rozuzed::testing::pathExists("/dev/shm") ||
      rozuzed::testing::sameVolume("/dev/shm", folder())) {
    GTEST_SKIP() << "no /dev/shm on a volume of its own here";
  }
  TemporaryFolder home("/dev/shm");
  ScopedEnvironment elsewhere("HOME", home.path());
  rozuzed::testing::writeFile(root / "rules.json", R"({"version": 1, "rules": [{
      "id": "pdf", "name": "PDF", "enabled": true, "priority": 1,
      "match": {"type": "extension", "values": ["pdf"]},
      "destination": {"root": "home", "path": "Papers"}}]})");
  addFile("a.pdf", "the only a");
  addFile("b.pdf", "the only b");

  // The fault variables stop the driver at the named point of its first move; it must end by
  // SIGKILL with both sources still present and a.pdf's copy already under Papers.
  auto killed = rozuzed::testing::runProcess(
      {rozuzed::testing::builtProgram("ombrix-driver"), "--rules", root / "rules.json", "apply",
       folder()},
      {{"ROZUZED_FAULT", "afterRenameBeforeTrash"}, {"ROZUZED_FAULT_NTH", "1"}});
  ASSERT_EQ(killed.signal, SIGKILL) << killed.standardError;
  ASSERT_TRUE(exists("a.pdf") && exists("b.pdf"));
  ASSERT_TRUE(rozuzed::testing::pathExists(home / "Papers/a.pdf")) << "the copy is in place";

  // Planned while the killed run still holds a.pdf at both places.
  engine = makeEngine();
  // The rules come from the same file the driver used, so the new plan sends both PDFs to the same
  // Papers folder.
  const LoadedRuleSet loaded = rozuzed::RuleSetLoader::load(FileURL::fromPath(root / "rules.json"));
  const SortPlan planned = awaitEngine<SortPlan>([&](auto done) {
    engine->plan(folderURL(), loaded, 1, std::make_shared<rozuzed::UnscopedAccess>(), done);
  });
  // Both sources are still in the folder, so planning sees two moves even though a.pdf was half
  // moved.
  ASSERT_EQ(planned.moves.size(), 2u);

  std::optional<rozuzed::RecoveryOutcome> settled;
  const ExecutionReport report = awaitEngine<ExecutionReport>([&](auto done) {
    // The fourth argument is the recovery callback; apply calls it with what it settled before it
    // runs the new moves.
    engine->apply(
        planned, std::make_shared<rozuzed::UnscopedAccess>(), nullptr,
        [&settled](const rozuzed::RecoveryOutcome& outcome) { settled = outcome; }, done);
  });

  // Settling commits the killed run's a.pdf, so the new run moves only b.pdf and skips a.pdf,
  // whose source is by then gone.
  ASSERT_TRUE(settled) << "the caller hears what was settled";
  ASSERT_EQ(settled->outcomeCase(), rozuzed::RecoveryOutcome::Case::recovered);
  ASSERT_EQ(settled->reports().size(), 1u);
  const rozuzed::RecoveryReport& killedRun = settled->reports()[0];
  ASSERT_EQ(killedRun.committed.size(), 1u);
  EXPECT_EQ(killedRun.committed[0].sourceURL.path(), folder() + "/a.pdf");
  ASSERT_EQ(report.completed.size(), 1u);
  EXPECT_EQ(report.completed[0].sourceURL.path(), folder() + "/b.pdf");
  ASSERT_EQ(report.skipped.size(), 1u) << "a.pdf had already gone";

  std::set<std::string> papers;
  for (const auto& item : std::filesystem::directory_iterator(home / "Papers")) {
    papers.insert(item.path().filename().string());
  }
  // Only the two names may be under Papers; a second copy of a.pdf under a new name would mean
  // settling and applying both moved it.
  EXPECT_EQ(papers, (std::set<std::string>{"a.pdf", "b.pdf"})) << "no \"a 2.pdf\"";
  EXPECT_FALSE(exists("a.pdf"));
  EXPECT_EQ(rozuzed::testing::readFile(home / "Papers/a.pdf"), "the only a");

  // Source and destination paths of every committed entry across all batches: two committed moves
  // give 4 keys, and their all being distinct means no file is claimed twice.
  std::multiset<std::string> claimed;
  for (const auto& batch : history()) {
    for (const auto& entry : store->entries(batch.id)) {
      if (entry.state == rozuzed::EntryState::committed) {
        claimed.insert(rozuzed::pathKey(entry.sourceURL));
        claimed.insert(rozuzed::pathKey(entry.destinationURL));
      }
    }
  }
  EXPECT_EQ(claimed.size(), 4u);
  EXPECT_EQ(std::set<std::string>(claimed.begin(), claimed.end()).size(), claimed.size())
      << "two committed entries claim one file";
}

TEST_F(SortEngineTest, ARunStillOpenInALiveProcessRefusesApplyAndUndo) {
  addFile("a.jpg");
  const ExecutionReport first = apply(plan());
  addFile("b.jpg");
  const SortPlan second = plan();
  // A running run owned by the parent process, which is alive, stands for a run still open in
  // another copy of the program.
  rozuzed::RunRecord open;
  open.owner = rozuzed::testing::parentProcessIdentity();
  ASSERT_EQ(rozuzed::livenessOf(open.owner),
            rozuzed::ProcessIdentity::Liveness::anotherProcessAlive);
  open.startedAt = rozuzed::currentDate();
  // The open run has no entries, so only its state and owner can block the engine.
  store->beginRun(open, {});

  bool heard = false;
  auto hear = [&heard](const rozuzed::RecoveryOutcome&) { heard = true; };
  auto unscoped = std::make_shared<rozuzed::UnscopedAccess>();
  expectAnotherProcess("apply", [&] {
    awaitEngine<ExecutionReport>(
        [&](auto done) { engine->apply(second, unscoped, nullptr, hear, done); });
  });
  expectAnotherProcess("undo", [&] {
    awaitEngine<rozuzed::UndoReport>(
        [&](auto done) { engine->undo(first.batchID(), unscoped, nullptr, hear, done); });
  });
  // Nothing was settled, so the recovery callback never fires; the run stays running and no file
  // moves.
  EXPECT_FALSE(heard);
  EXPECT_TRUE(exists("b.jpg")) << "nothing moved";
  EXPECT_TRUE(exists("Images/a.jpg")) << "nothing put back";
  EXPECT_EQ(store->runs(rozuzed::RunState::running).size(), 1u);
}

// An apply or undo of this very process that failed on a journal write
// leaves its run open; the next one settles it instead of taking it for the
// work of another copy of the program.
TEST_F(SortEngineTest, ARunThisProcessLeftOpenIsSettledByTheNextApplyOrUndo) {
  using rozuzed::testing::JournalCall;
  // RecordingJournalStore lets beforeWrite throw on chosen journal calls, so one write can fail
  // while the others go through.
  auto journal = std::make_shared<rozuzed::testing::RecordingJournalStore>();
  engine = std::make_shared<SortEngine>(journal, std::nullopt);
  // Throwing only on finishRun lets the moves and their entries go through but leaves the run
  // open, as a failed journal write would.
  auto failFinishing = [](const JournalCall& call) {
    if (call.kind == JournalCall::Kind::finishRun) {
      throw rozuzed::SortError::journalUnavailable("disk I/O error");
    }
  };
  auto unscoped = std::make_shared<rozuzed::UnscopedAccess>();
  std::optional<rozuzed::RecoveryOutcome> settled;
  auto hear = [&settled](const rozuzed::RecoveryOutcome& outcome) { settled = outcome; };
  // Checks that exactly one run, runID, was recovered with the given number of committed entries
  // and is marked recovered in the journal, then clears settled for the next check.
  auto expectSettled = [&](const Uuid& runID, std::size_t committed) {
    ASSERT_TRUE(settled);
    ASSERT_EQ(settled->outcomeCase(), rozuzed::RecoveryOutcome::Case::recovered);
    ASSERT_EQ(settled->reports().size(), 1u);
    EXPECT_EQ(settled->reports()[0].runID, runID);
    EXPECT_EQ(settled->reports()[0].committed.size(), committed);
    EXPECT_EQ(journal->run(runID)->state, rozuzed::RunState::recovered);
    settled.reset();
  };

  addFile("a.jpg");
  addFile("b.txt");
  journal->beforeWrite = failFinishing;
  const SortPlan first = plan();
  // The apply fails only at finishing, so its two moves are done and its run stays running.
  EXPECT_THROW(apply(first), rozuzed::SortError);
  ASSERT_EQ(journal->runs(rozuzed::RunState::running).size(), 1u);
  journal->beforeWrite = nullptr;

  // The undo first settles the open run, committing its two moves, then restores those two files.
  const rozuzed::UndoReport undone = awaitEngine<rozuzed::UndoReport>(
      [&](auto done) { engine->undo(first.id, unscoped, nullptr, hear, done); });
  expectSettled(first.id, 2);
  EXPECT_EQ(undone.restored.size(), 2u);
  EXPECT_TRUE(exists("a.jpg") && exists("b.txt"));

  journal->beforeWrite = failFinishing;
  const SortPlan second = plan();
  // The second failing apply again leaves its run open with a.jpg and b.txt moved; c.pdf is added
  // only afterward so the third plan has one new move.
  EXPECT_THROW(apply(second), rozuzed::SortError);
  journal->beforeWrite = nullptr;
  addFile("c.pdf");
  const SortPlan third = plan();
  // The third apply settles the second run (2 committed) and then moves only c.pdf.
  const ExecutionReport report = awaitEngine<ExecutionReport>(
      [&](auto done) { engine->apply(third, unscoped, nullptr, hear, done); });
  expectSettled(second.id, 2);
  ASSERT_EQ(report.completed.size(), 1u);
  EXPECT_EQ(report.completed[0].sourceURL.path(), folder() + "/c.pdf");
  EXPECT_TRUE(exists("Images/a.jpg") && exists("Documents/b.txt") && exists("Documents/c.pdf"));
  EXPECT_TRUE(journal->runs(rozuzed::RunState::running).empty());
}

TEST_F(SortEngineTest, HistoryHoldsFiftyRunsByDefault) {
  auto memory = std::make_shared<rozuzed::InMemoryJournalStore>();
  // 51 finished runs, with startedAt 0 through 50, are one more than the default listing returns.
  for (int i = 0; i < 51; ++i) {
    rozuzed::RunRecord run;
    run.state = rozuzed::RunState::finished;
    run.startedAt = i;
    memory->beginRun(run, {});
  }
  SortEngine inMemory(memory, FileURL::fromPath(root / "memory.lock"));
  auto batches = awaitEngine<std::vector<rozuzed::BatchSummary>>(
      [&](auto done) { inMemory.recentBatches(done); });
  EXPECT_EQ(batches.size(), 50u);
}

// A run not yet settled, cut short on a volume that stopped answering,
// counts the files it began to move as its notice will once it is settled;
// a settled run, only those it moved.
TEST_F(SortEngineTest, HistoryCountsARunNotYetSettledAsTheJournalKnowsIt) {
  auto memory = std::make_shared<rozuzed::InMemoryJournalStore>();
  // Builds a run in the given state with one journal entry per listed state, and returns its id.
  auto record = [&](rozuzed::RunState state, rozuzed::Date startedAt,
                    std::initializer_list<rozuzed::EntryState> states) {
    rozuzed::RunRecord run;
    run.state = state;
    run.startedAt = startedAt;
    std::vector<rozuzed::JournalEntry> entries;
    for (rozuzed::EntryState each : states) {
      rozuzed::JournalEntry entry;
      entry.runID = run.id;
      entry.state = each;
      entries.push_back(entry);
    }
    memory->beginRun(run, entries);
    return run.id;
  };
  using rozuzed::EntryState;
  // The running run's five entries count as 3 moves and the recovered run's two entries as 1; the
  // running run's later startedAt puts it first.
  const Uuid waiting = record(rozuzed::RunState::running, 2,
                              {EntryState::committed, EntryState::pending, EntryState::pending,
                               EntryState::abandoned, EntryState::needsAttention});
  const Uuid settled =
      record(rozuzed::RunState::recovered, 1, {EntryState::committed, EntryState::abandoned});
  SortEngine inMemory(memory, FileURL::fromPath(root / "memory.lock"));
  auto batches = awaitEngine<std::vector<rozuzed::BatchSummary>>(
      [&](auto done) { inMemory.recentBatches(done); });
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_EQ(batches[0].id, waiting);
  EXPECT_EQ(batches[0].moveCount, 3);
  EXPECT_EQ(batches[1].id, settled);
  EXPECT_EQ(batches[1].moveCount, 1);
}

}  // namespace
}  // namespace sortappkit
