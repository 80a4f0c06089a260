// Where the keyboard is: Tab walks the window top to bottom, and after a
// sort or an undo the focus is where the next step is taken.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QListView>
#include <QPushButton>
#include <QToolBar>

#include "app/result/result_view.h"
#include "app/review/moves_table_view.h"
#include "app/review/review_view.h"
#include "app/review/skipped_pane.h"
#include "app/shell/content_view.h"
#include "testing/shell_fixture.h"

namespace ombrix {
namespace {

using Phase = sortappkit::AppModel::Phase;

// Every test starts on the review screen with two files in a folder opened through the replaced
// picker.
class WindowFocusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    f.addFile("a.jpg");
    f.addFile("notes");
    f.replacePicker(f.folderURL());
    f.start();
    f.press(Qt::Key_O, Qt::ControlModifier);
    f.quiesce();
    ASSERT_EQ(f.model().phase().get(), Phase::review);
  }

  // The current screen as Screen, or null when another kind of screen is shown, since qobject_cast
  // returns null on a mismatch.
  template <class Screen>
  Screen* shown() {
    return qobject_cast<Screen*>(f.window().content()->screen());
  }

  // The button the toolbar made for action, which is the widget that takes focus.
  QWidget* toolButton(QAction* action) { return f.window().toolBar()->widgetForAction(action); }

  testing::ShellFixture f;
};

TEST_F(WindowFocusTest, TabGoesFromTheToolbarThroughTheTableAndTheLeftAlonePaneToTheActionBar) {
  auto* review = shown<ReviewView>();
  ASSERT_NE(review, nullptr);
  const std::vector<std::pair<const char*, QWidget*>> expected = {
      {"folder button", toolButton(f.window().folderAction())},
      {"History", toolButton(f.window().historyAction())},
      {"Rescan", toolButton(f.window().rescanAction())},
      {"table", review->table()},
      {"left-alone list", review->skippedPane()->list()},
      {"All", review->allButton()},
      {"None", review->noneButton()},
      {"Sort", review->defaultButton()},
      {"folder button again", toolButton(f.window().folderAction())},
  };
  // Starts on the folder button. Each Tab must move exactly one step, and the last entry checks
  // that focus wraps back to the first.
  expected.front().second->setFocus(Qt::TabFocusReason);
  for (std::size_t i = 1; i < expected.size(); ++i) {
    f.press(Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), expected[i].second)
        << "after " << expected[i - 1].first << " expected " << expected[i].first;
    // Put right for the next step, so one slip is reported once.
    expected[i].second->setFocus(Qt::TabFocusReason);
  }
}

TEST_F(WindowFocusTest, AfterASortTheResultsDoneHasTheFocusAndAfterItsUndoTheTable) {
  // Pressed, as by a click: the sort disables it, and the keyboard moves on.
  shown<ReviewView>()->defaultButton()->setFocus(Qt::TabFocusReason);
  // Space presses the focused Sort button, as a click would.
  f.press(Qt::Key_Space);
  f.quiesce();
  auto* result = shown<ResultView>();
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(QApplication::focusWidget(), result->defaultButton());

  f.press(Qt::Key_Z, Qt::ControlModifier);
  f.quiesce();
  auto* review = shown<ReviewView>();
  ASSERT_NE(review, nullptr);
  // After Ctrl+Z, focus is on the review table.
  EXPECT_EQ(QApplication::focusWidget(), review->table());
}

TEST_F(WindowFocusTest, AReaderNamesTheWindowAndItsToolbar) {
  QAccessibleInterface* window = QAccessible::queryAccessibleInterface(&f.window());
  ASSERT_NE(window, nullptr);
  // The accessible name screen readers announce for the window.
  EXPECT_EQ(window->text(QAccessible::Name), QStringLiteral("Ombrix"));
  QAccessibleInterface* toolbar = QAccessible::queryAccessibleInterface(f.window().toolBar());
  ASSERT_NE(toolbar, nullptr);
  EXPECT_EQ(toolbar->role(), QAccessible::ToolBar);
  EXPECT_FALSE(toolbar->text(QAccessible::Name).isEmpty());
}

}  // namespace
}  // namespace ombrix
