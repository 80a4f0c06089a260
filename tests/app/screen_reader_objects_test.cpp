// A screen reader keeps every object it was handed and asks about it
// whenever it likes, by its id: whatever the window does meanwhile, each
// such object either still answers, from where its parent says it is, or
// is gone from Qt's registry, so the reader learns that it is gone. None is
// ever a freed object (AddressSanitizer sees one touched).
#include <gtest/gtest.h>

#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <algorithm>
#include <functional>
#include <string>

#include "app/history/history_list_view.h"
#include "app/review/moves_table_model.h"
#include "app/review/moves_table_view.h"
#include "app/review/review_view.h"
#include "app/shell/content_view.h"
#include "testing/model_operations.h"
#include "testing/reader.h"
#include "testing/shell_fixture.h"

namespace ombrix {
namespace {

using Phase = sortappkit::AppModel::Phase;

ReviewView* reviewOf(testing::ShellFixture& f) {
  return qobject_cast<ReviewView*>(f.window().content()->screen());
}

TEST(ScreenReaderObjectsTest, EveryObjectAReaderHoldsAnswersOrIsGoneWhateverTheWindowDoes) {
  testing::ShellFixture f;
  // Ten kinds of file, three of each: the review is longer than the window.
  const char* kinds[] = {"jpg", "png", "pdf", "txt", "zip", "mp3", "mp4", "docx", "xlsx", "dmg"};
  for (int i = 0; i < 30; ++i) {
    f.addFile("file" + std::to_string(i) + "." + kinds[i % 10]);
  }
  for (const char* alone : {"README", ".hidden"}) f.addFile(alone);
  testing::Reader reader;
  ASSERT_TRUE(f.startInReview());
  ReviewView* review = reviewOf(f);
  ASSERT_NE(review, nullptr);
  MovesTableView* table = review->table();
  table->setFocus();
  ASSERT_TRUE(table->hasFocus());

  const auto step = [&](const std::string& what, const std::function<void()>& act) {
    SCOPED_TRACE(what);
    reader.holdEverything();
    act();
    f.quiesce();
    for (const std::string& fault : reader.askEverythingHeld()) ADD_FAILURE() << fault;
  };
  const auto press = [&](int key, int times = 1) {
    for (int i = 0; i < times; ++i) f.press(key);
  };
  step("down to where the table scrolls", [&] { press(Qt::Key_Down, 14); });
  ASSERT_GT(table->verticalScrollBar()->value(), 0) << "the table did not scroll";
  step("page down", [&] { press(Qt::Key_PageDown); });
  step("to the end", [&] { press(Qt::Key_End); });
  step("to the top", [&] { press(Qt::Key_Home); });
  step("a group toggled", [&] { press(Qt::Key_Space); });
  step("a file toggled", [&] {
    press(Qt::Key_Down);
    press(Qt::Key_Space);
  });
  step("all", [&] { QTest::mouseClick(review->allButton(), Qt::LeftButton); });
  step("none", [&] { QTest::mouseClick(review->noneButton(), Qt::LeftButton); });
  step("all again", [&] { QTest::mouseClick(review->allButton(), Qt::LeftButton); });
  const QModelIndex group = review->tableModel()->index(1, 0);
  step("a group closed", [&] { table->collapse(group); });
  step("a group opened", [&] { table->expand(group); });
  step("a rescan", [&] { f.press(Qt::Key_R, Qt::ControlModifier); });
  ASSERT_EQ(f.model().phase().get(), Phase::review);
  step("a sort", [&] {
    reviewOf(f)->table()->setFocus();
    f.press(Qt::Key_Return);
  });
  ASSERT_EQ(f.model().phase().get(), Phase::result);
  step("an undo", [&] { f.press(Qt::Key_Z, Qt::ControlModifier); });
  ASSERT_EQ(f.model().phase().get(), Phase::review);
  step("another sort", [&] { f.press(Qt::Key_Return); });
  f.addFile("later.pdf");
  step("done, and a sort of what came since", [&] {
    f.press(Qt::Key_Return);
    f.quiesce();
    f.press(Qt::Key_Return);
  });
  ASSERT_EQ(f.model().phase().get(), Phase::result);
  step("the history", [&] {
    f.clickToolBar(f.window().historyAction());
    ASSERT_TRUE(testing::waitUntil([&] { return f.window().historySheet() != nullptr; }));
  });
  step("the newest run put back while the history shows it",
       [&] { testing::undoRun(f.model(), f.model().lastRun().get()->id); });
  ASSERT_NE(f.window().historySheet(), nullptr);
  step("the history's undo", [&] {
    HistoryListView* list = f.window().historySheet()->list();
    list->setFocus();
    list->setCurrentIndex(list->model()->index(1, 0));
    QTest::keyClick(list, Qt::Key_Space);
  });
  EXPECT_EQ(f.window().historySheet(), nullptr);
  EXPECT_TRUE(f.exists("file0.jpg"));
  EXPECT_GT(reader.held(), 400u);
}

// The keyboard's row, scrolled out of sight with the scroll bar, is still
// where a reader is: Space changes its check, and the reader is told.
TEST(ScreenReaderObjectsTest, TheKeyboardsCellIsToldOfItsNewCheckWhenItIsOffTheScreen) {
  testing::ShellFixture f;
  for (int i = 0; i < 60; ++i) f.addFile("photo" + std::to_string(i) + ".jpg");
  testing::Reader reader;
  ASSERT_TRUE(f.startInReview());
  MovesTableView* table = reviewOf(f)->table();
  table->setFocus();
  f.press(Qt::Key_Down);
  f.quiesce();
  QAccessibleInterface* cell = reader.lastFocus();
  ASSERT_NE(cell, nullptr);
  ASSERT_NE(cell->tableCellInterface(), nullptr);
  ASSERT_EQ(cell->tableCellInterface()->columnIndex(), MovesTableModel::checkColumn);
  ASSERT_TRUE(cell->state().checked);
  const QAccessible::Id id = QAccessible::uniqueId(cell);

  table->verticalScrollBar()->setValue(table->verticalScrollBar()->maximum());
  testing::settle();
  ASSERT_TRUE(cell->state().invisible) << "the keyboard's row is still on show";
  reader.clear();
  f.press(Qt::Key_Space);
  f.quiesce();
  EXPECT_FALSE(cell->state().checked);
  const auto told = std::find_if(
      reader.heard().begin(), reader.heard().end(), [id](const testing::Reader::Heard& heard) {
        return heard.type == QAccessible::StateChanged && heard.id == id && heard.changed.checked;
      });
  EXPECT_NE(told, reader.heard().end());
}

}  // namespace
}  // namespace ombrix
