/*
 * Drives AppModel through a real engine from EngineFixture, with a ManualDispatcher standing for
 * the main thread: nothing the engine posts back runs until a test pumps it with runUntil or
 * runOne. The helpers start an operation and pump until its done callback fires. Tests follow the
 * phases from choosing a folder through review, sort, undo and rescan; check how another copy's
 * run lock (LockHolder) or a live run in the journal is reported; refuse or stall folder access
 * through FakeBookmarks; and recover runs that the driver program was made to kill mid-way.
 * GateDispatcher and WaitingAccess hold the engine at chosen points so a test can act while a run
 * is under way.
 */
#include "sortappkit/app_model.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QSettings>
#include <atomic>
#include <ctime>
#include <future>
#include <thread>

#include "rozuzed/rules/rule_engine.h"
#include "rozuzed/testing/subprocess.h"
#include "sortappkit/app_error.h"
#include "sortappkit/engine_fixture.h"
#include "sortappkit/fake_bookmarks.h"
#include "sortappkit/folder_access/user_defaults_bookmark_store.h"
#include "sortappkit/lock_holder.h"
#include "sortappkit/manual_dispatcher.h"

namespace sortappkit {
namespace {

using rozuzed::FileURL;
using rozuzed::Uuid;
using Phase = AppModel::Phase;
using Problem = AppModel::Problem;
using testing::LockHolder;

}  // namespace

// gtest finds PrintTo by argument-dependent lookup, so it sits in sortappkit, outside the unnamed
// namespace, and prints a Phase by name in failure messages. The array is indexed by the enum's
// value, so its order must follow Phase's.
void PrintTo(AppModel::Phase phase, std::ostream* out) {
  constexpr const char* names[] = {"empty", "scanning", "review", "applying", "result"};
  *out << names[static_cast<int>(phase)];
}

namespace {

// The message and suggestion that every problem caused by another copy's run lock is expected to
// carry.
const std::string kAnotherCopy = "Another copy of Ombrix is working on these files.";
const std::string kWait = "Wait for it to finish, then try again.";

// Hands every task on to the test's main thread, but at the post it is told
// to hold the posting thread (the engine's) waits until the test lets it
// go: a run can be caught between two files without any waiting on time.
class GateDispatcher final : public MainThreadDispatcher {
 public:
  // All tasks still run on the test's ManualDispatcher; this class only decides when the posting
  // thread may return.
  explicit GateDispatcher(std::shared_ptr<testing::ManualDispatcher> main)
      : main_(std::move(main)) {}

  // Holds the `nth` post from now on.
  void holdAt(int nth) {
    // Counting restarts here, and a fresh promise lets the gate be used again after an earlier
    // release, since one promise can be set only once.
    posts_ = 0;
    holdAt_ = nth;
    held_ = false;
    release_ = std::promise<void>();
  }
  // held_ and the counters are atomic because post runs on the engine's thread while the test
  // reads them on its own.
  bool held() const { return held_; }
  void release() { release_.set_value(); }

  void post(std::function<void()> task) override {
    // With holdAt_ at 0 no post is held, since the first post counts as 1.
    if (++posts_ != holdAt_) return main_->post(std::move(task));
    // The future is taken before held_ turns true, so a release made after held() is seen reaches
    // it; the task is queued before the wait, so the main thread can run it while this thread
    // blocks.
    std::future<void> released = release_.get_future();
    held_ = true;
    main_->post(std::move(task));
    released.wait();
  }

 private:
  std::shared_ptr<testing::ManualDispatcher> main_;
  std::atomic<int> posts_ = 0;
  std::atomic<int> holdAt_ = 0;
  std::atomic<bool> held_ = false;
  std::promise<void> release_;
};

// Keeps the engine at work until released, then refuses the scan it was
// asked to allow.
class WaitingAccess final : public rozuzed::SecurityScopedAccess {
 public:
  // A shared_future, so more than one copy can wait on the same release.
  explicit WaitingAccess(std::shared_future<void> released) : released_(std::move(released)) {}

  // The body is never run; the throw after the release makes whatever asked for access fail.
  void withAccess(const rozuzed::FileURL&, const std::function<void()>&) override {
    released_.wait();
    throw std::runtime_error("released");
  }

 private:
  std::shared_future<void> released_;
};

// EngineFixture supplies the engine, journal store, root folder, the Downloads folder and the file
// helpers used below.
class AppModelTest : public ::testing::Test, public testing::EngineFixture {
 protected:
  void SetUp() override {
    // Settings written through QSettings in native format at user scope land under the test's root
    // rather than in the user's own settings.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                       QString::fromStdString(root / "settings"));
  }

  // Reads engine, bookmarks and platform as they are at the call, so a test that swaps one first
  // gets a model using it.
  std::shared_ptr<AppModel> makeModel(std::optional<Problem> startupProblem = std::nullopt) {
    return AppModel::create(engine, dispatcher, std::move(startupProblem), bookmarks,
                            AppModel::defaultBookmarkKey, platform);
  }

  // Starts one operation and runs the main thread until it has ended.
  void run(const std::function<void(AppModel::Done)>& operation) {
    bool ended = false;
    // An operation that calls done at once has set the flag before runUntil starts.
    operation([&ended] { ended = true; });
    // A fatal failure here returns only from this helper, not from the test.
    ASSERT_TRUE(dispatcher->runUntil([&ended] { return ended; })) << "the operation never ended";
  }

  void chooseAndScan(AppModel& model) {
    // Choosing a folder also scans it, so review with a plan is expected once it ends.
    run([&](auto done) { model.chooseFolder(folderURL(), done); });
    ASSERT_EQ(model.phase().get(), Phase::review);
    ASSERT_TRUE(model.plan().get());
  }

  void expectProblem(const AppModel& model, const std::string& title, const std::string& message,
                     const std::optional<std::string>& suggestion) {
    ASSERT_TRUE(model.problem().get()) << "no problem, expected " << title;
    EXPECT_EQ(model.problem().get()->title, title);
    EXPECT_EQ(model.problem().get()->message, message);
    EXPECT_EQ(model.problem().get()->suggestion, suggestion);
  }

  const MoveRow& row(const AppModel& model, const std::string& name) {
    // Searches the groups in order and returns the first row with that name; a missing name
    // throws, failing the test.
    for (const auto& group : model.plan().get()->groups) {
      for (const auto& each : group.rows) {
        if (each.name == name) return each;
      }
    }
    throw std::runtime_error("no row " + name);
  }

  const DestinationGroup& group(const AppModel& model, const std::string& displayName) {
    for (const auto& each : model.plan().get()->groups) {
      if (each.displayName == displayName) return each;
    }
    throw std::runtime_error("no group " + displayName);
  }

  std::string storedBookmark() {
    // Empty when nothing is stored under the model's key.
    return bookmarks->data(AppModel::defaultBookmarkKey).value_or("");
  }

