// The window while files move: what can be pressed during a sort, what
// closing the window does then, and how the Undo command keeps up with a
// journal that another copy of the program changes.
#include <gtest/gtest.h>

#include <QAction>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTest>

#include "app/common/texts.h"
#include "app/history/history_list_model.h"
#include "app/history/history_list_view.h"
#include "app/history/history_row_delegate.h"
#include "app/result/result_view.h"
#include "app/review/moves_table_view.h"
#include "app/review/review_view.h"
#include "app/shell/content_view.h"
#include "app/shell/ombrix_commands.h"
#include "app/shell/progress_overlay.h"
#include "rozuzed/testing/subprocess.h"
#include "sortappkit/lock_holder.h"
#include "testing/engine_hold.h"
#include "testing/shell_fixture.h"

namespace ombrix {
namespace {

using sortappkit::AppModel;
using Phase = AppModel::Phase;
using testing::EngineHold;
using testing::ShellFixture;

class WindowRunsTest : public ::testing::Test {
 protected:
  // Another copy of the program sorts the folder.
  void sortInAnotherCopy() {
    auto other = rozuzed::testing::runProcess(
        {rozuzed::testing::builtProgram("ombrix-driver"), "apply", f.folder()});
    ASSERT_EQ(other.exitCode, 0) << other.standardError;
  }

  QAction* menuUndo() { return f.window().commands()->undoAction(); }

  ResultView* resultScreen() { return qobject_cast<ResultView*>(f.window().content()->screen()); }

  // Sorts a folder of one file from its review by keyboard: `result` is the
  // result screen, which offers its Undo.
  void sortOneFile(ResultView*& result) {
    f.addFile("a.jpg");
    ASSERT_TRUE(f.startInReview());
    f.press(Qt::Key_Return);
    f.quiesce();
    result = resultScreen();
    ASSERT_NE(result, nullptr);
    ASSERT_TRUE(result->isUndoShown());
  }

  // Whether the run under way owns the window: the overlay with `title` and
  // `count` (if any), and nothing beneath it or in the bars that could
  // change the folder, the selection or start another run.
  void expectRunOwnsTheWindow(const QString& title, const QString& count) {
    EXPECT_EQ(f.model().phase().get(), Phase::applying);
    ProgressOverlay* overlay = f.window().content()->overlay();
    EXPECT_TRUE(overlay->isVisible());
    const QStringList shown = ShellFixture::labelTexts(overlay);
    EXPECT_TRUE(shown.contains(title)) << shown.join(" | ").toStdString();
    if (!count.isEmpty()) {
      EXPECT_TRUE(shown.contains(count)) << shown.join(" | ").toStdString();
    }
    auto* review = qobject_cast<ReviewView*>(f.window().content()->screen());
    ASSERT_NE(review, nullptr);
    for (QWidget* beneath :
         {static_cast<QWidget*>(review->noneButton()), static_cast<QWidget*>(review->allButton()),
          static_cast<QWidget*>(review->table())}) {
      EXPECT_FALSE(beneath->isEnabled()) << beneath->metaObject()->className();
    }
    for (QAction* action : {f.window().rescanAction(), f.window().folderAction(),
                            f.window().commands()->rescanAction(),
                            f.window().commands()->chooseFolderAction(), menuUndo()}) {
      EXPECT_FALSE(action->isEnabled()) << action->text().toStdString();
    }
  }

  ShellFixture f;
};

TEST_F(WindowRunsTest, WhileASortRunsNoUndoCanBePressedAndTheHistoryStays) {
  f.addFile("a.jpg");
  ASSERT_TRUE(f.startInReview());
  f.press(Qt::Key_Return);
  f.quiesce();
  ASSERT_EQ(f.model().phase().get(), Phase::result);
  f.addFile("b.jpg");
  f.press(Qt::Key_Return);
  f.quiesce();
  ASSERT_EQ(f.model().phase().get(), Phase::review);
  ASSERT_TRUE(menuUndo()->isEnabled());

  EngineHold hold(*f.model().engine(), f.folderURL());
  f.press(Qt::Key_Return);
  ASSERT_TRUE(f.model().busy().get()) << "the sort of b.jpg is under way";
  EXPECT_FALSE(menuUndo()->isEnabled());

  f.clickToolBar(f.window().historyAction());
  ASSERT_TRUE(testing::waitUntil([&] { return f.window().historySheet() != nullptr; }));
  HistoryView* sheet = f.window().historySheet();
  HistoryListView* list = sheet->list();
  const QModelIndex first = list->model()->index(0, 0);
  ASSERT_TRUE(first.isValid());
  EXPECT_TRUE(first.data(HistoryListModel::CanUndoRole).toBool()) << "the button is there";
  EXPECT_FALSE(first.data(HistoryListModel::UndoEnabledRole).toBool()) << "but cannot be pressed";

  QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                    HistoryRowDelegate::undoButtonRect(list->visualRect(first), list).center());
  list->setFocus();
  list->setCurrentIndex(first);
  QTest::keyClick(list, Qt::Key_Space);
  testing::settle();
  EXPECT_TRUE(sheet->isVisible()) << "nothing was undone, so the sheet stays";
  EXPECT_TRUE(f.exists("Images/a.jpg"));

