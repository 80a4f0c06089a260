// The window's keys: one binding per key, Return for the shown screen's
// default button, and no rescan or second run under a running one.
#include <gtest/gtest.h>

#include <QAction>
#include <QListView>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QSignalSpy>
#include <QTest>
#include <QToolBar>
#include <cstdio>
#include <filesystem>
#include <functional>

#include "app/history/history_list_view.h"
#include "app/preview/preview_window.h"
#include "app/result/result_view.h"
#include "app/review/moves_table_view.h"
#include "app/review/review_view.h"
#include "app/review/skipped_pane.h"
#include "app/shell/app_delegate.h"
#include "app/shell/content_view.h"
#include "app/shell/observations.h"
#include "app/shell/ombrix_commands.h"
#include "testing/engine_hold.h"
#include "testing/shell_fixture.h"

namespace ombrix {
namespace {

using sortappkit::AppModel;
using Phase = AppModel::Phase;
using testing::ShellFixture;

class WindowKeysTest : public ::testing::Test {
 protected:
  // `key` pressed with the keyboard on `target`, in the active window.
  void pressOn(QWidget* target, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    ASSERT_NE(target, nullptr);
    // Offscreen, nothing makes the window active again after a sheet.
    f.window().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&f.window()));
    target->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(target->hasFocus());
    f.press(key, modifiers);
    f.quiesce();
  }

  ReviewView* reviewScreen() { return qobject_cast<ReviewView*>(f.window().content()->screen()); }
  ResultView* resultScreen() { return qobject_cast<ResultView*>(f.window().content()->screen()); }

  void sortByReturn() {
    f.press(Qt::Key_Return);
    f.quiesce();
    ASSERT_EQ(f.model().phase().get(), Phase::result);
  }

  // Bindings of `keys` that can fire while the window has the keyboard.
  int liveBindings(const QKeySequence& keys) {
    int count = 0;
    for (QShortcut* shortcut : f.window().findChildren<QShortcut*>()) {
      if (shortcut->key() == keys && shortcut->isEnabled()) ++count;
    }
    for (QAction* action : f.window().findChildren<QAction*>()) {
      if (action->shortcuts().contains(keys) && action->shortcutContext() != Qt::WidgetShortcut) {
        ++count;
      }
    }
    return count;
  }

  ShellFixture f;
};

TEST_F(WindowKeysTest, CtrlZIsTheResultScreensUndoWhileItShowsAndTheMenusOtherwise) {
  f.addFile("a.jpg");
  ASSERT_TRUE(f.startInReview());
  ASSERT_NO_FATAL_FAILURE(sortByReturn());
  const rozuzed::Uuid first = f.model().lastRun().get()->id;

  f.addFile("b.jpg");
  f.press(Qt::Key_R, Qt::ControlModifier);
  f.quiesce();
  ASSERT_NO_FATAL_FAILURE(sortByReturn());
  auto* result = qobject_cast<ResultView*>(f.window().content()->screen());
  ASSERT_NE(result, nullptr);
  ASSERT_TRUE(result->isUndoShown());
  EXPECT_EQ(liveBindings(QKeySequence(Qt::CTRL | Qt::Key_Z)), 1);
  EXPECT_EQ(f.window().commands()->undoAction()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Z))
      << "the menu still shows the key";

  const rozuzed::Uuid second = f.model().lastRun().get()->id;
  f.press(Qt::Key_Z, Qt::ControlModifier);
  f.quiesce();
  ASSERT_TRUE(f.model().lastUndo().get()) << "Ctrl+Z did nothing";
  EXPECT_EQ(f.model().lastUndo().get()->batchID, second);
  EXPECT_TRUE(f.exists("b.jpg"));

  // On the review screen it is the menu's Undo: the most recent run that
  // can still be undone.
  ASSERT_TRUE(qobject_cast<ReviewView*>(f.window().content()->screen()));
  EXPECT_EQ(f.window().commands()->undoAction()->text(), "Undo Sorting 1 File");
  EXPECT_EQ(liveBindings(QKeySequence(Qt::CTRL | Qt::Key_Z)), 1);
  f.press(Qt::Key_Z, Qt::ControlModifier);
  f.quiesce();
  EXPECT_EQ(f.model().lastUndo().get()->batchID, first);
  EXPECT_TRUE(f.exists("a.jpg"));
  EXPECT_EQ(f.window().commands()->undoAction()->text(), "Undo");
  EXPECT_FALSE(f.window().commands()->undoAction()->isEnabled());
}