  std::shared_ptr<testing::ManualDispatcher> dispatcher =
      std::make_shared<testing::ManualDispatcher>();
  // In memory by default; a test that needs real settings replaces it before makeModel.
  std::shared_ptr<BookmarkStore> bookmarks = std::make_shared<InMemoryBookmarkStore>();
  // Its starts and stops counters and its refuse and answer switches are read and set by the tests
  // below.
  std::shared_ptr<testing::FakeBookmarks> platform = std::make_shared<testing::FakeBookmarks>();
};

TEST_F(AppModelTest, StartsEmptyWithTheStartupProblem) {
  auto plain = makeModel();
  EXPECT_EQ(plain->phase().get(), Phase::empty);
  EXPECT_FALSE(plain->problem().get());
  EXPECT_FALSE(plain->folderName());
  EXPECT_EQ(plain->selectedCount(), 0u);
  EXPECT_FALSE(plain->canApply());
  // setAll on a model without a plan leaves the selection empty.
  plain->setAll(false);
  EXPECT_EQ(plain->selection().get(), Selection());

  const Problem startup("Undo history is unavailable", "Journal unavailable: disk full");
  EXPECT_EQ(makeModel(startup)->problem().get(), startup);
  EXPECT_EQ(startup.suggestion, std::nullopt);
  // The id joins title and message with no separator and leaves out the suggestion, while equality
  // counts it: ("a","b","c") and ("a","b","d") share an id yet differ.
  EXPECT_EQ(startup.id(), "Undo history is unavailableJournal unavailable: disk full");
  EXPECT_EQ(Problem("a", "b", "c").id(), Problem("a", "b", "d").id());
  EXPECT_NE(Problem("a", "b", "c"), Problem("a", "b", "d"));
}

TEST_F(AppModelTest, TheWholeRoadFromChoosingToUndoing) {
  // Real settings, so the stored bookmark can be read back through a second store.
  bookmarks = std::make_shared<UserDefaultsBookmarkStore>();
  for (const char* name :
       {"photo10.jpg", "photo2.jpg", "Shot.png", "notes.txt", "song.mp3", "data.unknown-kind"}) {
    addFile(name, name);
  }
  auto model = makeModel();
  std::vector<Phase> phases;
  model->phase().observe([&](Phase p) { phases.push_back(p); });

  // Nothing stored yet, so restoring scans nothing and leaves the model empty without a problem.
  run([&](auto done) { model->restoreFolder(done); });
  EXPECT_EQ(model->phase().get(), Phase::empty);
  EXPECT_FALSE(model->plan().get()) << "nothing stored, so nothing scanned";
  EXPECT_FALSE(model->problem().get());
  EXPECT_TRUE(model->history().get().empty());

  bool chosen = false;
  // chooseFolder returns before anything is opened: the phase stays empty and isOpeningFolder is
  // true until the dispatcher runs the posted work.
  model->chooseFolder(folderURL(), [&] { chosen = true; });
  EXPECT_EQ(model->phase().get(), Phase::empty) << "the folder is asked for off the main thread";
  EXPECT_TRUE(model->isOpeningFolder());
  ASSERT_TRUE(dispatcher->runUntil([&] { return model->phase().get() == Phase::scanning; }));
  EXPECT_FALSE(model->isOpeningFolder());
  EXPECT_EQ(model->folderName(), "Downloads");
  EXPECT_FALSE(storedBookmark().empty());
  // A second store reading the same settings key sees what the model stored.
  EXPECT_EQ(UserDefaultsBookmarkStore().data("ombrix.folder.bookmark"), storedBookmark());
  ASSERT_TRUE(dispatcher->runUntil([&] { return chosen; }));
  EXPECT_EQ(model->phase().get(), Phase::review);
  EXPECT_TRUE(model->folder().get()->isActive());

  const PlanViewModel& plan = *model->plan().get();
  std::vector<std::string> groups;
  for (const auto& each : plan.groups) groups.push_back(each.displayName);
  // Groups come in name order and rows in natural order: digits compare as numbers (2 before 10)
  // and letters regardless of case (p before S).
  EXPECT_EQ(groups, (std::vector<std::string>{"Audio", "Documents", "Images"}));
  std::vector<std::string> images;
  for (const auto& each : group(*model, "Images").rows) images.push_back(each.name);
  EXPECT_EQ(images, (std::vector<std::string>{"photo2.jpg", "photo10.jpg", "Shot.png"}));
  ASSERT_EQ(plan.skipped.size(), 1u);
  EXPECT_EQ(plan.skipped[0].name, "data.unknown-kind");
  EXPECT_EQ(plan.skipped[0].reasonLabel, "no matching rule");
  // Five planned moves, all selected at first; the skipped file is never counted.
  EXPECT_EQ(model->selectedCount(), 5u);
  EXPECT_TRUE(model->canApply());

  model->toggle(row(*model, "notes.txt"));
  EXPECT_FALSE(model->isSelected(row(*model, "notes.txt")));
  // notes.txt is the only document, so deselecting it leaves its group with none selected.
  EXPECT_EQ(model->groupState(group(*model, "Documents")), GroupSelectionState::none);
  model->setGroup(group(*model, "Images"), false);
  model->toggle(row(*model, "Shot.png"));
  EXPECT_EQ(model->groupState(group(*model, "Images")), GroupSelectionState::mixed);
  model->setGroup(group(*model, "Images"), true);
  EXPECT_EQ(model->groupState(group(*model, "Images")), GroupSelectionState::all);
  // Selecting what is selected already changes nothing and announces nothing.
  int announced = 0;
  // The token lets this observer be removed before the later changes.
  const int64_t token = model->selection().observe([&](const auto&) { ++announced; });
  model->setGroup(group(*model, "Images"), true);
  EXPECT_EQ(announced, 0);
  model->setAll(false);
  EXPECT_EQ(announced, 1);
  model->selection().unobserve(token);
  EXPECT_EQ(model->selectedCount(), 0u);
  EXPECT_FALSE(model->canApply());
  model->setAll(true);
  model->toggle(row(*model, "notes.txt"));
  // All five selected again, then notes.txt off: four.
  EXPECT_EQ(model->selectedCount(), 4u);

  std::vector<rozuzed::ExecutionProgress> progress;
  model->progress().observe([&](const auto& value) {
    if (value) progress.push_back(*value);
  });
  bool sorted = false;
  model->apply([&] { sorted = true; });
  EXPECT_EQ(model->phase().get(), Phase::applying) << "before the saved plan is fetched";
  EXPECT_EQ(model->progressTitle().get(), "Sorting…");
  // The first progress value, 0 of the 4 selected files, is set before the engine reports
  // anything.
  EXPECT_EQ(model->progress().get(), (rozuzed::ExecutionProgress{0, 4, std::nullopt}));
  ASSERT_TRUE(dispatcher->runUntil([&] { return model->phase().get() == Phase::result; }));
  EXPECT_FALSE(model->progress().get());
  // Each of the four files gives a value before its move, and one more comes at the end.
  ASSERT_GE(progress.size(), 5u) << "one value before each file and one at the end";
  EXPECT_EQ(progress.back().completedCount, 4);
  EXPECT_EQ(progress.back().totalCount, 4);
  ASSERT_TRUE(dispatcher->runUntil([&] { return sorted; }));

  const RunResult& result = *model->lastRun().get();
  EXPECT_EQ(result.folder, folderURL());
  EXPECT_TRUE(result.isCompleteSuccess());
  EXPECT_TRUE(result.canUndo());
  ASSERT_EQ(result.moved.size(), 4u);
  std::map<std::string, std::string> movedTo;
  for (const auto& moved : result.moved) movedTo[moved.name] = moved.destinationName;
  EXPECT_EQ(movedTo, (std::map<std::string, std::string>{{"photo10.jpg", "Images"},
                                                         {"photo2.jpg", "Images"},
                                                         {"Shot.png", "Images"},
                                                         {"song.mp3", "Audio"}}));
  EXPECT_TRUE(exists("Images/photo10.jpg"));
  EXPECT_TRUE(exists("notes.txt")) << "a deselected file stays";

  ASSERT_EQ(model->history().get().size(), 1u);
  EXPECT_EQ(model->history().get().front().id, result.id);
  EXPECT_EQ(model->history().get().front().movedCount, 4);
  EXPECT_EQ(model->history().get().front().folderName(), "Downloads");
  EXPECT_EQ(model->undoableBatch()->id, result.id);

  bool undone = false;
  // Cleared so only the undo's phases are recorded: it ends in a rescan, hence scanning and review
  // after applying.
  phases.clear();
  model->undo(result.id, [&] { undone = true; });
  EXPECT_EQ(model->phase().get(), Phase::applying);
  EXPECT_EQ(model->progressTitle().get(), "Putting files back…");
  EXPECT_FALSE(model->progress().get());
  ASSERT_TRUE(dispatcher->runUntil([&] { return undone; }));
  EXPECT_EQ(phases, (std::vector<Phase>{Phase::applying, Phase::scanning, Phase::review}));
  ASSERT_TRUE(model->lastUndo().get());
  EXPECT_EQ(model->lastUndo().get()->batchID, result.id);
  EXPECT_EQ(model->lastUndo().get()->restoredCount, 4);
  EXPECT_TRUE(model->lastUndo().get()->isCompleteSuccess());
  EXPECT_TRUE(exists("photo10.jpg"));
  EXPECT_FALSE(exists("Images/photo10.jpg"));
  EXPECT_EQ(model->history().get().front().undoneCount, 4);
  EXPECT_FALSE(model->undoableBatch());
  EXPECT_FALSE(model->isSelected(row(*model, "notes.txt")))
      << "a deselection survives the rescan while its file is still planned";
  // Four still selected after the undo's rescan: the earlier choices carry over to the same files.
  EXPECT_EQ(model->selectedCount(), 4u);

  bool rescanned = false;
  model->scan([&] { rescanned = true; });
  EXPECT_EQ(model->phase().get(), Phase::scanning);
  ASSERT_TRUE(dispatcher->runUntil([&] { return rescanned; }));
  EXPECT_EQ(model->phase().get(), Phase::review);
  // Five moves again: the plan counts notes.txt although it stays deselected.
  EXPECT_EQ(model->plan().get()->moveCount(), 5u);

  // A new sort forgets the undo of the sort before, so the result screen
  // shows no stale undo.
  bool sortedAgain = false;
  model->apply([&] { sortedAgain = true; });
  // One dispatched task is enough for the new sort to drop the previous undo.
  ASSERT_TRUE(dispatcher->runOne());
  EXPECT_EQ(model->phase().get(), Phase::applying);
  EXPECT_FALSE(model->lastUndo().get());
  ASSERT_TRUE(dispatcher->runUntil([&] { return sortedAgain; }));
  EXPECT_EQ(model->phase().get(), Phase::result);
  EXPECT_EQ(model->history().get().size(), 2u);
  EXPECT_FALSE(model->problem().get());
}

TEST_F(AppModelTest, ABusyLockAtLaunchIsReportedAndTheScanFailsToo) {
  addFile("a.jpg");
  // A stored bookmark, so the launch opens the folder, checks for interrupted work and scans, with
  // the lock held elsewhere failing both.
  bookmarks->save(GrantedFolder::makeBookmark(folderURL()), AppModel::defaultBookmarkKey);
  auto model = makeModel();
  std::vector<std::string> titles;
  model->problem().observe([&](const auto& problem) {
    if (problem) titles.push_back(problem->title);
  });
  LockHolder other(lockPath());
  ASSERT_TRUE(other.locked());

  run([&](auto done) { model->restoreFolder(done); });
  // Each failing step reports in turn, the check first; the scan's problem is the one left on
  // show.
  EXPECT_EQ(titles, (std::vector<std::string>{"Could not check for interrupted work",
                                              "Could not read that folder"}));
  expectProblem(*model, "Could not read that folder", kAnotherCopy, kWait);
  EXPECT_FALSE(model->recovery().get());
  EXPECT_TRUE(model->unresolved().get().empty());
  EXPECT_EQ(model->phase().get(), Phase::review) << "the folder is still active";
  EXPECT_FALSE(model->plan().get());

  other.release();
  // Cleared by hand so the reconcile below shows whether it raises a problem of its own.
  model->problem().set(std::nullopt);
  run([&](auto done) { model->reconcile(done); });
  EXPECT_FALSE(model->problem().get());
  // With the lock taken again, reconcile alone reports it.
  LockHolder again(lockPath());
  run([&](auto done) { model->reconcile(done); });
  expectProblem(*model, "Could not check for interrupted work", kAnotherCopy, kWait);
}

// Another copy at work at launch keeps the check for interrupted work from
// settling anything. Once that copy has finished, the window's return makes
// the check, whether the problem that said so is still on show or not, and
// shows its notice as launch does; a check that was made is not made again.
TEST_F(AppModelTest, ACheckAnotherCopyKeptFromRunningIsMadeOnceItHasFinished) {
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg"}) addFile(name, name);
  // Kills a sort of the folder in a process of its own after its second
  // move, before it records it.
  auto sortCutShort = [&] {
    // The driver program dies by SIGKILL at the fault point, leaving a sort open in the journal
    // with two of its four files moved.
    auto killed = rozuzed::testing::runProcess(
        {rozuzed::testing::builtProgram("ombrix-driver"), "apply", folder()},
        {{"ROZUZED_FAULT", "afterOperationBeforeCommit"}, {"ROZUZED_FAULT_NTH", "2"}});
    ASSERT_EQ(killed.signal, 9) << killed.standardError;
  };
  // ASSERT_NO_FATAL_FAILURE stops the test too when the lambda's assertion failed, which otherwise
  // returns only from the lambda.
  ASSERT_NO_FATAL_FAILURE(sortCutShort());
  // recheckAnotherCopy stands for the window coming back to the front.
  auto comeBack = [&](AppModel& model) { run([&](auto done) { model.recheckAnotherCopy(done); }); };

  // The run lock held at launch; the problem stays on show.
  auto model = makeModel();
  LockHolder holder(lockPath());
  ASSERT_TRUE(holder.locked());
  run([&](auto done) { model->restoreFolder(done); });
  expectProblem(*model, "Could not check for interrupted work", kAnotherCopy, kWait);
  comeBack(*model);
  expectProblem(*model, "Could not check for interrupted work", kAnotherCopy, kWait);
  EXPECT_FALSE(model->recovery().get()) << "the other copy still holds the lock";

  holder.release();
  comeBack(*model);
  EXPECT_FALSE(model->problem().get());
  ASSERT_TRUE(model->recovery().get());
  // a.jpg and b.jpg moved, c.jpg and d.jpg untouched.
  EXPECT_EQ(model->recovery().get()->movedCount, 2);
  EXPECT_EQ(model->recovery().get()->untouchedCount, 2);
  ASSERT_TRUE(model->undoableBatch()) << "the history is read after the check";
  EXPECT_EQ(model->undoableBatch()->id, model->recovery().get()->id);

  model->acknowledgeRecovery();
  // A second sort cut short, after the notice is acknowledged, moves c.jpg and d.jpg, the two
  // still in place.
  ASSERT_NO_FATAL_FAILURE(sortCutShort());
  comeBack(*model);
  EXPECT_FALSE(model->recovery().get()) << "made once; the next launch finds this run";
  EXPECT_FALSE(model->problem().get());

  // At the next launch a run another live copy has open keeps the check
  // from settling anything; its problem is dismissed before that copy ends.
  rozuzed::RunRecord live;
  // The test process's parent lives for the whole test, so a run it owns counts as another live
  // copy's open run.
  live.owner = rozuzed::testing::parentProcessIdentity();
  live.startedAt = rozuzed::currentDate();
  store->beginRun(live, {});
  auto next = makeModel();
  run([&](auto done) { next->restoreFolder(done); });
  ASSERT_TRUE(next->problem().get());
  EXPECT_EQ(next->problem().get()->title, "Another Ombrix is running");
  next->problem().set(std::nullopt);
  comeBack(*next);
  EXPECT_FALSE(next->problem().get());
  EXPECT_FALSE(next->recovery().get()) << "that copy's run is still open";

  // Finishing that run by hand lets the check settle the second cut-short run: both files it had
  // moved, none left untouched.
  store->finishRun(live.id, rozuzed::RunState::finished, rozuzed::currentDate(), {});
  comeBack(*next);
  EXPECT_FALSE(next->problem().get());
  ASSERT_TRUE(next->recovery().get());
  EXPECT_EQ(next->recovery().get()->movedCount, 2);
  EXPECT_EQ(next->recovery().get()->untouchedCount, 0);
}

TEST_F(AppModelTest, ABusyLockStopsSortingAndUndoing) {
  addFile("a.jpg");
  addFile("b.txt");
  auto model = makeModel();
  chooseAndScan(*model);
  const PlanViewModel planBefore = *model->plan().get();
  // Deselecting b.txt gives a selection that must come through the refused sort unchanged.
  model->toggle(row(*model, "b.txt"));
  const Selection selectionBefore = model->selection().get();

  {
    LockHolder other(lockPath());
    // Under the lock the sort is refused before any file moves: review, the same plan and
    // selection, no result.
    run([&](auto done) { model->apply(done); });
    expectProblem(*model, "Sorting stopped", kAnotherCopy, kWait);
    EXPECT_EQ(model->phase().get(), Phase::review);
    EXPECT_EQ(model->plan().get(), planBefore);
    EXPECT_EQ(model->selection().get(), selectionBefore);
    EXPECT_FALSE(model->lastRun().get());
    EXPECT_FALSE(model->progress().get());
    EXPECT_TRUE(exists("a.jpg"));
  }

  run([&](auto done) { model->apply(done); });
  ASSERT_EQ(model->phase().get(), Phase::result);
  const Uuid sorted = model->lastRun().get()->id;
  {
    LockHolder other(lockPath());
    run([&](auto done) { model->undo(sorted, done); });
    // A refused undo stays on the result screen with the file still sorted.
    expectProblem(*model, "Could not put those files back", kAnotherCopy, kWait);
    EXPECT_EQ(model->phase().get(), Phase::result);
    EXPECT_FALSE(model->lastUndo().get());
    EXPECT_TRUE(exists("Images/a.jpg"));
  }

  // Undo from the history while the review shows ends on the result screen.
  run([&](auto done) { model->scan(done); });
  ASSERT_EQ(model->phase().get(), Phase::review);
  // A random id names no run, so this undo fails; started from review, it still ends on the result
  // screen.
  run([&](auto done) { model->undo(Uuid::random(), done); });
  EXPECT_EQ(model->phase().get(), Phase::result);
  EXPECT_EQ(model->problem().get()->title, "Could not put those files back");
}

TEST_F(AppModelTest, BookmarksThatNoLongerLeadToTheFolder) {
  addFile("a.jpg");
  rozuzed::RunRecord earlier;
  earlier.state = rozuzed::RunState::finished;
  // A finished run, so the history holds one row for the checks below.
  store->beginRun(earlier, {});

  const std::string old = GrantedFolder::makeBookmark(folderURL());
  // The folder moves away and a new one takes its path, so the saved bookmark no longer leads to
  // the folder it was made for.
  std::filesystem::rename(folder(), root / "Downloads-old");
  std::filesystem::create_directories(folder());
  addFile("b.jpg");
  bookmarks->save(old, AppModel::defaultBookmarkKey);
  auto stale = makeModel();
  run([&](auto done) { stale->restoreFolder(done); });
  EXPECT_FALSE(stale->problem().get());
  EXPECT_EQ(stale->phase().get(), Phase::review);
  EXPECT_NE(storedBookmark(), old) << "a stale bookmark is stored afresh";
  EXPECT_EQ(storedBookmark(), stale->folder().get()->bookmark());
  EXPECT_EQ(stale->plan().get()->moveCount(), 1u);

  // Text that is no bookmark cannot be read back: the launch reports it, removes it and stays
  // empty.
  bookmarks->save("not a bookmark", AppModel::defaultBookmarkKey);
  auto unreadable = makeModel();
  run([&](auto done) { unreadable->restoreFolder(done); });
  expectProblem(*unreadable, "That folder could not be opened again",
                "The saved folder could not be opened again.",
                "Choose the folder again to restore access.");
  EXPECT_EQ(unreadable->phase().get(), Phase::empty);
  EXPECT_FALSE(bookmarks->data(AppModel::defaultBookmarkKey)) << "the bad bookmark is removed";
  EXPECT_EQ(unreadable->history().get().size(), 1u) << "the history is still loaded";

  // A third launch finds nothing stored and reports nothing.
  auto next = makeModel();
  run([&](auto done) { next->restoreFolder(done); });
  EXPECT_FALSE(next->problem().get()) << "the next launch finds nothing stored";
}

// A folder that does not answer, its volume stopped, holds up nothing: at
// launch the model ends empty, saying so, and keeps the folder for a later
// launch; chosen, it is refused and nothing changes. Access that the
// folder grants once it answers again, too late, is let go.
TEST_F(AppModelTest, AFolderThatDoesNotAnswerIsNotWaitedFor) {
  addFile("a.jpg");
  rozuzed::RunRecord earlier;
  earlier.state = rozuzed::RunState::finished;
  store->beginRun(earlier, {});
  const std::string remembered = GrantedFolder::makeBookmark(folderURL());
  bookmarks->save(remembered, AppModel::defaultBookmarkKey);
  const std::string silence =
      "“Downloads” did not answer, so Ombrix has not opened it. The disk or network share it is "
      "on may have stopped working.";
  // From here the fake platform leaves questions about the folder unanswered.
  platform->stopAnswering();

  auto model = makeModel();
  run([&](auto done) { model->restoreFolder(done); });
  // At launch the message adds that the folder is kept for the next start; the stored bookmark is
  // left as it was.
  expectProblem(*model, "The folder does not answer",
                silence +
                    "\n\nOmbrix keeps it, and opens it again the next time it starts if it "
                    "answers then.",
                "Choose it again once it answers.");
  EXPECT_EQ(model->phase().get(), Phase::empty);
  EXPECT_FALSE(model->folder().get());
  EXPECT_EQ(storedBookmark(), remembered);
  EXPECT_EQ(model->history().get().size(), 1u) << "the history is still loaded";

  model->problem().set(std::nullopt);
  run([&](auto done) { model->chooseFolder(folderURL(), done); });
  // Chosen by hand, the same refusal comes without that paragraph.
  expectProblem(*model, "The folder does not answer", silence, "Choose it again once it answers.");
  EXPECT_EQ(model->phase().get(), Phase::empty);
  EXPECT_FALSE(model->folder().get());
  EXPECT_EQ(storedBookmark(), remembered);

  platform->answerAgain();
  // The late answers come on the questions' own threads.
  const auto patience = std::chrono::steady_clock::now() + testing::ManualDispatcher::patience;
  // Waits until both unanswered questions have had their late grant stopped, or until the
  // dispatcher's patience runs out.
  while (platform->stops < 2 && std::chrono::steady_clock::now() < patience) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // One grant started per question, the launch's and the choice's, and each stopped again.
  EXPECT_EQ(platform->starts, 2);
  EXPECT_EQ(platform->stops, 2) << "the late grants were let go";
  auto next = makeModel();
  run([&](auto done) { next->restoreFolder(done); });
  // With the folder answering, the kept bookmark opens it.
  EXPECT_FALSE(next->problem().get());
  EXPECT_EQ(next->phase().get(), Phase::review) << "opened once it answers";
}

TEST_F(AppModelTest, OfTwoFoldersAskedForAtOnceTheLastIsTaken) {
  std::filesystem::create_directories(root / "Other");
  auto model = makeModel();
  int ended = 0;
  // Both requests are made before any task runs; the later one wins.
  model->chooseFolder(folderURL(), [&] { ++ended; });
  model->chooseFolder(FileURL::fromPath(root / "Other", true), [&] { ++ended; });
  ASSERT_TRUE(dispatcher->runUntil([&] { return ended == 2; }));
  EXPECT_EQ(model->folderName(), "Other");
  EXPECT_EQ(model->phase().get(), Phase::review);
  // Each request started a grant; only the first folder's was stopped, and the stored bookmark is
  // the kept folder's.
  EXPECT_EQ(platform->starts, 2);
  EXPECT_EQ(platform->stops, 1) << "the first folder's grant was let go";
  EXPECT_EQ(bookmarks->data(AppModel::defaultBookmarkKey), model->folder().get()->bookmark());
}

TEST_F(AppModelTest, AccessRefusedByThePlatform) {
  addFile("a.jpg");
  platform->refuseAccess = true;
  const std::string refusal = "Access to Downloads was lost.";

  // Stored beforehand, to show that a refused choice leaves it alone.
  bookmarks->save("earlier", AppModel::defaultBookmarkKey);
  auto choosing = makeModel();
  run([&](auto done) { choosing->chooseFolder(folderURL(), done); });
  expectProblem(*choosing, "That folder could not be opened", refusal, "Choose the folder again.");
  EXPECT_EQ(storedBookmark(), "earlier");
  EXPECT_FALSE(choosing->folder().get());
  EXPECT_EQ(choosing->phase().get(), Phase::empty);

  // Restoring a bookmark whose access the platform refuses removes it.
  bookmarks->save(GrantedFolder::makeBookmark(folderURL()), AppModel::defaultBookmarkKey);
  auto restoring = makeModel();
  run([&](auto done) { restoring->restoreFolder(done); });
  expectProblem(*restoring, "That folder could not be opened again", refusal,
                "Choose the folder again.");
  EXPECT_FALSE(bookmarks->data(AppModel::defaultBookmarkKey));
  EXPECT_EQ(restoring->phase().get(), Phase::empty);

  // With bookmarks refused as well, the choice fails at making the bookmark: the message carries
  // the platform's reason and offers no suggestion.
  platform->refuseBookmarks = true;
  run([&](auto done) { restoring->chooseFolder(folderURL(), done); });
  expectProblem(*restoring, "That folder could not be opened",
                "Could not remember access to Downloads: bookmarks refused", std::nullopt);
}

// A rescan that fails leaves the plan under review and the user's choices
// in it as they were; only the screen it ends on depends on the folder's
// access.
TEST_F(AppModelTest, AFailedRescanKeepsThePlanAndItsSelection) {
  struct Case {
    const char* label;
    // Sets up the cause of the failure and returns what must stay alive through the scan, the lock
    // holder, or null when nothing must.
    std::function<std::shared_ptr<void>(AppModel&)> fail;
    Phase phase;
    std::string message;
    std::optional<std::string> suggestion;
  };
  const Case cases[] = {
      {"another copy holds the lock",
       [&](AppModel&) { return std::make_shared<LockHolder>(lockPath()); }, Phase::review,
       kAnotherCopy, kWait},
      {"access lost",
       [&](AppModel& model) {
         // The folder's grant ends and cannot be taken again, so the rescan loses access.
         model.folder().get()->releaseAll();
         platform->refuseAccess = true;
         return nullptr;
       },
       Phase::empty, "Access to Downloads was lost.", "Choose the folder again."},
  };
  addFile("a.jpg");
  addFile("b.txt");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Reset for each case, since the access case leaves it set.
    platform->refuseAccess = false;
    auto model = makeModel();
    chooseAndScan(*model);
    model->toggle(row(*model, "b.txt"));
    const PlanViewModel planBefore = *model->plan().get();
    const Selection selectionBefore = model->selection().get();

    const std::shared_ptr<void> failing = c.fail(*model);
    run([&](auto done) { model->scan(done); });
    expectProblem(*model, "Could not read that folder", c.message, c.suggestion);
    // Under the lock the model stays in review; with access lost it goes back to empty.
    EXPECT_EQ(model->phase().get(), c.phase);
    EXPECT_EQ(model->plan().get(), planBefore);
    EXPECT_EQ(model->selection().get(), selectionBefore);
    EXPECT_FALSE(model->scanFailure().get()) << "the plan is shown, not the failure";
  }

