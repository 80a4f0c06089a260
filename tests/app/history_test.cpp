/*
 * Tests the history sheet. Each test builds an AppModel over a WindowFixture folder, then sorts,
 * undoes or writes runs straight into the journal. It opens a HistoryView over a plain window with
 * openSheet and reads the rows back in one of three ways: through the list model's roles, through
 * a record of what the list paints, or through the accessibility interface. The helpers turn rows
 * into plain text, so one string comparison checks every row's subtitle and undo state together
 * and prints the whole list when it fails.
 */
#include "app/history/history_view.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QDateTime>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <filesystem>

#include "app/history/history_list_model.h"
#include "app/history/history_list_view.h"
#include "app/history/history_row_delegate.h"
#include "rozuzed/journal/sqlite_journal_store.h"
#include "testing/model_operations.h"
#include "testing/paint_record.h"
#include "testing/window_fixture.h"

namespace ombrix {
namespace {

using sortappkit::AppModel;
using testing::WindowFixture;

// One history row, reduced to what the expectations compare: its subtitle and whether the run can
// still be undone.
struct Row {
  QString subtitle;
  bool canUndo;
};

// Reads column 0 of every row through SubtitleRole and CanUndoRole in model order, so the vector
// keeps the order the sheet shows.
std::vector<Row> rowsOf(const HistoryView& sheet) {
  std::vector<Row> rows;
  const QAbstractItemModel* model = sheet.list()->model();
  for (int row = 0; row < model->rowCount(); ++row) {
    const QModelIndex index = model->index(row, 0);
    rows.push_back({index.data(HistoryListModel::SubtitleRole).toString(),
                    index.data(HistoryListModel::CanUndoRole).toBool()});
  }
  return rows;
}

// Gives one line per row. For example, {"2 files · Downloads", true} becomes "2 files · Downloads
// [Undo]\n" and a row with canUndo false ends in " [Undone]".
std::string describe(const std::vector<Row>& rows) {
  std::string text;
  for (const Row& row : rows) {
    text += row.subtitle.toStdString() + (row.canUndo ? " [Undo]" : " [Undone]") + "\n";
  }
  return text;
}

// What each row draws at its end: the Undo button, or the mark of a run put
// back (its symbol and "Undone"), or anything else that is there.
std::string drawnMarks(HistoryView& sheet) {
  HistoryListView* list = sheet.list();
  // One paint of the whole list is recorded, and each row's part is then cut out of it.
  const testing::PaintRecord drawn = testing::recordPaint(list);
  std::string text;
  for (int row = 0; row < list->model()->rowCount(); ++row) {
    QRect rect = list->visualRect(list->model()->index(row, 0));
    // visualRect is in viewport coordinates, while the record is in list coordinates, so the
    // corner is mapped before filtering.
    rect.moveTopLeft(list->viewport()->mapTo(list, rect.topLeft()));
    const testing::PaintRecord shown = drawn.within(rect);
    for (const auto& button : shown.controls(QStyle::CE_PushButton)) {
      text += "[" + button.text.toStdString() + "]";
    }
    for (const auto& picture : shown.pictures) {
      // A picture counts only when colorOfSymbol finds the undone symbol in it; other images in
      // the row add nothing.
      if (testing::colorOfSymbol(picture.image, Symbol::undone)) text += "[undone symbol]";
    }
    if (shown.textList().contains("Undone")) text += "[Undone]";
    text += "\n";
  }
  return text;
}

// A run that the journal keeps without its folder, as runs of old versions
// are kept; it moved one file.
void recordRunWithoutFolder(rozuzed::Date startedAt) {
  auto store = sortappkit::SortEngine::defaultStore();
  rozuzed::RunRecord run;
  run.state = rozuzed::RunState::finished;
  run.startedAt = startedAt;
  run.finishedAt = startedAt + 1;
  rozuzed::JournalEntry entry;
  entry.runID = run.id;
  entry.sourceURL = rozuzed::FileURL::fromPath("/elsewhere/old.txt", false);
  entry.destinationURL = rozuzed::FileURL::fromPath("/elsewhere/Documents/old.txt", false);
  entry.intentAt = startedAt;
  // beginRun stores the run with the entry as an intent. The same entry is then marked committed
  // by the run and passed to commit, so the journal holds a finished run whose one move completed.
  store->beginRun(run, {entry});
  entry.state = rozuzed::EntryState::committed;
  entry.committedAt = startedAt + 1;
  entry.completedBy = rozuzed::CompletionSource::run;
  store->commit({entry}, {});
}

// A model that has sorted a.jpg into Images.
std::shared_ptr<AppModel> sortOneFile(WindowFixture& fixture) {
  fixture.addFile("a.jpg");
  auto model = fixture.makeModel();
  fixture.chooseAndScan(*model);
  testing::sortAll(*model);
  return model;
}

class HistoryTest : public ::testing::Test {
 protected:
  // Shows the sheet over a window and waits for its reload.
  std::unique_ptr<HistoryView> openSheet(std::shared_ptr<AppModel> model) {
    // The sheet is parented to the test's window, which outlives it because fields are destroyed
    // after the returned sheet is gone.
    auto sheet = std::make_unique<HistoryView>(model, &window);
    window.resize(960, 640);
    window.show();
    sheet->show();
    // The engine answers in order, so the sheet's reload has ended with this.
    testing::runToEnd([&](auto done) { model->loadHistory(done); });
    return sheet;
  }