  hold.release();
  ASSERT_TRUE(testing::waitUntil([&] { return !f.model().busy().get(); }));
  f.quiesce();
  EXPECT_TRUE(f.exists("Images/b.jpg"));
  ASSERT_TRUE(sheet->isVisible());
  const QModelIndex newest = list->model()->index(0, 0);
  ASSERT_TRUE(newest.data(HistoryListModel::UndoEnabledRole).toBool());
  EXPECT_TRUE(menuUndo()->isEnabled());
  QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                    HistoryRowDelegate::undoButtonRect(list->visualRect(newest), list).center());
  f.quiesce();
  EXPECT_FALSE(f.window().historySheet());
  EXPECT_TRUE(f.exists("b.jpg"));
  EXPECT_TRUE(f.exists("Images/a.jpg"));
}

// The press of Sort is the start of the run: what the user presses in the
// same turn of the event loop, before the engine has answered anything,
// neither changes what is sorted nor keeps the sort from its result.
TEST_F(WindowRunsTest, FromThePressOfSortTheRunOwnsTheWindowUntilItsResult) {
  for (const char* name : {"a.jpg", "b.jpg", "c.txt"}) f.addFile(name);
  ASSERT_TRUE(f.startInReview());
  auto* review = qobject_cast<ReviewView*>(f.window().content()->screen());
  ASSERT_NE(review, nullptr);
  review->table()->setFocus();

  review->defaultButton()->click();
  expectRunOwnsTheWindow("Sorting…", "0 of 3");
  review->noneButton()->click();
  QTest::keyClick(review->table(), Qt::Key_Space);
  f.clickToolBar(f.window().rescanAction());
  f.press(Qt::Key_R, Qt::ControlModifier);
  f.press(Qt::Key_Z, Qt::ControlModifier);

  f.quiesce();
  auto* result = resultScreen();
  ASSERT_NE(result, nullptr) << "the sort ends on its result";
  EXPECT_TRUE(ShellFixture::labelTexts(result).contains(texts::sortedFiles(3)));
  EXPECT_TRUE(result->isUndoShown());
  EXPECT_FALSE(f.model().problem().get());
  EXPECT_TRUE(f.exists("Images/a.jpg") && f.exists("Images/b.jpg") && f.exists("Documents/c.txt"));
}

// Likewise for an undo, whichever way it is asked for.
TEST_F(WindowRunsTest, FromThePressOfUndoTheRunOwnsTheWindowUntilTheFolderIsScannedAgain) {
  struct Way {
    const char* name;
    std::function<void()> undo;
  };
  const Way ways[] = {
      {"the result's Undo",
       [this] {
         auto* result = resultScreen();
         ASSERT_NE(result, nullptr);
         result->undoButton()->click();
       }},
      {"the menu's Undo", [this] { menuUndo()->trigger(); }},
      {"a row of the history",
       [this] {
         f.clickToolBar(f.window().historyAction());
         ASSERT_TRUE(testing::waitUntil([&] { return f.window().historySheet() != nullptr; }));
         HistoryListView* list = f.window().historySheet()->list();
         const QModelIndex first = list->model()->index(0, 0);
         ASSERT_TRUE(first.data(HistoryListModel::UndoEnabledRole).toBool());
         QTest::mouseClick(
             list->viewport(), Qt::LeftButton, Qt::NoModifier,
             HistoryRowDelegate::undoButtonRect(list->visualRect(first), list).center());
       }},
  };
  for (const char* name : {"a.jpg", "b.jpg", "c.txt"}) f.addFile(name);
  ASSERT_TRUE(f.startInReview());
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    f.press(Qt::Key_Return);
    f.quiesce();
    auto* result = resultScreen();
    ASSERT_NE(result, nullptr);
    QPushButton* done = result->defaultButton();

    way.undo();
    expectRunOwnsTheWindow("Putting files back…", QString());
    done->click();
    f.press(Qt::Key_R, Qt::ControlModifier);
    f.press(Qt::Key_Z, Qt::ControlModifier);

    f.quiesce();
    EXPECT_FALSE(f.model().problem().get());
    ASSERT_EQ(f.model().phase().get(), Phase::review) << "scanned again after the undo";
    EXPECT_EQ(f.model().lastUndo().get()->restoredCount, 3);
    EXPECT_EQ(f.model().plan().get()->moveCount(), 3u);
    EXPECT_TRUE(f.exists("a.jpg") && f.exists("b.jpg") && f.exists("c.txt"));
  }
}