  // The kept plan sorts as reviewed once the other copy is done.
  {
    auto model = makeModel();
    platform->refuseAccess = false;
    chooseAndScan(*model);
    model->toggle(row(*model, "b.txt"));
    {
      // The lock is held for the rescan only and freed at the end of this block, before the sort.
      LockHolder other(lockPath());
      run([&](auto done) { model->scan(done); });
    }
    ASSERT_EQ(model->phase().get(), Phase::review);
    run([&](auto done) { model->apply(done); });
    EXPECT_EQ(model->phase().get(), Phase::result);
    EXPECT_TRUE(exists("Images/a.jpg"));
    EXPECT_TRUE(exists("b.txt")) << "deselected before the failed rescan";
  }
}

TEST_F(AppModelTest, APlanThatCanNoLongerBeFound) {
  addFile("a.jpg");
  auto model = makeModel();
  chooseAndScan(*model);
  sqlite3* database = nullptr;
  // The plan saved at the scan is deleted straight from the journal's database file, behind the
  // engine.
  ASSERT_EQ(sqlite3_open(databasePath().c_str(), &database), SQLITE_OK);
  // Waits up to ten seconds on a lock held by the engine's own connection instead of failing at
  // once with SQLITE_BUSY.
  sqlite3_busy_timeout(database, 10000);
  EXPECT_EQ(sqlite3_exec(database, "DELETE FROM plan", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(database);

  run([&](auto done) { model->apply(done); });
  // The sort finds no plan: the problem says so, the phase stays review and a.jpg stays where it
  // was.
  expectProblem(*model, "Nothing to sort", "The plan could not be found.", std::nullopt);
  EXPECT_EQ(model->phase().get(), Phase::review);
  EXPECT_TRUE(exists("a.jpg"));
}

TEST_F(AppModelTest, AnInvalidRuleSet) {
  addFile("a.jpg");
  // Replaces the fixture's engine before the model is made, so the model uses the invalid rules.
  engine = makeEngine(testing::invalidRules);
  std::string expected;
  try {
    // Loading the same rules directly gives the expected text, so it is not written out here.
    rozuzed::RuleEngine check(testing::invalidRules());
  } catch (const rozuzed::SortError& error) {
    expected = error.errorDescription();
  }
  ASSERT_FALSE(expected.empty());

  auto model = makeModel();
  run([&](auto done) { model->chooseFolder(folderURL(), done); });
  expectProblem(*model, "Could not read the rules", expected, std::nullopt);
  EXPECT_EQ(model->phase().get(), Phase::review) << "a failed first scan of an active folder";
  EXPECT_FALSE(model->plan().get());
  // The failed scan is also kept as scanFailure, equal to the problem.
  EXPECT_EQ(model->scanFailure().get(), model->problem().get());
}

// A name that runs a pattern out of its time limit is the rules' fault,
// not the folder's, and nothing is planned.
TEST_F(AppModelTest, APatternThatRunsOutOfTimeIsAProblemOfTheRules) {
  addFile("a.jpg");
  // Thirty-six a's followed by "!" can never match the anchored pattern, and its nested repetition
  // makes the matcher try the many ways of splitting the run, which the engine's time limit cuts
  // short.
  const std::string runaway = std::string(36, 'a') + "!";
  addFile(runaway);
  engine = makeEngine([] {
    return rozuzed::RuleSetLoader::load(
        R"({"version": 1, "rules": [{"id": "slow", "name": "Slow", "enabled": true, "priority": 1,
            "match": {"type": "nameMatches", "pattern": "^(a+)+$"},
            "destination": {"root": "sourceFolder", "path": "A"}}]})",
        std::nullopt);
  });
  auto model = makeModel();
  run([&](auto done) { model->chooseFolder(folderURL(), done); });
  expectProblem(*model, "Could not read the rules",
                "The name pattern \"^(a+)+$\" of rule \"Slow\" took too long on \"" + runaway +
                    "\"; make the pattern simpler",
                std::nullopt);
  EXPECT_FALSE(model->plan().get());
}