  // Gives each test its own folders and models.
  WindowFixture fixture;
  // The parent window the sheet opens over.
  QWidget window;
};

TEST_F(HistoryTest, EachRunSaysWhatItMovedAndWhetherItCanStillBeUndone) {
  auto model = fixture.makeModel();
  fixture.addFile("a.jpg");
  fixture.chooseAndScan(*model);
  testing::sortAll(*model);
  fixture.addFile("b.png");
  fixture.addFile("c.mp3");
  testing::runToEnd([&](auto done) { model->scan(done); });
  testing::sortAll(*model);
  for (const char* name : {"d.jpg", "e.jpg", "f.mp3"}) fixture.addFile(name);
  testing::runToEnd([&](auto done) { model->scan(done); });
  // third is the id of the three-file run (d.jpg, e.jpg, f.mp3).
  const rozuzed::Uuid third = testing::sortAll(*model);
  // One of the three is taken out of its new folder, so the undo leaves it.
  std::filesystem::rename(fixture.folder() + "/Images/d.jpg", fixture.root() + "/d.jpg");
  // The undo puts back e.jpg and f.mp3 but not d.jpg, which is no longer in Images; this gives "2
  // already put back" while Undo stays available.
  testing::undoRun(*model, third);
  // Recorded a minute ahead of now, so it is the newest run and is listed first; having no folder,
  // its subtitle is just "1 file".
  recordRunWithoutFolder(rozuzed::currentDate() + 60);

  auto sheet = openSheet(model);
  // Rows run newest first: the folderless run, then the three-, two- and one-file sorts.
  EXPECT_EQ(describe(rowsOf(*sheet)),
            "1 file [Undo]\n"
            "3 files · Downloads · 2 already put back [Undo]\n"
            "2 files · Downloads [Undo]\n"
            "1 file · Downloads [Undo]\n");

  // Once the last file is back, the run shows the mark and no count.
  std::filesystem::rename(fixture.root() + "/d.jpg", fixture.folder() + "/Images/d.jpg");
  // With d.jpg back in Images, a second undo of the same run moves it too, so none of its files
  // are left to put back.
  testing::undoRun(*model, third);
  EXPECT_EQ(describe(rowsOf(*sheet)),
            "1 file [Undo]\n"
            "3 files · Downloads [Undone]\n"
            "2 files · Downloads [Undo]\n"
            "1 file · Downloads [Undo]\n");
  // The undone run draws the symbol and the word in place of a button; the others still draw Undo.
  EXPECT_EQ(drawnMarks(*sheet),
            "[Undo]\n"
            "[undone symbol][Undone]\n"
            "[Undo]\n"
            "[Undo]\n");
  // Row 1 is the three-file run, whose accessible text ends with its subtitle and "Undone".
  const QModelIndex undone = sheet->list()->model()->index(1, 0);
  EXPECT_TRUE(
      undone.data(Qt::AccessibleTextRole).toString().endsWith(", 3 files · Downloads, Undone"));
}

// While a sort or an undo runs, no row's Undo can be pressed, and each is
// drawn so: enabled once it has ended.
TEST_F(HistoryTest, UndoIsDrawnDisabledWhileAnotherRunIsUnderWay) {
  // b.jpg is added and scanned so that apply below has a file to sort.
  auto model = sortOneFile(fixture);
  fixture.addFile("b.jpg");
  ASSERT_TRUE(testing::runToEnd([&](auto done) { model->scan(done); }));
  auto sheet = openSheet(model);
  auto drawnButtons = [&] {
    std::string text;
    for (const auto& button : testing::recordPaint(sheet->list()).controls(QStyle::CE_PushButton)) {
      text += "[" + button.text.toStdString() +
              (button.state & QStyle::State_Enabled ? "]" : ", disabled]");
    }
    return text;
  };
  EXPECT_EQ(drawnButtons(), "[Undo]");

  std::string whileSorting;
  // The buttons are recorded inside the body, right after apply starts and while busy is true,
  // before the sort ends.
  ASSERT_TRUE(testing::runToEnd([&](auto done) {
    model->apply(done);
    ASSERT_TRUE(model->busy().get());
    whileSorting = drawnButtons();
  }));
  EXPECT_EQ(whileSorting, "[Undo, disabled]");
  // After the sort there are two runs, and both buttons are enabled again.
  EXPECT_EQ(drawnButtons(), "[Undo][Undo]");
}

TEST_F(HistoryTest, TheDateLineUsesTheLocalesShortMonth) {
  // 14:07 shows as "2:07 PM" under en_US and as "14:07" under de_DE.
  const QDateTime when(QDate(2030, 3, 5), QTime(14, 7));
  recordRunWithoutFolder(when.toSecsSinceEpoch());
  auto model = fixture.makeModel();
  struct Case {
    const char* locale;
    QString shown;
  };
  const Case cases[] = {
      {"en_US", "Mar 5, 2030 2:07 PM"},
      {"de_DE", "5. März 2030 14:07"},
  };
  // The default locale is saved here and restored after the loop.
  const QLocale before;
  for (const Case& c : cases) {
    QLocale::setDefault(QLocale(c.locale));
    // A new sheet per locale, so the date line is formatted under that locale's default.
    auto sheet = openSheet(model);
    EXPECT_EQ(sheet->list()->model()->index(0, 0).data().toString(), c.shown) << c.locale;
  }
  QLocale::setDefault(before);
}

TEST_F(HistoryTest, TheSheetCannotBeMaximised) {
  auto sheet = openSheet(fixture.makeModel());
  EXPECT_FALSE(sheet->windowFlags() & Qt::WindowMaximizeButtonHint);
  // The request to maximise is ignored: after settling, the sheet keeps its 520 by 380 size.
  sheet->setWindowState(Qt::WindowMaximized);
  testing::settle();
  EXPECT_FALSE(sheet->isMaximized());
  EXPECT_EQ(sheet->size(), QSize(520, 380));
}

TEST_F(HistoryTest, WithoutRunsTheSheetSaysSo) {
  auto sheet = openSheet(fixture.makeModel());
  EXPECT_EQ(sheet->size(), QSize(520, 380));
  // The current page of the stacked widget is the empty-state page; labels with empty text are
  // left out of the comparison.
  const auto* body = sheet->findChild<QStackedWidget*>();
  EXPECT_FALSE(sheet->list()->isVisible());
  QStringList shown;
  for (const QLabel* label : body->currentWidget()->findChildren<QLabel*>()) {
    if (!label->text().isEmpty()) shown << label->text();
  }
  EXPECT_EQ(shown, (QStringList{"No runs yet",
                                "Once you sort a folder, every run is listed here and can be "
                                "undone."}));
}

// The model of the window may not know of a run yet; the sheet asks the
// journal each time it opens.
TEST_F(HistoryTest, OpeningTheSheetReloadsTheHistory) {
  sortOneFile(fixture);
  // A second model made after the sort starts with an empty history, so any row must come from the
  // sheet's own reload.
  auto model = fixture.makeModel();
  ASSERT_TRUE(model->history().get().empty());
  auto sheet = std::make_unique<HistoryView>(model, &window);
  // Nothing is loaded before the sheet is shown.
  EXPECT_TRUE(rowsOf(*sheet).empty());
  sheet->show();
  // The reload answers asynchronously, hence the wait.
  ASSERT_TRUE(testing::waitUntil([&] { return !rowsOf(*sheet).empty(); }));
  EXPECT_EQ(describe(rowsOf(*sheet)), "1 file · Downloads [Undo]\n");
  EXPECT_TRUE(sheet->list()->isVisible());
}

// However the row's Undo is pressed, the run's files go back and the sheet
// closes once the undo has ended, not before.
TEST_F(HistoryTest, UndoFromARowPutsTheFilesBackAndClosesTheSheet) {
  struct Case {
    const char* how;
    std::function<void(HistoryListView*)> press;
  };
  const Case cases[] = {
      {"a click on the button",
       [](HistoryListView* list) {
         // Clicks the centre of row 0's undo button rectangle, computed from the row's visual rect
         // in viewport coordinates.
         const QRect row = list->visualRect(list->model()->index(0, 0));
         QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                           HistoryRowDelegate::undoButtonRect(row, list).center());
       }},
      {"Space on the current row",
       [](HistoryListView* list) {
         list->setFocus();
         list->setCurrentIndex(list->model()->index(0, 0));
         QTest::keyClick(list, Qt::Key_Space);
       }},
      {"the button's press action, for assistive technology",
       [](HistoryListView* list) {
         QAccessibleInterface* row = QAccessible::queryAccessibleInterface(list)->child(0);
         ASSERT_EQ(row->childCount(), 1);
         QAccessibleInterface* button = row->child(0);
         EXPECT_EQ(button->role(), QAccessible::Button);
         EXPECT_EQ(button->text(QAccessible::Name), "Undo");
         button->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    // Each case gets a fresh fixture, so a.jpg is sorted into Images again before it is undone.
    WindowFixture each;
    auto model = sortOneFile(each);
    auto sheet = openSheet(model);
    ASSERT_TRUE(sheet->isVisible());
    c.press(sheet->list());
    // Right after the press the model is applying and busy, while the sheet is still open.
    EXPECT_TRUE(sheet->isVisible()) << "the sheet stays while the undo runs";
    EXPECT_EQ(model->phase().get(), AppModel::Phase::applying);
    EXPECT_TRUE(model->busy().get());
    ASSERT_TRUE(testing::waitUntil([&] { return !sheet->isVisible(); }));
    EXPECT_TRUE(each.exists("a.jpg"));
    EXPECT_FALSE(each.exists("Images/a.jpg"));
  }
}

// The history is there without a folder (it is loaded at launch); a run's
// files go back all the same.
TEST_F(HistoryTest, UndoFromARowNeedsNoFolder) {
  sortOneFile(fixture);
  auto model = fixture.makeModel();
  // The new model has no folder chosen.
  ASSERT_FALSE(model->folder().get());
  auto sheet = openSheet(model);
  ASSERT_EQ(describe(rowsOf(*sheet)), "1 file · Downloads [Undo]\n");
  // requestUndo is called directly for row 0, with no widget interaction.
  sheet->list()->requestUndo(0);
  ASSERT_TRUE(testing::waitUntil([&] { return !sheet->isVisible(); }));
  EXPECT_FALSE(model->problem().get());
  EXPECT_TRUE(fixture.exists("a.jpg"));
  EXPECT_FALSE(fixture.exists("Images/a.jpg"));
  // With no folder chosen, the model returns to the empty phase after the undo.
  EXPECT_EQ(model->phase().get(), AppModel::Phase::empty);
}

TEST_F(HistoryTest, ReturnPressesDoneAndUndoesNothing) {
  auto model = sortOneFile(fixture);
  auto sheet = openSheet(model);
  // Done is the default button, so Return reaches it even with the list focused.
  EXPECT_TRUE(sheet->doneButton()->isDefault());
  sheet->list()->setFocus();
  sheet->list()->setCurrentIndex(sheet->list()->model()->index(0, 0));
  QTest::keyClick(sheet->list(), Qt::Key_Return);
  EXPECT_FALSE(sheet->isVisible());
  testing::settle();
  // The model stays in its result phase and the file stays sorted, so Return started no undo.
  EXPECT_EQ(model->phase().get(), AppModel::Phase::result);
  EXPECT_TRUE(fixture.exists("Images/a.jpg"));
}

TEST_F(HistoryTest, AScreenReaderHearsEachRow) {
  auto model = sortOneFile(fixture);
  auto sheet = openSheet(model);
  QAccessibleInterface* list = QAccessible::queryAccessibleInterface(sheet->list());
  EXPECT_EQ(list->role(), QAccessible::List);
  EXPECT_EQ(list->text(QAccessible::Name), "Past runs");
  ASSERT_EQ(list->childCount(), 1);
  QAccessibleInterface* row = list->child(0);
  EXPECT_EQ(row->role(), QAccessible::ListItem);
  // A row's name is the date line, ", " and the subtitle.
  EXPECT_EQ(row->text(QAccessible::Name),
            HistoryListModel::dateLine(model->history().get().front().performedAt) +
                ", 1 file · Downloads");
  EXPECT_EQ(row->parent(), list);
  EXPECT_EQ(list->indexOfChild(row), 0);
  // The row's one child is the Undo button.
  EXPECT_EQ(row->child(0)->parent(), row);
  EXPECT_FALSE(row->rect().isEmpty());

  sheet->list()->setFocus();
  sheet->list()->setCurrentIndex(sheet->list()->model()->index(0, 0));
  // Making row 0 current moves the accessible focus to that row.
  EXPECT_EQ(list->focusChild(), row);
  EXPECT_TRUE(row->state().focused);
}

}  // namespace
}  // namespace ombrix