TEST_F(WindowKeysTest, ReturnPressesTheShownScreensDefaultButton) {
  f.addFile("a.jpg");
  ASSERT_TRUE(f.startInReview());
  auto* review = qobject_cast<ReviewView*>(f.window().content()->screen());
  ASSERT_NE(review, nullptr);
  EXPECT_EQ(f.window().content()->defaultButton(), review->defaultButton());
  EXPECT_TRUE(review->defaultButton()->isDefault());

  // With nothing selected the Sort button is off, and Return does nothing.
  f.model().setAll(false);
  f.press(Qt::Key_Return);
  f.quiesce();
  EXPECT_EQ(f.model().phase().get(), Phase::review);
  f.model().setAll(true);

  ASSERT_NO_FATAL_FAILURE(sortByReturn());
  auto* result = qobject_cast<ResultView*>(f.window().content()->screen());
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(f.window().content()->defaultButton(), result->defaultButton());
  EXPECT_EQ(result->defaultButton()->text(), "Done");
  // Done takes the user back to a fresh review of the folder.
  f.press(Qt::Key_Enter, Qt::KeypadModifier);
  f.quiesce();
  EXPECT_EQ(f.model().phase().get(), Phase::review);
  EXPECT_TRUE(f.exists("Images/a.jpg"));
}

// Return goes to the button the keyboard is on; only focus that has no use
// for Return (the table, the list of files left alone) passes it on to the
// screen's default button.
TEST_F(WindowKeysTest, ReturnPressesTheFocusedButtonBeforeTheDefaultOne) {
  f.addFile("a.jpg");
  f.addFile("Projects/plan.txt");
  ASSERT_TRUE(f.startInReview());
  auto returnOn = [&](QWidget* target) { pressOn(target, Qt::Key_Return); };

  ASSERT_NE(reviewScreen(), nullptr);
  ASSERT_NO_FATAL_FAILURE(returnOn(reviewScreen()->noneButton()));
  ASSERT_NE(reviewScreen(), nullptr) << "None sorted every file";
  EXPECT_EQ(reviewScreen()->defaultButton()->text(), "Sort 0 Files");
  ASSERT_NO_FATAL_FAILURE(returnOn(reviewScreen()->allButton()));
  ASSERT_NE(reviewScreen(), nullptr);
  EXPECT_EQ(reviewScreen()->defaultButton()->text(), "Sort 1 File");

  ASSERT_NO_FATAL_FAILURE(
      returnOn(f.window().toolBar()->widgetForAction(f.window().historyAction())));
  ASSERT_EQ(f.model().phase().get(), Phase::review);
  ASSERT_NE(f.window().historySheet(), nullptr) << "History did not open";
  f.window().historySheet()->reject();
  f.quiesce();

  ASSERT_NE(reviewScreen(), nullptr);
  ASSERT_NO_FATAL_FAILURE(returnOn(reviewScreen()->skippedPane()->list()));
  ASSERT_NE(resultScreen(), nullptr) << "the left-alone list kept Return";
  EXPECT_TRUE(f.exists("Images/a.jpg"));

  ASSERT_NO_FATAL_FAILURE(returnOn(resultScreen()->undoButton()));
  ASSERT_TRUE(f.model().lastUndo().get()) << "Return on Undo pressed Done";
  EXPECT_TRUE(f.exists("a.jpg"));
  ASSERT_NE(reviewScreen(), nullptr);

  ASSERT_NO_FATAL_FAILURE(returnOn(reviewScreen()->table()));
  ASSERT_NE(resultScreen(), nullptr) << "the table kept Return";
  ASSERT_NO_FATAL_FAILURE(returnOn(resultScreen()->defaultButton()));
  EXPECT_EQ(f.model().phase().get(), Phase::review);
}

// The keypad's Enter is Return to the window: where the focus has no use
// for it, it presses Sort.
TEST_F(WindowKeysTest, KeypadEnterWhereTheFocusHasNoUseForItPressesSort) {
  const std::vector<std::pair<const char*, std::function<QWidget*()>>> cases = {
      {"the table", [&] { return reviewScreen()->table(); }},
      {"the left-alone list", [&] { return reviewScreen()->skippedPane()->list(); }},
  };
  f.addFile("Projects/plan.txt");
  f.addFile("a.jpg");
  ASSERT_TRUE(f.startInReview());
  for (const auto& [label, target] : cases) {
    SCOPED_TRACE(label);
    ASSERT_NE(reviewScreen(), nullptr);
    ASSERT_EQ(f.model().selectedCount(), 1u);
    ASSERT_NO_FATAL_FAILURE(pressOn(target(), Qt::Key_Enter, Qt::KeypadModifier));
    ASSERT_NE(resultScreen(), nullptr) << "Enter did not press Sort";
    EXPECT_TRUE(f.exists("Images/a.jpg"));
    // Done rescans the folder, with a file to sort again.
    std::filesystem::rename(f.folder() + "/Images/a.jpg", f.folder() + "/a.jpg");
    ASSERT_NO_FATAL_FAILURE(pressOn(resultScreen()->defaultButton(), Qt::Key_Return));
    ASSERT_EQ(f.model().phase().get(), Phase::review);
  }
}