TEST_F(AppModelTest, ARunOfAnotherLiveProcess) {
  // The root locale's standard time style: hours, minutes and seconds.
  rozuzed::testing::ScopedEnvironment locale("LC_ALL", "C");
  rozuzed::RunRecord live;
  // The test process's parent is alive, so the run counts as another live copy's.
  live.owner = rozuzed::testing::parentProcessIdentity();
  live.startedAt = rozuzed::currentDate();
  store->beginRun(live, {});
  auto model = makeModel();
  run([&](auto done) { model->reconcile(done); });

  // The expected time is the start in local time, in whole seconds, in the C locale's format.
  const std::time_t started = static_cast<std::time_t>(live.startedAt);
  std::tm local{};
  localtime_r(&started, &local);
  char time[16];
  std::strftime(time, sizeof time, "%H:%M:%S", &local);
  expectProblem(*model, "Another Ombrix is running",
                kAnotherCopy + "\n\nIt started at " + time + ".", kWait);
  // A run still open in another live process is not recovered.
  EXPECT_FALSE(model->recovery().get());
}

TEST_F(AppModelTest, ShortcutsWithNothingToDoAskNothingOfTheEngine) {
  auto model = makeModel();
  // With no folder, history or recovery, each of these ends at once.
  run([&](auto done) { model->undoMostRecent(done); });
  run([&](auto done) { model->undoRecoveredRun(done); });
  run([&](auto done) { model->clearUnresolved(done); });
  run([&](auto done) { model->scan(done); });
  EXPECT_FALSE(model->problem().get());
  // No task was posted, so none of them went through the engine.
  EXPECT_EQ(dispatcher->pending(), 0u) << "none of them asked the engine";
}