// Another copy of the program puts back the run on this one's result
// screen, or holds the run lock and then lets it go: this window follows
// as soon as it comes to the front again.
TEST_F(WindowRunsTest, WhatAnotherCopyDidShowsWhenTheWindowComesBack) {
  ResultView* result = nullptr;
  ASSERT_NO_FATAL_FAILURE(sortOneFile(result));

  f.leaveAndComeBack(&f.window(), [&] {
    auto other = rozuzed::testing::runProcess({rozuzed::testing::builtProgram("ombrix-driver"),
                                               "undo", f.model().lastRun().get()->id.text()});
    ASSERT_EQ(other.exitCode, 0) << other.standardError;
    ASSERT_TRUE(f.exists("a.jpg"));
  });
  EXPECT_EQ(f.window().content()->screen(), result);
  EXPECT_FALSE(result->isUndoShown()) << "the run has been put back";
  EXPECT_FALSE(menuUndo()->isEnabled());
  f.press(Qt::Key_Z, Qt::ControlModifier);
  f.quiesce();
  EXPECT_FALSE(f.model().problem().get()) << "nothing offered, nothing refused";

  // The other copy holds the lock while this one sorts; the user leaves
  // the alert up, and comes back to it once the other copy has finished.
  f.press(Qt::Key_Return);  // Done
  f.quiesce();
  ASSERT_EQ(f.model().phase().get(), Phase::review);
  sortappkit::testing::LockHolder holder(f.root() + "/data/RozuZed/run.lock");
  ASSERT_TRUE(holder.locked());
  f.press(Qt::Key_Return);
  f.quiesce();
  ASSERT_NE(f.alert(), nullptr);
  ASSERT_EQ(f.alert()->text(), "Sorting stopped");
  f.leaveAndComeBack(f.alert());
  ASSERT_NE(f.alert(), nullptr) << "the other copy is still at work";
  f.leaveAndComeBack(f.alert(), [&] { holder.release(); });
  EXPECT_EQ(f.alert(), nullptr);
  EXPECT_FALSE(f.model().problem().get());
  EXPECT_TRUE(f.exists("a.jpg")) << "nothing was sorted meanwhile";
}

TEST_F(WindowRunsTest, TheResultScreensUndoWaitsForAnUndoUnderWay) {
  ResultView* result = nullptr;
  ASSERT_NO_FATAL_FAILURE(sortOneFile(result));
  EXPECT_TRUE(result->undoButton()->isEnabled());

  // The menu's Undo reads the history before it moves anything; the result
  // screen gives way to the overlay at once, and its Undo, still there
  // until the next turn of the event loop, must not start a second undo.
  EngineHold hold(*f.model().engine(), f.folderURL());
  menuUndo()->trigger();
  ASSERT_TRUE(f.model().busy().get());
  EXPECT_NE(f.window().content()->screen(), result);
  EXPECT_FALSE(result->undoButton()->isEnabled());
  result->undoButton()->click();
  hold.release();
  f.quiesce();
  EXPECT_TRUE(f.exists("a.jpg"));
  EXPECT_FALSE(f.model().problem().get()) << "undone once, not twice";
}