TEST_F(WindowKeysTest, NoRescanAndNoSecondRunWhileASortIsUnderWay) {
  f.addFile("a.jpg");
  ASSERT_TRUE(f.startInReview());
  ASSERT_NO_FATAL_FAILURE(sortByReturn());
  f.press(Qt::Key_Return);
  f.quiesce();
  f.addFile("b.jpg");
  f.press(Qt::Key_R, Qt::ControlModifier);
  f.quiesce();
  ASSERT_TRUE(f.model().plan().get());
  ASSERT_EQ(f.model().plan().get()->moveCount(), 1u);
  ASSERT_TRUE(f.window().commands()->undoAction()->isEnabled());

  // At the moment the sort starts, the user presses Ctrl+R and Ctrl+Z and
  // clicks Rescan.
  std::vector<Phase> phases;
  bool rescanOff = false;
  Observations watching;
  watching.watch(f.model().phase(), [&](Phase phase) {
    phases.push_back(phase);
    if (phase != Phase::applying || phases.size() != 1) return;
    rescanOff = !f.window().rescanAction()->isEnabled() &&
                !f.window().commands()->rescanAction()->isEnabled();
    f.press(Qt::Key_R, Qt::ControlModifier);
    f.clickToolBar(f.window().rescanAction());
    f.press(Qt::Key_Z, Qt::ControlModifier);
  });
  f.press(Qt::Key_Return);
  f.quiesce();
  EXPECT_TRUE(rescanOff);
  EXPECT_EQ(phases, (std::vector<Phase>{Phase::applying, Phase::result}));
  EXPECT_TRUE(f.exists("Images/a.jpg")) << "the earlier run was not undone under the sort";
  EXPECT_TRUE(f.exists("Images/b.jpg"));
  EXPECT_FALSE(f.model().problem().get());
}

TEST_F(WindowKeysTest, RescanIsOffWhileScanning) {
  f.replacePicker(f.folderURL());
  f.start();
  bool checked = false, rescanOff = false;
  Observations watching;
  watching.watch(f.model().phase(), [&](Phase phase) {
    if (phase != Phase::scanning || checked) return;
    checked = true;
    rescanOff = !f.window().rescanAction()->isEnabled() &&
                !f.window().commands()->rescanAction()->isEnabled() &&
                f.window().rescanAction()->isVisible();
  });
  f.press(Qt::Key_O, Qt::ControlModifier);
  f.quiesce();
  EXPECT_TRUE(checked);
  EXPECT_TRUE(rescanOff);
  EXPECT_TRUE(f.window().rescanAction()->isEnabled());
  EXPECT_TRUE(f.window().folderAction()->isEnabled());
  EXPECT_TRUE(f.window().historyAction()->isEnabled());
}

// Where a long list stands: the row that is current, whether that row is
// wholly in view, and whether the scroll bar is at its end.
struct ListPlace {
  int current;
  bool currentShown;
  bool atEnd;

  bool operator==(const ListPlace&) const = default;
};

void PrintTo(const ListPlace& place, std::ostream* out) {
  *out << "row " << place.current << (place.currentShown ? ", in view" : ", out of view")
       << (place.atEnd ? ", scrolled to the end" : ", short of the end");
}

ListPlace placeOf(QListView* list) {
  const QScrollBar* bar = list->verticalScrollBar();
  return {list->currentIndex().row(),
          list->viewport()->rect().contains(list->visualRect(list->currentIndex())),
          bar->value() == bar->maximum()};
}