TEST_F(AppModelTest, UndoNeedsNoChosenFolder) {
  addFile("a.jpg");
  auto sorting = makeModel();
  chooseAndScan(*sorting);
  // Two runs: the first sorts a.jpg, the second b.pdf.
  run([&](auto done) { sorting->apply(done); });
  const Uuid first = sorting->lastRun().get()->id;
  addFile("b.pdf");
  run([&](auto done) { sorting->scan(done); });
  run([&](auto done) { sorting->apply(done); });
  ASSERT_TRUE(exists("Images/a.jpg") && exists("Documents/b.pdf"));

  // The next launch remembers no folder, as after a crash when the
  // remembered one could not be opened again.
  bookmarks->remove(AppModel::defaultBookmarkKey);
  auto model = makeModel();
  // Restoring with no stored bookmark still loads the history.
  run([&](auto done) { model->restoreFolder(done); });
  ASSERT_FALSE(model->folder().get());
  ASSERT_EQ(model->history().get().size(), 2u);
  std::vector<Phase> phases;
  model->phase().observe([&](Phase p) { phases.push_back(p); });

  // A history row's Undo, then the menu's.
  run([&](auto done) { model->undo(first, done); });
  // With no folder there is nothing to rescan after the undo, so the model goes back to empty.
  EXPECT_FALSE(model->problem().get());
  EXPECT_TRUE(exists("a.jpg") && !exists("Images/a.jpg"));
  EXPECT_EQ(model->lastUndo().get()->restoredCount, 1);
  EXPECT_EQ(phases, (std::vector<Phase>{Phase::applying, Phase::empty})) << "no folder to rescan";
  EXPECT_FALSE(model->plan().get());
  // The menu's undo takes the remaining run, the one that sorted b.pdf.
  run([&](auto done) { model->undoMostRecent(done); });
  EXPECT_FALSE(model->problem().get());
  EXPECT_TRUE(exists("b.pdf") && !exists("Documents/b.pdf"));
  EXPECT_FALSE(model->undoableBatch());

  // A failure without a folder ends where the user can go on: the result
  // screen's Done would have no folder to scan.
  run([&](auto done) { model->undo(Uuid::random(), done); });
  EXPECT_EQ(model->problem().get()->title, "Could not put those files back");
  EXPECT_EQ(model->phase().get(), Phase::empty);
}

TEST_F(AppModelTest, TheMostRecentUndoFollowsTheJournalNotAnOldReading) {
  addFile("a.jpg");
  auto model = makeModel();
  chooseAndScan(*model);
  run([&](auto done) { model->apply(done); });
  const Uuid own = model->lastRun().get()->id;

  // Another copy of the program sorts two more files meanwhile.
  addFile("b.jpg");
  addFile("c.jpg");
  // Another copy of the program, in its own process, sorts b.jpg and c.jpg into a run newer than
  // this model's.
  auto other = rozuzed::testing::runProcess(
      {rozuzed::testing::builtProgram("ombrix-driver"), "apply", folder()});
  ASSERT_EQ(other.exitCode, 0) << other.standardError;
  // The model has not read the journal since, so it still offers its own run.
  ASSERT_EQ(model->undoableBatch()->id, own) << "what the menu was showing";

  // The menu named this copy's run of one file; the journal's most recent
  // run is now the other's, so nothing moves and the title follows.
  run([&](auto done) { model->undoMostRecent(done); });
  EXPECT_FALSE(model->problem().get());
  EXPECT_TRUE(exists("Images/a.jpg") && exists("Images/b.jpg") && exists("Images/c.jpg"));
  ASSERT_TRUE(model->undoableBatch());
  EXPECT_NE(model->undoableBatch()->id, own);
  EXPECT_EQ(model->undoableBatch()->outstandingCount(), 2);
  EXPECT_EQ(model->phase().get(), Phase::result);

  // The offered run is now the other's with its two files, so this press puts them back and leaves
  // a.jpg sorted.
  run([&](auto done) { model->undoMostRecent(done); });
  EXPECT_FALSE(model->problem().get());
  EXPECT_TRUE(exists("b.jpg") && exists("c.jpg"));
  EXPECT_TRUE(exists("Images/a.jpg"));
  EXPECT_EQ(model->undoableBatch()->id, own);

  // A run another live copy is still sorting is never offered.
  rozuzed::RunRecord live;
  live.owner = rozuzed::testing::parentProcessIdentity();
  // Started a minute after now, so it is the newest run in the history.
  live.startedAt = rozuzed::currentDate() + 60;
  rozuzed::JournalEntry moved;
  moved.runID = live.id;
  moved.sourceURL = rozuzed::FileURL::fromPath(folder() + "/d.jpg");
  moved.destinationURL = rozuzed::FileURL::fromPath(folder() + "/Images/d.jpg");
  // The intent is written first and then committed, so the run has a moved entry yet stays open.
  store->beginRun(live, {moved});
  moved.state = rozuzed::EntryState::committed;
  store->commit({moved}, {});
  // Reading the history again brings in the open run.
  run([&](auto done) { model->loadHistory(done); });
  ASSERT_EQ(model->history().get()[0].id, live.id);
  EXPECT_TRUE(model->history().get()[0].isRunning);
  EXPECT_FALSE(model->history().get()[0].canUndo());
  EXPECT_EQ(model->undoableBatch()->id, own);
}

// The menu's Undo names a run and a number of files; when the journal,
// read again as it is pressed, shows either changed by another copy, nothing
// moves: the run it would put back is not the one the user was offered.
TEST_F(AppModelTest, TheMostRecentUndoMovesNothingWhenTheRunOrItsCountChanged) {
  // Each case sorts its files in this model, then changes the journal from another process before
  // the menu's undo is pressed.
  const std::string driver = rozuzed::testing::builtProgram("ombrix-driver");
  struct Case {
    const char* label;
    std::vector<std::string> sorted;  // by this copy, then offered
    // What the other copy does meanwhile; gives the files it left moved.
    std::function<std::vector<std::string>(const Uuid& offered)> meanwhile;
  };
  const Case cases[] = {
      {"another run of as many files",
       {"a.jpg"},
       [&](const Uuid&) {
         // Another one-file run: the same count as offered, but not the offered run.
         addFile("b.jpg");
         auto other = rozuzed::testing::runProcess({driver, "apply", folder()});
         EXPECT_EQ(other.exitCode, 0) << other.standardError;
         return std::vector<std::string>{"Images/a.jpg", "Images/b.jpg"};
       }},
      {"the same run, partly put back",
       {"c.jpg", "d.jpg"},
       [&](const Uuid& offered) {
         // d.jpg is away while the other copy undoes, so only c.jpg goes
         // back; then it returns where the sort put it.
         std::filesystem::rename(folder() + "/Images/d.jpg", root / "d.jpg");
         // With d.jpg away, the other copy's undo puts back only c.jpg, leaving the offered run
         // one file outstanding instead of two.
         auto other = rozuzed::testing::runProcess({driver, "undo", offered.text()});
         EXPECT_EQ(other.exitCode, 0) << other.standardError;
         std::filesystem::rename(root / "d.jpg", folder() + "/Images/d.jpg");
         return std::vector<std::string>{"c.jpg", "Images/d.jpg"};
       }},
  };
  auto model = makeModel();
  chooseAndScan(*model);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    for (const std::string& name : c.sorted) addFile(name);
    run([&](auto done) { model->scan(done); });
    run([&](auto done) { model->apply(done); });
    ASSERT_EQ(model->phase().get(), Phase::result);
    const std::optional<RunSummary> offered = model->undoableBatch();
    ASSERT_TRUE(offered);
    // The offer matches this model's sort before the other copy acts.
    ASSERT_EQ(offered->outstandingCount(), static_cast<int64_t>(c.sorted.size()));

    const std::vector<std::string> expected = c.meanwhile(offered->id);
    run([&](auto done) { model->undoMostRecent(done); });
    EXPECT_FALSE(model->problem().get());
    for (const std::string& path : expected) EXPECT_TRUE(exists(path)) << path << " moved";
    // No undo ran, so there is no undo result.
    EXPECT_FALSE(model->lastUndo().get());
  }
}