// Closing the window while a sort runs stops the sort before its next file
// and closes the window once it has ended; nothing goes on unseen.
TEST_F(WindowRunsTest, ClosingTheWindowDuringASortStopsItAndThenCloses) {
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) f.addFile(name);
  ASSERT_TRUE(f.startInReview());
  // Ahead of all the sort asks of the engine.
  EngineHold hold(*f.model().engine(), f.folderURL());
  f.press(Qt::Key_Return);
  ASSERT_EQ(f.model().phase().get(), Phase::applying);

  f.press(Qt::Key_Q, Qt::ControlModifier);
  testing::settle();
  EXPECT_TRUE(f.window().isVisible()) << "the window stays while the sort stops";
  EXPECT_TRUE(f.window().content()->overlay()->isVisible());

  hold.release();
  ASSERT_TRUE(testing::waitUntil([&] { return !f.window().isVisible(); }));
  f.quiesce();
  EXPECT_FALSE(f.model().busy().get());
  EXPECT_TRUE(f.exists("a.jpg") && f.exists("b.jpg") && f.exists("c.jpg"));
  auto history = sortappkit::awaitEngine<std::vector<rozuzed::BatchSummary>>(
      [&](auto done) { f.model().engine()->recentBatches(done); });
  EXPECT_TRUE(history.empty()) << "stopped before its first file, the run was never begun";
}

// A run that does not stop, its engine waiting on a file system that no
// longer answers, keeps the window only for a moment after Ctrl+Q: then the
// window closes all the same, and the program's end waits no longer.
TEST_F(WindowRunsTest, ClosingTheWindowDuringASortThatDoesNotStopClosesItAfterAMoment) {
  f.addFile("a.jpg");
  ASSERT_TRUE(f.startInReview());
  EngineHold hold(*f.model().engine(), f.folderURL());
  f.press(Qt::Key_Return);
  ASSERT_EQ(f.model().phase().get(), Phase::applying);

  QElapsedTimer asked;
  asked.start();
  f.press(Qt::Key_Q, Qt::ControlModifier);
  ASSERT_TRUE(testing::waitUntil([&] { return !f.window().isVisible(); }));
  EXPECT_GE(asked.elapsed(), MainWindow::quitWait.count()) << "the run had its moment to stop";
  EXPECT_TRUE(f.model().busy().get()) << "the engine is still held";
  hold.release();
  f.quiesce();
  EXPECT_TRUE(f.exists("a.jpg"));
}

TEST_F(WindowRunsTest, TheUndoCommandFollowsTheJournalThatAnotherCopyChanges) {
  f.addFile("a.jpg");
  ASSERT_TRUE(f.startInReview());
  f.press(Qt::Key_Return);
  f.quiesce();
  f.press(Qt::Key_Return);  // Done
  f.quiesce();
  ASSERT_EQ(f.model().phase().get(), Phase::review);
  ASSERT_EQ(menuUndo()->text().toStdString(), "Undo Sorting 1 File");

  // Another copy sorts two files while this window stays in front: the
  // title is as it was, but Ctrl+Z reads the journal first and moves
  // nothing the title did not name.
  f.addFile("b.jpg");
  f.addFile("c.jpg");
  sortInAnotherCopy();
  EXPECT_EQ(menuUndo()->text().toStdString(), "Undo Sorting 1 File");
  f.press(Qt::Key_Z, Qt::ControlModifier);
  f.quiesce();
  EXPECT_EQ(menuUndo()->text().toStdString(), "Undo Sorting 2 Files");
  EXPECT_TRUE(f.exists("Images/a.jpg") && f.exists("Images/b.jpg") && f.exists("Images/c.jpg"));
  EXPECT_FALSE(f.model().problem().get());

  f.press(Qt::Key_Z, Qt::ControlModifier);
  f.quiesce();
  EXPECT_TRUE(f.exists("b.jpg") && f.exists("c.jpg"));
  EXPECT_TRUE(f.exists("Images/a.jpg"));
  EXPECT_EQ(menuUndo()->text().toStdString(), "Undo Sorting 1 File");

  // Sorted by the other copy while another window is in front: the title
  // is new as soon as this window comes back.
  QWidget elsewhere;
  elsewhere.show();
  elsewhere.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&elsewhere));
  f.addFile("d.jpg");
  sortInAnotherCopy();
  f.window().activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&f.window()));
  f.quiesce();
  EXPECT_EQ(menuUndo()->text().toStdString(), "Undo Sorting 3 Files");
}

}  // namespace
}  // namespace ombrix
