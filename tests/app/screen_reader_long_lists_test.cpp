// A screen reader over lists of 20,000 rows: what it asks as the keyboard
// comes to a row, and as End takes it to the last, is answered by a look at
// a few rows, never at each; All and None tell it of their change in a few
// events, and the keyboard stays where it was.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QListView>
#include <QPushButton>
#include <QToolBar>
#include <string>

#include "app/result/result_view.h"
#include "app/review/moves_table_model.h"
#include "app/review/moves_table_view.h"
#include "app/review/review_view.h"
#include "app/review/skipped_pane.h"
#include "app/shell/content_view.h"
#include "testing/reader.h"
#include "testing/shell_fixture.h"

namespace ombrix {
namespace {

constexpr int kFiles = 20'000;
// What a reader may ask about as the keyboard lands on a row: the row, the
// objects above it and their neighbours, never a list's worth of rows.
constexpr std::size_t kFew = 100;

std::string numbered(const char* stem, int i, const char* extension) {
  char name[64];
  std::snprintf(name, sizeof name, "%s%05d%s", stem, i, extension);
  return name;
}

// Tabs from the toolbar's first button until `list` has the keyboard.
bool tabInto(testing::ShellFixture& f, QWidget* list) {
  f.window().toolBar()->widgetForAction(f.window().historyAction())->setFocus();
  for (int tab = 0; tab < 20 && !list->hasFocus(); ++tab) f.press(Qt::Key_Tab);
  testing::settle();
  return list->hasFocus();
}

// The names of the cells a reader reads of the row `cell` is in, joined.
std::string rowRead(QAccessibleInterface* cell) {
  const QAccessibleTableCellInterface* at = cell->tableCellInterface();
  QAccessibleTableInterface* table = at ? at->table()->tableInterface() : nullptr;
  if (table == nullptr) return cell->text(QAccessible::Name).toStdString();
  std::string read;
  for (int column = 0; column < table->columnCount(); ++column) {
    QAccessibleInterface* other = table->cellAt(at->rowIndex(), column);
    if (other == nullptr || other->state().invisible) continue;
    read += other->text(QAccessible::Name).toStdString() + " | ";
  }
  return read;
}

std::size_t occurrences(const std::string& text, const std::string& word) {
  std::size_t count = 0;
  for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++count;
  return count;
}

class ScreenReaderLongListsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Files a rule moves, of two kinds, and files no rule matches.
    for (int i = 0; i < kFiles; ++i) {
      f_.addFile(numbered("file", i, i % 2 ? ".zip" : ".jpg"), "");
      f_.addFile(numbered("alone", i, ""), "");
    }
    ASSERT_TRUE(f_.startInReview());
    review_ = qobject_cast<ReviewView*>(f_.window().content()->screen());
    ASSERT_NE(review_, nullptr);
  }

  // Tabs into `list`, then presses End in it: each time, the row the
  // keyboard lands on is told to the reader, and all the reader asks then
  // costs a look at a few rows.
  void enterAndEnd(QAbstractItemView* list) {
    auto* items = dynamic_cast<AccessibleItems*>(list);
    ASSERT_NE(items, nullptr);
    for (const char* step : {"Tab into it", "End"}) {
      SCOPED_TRACE(step);
      const std::size_t before = items->rowsLookedAt();
      reader_.clear();
      if (std::string(step) == "End") {
        f_.press(Qt::Key_End);
        testing::settle();
      } else {
        ASSERT_TRUE(tabInto(f_, list));
      }
      QAccessibleInterface* row = reader_.lastFocus();
      ASSERT_NE(row, nullptr);
      ASSERT_EQ(QAccessible::queryAccessibleInterface(list)->focusChild(), row);
      EXPECT_LE(reader_.askAsTheFocusArrives(row), kFew);
      EXPECT_LE(items->rowsLookedAt() - before, kFew);
      if (std::string(step) == "End") {
        // The last row, however many there are.
        ASSERT_NE(row->tableCellInterface(), nullptr);
        EXPECT_EQ(row->tableCellInterface()->rowIndex(),
                  QAccessible::queryAccessibleInterface(list)->tableInterface()->rowCount() - 1);
      }
    }
  }

  testing::ShellFixture f_;
  testing::Reader reader_;
  ReviewView* review_ = nullptr;
};

TEST_F(ScreenReaderLongListsTest, EachListAnswersAReaderOnARowWithoutLookingAtEveryRow) {
  {
    SCOPED_TRACE("the planned moves");
    MovesTableView* table = review_->table();
    enterAndEnd(table);
    // A file's row says the file's name once.
    QAccessibleInterface* row = reader_.lastFocus();
    ASSERT_NE(row, nullptr);
    const std::string name = numbered("file", kFiles - 2, ".jpg");
    EXPECT_EQ(occurrences(rowRead(row), name), 1u) << rowRead(row);
    // Back at the top, a group's row: its name and its check, and no
    // state of being open that no key could close.
    reader_.clear();
    f_.press(Qt::Key_Home);
    testing::settle();
    QAccessibleInterface* group = reader_.lastFocus();
    ASSERT_NE(group, nullptr);
    EXPECT_LE(reader_.askAsTheFocusArrives(group), kFew);
    EXPECT_FALSE(group->state().expandable);
    EXPECT_FALSE(group->state().expanded);
    EXPECT_TRUE(group->state().checkable);
  }
  {
    SCOPED_TRACE("the files left alone");
    enterAndEnd(review_->skippedPane()->list());
  }
  {
    SCOPED_TRACE("what the sort did");
    review_->defaultButton()->setFocus();
    f_.press(Qt::Key_Space);
    f_.quiesce();
    auto* result = qobject_cast<ResultView*>(f_.window().content()->screen());
    ASSERT_NE(result, nullptr);
    enterAndEnd(result->findChild<QListView*>());
  }
}

// None and All, from the keyboard, with a reader that has asked for every
// object of the window (as one that walks it does): it is told of the
// change in a few events, not one per file, and hears the count on the
// button, which keeps the keyboard.
TEST_F(ScreenReaderLongListsTest, NoneAndAllTellAReaderInAFewEvents) {
  ASSERT_TRUE(tabInto(f_, review_->table()));
  reader_.holdEverything();
  ASSERT_GT(reader_.held(), std::size_t{kFiles});
  const std::string total = "20,000";
  for (const auto& [button, count] :
       {std::pair{review_->noneButton(), "0 of " + total + " files selected"},
        std::pair{review_->allButton(), total + " of " + total + " files selected"}}) {
    SCOPED_TRACE(count);
    button->setFocus();
    testing::settle();
    reader_.clear();
    f_.press(Qt::Key_Space);
    testing::settle();
    EXPECT_LE(reader_.heard().size(), kFew);
    EXPECT_EQ(QApplication::focusWidget(), button);
    QAccessibleInterface* told = reader_.lastFocus();
    ASSERT_NE(told, nullptr);
    EXPECT_EQ(told->object(), button);
    EXPECT_EQ(told->text(QAccessible::Description).toStdString(), count);
  }
}

}  // namespace
}  // namespace ombrix