TEST_F(AppModelTest, ASecondSortOrUndoOfTheSameRunIsIgnored) {
  addFile("a.jpg");
  auto model = makeModel();
  chooseAndScan(*model);
  bool first = false, second = false;
  model->apply([&] { first = true; });
  // The second request comes while the first is under way; it is dropped and its done called at
  // once.
  model->apply([&] { second = true; });
  EXPECT_TRUE(second) << "ignored at once";
  ASSERT_TRUE(dispatcher->runUntil([&] { return first; }));
  EXPECT_FALSE(model->problem().get());
  // One run in the history, not two.
  EXPECT_EQ(model->history().get().size(), 1u);
  EXPECT_EQ(model->phase().get(), Phase::result);

  const Uuid sorted = model->lastRun().get()->id;
  first = second = false;
  model->undo(sorted, [&] { first = true; });
  model->undo(sorted, [&] { second = true; });
  EXPECT_TRUE(second);
  ASSERT_TRUE(dispatcher->runUntil([&] { return first; }));
  EXPECT_FALSE(model->problem().get()) << "a second undo would have failed as already undone";
  EXPECT_TRUE(exists("a.jpg"));
}

TEST_F(AppModelTest, NoSortOrUndoStartsWhileAnotherIsUnderWay) {
  addFile("a.jpg");
  auto model = makeModel();
  chooseAndScan(*model);
  run([&](auto done) { model->apply(done); });
  const Uuid first = model->lastRun().get()->id;
  addFile("b.jpg");
  run([&](auto done) { model->scan(done); });

  // The history sheet and the menu can ask for an undo of an earlier run
  // while a sort runs.
  bool sorted = false, undoIgnored = false, mostRecentIgnored = false;
  // Not busy in review before anything is asked for.
  EXPECT_FALSE(model->busy().get());
  model->apply([&] { sorted = true; });
  EXPECT_TRUE(model->busy().get()) << "from the moment the sort is asked for";
  // Both undo requests arrive during the sort and are dropped, each calling done at once.
  model->undo(first, [&] { undoIgnored = true; });
  model->undoMostRecent([&] { mostRecentIgnored = true; });
  EXPECT_TRUE(undoIgnored && mostRecentIgnored) << "ignored at once";
  ASSERT_TRUE(dispatcher->runUntil([&] { return sorted; }));
  EXPECT_FALSE(model->busy().get());
  EXPECT_FALSE(model->problem().get());
  EXPECT_EQ(model->phase().get(), Phase::result);
  EXPECT_TRUE(exists("Images/a.jpg") && exists("Images/b.jpg"));
  ASSERT_EQ(model->history().get().size(), 2u);
  // Newest first, so [1] is the first run, still with nothing undone.
  EXPECT_EQ(model->history().get()[1].undoneCount, 0);

  // Two rows of the history sheet, one after the other.
  const Uuid second = model->lastRun().get()->id;
  bool undone = false, otherIgnored = false;
  // While this undo and its rescan run, the undo of another row is dropped.
  model->undo(second, [&] { undone = true; });
  EXPECT_TRUE(model->busy().get());
  model->undo(first, [&] { otherIgnored = true; });
  EXPECT_TRUE(otherIgnored);
  ASSERT_TRUE(dispatcher->runUntil([&] { return undone; }));
  EXPECT_FALSE(model->busy().get()) << "after the rescan that follows";
  EXPECT_FALSE(model->problem().get());
  EXPECT_TRUE(exists("b.jpg"));
  EXPECT_TRUE(exists("Images/a.jpg")) << "the earlier run was not undone alongside";
}

// What the window does in the same turn as the press of Sort or Undo, before
// the engine has answered anything, must not reach the run: the model is in
// its busy phase from the press on.
TEST_F(AppModelTest, ASortOrUndoHoldsTheWindowFromTheMomentItIsAskedFor) {
  for (const char* name : {"a.jpg", "b.jpg", "c.txt"}) addFile(name);
  auto model = makeModel();
  chooseAndScan(*model);
  std::vector<Phase> phases;
  model->phase().observe([&](Phase p) { phases.push_back(p); });
  // Captured before the sort, so the changes made meanwhile can be checked against it.
  const Selection chosen = model->selection().get();
  const MoveRow b = row(*model, "b.jpg");
  const DestinationGroup images = group(*model, "Images");

  bool sorted = false, rescanned = false;
  model->apply([&] { sorted = true; });
  EXPECT_EQ(model->phase().get(), Phase::applying);
  EXPECT_EQ(model->progressTitle().get(), "Sorting…");
  // Three files selected, so progress starts at 0 of 3.
  EXPECT_EQ(model->progress().get(), (rozuzed::ExecutionProgress{0, 3, std::nullopt}));
  // These three would each change the selection; none of them takes effect.
  model->setAll(false);
  model->toggle(b);
  model->setGroup(images, false);
  EXPECT_EQ(model->selection().get(), chosen) << "no toggle reaches a sort under way";
  model->scan([&] { rescanned = true; });
  EXPECT_TRUE(rescanned) << "a rescan is ignored at once";
  EXPECT_TRUE(model->plan().get()) << "and leaves the review as it was";
  ASSERT_TRUE(dispatcher->runUntil([&] { return sorted; }));
  EXPECT_FALSE(model->problem().get());
  EXPECT_EQ(phases, (std::vector<Phase>{Phase::applying, Phase::result}));
  EXPECT_EQ(model->lastRun().get()->moved.size(), 3u);
  EXPECT_TRUE(exists("Images/a.jpg") && exists("Images/b.jpg") && exists("Documents/c.txt"));

  // The menu's Undo reads the history before it moves anything; the busy
  // phase begins before that reading.
  phases.clear();
  bool undone = false;
  model->undoMostRecent([&] { undone = true; });
  EXPECT_EQ(model->phase().get(), Phase::applying);
  EXPECT_EQ(model->progressTitle().get(), "Putting files back…");
  EXPECT_FALSE(model->progress().get());
  // A rescan asked for during the undo is dropped; only the undo's own rescan shows in the phases.
  model->scan();
  ASSERT_TRUE(dispatcher->runUntil([&] { return undone; }));
  EXPECT_FALSE(model->problem().get());
  EXPECT_EQ(model->lastUndo().get()->restoredCount, 3);
  EXPECT_EQ(phases, (std::vector<Phase>{Phase::applying, Phase::scanning, Phase::review}))
      << "only the undo's own rescan";
  EXPECT_TRUE(exists("a.jpg") && exists("b.jpg") && exists("c.txt"));

  // An undo asked for while a scan runs keeps its overlay when that scan
  // ends, and its own rescan follows.
  run([&](auto done) { model->apply(done); });
  const Uuid sortedAgain = model->lastRun().get()->id;
  addFile("d.jpg");
  phases.clear();
  bool scanned = false;
  undone = false;
  // The scan is already under way when the undo is asked for.
  model->scan([&] { scanned = true; });
  model->undo(sortedAgain, [&] { undone = true; });
  ASSERT_TRUE(dispatcher->runUntil([&] { return scanned; }));
  EXPECT_EQ(model->phase().get(), Phase::applying) << "the undo is still under way";
  ASSERT_TRUE(dispatcher->runUntil([&] { return undone; }));
  EXPECT_EQ(phases,
            (std::vector<Phase>{Phase::scanning, Phase::applying, Phase::scanning, Phase::review}));
  // a.jpg, b.jpg and c.jpg back in place plus the new d.jpg: four moves.
  EXPECT_EQ(model->plan().get()->moveCount(), 4u);
}

// Two copies of the program over one journal: what one does, the other
// learns when it reads the journal again, as the window does each time it
// comes to the front.
TEST_F(AppModelTest, ASecondCopyFollowsWhatTheOtherDidOnceItReadsTheJournalAgain) {
  addFile("a.jpg");
  auto model = makeModel();
  chooseAndScan(*model);
  run([&](auto done) { model->apply(done); });
  ASSERT_EQ(model->phase().get(), Phase::result);
  EXPECT_TRUE(model->canUndoLastRun());

  // A second engine and model over the default store, standing for another copy of the program
  // with bookmarks of its own but the same journal.
  auto otherEngine = std::make_shared<SortEngine>(SortEngine::defaultStore(), std::nullopt);
  auto other = AppModel::create(otherEngine, dispatcher, std::nullopt,
                                std::make_shared<InMemoryBookmarkStore>(),
                                AppModel::defaultBookmarkKey, platform);
  run([&](auto done) { other->loadHistory(done); });
  // The other copy's undo puts a.jpg back without this model being told.
  run([&](auto done) { other->undoMostRecent(done); });
  ASSERT_FALSE(other->problem().get());
  ASSERT_TRUE(exists("a.jpg"));

  EXPECT_TRUE(model->canUndoLastRun()) << "not read yet";
  // refreshHistory reads the journal again, and the offer to undo goes.
  run([&](auto done) { model->refreshHistory(done); });
  EXPECT_FALSE(model->canUndoLastRun());
  EXPECT_FALSE(model->undoableBatch());

  // The other copy holds the run lock: a scan here is refused, and the
  // problem says so for as long as it holds it.
  {
    LockHolder holder(lockPath());
    ASSERT_TRUE(holder.locked());
    // A scan refused under the lock reports the other copy.
    run([&](auto done) { model->scan(done); });
    expectProblem(*model, "Could not read that folder", kAnotherCopy, kWait);
    run([&](auto done) { model->recheckAnotherCopy(done); });
    expectProblem(*model, "Could not read that folder", kAnotherCopy, kWait);
  }
  // The lock was freed at the end of the block, so the recheck clears the problem.
  run([&](auto done) { model->recheckAnotherCopy(done); });
  EXPECT_FALSE(model->problem().get()) << "the other copy has finished";

  // A run another live copy still has open keeps its problem too; other
  // problems are not the lock's to withdraw.
  rozuzed::RunRecord live;
  live.owner = rozuzed::testing::parentProcessIdentity();
  live.startedAt = rozuzed::currentDate();
  // An open run owned by the live parent process, found by the reconcile below.
  store->beginRun(live, {});
  run([&](auto done) { model->reconcile(done); });
  ASSERT_EQ(model->problem().get()->title, "Another Ombrix is running");
  // The live run is still open, so the recheck keeps its problem.
  run([&](auto done) { model->recheckAnotherCopy(done); });
  EXPECT_EQ(model->problem().get()->title, "Another Ombrix is running");
  const Problem unrelated("Could not clear those files", "disk full");
  model->problem().set(unrelated);
  // A problem with another cause is left in place by the recheck.
  run([&](auto done) { model->recheckAnotherCopy(done); });
  EXPECT_EQ(model->problem().get(), unrelated);
}