// End, Page Down and the scroll bar reach the last of thousands of rows in
// the list of files left alone and in the result's list, and stay there as
// the icons of the rows in view arrive (each of which has Qt's list lay its
// rows out again).
TEST_F(WindowKeysTest, EndPageDownAndTheScrollBarReachTheLastRowOfALongList) {
  constexpr int kFiles = 3000;
  for (int i = 0; i < kFiles; ++i) {
    char number[8];
    std::snprintf(number, sizeof number, "%04d", i);
    f.addFile(std::string(".hidden") + number);
    f.addFile(std::string("photo") + number + ".jpg");
  }
  ASSERT_TRUE(f.startInReview());

  auto walk = [&](QListView* list, const std::string& lastName) {
    const int last = list->model()->rowCount() - 1;
    ASSERT_EQ(list->model()->index(last, 0).data().toString().toStdString(), lastName);
    const ListPlace atLast{last, true, true};
    QSignalSpy changed(list->model(), &QAbstractItemModel::dataChanged);
    ASSERT_NO_FATAL_FAILURE(pressOn(list, Qt::Key_End));
    EXPECT_EQ(placeOf(list), atLast) << "End";
    // The icons of the rows now in view.
    EXPECT_TRUE(testing::waitUntil([&] {
      for (const QList<QVariant>& change : changed) {
        if (change.at(1).value<QModelIndex>().row() == last) return true;
      }
      return false;
    })) << "the last row's icon never came";
    f.quiesce();
    EXPECT_EQ(placeOf(list), atLast) << "End, once the icons came";

    ASSERT_NO_FATAL_FAILURE(pressOn(list, Qt::Key_Home));
    ASSERT_LT(list->currentIndex().row(), 2);
    for (int row = -1; row != list->currentIndex().row() && row < last;) {
      row = list->currentIndex().row();
      QTest::keyClick(list, Qt::Key_PageDown);
    }
    EXPECT_EQ(placeOf(list), atLast) << "Page Down";

    ASSERT_NO_FATAL_FAILURE(pressOn(list, Qt::Key_Home));
    list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
    f.quiesce();
    EXPECT_TRUE(list->viewport()->rect().contains(list->visualRect(list->model()->index(last, 0))))
        << "the scroll bar's end";
  };

  ASSERT_NE(reviewScreen(), nullptr);
  {
    SCOPED_TRACE("left alone");
    walk(reviewScreen()->skippedPane()->list(), ".hidden2999");
  }
  // The last photos go before the sort: the result ends with them, left
  // alone, and their icons are looked up.
  for (int i = kFiles - 10; i < kFiles; ++i) {
    const std::string name = "photo" + std::to_string(i) + ".jpg";
    std::filesystem::rename(f.folder() + "/" + name, f.root() + "/" + name);
  }
  ASSERT_NO_FATAL_FAILURE(sortByReturn());
  ASSERT_NE(resultScreen(), nullptr);
  {
    SCOPED_TRACE("result");
    walk(resultScreen()->findChild<QListView*>(), "photo2999.jpg");
  }
}

// Quit's key closes the window, and so ends the program, from whichever of
// its windows has the keyboard: a modal sheet or alert holds back the
// shortcuts of the window beneath it, and the preview is a window of its
// own. An undo that the engine keeps waiting keeps the window only for a
// moment.
TEST(WindowQuitTest, CtrlQClosesTheWindowFromEveryWindowOfTheProgram) {
  struct Case {
    const char* where;
    // Brings up the window that takes the key; may hold the engine.
    std::function<void(ShellFixture&, std::optional<testing::EngineHold>&)> open;
  };
  auto openHistory = [](ShellFixture& f) {
    f.clickToolBar(f.window().historyAction());
    ASSERT_TRUE(testing::waitUntil(
        [&] { return f.window().historySheet() && f.window().historySheet()->isVisible(); }));
    f.quiesce();
    f.window().historySheet()->list()->setFocus(Qt::TabFocusReason);
  };
  const Case cases[] = {
      {"the History sheet", [&](ShellFixture& f, auto&) { openHistory(f); }},
      {"the History sheet while its undo waits on the engine",
       [&](ShellFixture& f, std::optional<testing::EngineHold>& hold) {
         f.press(Qt::Key_Return);
         f.quiesce();
         ASSERT_EQ(f.model().phase().get(), Phase::result);
         openHistory(f);
         hold.emplace(*f.model().engine(), f.folderURL());
         f.window().historySheet()->list()->requestUndo(0);
         ASSERT_TRUE(f.model().busy().get());
         ASSERT_TRUE(f.window().historySheet()->isVisible());
       }},
      {"an alert",
       [](ShellFixture& f, auto&) {
         f.model().problem().set(AppModel::Problem("Something happened", "Details."));
         ASSERT_TRUE(testing::waitUntil([&] { return f.alert() != nullptr; }));
       }},
      {"the preview",
       [](ShellFixture& f, auto&) {
         auto* review = qobject_cast<ReviewView*>(f.window().content()->screen());
         ASSERT_NE(review, nullptr);
         review->table()->setFocus(Qt::TabFocusReason);
         QTest::keyClick(review->table(), Qt::Key_Down);
         f.window().commands()->quickLookAction()->trigger();
         PreviewWindow* preview = f.app().delegate().previewWindow();
         ASSERT_NE(preview, nullptr);
         preview->activateWindow();
         ASSERT_TRUE(QTest::qWaitForWindowActive(preview));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    ShellFixture f;
    f.addFile("a.jpg");
    ASSERT_TRUE(f.startInReview());
    std::optional<testing::EngineHold> hold;
    c.open(f, hold);
    if (::testing::Test::HasFatalFailure()) return;
    f.press(Qt::Key_Q, Qt::ControlModifier);
    EXPECT_TRUE(testing::waitUntil([&] { return !f.window().isVisible(); }));
    if (hold) hold->release();
    f.quiesce();
  }
}

}  // namespace
}  // namespace ombrix