TEST_F(AppModelTest, AStoppedRunEndsBeforeItsNextFileAndWhatMovedCanBeUndone) {
  for (int i = 0; i < 10; ++i) addFile("f" + std::to_string(i) + ".jpg");
  // Posts from the engine pass through the gate before reaching the test's dispatcher.
  auto gate = std::make_shared<GateDispatcher>(dispatcher);
  auto model = AppModel::create(engine, gate, std::nullopt, bookmarks, AppModel::defaultBookmarkKey,
                                platform);
  chooseAndScan(*model);
  // Counts the regular files directly in the folder; sorted ones sit in subfolders.
  auto inPlace = [&] {
    int count = 0;
    for (const auto& item : std::filesystem::directory_iterator(folder())) {
      count += item.is_regular_file() ? 1 : 0;
    }
    return count;
  };

  // Held just before the third move: the saved plan's lookup, then the
  // progress before each of the first three files.
  gate->holdAt(4);
  bool sorted = false;
  model->apply([&] { sorted = true; });
  ASSERT_TRUE(dispatcher->runUntil([&] { return gate->held(); }));
  // stopRun is asked while the engine's thread waits in the gate, before the third move; the
  // release lets that move finish and no later one start.
  model->stopRun();
  gate->release();
  ASSERT_TRUE(dispatcher->runUntil([&] { return sorted; }));
  EXPECT_FALSE(model->problem().get());
  EXPECT_EQ(model->phase().get(), Phase::result);
  EXPECT_EQ(model->lastRun().get()->moved.size(), 3u) << "the file under way, and no other";
  // Ten files, three moved: seven left in place.
  EXPECT_EQ(inPlace(), 7);
  const RunSummary row = model->history().get().at(0);
  EXPECT_EQ(row.movedCount, 3);
  EXPECT_FALSE(row.isRunning) << "ended, not left for recovery";
  ASSERT_TRUE(row.canUndo());

  // An undo stopped alike keeps what it put back, without a rescan.
  std::vector<Phase> phases;
  model->phase().observe([&](Phase p) { phases.push_back(p); });
  gate->holdAt(3);  // the history's reading, then the progress before two files
  // Same gate, now counting the undo's posts.
  bool undone = false;
  model->undo(row.id, [&] { undone = true; });
  ASSERT_TRUE(dispatcher->runUntil([&] { return gate->held(); }));
  model->stopRun();
  gate->release();
  ASSERT_TRUE(dispatcher->runUntil([&] { return undone; }));
  EXPECT_FALSE(model->problem().get());
  // Two put back, so nine in place and one still outstanding in the run.
  EXPECT_EQ(model->lastUndo().get()->restoredCount, 2);
  EXPECT_EQ(inPlace(), 9);
  // Stopped, the undo ends on the result screen with no rescan.
  EXPECT_EQ(phases, (std::vector<Phase>{Phase::applying, Phase::result}));
  EXPECT_EQ(model->history().get().at(0).outstandingCount(), 1);

  // Asked to stop while nothing runs, nothing is left behind to stop the
  // next run.
  model->stopRun();
  // The earlier stop request left nothing behind: this undo puts the last file back and then
  // rescans into review.
  run([&](auto done) { model->undo(row.id, done); });
  EXPECT_EQ(inPlace(), 10);
  EXPECT_EQ(model->phase().get(), Phase::review);
}

TEST_F(AppModelTest, FilesThatDifferOnlyInCaseAreBothSorted) {
  // Both names exist side by side, which needs a volume that tells case apart; each file must be
  // sorted without replacing the other.
  addFile("Photo.jpg", "upper");
  addFile("photo.jpg", "lower");
  auto model = makeModel();
  chooseAndScan(*model);
  ASSERT_EQ(model->plan().get()->moveCount(), 2u);
  run([&](auto done) { model->apply(done); });
  ASSERT_EQ(model->phase().get(), Phase::result);
  EXPECT_EQ(model->lastRun().get()->moved.size(), 2u);
  EXPECT_FALSE(exists("Photo.jpg"));
  EXPECT_FALSE(exists("photo.jpg"));
}

TEST_F(AppModelTest, ASortKeepsItsFolderGrantWhenAnotherFolderIsChosen) {
  addFile("a.jpg");
  std::filesystem::create_directories(root / "Other");
  auto model = makeModel();
  chooseAndScan(*model);
  const auto first = model->folder().get();

  // The engine kept at work ahead of the sort, which stays under way while
  // the other folder is asked for and taken.
  std::promise<void> release;
  // A plan queued on the engine ahead of the sort, whose access waits for the release; its failure
  // goes to a callback that ignores it, and the sort waits behind it.
  engine->plan(folderURL(),
               awaitEngine<rozuzed::LoadedRuleSet>([&](auto done) { engine->defaultRules(done); }),
               1, std::make_shared<WaitingAccess>(release.get_future().share()),
               [](Outcome<rozuzed::SortPlan>) {});
  bool sorted = false;
  model->apply([&] { sorted = true; });
  ASSERT_EQ(model->phase().get(), Phase::applying);
  bool chosen = false;
  // Another folder is chosen while the sort still waits.
  model->chooseFolder(FileURL::fromPath(root / "Other", true), [&] { chosen = true; });
  ASSERT_TRUE(dispatcher->runUntil([&] { return model->folder().get() != first; }));
  EXPECT_TRUE(first->isActive()) << "the sort still holds the folder it began with";
  // No grant was stopped: the first folder's is still held by the sort.
  EXPECT_EQ(platform->stops, 0);

  // The release makes the waiting access throw, the queued plan fails, and the sort then runs on
  // the first folder.
  release.set_value();
  ASSERT_TRUE(dispatcher->runUntil([&] { return sorted && chosen; }));
  EXPECT_FALSE(first->isActive()) << "released once the sort has ended";
  // The first folder's grant is stopped only now that the sort has ended.
  EXPECT_EQ(platform->stops, 1);
  EXPECT_TRUE(model->folder().get()->isActive());
  EXPECT_EQ(model->lastRun().get()->folder, folderURL());
  EXPECT_EQ(model->lastRun().get()->moved.at(0).destinationName, "Images");
  EXPECT_TRUE(exists("Images/a.jpg"));

  bool forgotten = false;
  model->scan([&] { forgotten = true; });
  // Forgetting the folder while its scan is pending: the scan's result is dropped, the second
  // grant stopped and the bookmark removed.
  model->forgetFolder();
  ASSERT_TRUE(dispatcher->runUntil([&] { return forgotten; }));
  EXPECT_EQ(model->phase().get(), Phase::empty) << "a scan of a forgotten folder shows nothing";
  EXPECT_FALSE(model->plan().get());
  EXPECT_EQ(platform->stops, 2);
  EXPECT_FALSE(bookmarks->data(AppModel::defaultBookmarkKey));
}

TEST_F(AppModelTest, ProgressAfterTheModelIsGoneChangesNothing) {
  addFile("a.jpg");
  auto model = makeModel();
  chooseAndScan(*model);
  // A sort with no done callback.
  model->apply();
  // One task runs, so the sort is handed to the engine before the model goes.
  ASSERT_TRUE(dispatcher->runOne());
  std::weak_ptr<AppModel> weak = model;
  model.reset();
  // Nothing holds the model any more, not even the work handed to the engine.
  EXPECT_TRUE(weak.expired());
  // The engine runs in order: once this read is back, the sort has ended.
  awaitEngine<std::vector<rozuzed::BatchSummary>>([&](auto done) { engine->recentBatches(done); });
  while (dispatcher->pending() > 0) dispatcher->runOne();
  EXPECT_TRUE(exists("Images/a.jpg")) << "the engine finishes what it began";
}

TEST_F(AppModelTest, InterruptedSortsAreReconciledAtTheNextLaunchAndPutBack) {
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg"}) addFile(name, name);
  const std::string second = root / "Second";
  std::filesystem::create_directories(second);
  // Dated an hour back.
  rozuzed::testing::writeFile(second + "/x.jpg", "x", rozuzed::currentDate() - 3600);
  const std::string driver = rozuzed::testing::builtProgram("ombrix-driver");

  // An earlier run killed before it moved anything: nothing to put back.
  auto early = rozuzed::testing::runProcess(
      {driver, "apply", second},
      {{"ROZUZED_FAULT", "afterIntentBeforeOperation"}, {"ROZUZED_FAULT_NTH", "1"}});
  // The early run dies after writing its first intent, before moving anything, so it has nothing
  // to put back.
  ASSERT_EQ(early.signal, 9) << early.standardError;
  // A later one killed after its second move, before recording it.
  auto late = rozuzed::testing::runProcess(
      {driver, "apply", folder()},
      {{"ROZUZED_FAULT", "afterOperationBeforeCommit"}, {"ROZUZED_FAULT_NTH", "2"}});
  ASSERT_EQ(late.signal, 9) << late.standardError;
  // The killed sort left a.jpg and b.jpg moved and c.jpg in place.
  ASSERT_TRUE(exists("Images/a.jpg") && exists("Images/b.jpg") && exists("c.jpg"));

  bookmarks->save(GrantedFolder::makeBookmark(folderURL()), AppModel::defaultBookmarkKey);
  auto model = makeModel();
  run([&](auto done) { model->restoreFolder(done); });
  EXPECT_FALSE(model->problem().get());
  ASSERT_TRUE(model->recovery().get());
  const RecoverySummary notice = *model->recovery().get();
  EXPECT_TRUE(notice.canUndo()) << "a run that can be undone comes before an earlier one";
  EXPECT_FALSE(notice.wasUndo);
  EXPECT_EQ(notice.movedCount, 2);
  EXPECT_EQ(notice.untouchedCount, 2);
  EXPECT_TRUE(notice.needsAttention.empty());
  EXPECT_TRUE(model->unresolved().get().empty());
  // Both runs are in the history after recovery, the notice's run first.
  ASSERT_EQ(model->history().get().size(), 2u);
  EXPECT_TRUE(model->history().get()[0].wasRecovered);
  EXPECT_EQ(model->history().get()[0].id, notice.id);
  EXPECT_EQ(model->phase().get(), Phase::review);

  // While a sort runs the notice's undo is ignored, and the notice stays.
  bool sorted = false, ignored = false;
  model->setAll(false);
  // Only the first row of the first group stays selected, so the sort moves one file.
  model->toggle(model->plan().get()->groups.front().rows.front());
  model->apply([&] { sorted = true; });
  // Asked for during the sort, the notice's undo is dropped and done called at once.
  model->undoRecoveredRun([&] { ignored = true; });
  EXPECT_TRUE(ignored);
  EXPECT_EQ(model->recovery().get(), notice);
  ASSERT_TRUE(dispatcher->runUntil([&] { return sorted; }));
  EXPECT_EQ(model->lastRun().get()->moved.size(), 1u);
  EXPECT_EQ(model->recovery().get(), notice);

  bool undone = false;
  model->undoRecoveredRun([&] { undone = true; });
  EXPECT_FALSE(model->recovery().get()) << "the notice goes before the undo starts";
  EXPECT_EQ(model->phase().get(), Phase::applying);
  ASSERT_TRUE(dispatcher->runUntil([&] { return undone; }));
  EXPECT_FALSE(model->problem().get());
  EXPECT_EQ(model->lastUndo().get()->restoredCount, 2);
  EXPECT_TRUE(exists("a.jpg") && exists("b.jpg"));
  EXPECT_FALSE(exists("Images/a.jpg"));
  EXPECT_EQ(model->plan().get()->moveCount(), 3u) << "the one file sorted since stays sorted";
}

// A run cut short on a stick that is not connected now waits for it: the
// launch names the run and the stick rather than pass over it in silence,
// and touches none of its files.
TEST_F(AppModelTest, TheLaunchNamesARunThatWaitsForItsVolume) {
  const std::string sorted = addFile("a.jpg", "a");
  // The entry names a file still in the folder and a destination on a volume that is not mounted.
  rozuzed::JournalEntry entry{
      .strategy = rozuzed::MoveStrategy::crossVolumeCopyVerifyTrash,
      .sourceURL = rozuzed::FileURL::fromPath(sorted),
      .destinationURL = rozuzed::FileURL::fromPath("/media/gone-stick/Images/a.jpg"),
      .fingerprintBefore = {1, rozuzed::currentDate() - 3600},
      .matchedRuleID = "images",
      .intentAt = 1'700'000'000};
  // Its owner names a process of another boot, so the run is open but no live copy's.
  rozuzed::RunRecord waiting{.state = rozuzed::RunState::running,
                         .sourceDirectory = folderURL(),
                         .startedAt = 1'700'000'000,
                         .owner = {"a boot long past", 4242, 17.5}};
  entry.runID = waiting.id;
  store->beginRun(waiting, {entry});
  // The recorded volumes tie the destination folder to the missing mount and the source to "/".
  store->recordVolumes(waiting.id, {{folderURL(), "/", ""},
                                {rozuzed::FileURL::fromPath("/media/gone-stick/Images", true),
                                 "/media/gone-stick", "uuid:9C3F-11D0:/"}});

  auto model = makeModel();
  run([&](auto done) { model->reconcile(done); });
  ASSERT_TRUE(model->problem().get());
  EXPECT_EQ(model->problem().get()->title, "Interrupted work waits for a volume");
  EXPECT_NE(model->problem().get()->message.find("the volume /media/gone-stick is not connected"),
            std::string::npos)
      << model->problem().get()->message;
  // Nothing is recovered: no notice, a.jpg stays, and the run is still in the running state.
  EXPECT_FALSE(model->recovery().get());
  EXPECT_TRUE(exists("a.jpg"));
  EXPECT_EQ(store->run(waiting.id)->state, rozuzed::RunState::running);
}

// The notice of an undo cut short counts as untouched only the files it
// had still to put back: not one it had already put back, nor one an
// earlier undo had, even when a new file of the same name has since
// taken its place in the sorted folder.
TEST_F(AppModelTest, AnInterruptedUndoCountsAsUntouchedOnlyWhatItHadStillToPutBack) {
  const std::vector<std::string> names = {"a.jpg", "b.jpg", "c.jpg", "d.jpg"};
  for (const std::string& name : names) addFile(name, name);
  auto sorting = makeModel();
  chooseAndScan(*sorting);
  run([&](auto done) { sorting->apply(done); });
  const std::string sorted = sorting->lastRun().get()->id.text();
  const std::string driver = rozuzed::testing::builtProgram("ombrix-driver");
  // Moves a sorted file out of Images to the root folder, or back when `back` is true.
  auto moveAside = [&](const std::string& name, bool back) {
    const std::string there = folder() + "/Images/" + name, aside = root / name;
    back ? std::filesystem::rename(aside, there) : std::filesystem::rename(there, aside);
  };

  // An earlier undo puts back d.jpg only: the others are away meanwhile.
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) moveAside(name, false);
  auto earlier = rozuzed::testing::runProcess({driver, "undo", sorted});
  ASSERT_EQ(earlier.exitCode, 0) << earlier.standardError;
  ASSERT_TRUE(exists("d.jpg"));
  // That undo took away the folder it left empty.
  std::filesystem::create_directories(folder() + "/Images");
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) moveAside(name, true);

  // The next undo dies once it has put back its first file.
  auto killed = rozuzed::testing::runProcess(
      {driver, "undo", sorted},
      {{"ROZUZED_FAULT", "afterUndoOperationBeforeCommit"}, {"ROZUZED_FAULT_NTH", "1"}});
  ASSERT_EQ(killed.signal, 9) << killed.standardError;
  std::vector<std::string> back;
  for (const std::string& name : names) {
    if (exists(name)) back.push_back(name);
  }
  ASSERT_EQ(back.size(), 2u) << "d.jpg and the one the killed undo put back";
  // New files arrive where the two put back had been sorted to.
  for (const std::string& name : back) {
    // A new file, dated now, stands at the sorted path of each of the two put back.
    rozuzed::testing::writeFile(folder() + "/Images/" + name, "new", rozuzed::currentDate());
  }

  auto model = makeModel();
  run([&](auto done) { model->reconcile(done); });
  ASSERT_TRUE(model->recovery().get());
  const RecoverySummary notice = *model->recovery().get();
  EXPECT_TRUE(notice.wasUndo);
  // The file the killed undo put back counts as moved or as needing attention, never as untouched.
  EXPECT_EQ(notice.movedCount + static_cast<int64_t>(notice.needsAttention.size()), 1);
  EXPECT_EQ(notice.untouchedCount, 2) << "the two the killed undo had not reached";
}

TEST_F(AppModelTest, ASortFirstSettlesARunKilledMeanwhileAndShowsItsNotice) {
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg"}) addFile(name, name);
  auto model = makeModel();
  // Nothing interrupted yet, so the launch has no notice.
  run([&](auto done) { model->restoreFolder(done); });
  EXPECT_FALSE(model->recovery().get()) << "nothing to reconcile at launch";

  // Another copy of the program dies after its second move, while this one
  // keeps running; someone then changes one of the moved files.
  auto killed = rozuzed::testing::runProcess(
      {rozuzed::testing::builtProgram("ombrix-driver"), "apply", folder()},
      {{"ROZUZED_FAULT", "afterOperationBeforeCommit"}, {"ROZUZED_FAULT_NTH", "2"}});
  ASSERT_EQ(killed.signal, 9) << killed.standardError;
  // Resized after the killed run moved it, b.jpg no longer matches what the journal recorded of
  // it.
  std::filesystem::resize_file(folder() + "/Images/b.jpg", 100);

  chooseAndScan(*model);
  // The sort first settles the killed run, then sorts c.jpg and d.jpg.
  run([&](auto done) { model->apply(done); });
  EXPECT_EQ(model->phase().get(), Phase::result);
  EXPECT_FALSE(model->problem().get());
  EXPECT_EQ(model->lastRun().get()->moved.size(), 2u) << "the files the killed run never reached";

  ASSERT_TRUE(model->recovery().get()) << "the notice shows as at launch";
  const RecoverySummary notice = *model->recovery().get();
  EXPECT_NE(notice.id, model->lastRun().get()->id);
  // a.jpg counts as moved, b.jpg needs attention, and c.jpg and d.jpg were never reached by the
  // killed run.
  EXPECT_EQ(notice.movedCount, 1);
  EXPECT_EQ(notice.untouchedCount, 2);
  ASSERT_EQ(notice.needsAttention.size(), 1u);
  EXPECT_EQ(notice.needsAttention[0].name, "b.jpg");
  // The file needing attention is also listed among the unresolved.
  ASSERT_EQ(model->unresolved().get().size(), 1u);
  EXPECT_EQ(model->unresolved().get()[0], notice.needsAttention[0]);
  ASSERT_EQ(model->history().get().size(), 2u);
  // The recovered run is the older of the two rows.
  EXPECT_TRUE(model->history().get()[1].wasRecovered);
}

}  // namespace
}  // namespace sortappkit
