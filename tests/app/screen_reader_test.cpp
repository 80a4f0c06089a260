// What a screen reader is given of every screen: a name for everything it
// can land on, titles it can jump between, the outcome of a sort however it
// was started, and the row a list rests on as the keyboard enters it.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QCursor>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <filesystem>
#include <map>
#include <optional>

#include "app/history/history_list_view.h"
#include "app/history/history_view.h"
#include "app/result/result_view.h"
#include "app/review/moves_table_model.h"
#include "app/review/moves_table_view.h"
#include "app/review/review_view.h"
#include "app/review/skipped_pane.h"
#include "app/shell/content_view.h"
#include "app/shell/ombrix_commands.h"
#include "app/start/folder_picker.h"
#include "screenshots/scene.h"
#include "sortappkit/lock_holder.h"
#include "testing/engine_hold.h"
#include "testing/model_operations.h"
#include "testing/reader.h"
#include "testing/shell_fixture.h"

namespace ombrix {
namespace {

using Phase = sortappkit::AppModel::Phase;

// One object of an accessible tree, as a line of a failure message: the
// classes of the widgets it lies in, its role and its name.
std::string describe(QAccessibleInterface* node) {
  std::string path;
  for (QAccessibleInterface* at = node; at != nullptr; at = at->parent()) {
    const QObject* object = at->object();
    std::string step = object ? object->metaObject()->className() : "item";
    if (object && !object->objectName().isEmpty()) step += "#" + object->objectName().toStdString();
    path = step + (path.empty() ? "" : " > " + path);
    if (object && object->isWidgetType() && static_cast<const QWidget*>(object)->isWindow()) break;
  }
  return path + " (role " + std::to_string(static_cast<int>(node->role())) + ", \"" +
         node->text(QAccessible::Name).toStdString() + "\")";
}

// Every object below `root`, itself included, depth first.
void walk(QAccessibleInterface* root, const std::function<void(QAccessibleInterface*)>& visit) {
  if (root == nullptr || !root->isValid()) return;
  visit(root);
  for (int i = 0; i < root->childCount(); ++i) walk(root->child(i), visit);
}

// Calls `visit` with every object of every window a scene shows.
void walkScene(const screenshots::Scene& scene,
               const std::function<void(QAccessibleInterface*)>& visit) {
  testing::WindowFixture fixture;
  std::vector<std::shared_ptr<void>> keep;
  QWidget* widget = screenshots::showScene(scene, fixture, keep);
  ASSERT_NE(widget, nullptr) << scene.name;
  for (QWidget* shown : QApplication::topLevelWidgets()) {
    if (!shown->isVisible()) continue;
    walk(QAccessible::queryAccessibleInterface(shown), visit);
  }
  keep.clear();
  testing::settle();
}

// Roles the readers of this desktop have no word for (Qt's grip), or take
// for something else (Qt's border is a frame, which a reader takes for a
// window).
bool unknownToReaders(QAccessible::Role role) {
  return role == QAccessible::NoRole || role == QAccessible::Grip || role == QAccessible::Sound ||
         role == QAccessible::Caret || role == QAccessible::Border;
}

// What a reader passes over when it has no name: what only lays out the
// rest, a picture, an empty text; and what it reads by its value.
bool passedOverUnnamed(QAccessible::Role role) {
  switch (role) {
    case QAccessible::Client:
    case QAccessible::Grouping:
    case QAccessible::Pane:
    case QAccessible::Splitter:
    case QAccessible::Graphic:
    case QAccessible::StaticText:
    case QAccessible::ScrollBar:
    case QAccessible::ProgressBar:
      return true;
    default:
      return false;
  }
}

// Wherever a reader's keys can take it, on every screen in each of its
// states, what it lands on or announces has a name and a role it knows: a
// focusable object, a shown object that has nothing inside it to read
// instead, and a layered pane.
TEST(ScreenReaderTest, EveryScreenOffersOnlyNamedThingsOfRolesAReaderKnows) {
  std::size_t seen = 0;
  for (const auto& scene : screenshots::scenes()) {
    walkScene(scene, [&](QAccessibleInterface* node) {
      ++seen;
      const QAccessible::State state = node->state();
      EXPECT_FALSE(unknownToReaders(node->role())) << scene.name << ": " << describe(node);
      if (state.invisible) return;
      // A layered pane is announced on the way into what it holds.
      const bool landedOn = state.focusable || node->role() == QAccessible::LayeredPane ||
                            (node->childCount() == 0 && !passedOverUnnamed(node->role()));
      if (landedOn) {
        // A cell of a table with no name of its own, a file's check box,
        // is named by its column, and read beside its row's other cells.
        QString name = node->text(QAccessible::Name);
        if (const auto* cell = node->tableCellInterface(); cell && name.isEmpty()) {
          for (QAccessibleInterface* header : cell->columnHeaderCells()) {
            name += header->text(QAccessible::Name);
          }
        }
        EXPECT_FALSE(name.trimmed().isEmpty()) << scene.name << ": " << describe(node);
      }
    });
  }
  EXPECT_GT(seen, 500u);
}

// A reader jumps from title to title: each screen's own, the left-alone
// pane's, and the titles of the sections of a list.
TEST(ScreenReaderTest, TitlesAreHeadings) {
  const std::map<std::string, QStringList> expected = {
      {"empty-state", {"Tidy a folder"}},
      {"history", {"History"}},
      {"history-empty", {"History"}},
      {"result", {"Sorted 6 files", "Moved"}},
      {"result-failures", {"Sorted 3 files", "Moved", "Could not be moved", "Left alone"}},
      {"result-undo-summary", {"Sorted 6 files", "Moved"}},
      {"review",
       {"4 files left alone", "folder · 1", "managed folder · 1", "no matching rule · 1"}},
      {"window-review-keyboard", {"Nothing left alone"}},
  };
  for (const auto& scene : screenshots::scenes()) {
    const auto wanted = expected.find(scene.name);
    if (wanted == expected.end()) continue;
    QStringList headings;
    walkScene(scene, [&](QAccessibleInterface* node) {
      if (!node->state().invisible && node->role() == QAccessible::Heading) {
        headings << node->text(QAccessible::Name);
      }
    });
    EXPECT_EQ(headings.join(" | ").toStdString(), wanted->second.join(" | ").toStdString())
        << scene.name;
  }
}

// The toolbar's overflow button shows only when its buttons do not fit,
// which the folder's name giving way prevents; should it show, a reader
// hears a button with a menu, not an unnamed check box.
TEST(ScreenReaderTest, TheToolbarsOverflowButtonIsANamedButtonWithAMenu) {
  testing::ShellFixture f;
  f.start();
  auto* overflow =
      f.window().toolBar()->findChild<QToolButton*>(QStringLiteral("qt_toolbar_ext_button"));
  ASSERT_NE(overflow, nullptr);
  QAccessibleInterface* button = QAccessible::queryAccessibleInterface(overflow);
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->role(), QAccessible::ButtonMenu);
  EXPECT_EQ(button->text(QAccessible::Name), "More");
  EXPECT_TRUE(button->state().hasPopup);
  EXPECT_FALSE(button->state().checkable);
}

// What the keyboard lands on in the result tells the outcome (its title and
// its line: what could not be moved, or put back), and the list is named
// by the title, so that a reader says them however the keyboard came,
// after a sort and after an undo that failed: a reader says the groups
// around the focus only coming from something still there, and the screen
// the keyboard came from is gone.
TEST(ScreenReaderTest, TheResultScreenTellsItsOutcomeAsTheKeyboardEntersIt) {
  struct Case {
    const char* what;
    std::function<void(testing::ShellFixture&)> arrange;
    QString heard;
  };
  const QString notMoved =
      "2 files could not be moved. Nothing was lost — they are still where they were.";
  const auto sortByKey = [](testing::ShellFixture& f) {
    f.press(Qt::Key_Return);
    f.quiesce();
  };
  const std::vector<Case> cases = {
      {"a sort that moved every file", sortByKey, "Sorted 3 files"},
      {"a sort with files that could not be moved",
       [&](testing::ShellFixture& f) {
         f.addFile("Images", "not a folder");
         sortByKey(f);
       },
       "Sorted 1 file. " + notMoved},
      {"its undo, kept from the files by another copy of the program",
       [&](testing::ShellFixture& f) {
         f.addFile("Images", "not a folder");
         sortByKey(f);
         sortappkit::testing::LockHolder holder(f.root() + "/data/RozuZed/run.lock");
         f.press(Qt::Key_Z, Qt::ControlModifier);
         f.quiesce();
         ASSERT_NE(f.alert(), nullptr);
         f.answerAlert("OK");
       },
       "Sorted 1 file. " + notMoved},
      {"an undo that could not put every file back, then failed",
       [&](testing::ShellFixture& f) {
         sortByKey(f);
         std::filesystem::rename(f.folder() + "/Images/a.jpg", f.root() + "/a.jpg");
         f.press(Qt::Key_Z, Qt::ControlModifier);
         f.quiesce();
         ASSERT_EQ(f.model().phase().get(), Phase::review);
         sortappkit::testing::LockHolder holder(f.root() + "/data/RozuZed/run.lock");
         f.press(Qt::Key_Z, Qt::ControlModifier);
         f.quiesce();
         ASSERT_NE(f.alert(), nullptr);
         f.answerAlert("OK");
       },
       "Sorted 3 files. Put 2 files back. 1 could not be moved back."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::ShellFixture f;
    for (const char* name : {"a.jpg", "b.png", "c.mp3"}) f.addFile(name);
    ASSERT_TRUE(f.startInReview());
    c.arrange(f);
    ASSERT_EQ(f.model().phase().get(), Phase::result);
    auto* result = qobject_cast<ResultView*>(f.window().content()->screen());
    ASSERT_NE(result, nullptr);
    // Back, as a window manager brings the window back after an alert.
    f.window().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&f.window()));
    QWidget* focused = QApplication::focusWidget();
    ASSERT_TRUE(result->isAncestorOf(focused));
    QAccessibleInterface* landed = QAccessible::queryAccessibleInterface(focused);
    EXPECT_EQ(landed->text(QAccessible::Name), "Done");
    EXPECT_EQ(landed->text(QAccessible::Description).toStdString(), c.heard.toStdString());
    EXPECT_EQ(QAccessible::queryAccessibleInterface(result->findChild<QListView*>())
                  ->text(QAccessible::Name)
                  .toStdString(),
              c.heard.section(QStringLiteral(". "), 0, 0).toStdString());
  }
}

// Tabs from the window's first control until `list` has the keyboard;
// false when it never gets it.
bool tabInto(testing::ShellFixture& f, QWidget* list) {
  f.window().toolBar()->widgetForAction(f.window().historyAction())->setFocus();
  for (int tab = 0; tab < 20 && !list->hasFocus(); ++tab) f.press(Qt::Key_Tab);
  testing::settle();
  return list->hasFocus();
}

// The row a reader was last told has the keyboard, as "row: name", or why
// there is none.
std::string lastFocusedRow(const testing::Reader& reader, QAbstractItemView* list) {
  QAccessibleInterface* told = reader.lastFocus();
  if (told == nullptr) return "nothing";
  QAccessibleInterface* view = QAccessible::queryAccessibleInterface(list);
  if (view == nullptr || view->focusChild() != told) return "not the row the list rests on";
  const auto* cell = told->tableCellInterface();
  const int row = cell ? cell->rowIndex() : view->indexOfChild(told);
  QString name = told->text(QAccessible::Name);
  // A file's check box is read with the name beside it.
  if (name.isEmpty() && cell && cell->table()->tableInterface()) {
    name = cell->table()
               ->tableInterface()
               ->cellAt(row, cell->columnIndex() + 1)
               ->text(QAccessible::Name);
  }
  return std::to_string(row) + ": " + name.toStdString();
}

// Every list, tabbed into, rests on a row, which a reader is told has the
// keyboard (after Qt has told it of the list); Down then goes to the next
// row, which the reader is told of in turn.
TEST(ScreenReaderTest, EachListTakesTheKeyboardOnARowThatIsReadAndDownGoesOnFromIt) {
  struct Case {
    const char* list;
    std::function<QAbstractItemView*(testing::ShellFixture&)> reach;
    std::string first;
    std::string next;
  };
  const auto review = [](testing::ShellFixture& f) {
    return qobject_cast<ReviewView*>(f.window().content()->screen());
  };
  const auto sorted = [](testing::ShellFixture& f) {
    f.press(Qt::Key_Return);
    f.quiesce();
    return qobject_cast<ResultView*>(f.window().content()->screen());
  };
  const std::vector<Case> cases = {
      {"the planned moves",
       [&](testing::ShellFixture& f) -> QAbstractItemView* { return review(f)->table(); },
       "0: Audio", "1: c.mp3"},
      {"the files left alone",
       [&](testing::ShellFixture& f) -> QAbstractItemView* {
         return review(f)->skippedPane()->list();
       },
       "1: README", "2: notes"},
      {"what a sort did",
       [&](testing::ShellFixture& f) -> QAbstractItemView* {
         return sorted(f)->findChild<QListView*>();
       },
       "1: a.jpg, Images", "2: b.png, Images"},
      {"the past runs",
       [&](testing::ShellFixture& f) -> QAbstractItemView* {
         sorted(f);
         f.press(Qt::Key_Return);
         f.quiesce();
         f.addFile("d.pdf");
         f.press(Qt::Key_R, Qt::ControlModifier);
         f.quiesce();
         sorted(f);
         f.clickToolBar(f.window().historyAction());
         testing::waitUntil([&] { return f.window().historySheet() != nullptr; });
         return f.window().historySheet()->list();
       },
       "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    testing::ShellFixture f;
    for (const char* name : {"a.jpg", "b.png", "c.mp3", "README", "notes"}) f.addFile(name);
    testing::Reader reader;
    ASSERT_TRUE(f.startInReview());
    QAbstractItemView* list = c.reach(f);
    ASSERT_NE(list, nullptr);
    reader.clear();
    ASSERT_TRUE(tabInto(f, list));
    const std::string first = lastFocusedRow(reader, list);
    f.press(Qt::Key_Down);
    testing::settle();
    const std::string next = lastFocusedRow(reader, list);
    if (c.first.empty()) {
      // The runs are named by their dates: the newest first.
      EXPECT_EQ(first.substr(0, 3), "0: ");
      EXPECT_NE(first.find("1 file · Downloads"), std::string::npos) << first;
      EXPECT_EQ(next.substr(0, 3), "1: ");
      EXPECT_NE(next.find("3 files · Downloads"), std::string::npos) << next;
    } else {
      EXPECT_EQ(first, c.first);
      EXPECT_EQ(next, c.next);
    }
  }
}

// The ways to start a sort from the review, by the keyboard and by the
// mouse.
using SortWay = std::pair<const char*, std::function<void(testing::ShellFixture&, ReviewView*)>>;
const std::vector<SortWay>& waysToSort() {
  static const std::vector<SortWay> ways = {
      {"Return on a file's row",
       [](testing::ShellFixture& f, ReviewView* review) {
         review->table()->setFocus();
         review->table()->setCurrentIndex(
             review->tableModel()->index(0, 0, review->tableModel()->index(0, 0)));
         f.press(Qt::Key_Return);
       }},
      {"Space on Sort",
       [](testing::ShellFixture& f, ReviewView* review) {
         review->defaultButton()->setFocus();
         f.press(Qt::Key_Space);
       }},
      {"Return on Sort",
       [](testing::ShellFixture& f, ReviewView* review) {
         review->defaultButton()->setFocus();
         f.press(Qt::Key_Return);
       }},
      {"a click on Sort",
       [](testing::ShellFixture&, ReviewView* review) {
         QTest::mouseClick(review->defaultButton(), Qt::LeftButton);
       }},
  };
  return ways;
}

// However a sort is started, the last thing a reader is told has the
// keyboard is the Done button, which says what the sort did; the progress
// of a sort under way has it meanwhile, ringed, for a reader to follow.
TEST(ScreenReaderTest, EveryWayToSortEndsOnTheOutcome) {
  for (const auto& [way, sort] : waysToSort()) {
    SCOPED_TRACE(way);
    testing::ShellFixture f;
    for (const char* name : {"a.jpg", "b.png", "c.mp3"}) f.addFile(name);
    f.addFile("Images", "not a folder");
    testing::Reader reader;
    ASSERT_TRUE(f.startInReview());
    auto* review = qobject_cast<ReviewView*>(f.window().content()->screen());
    {
      testing::EngineHold hold(*f.model().engine(), f.folderURL());
      sort(f, review);
      ASSERT_TRUE(f.model().busy().get());
      testing::settle();
      auto* bar = f.window().content()->findChild<QProgressBar*>();
      ASSERT_NE(bar, nullptr);
      EXPECT_TRUE(bar->hasFocus());
      ASSERT_NE(reader.lastFocus(), nullptr);
      EXPECT_EQ(reader.lastFocus()->role(), QAccessible::ProgressBar);
    }
    f.quiesce();
    ASSERT_EQ(f.model().phase().get(), Phase::result);
    QAccessibleInterface* told = reader.lastFocus();
    ASSERT_NE(told, nullptr);
    EXPECT_EQ(told->text(QAccessible::Name), "Done");
    EXPECT_EQ(told->text(QAccessible::Description),
              "Sorted 1 file. 2 files could not be moved. Nothing was lost — they are still "
              "where they were.");
  }
}

// A reader handles a click late, and takes a control that it then finds
// with the keyboard under the pointer for the one clicked, saying nothing
// of it; and coming from a screen now gone, it says only what it lands on,
// nothing around it. Done shows where Sort was: after a click on Sort, left
// there, the keyboard lands elsewhere, on something that tells what the
// sort did by itself, and Return still presses Done.
TEST(ScreenReaderTest, AfterAClickOnSortTheKeyboardLandsOnTheOutcomeAwayFromThePointer) {
  testing::ShellFixture f;
  for (const char* name : {"a.jpg", "b.png", "c.mp3"}) f.addFile(name);
  f.addFile("Images", "not a folder");
  testing::Reader reader;
  ASSERT_TRUE(f.startInReview());
  QPushButton* sort = qobject_cast<ReviewView*>(f.window().content()->screen())->defaultButton();
  const QPoint middle = sort->rect().center();
  const QPoint before = QCursor::pos();
  const std::shared_ptr<void> putBack(nullptr, [&](void*) { QCursor::setPos(before); });
  QCursor::setPos(sort->mapToGlobal(middle));
  QTest::mouseClick(sort, Qt::LeftButton, {}, middle);
  f.quiesce();
  ASSERT_EQ(f.model().phase().get(), Phase::result);
  auto* result = qobject_cast<ResultView*>(f.window().content()->screen());
  ASSERT_TRUE(result->defaultButton()->rect().contains(
      result->defaultButton()->mapFromGlobal(QCursor::pos())));
  QWidget* focused = QApplication::focusWidget();
  ASSERT_NE(focused, nullptr);
  ASSERT_TRUE(result->isAncestorOf(focused));
  EXPECT_FALSE(focused->rect().contains(focused->mapFromGlobal(QCursor::pos())))
      << focused->metaObject()->className() << " has the keyboard under the pointer";
  QAccessibleInterface* told = reader.lastFocus();
  ASSERT_NE(told, nullptr);
  QAccessibleInterface* widget = QAccessible::queryAccessibleInterface(focused);
  EXPECT_TRUE(told == widget || told == widget->focusChild());
  EXPECT_EQ(
      (told->text(QAccessible::Name) + " | " + told->text(QAccessible::Description)).toStdString(),
      "Sorted 1 file | 2 files could not be moved. Nothing was lost — they are still where "
      "they were.");
  f.press(Qt::Key_Return);
  f.quiesce();
  EXPECT_EQ(f.model().phase().get(), Phase::review);
}

// The History sheet, opened from the keyboard on the toolbar, closes once
// its Undo has ended: the keyboard comes back to the window, also where no
// window manager hands it back, on the review the undo ended on, not on
// the History button it came from, and a reader is told of the review.
TEST(ScreenReaderTest, AfterTheHistorysUndoTheKeyboardIsOnTheReviewItEndedOn) {
  testing::ShellFixture f;
  f.addFile("a.jpg");
  ASSERT_TRUE(f.startInReview());
  f.press(Qt::Key_Return);
  f.quiesce();
  QWidget* history = f.window().toolBar()->widgetForAction(f.window().historyAction());
  history->setFocus();
  f.press(Qt::Key_Space);
  ASSERT_TRUE(testing::waitUntil([&] { return f.window().historySheet() != nullptr; }));
  HistoryView* sheet = f.window().historySheet();
  sheet->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(sheet));
  testing::Reader reader;
  HistoryListView* list = sheet->list();
  list->setFocus();
  list->setCurrentIndex(list->model()->index(0, 0));
  QTest::keyClick(list, Qt::Key_Space);
  ASSERT_TRUE(testing::waitUntil([&] { return f.window().historySheet() == nullptr; }));
  f.quiesce();
  EXPECT_TRUE(f.exists("a.jpg"));
  ASSERT_TRUE(QTest::qWaitForWindowActive(&f.window()));
  testing::settle();
  auto* review = qobject_cast<ReviewView*>(f.window().content()->screen());
  ASSERT_NE(review, nullptr);
  EXPECT_EQ(QApplication::focusWidget(), review->table());
  QAccessibleInterface* told = reader.lastFocus();
  ASSERT_NE(told, nullptr);
  QAccessibleInterface* table = QAccessible::queryAccessibleInterface(review->table());
  EXPECT_TRUE(told == table || told == table->focusChild())
      << "the reader was told of " << reader.focusNames().join(" | ").toStdString();
}

// A folder chosen in the picker from the keyboard, by Return on Choose:
// the keyboard comes back to the window, also where no window manager
// hands it back, on the review of that folder, and a reader is told of it.
TEST(ScreenReaderTest, AFolderChosenByReturnInThePickerLeavesTheKeyboardOnItsReview) {
  testing::ShellFixture f;
  f.addFile("a.jpg");
  f.start();
  testing::Reader reader;
  QTimer::singleShot(0, [] {
    FolderPickerDialog* dialog = nullptr;
    ASSERT_TRUE(testing::waitUntil([&dialog] {
      dialog = qobject_cast<FolderPickerDialog*>(QApplication::activeModalWidget());
      return dialog != nullptr && !dialog->folder().isEmpty() && dialog->idle();
    }));
    dialog->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
    QPushButton* choose = nullptr;
    for (QPushButton* each : dialog->findChildren<QPushButton*>()) {
      if (each->text() == QLatin1String("Choose")) choose = each;
    }
    ASSERT_NE(choose, nullptr);
    choose->setFocus(Qt::TabFocusReason);
    QTest::keyClick(choose, Qt::Key_Return);
  });
  f.press(Qt::Key_O, Qt::ControlModifier);
  ASSERT_TRUE(testing::waitUntil([&] { return f.model().phase().get() == Phase::review; }));
  f.quiesce();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&f.window()));
  testing::settle();
  auto* review = qobject_cast<ReviewView*>(f.window().content()->screen());
  ASSERT_NE(review, nullptr);
  EXPECT_EQ(QApplication::focusWidget(), review->table());
  QAccessibleInterface* told = reader.lastFocus();
  ASSERT_NE(told, nullptr);
  QAccessibleInterface* table = QAccessible::queryAccessibleInterface(review->table());
  EXPECT_TRUE(told == table || told == table->focusChild())
      << "the reader was told of " << reader.focusNames().join(" | ").toStdString();
}

// Chooses Edit ▸ Undo from the keyboard, as a user does: the menu bar's
// key, then Return on the first item; false when the menu never opened.
bool chooseEditUndo(testing::ShellFixture& f) {
  QMenu* edit = nullptr;
  for (QAction* top : f.window().menuBar()->actions()) {
    if (top->menu() && top->menu()->actions().contains(f.window().commands()->undoAction())) {
      edit = top->menu();
    }
  }
  if (edit == nullptr) return false;
  f.press(Qt::Key_E, Qt::AltModifier);
  if (!testing::waitUntil([&] { return edit->isVisible(); }, 5000)) return false;
  edit->setActiveAction(f.window().commands()->undoAction());
  QTest::keyClick(edit, Qt::Key_Return);
  // The window has the keyboard again as the menu closes; the offscreen
  // platform leaves no window active.
  f.window().activateWindow();
  return QTest::qWaitForWindowActive(&f.window());
}

// Whichever way an undo is started, and however the sort before it was,
// the keyboard is on the review's table once the files are back, and the
// last thing a reader is told has the keyboard is the table or the row it
// rests on. (A reader left on what the undo took away says nothing more;
// one left where it was before the undo hears nothing of what it did.)
TEST(ScreenReaderTest, EveryUndoTellsAReaderWhereTheKeyboardLands) {
  using Undo = std::function<void(testing::ShellFixture&)>;
  const auto onTheResult = [](testing::ShellFixture& f) {
    return qobject_cast<ResultView*>(f.window().content()->screen());
  };
  const auto done = [](testing::ShellFixture& f) {
    f.press(Qt::Key_Return);
    f.quiesce();
    ASSERT_EQ(f.model().phase().get(), Phase::review);
  };
  const std::vector<std::pair<const char*, Undo>> undos = {
      {"a click on the result's Undo",
       [&](testing::ShellFixture& f) {
         QTest::mouseClick(onTheResult(f)->undoButton(), Qt::LeftButton);
       }},
      {"Space on the result's Undo",
       [&](testing::ShellFixture& f) {
         onTheResult(f)->undoButton()->setFocus(Qt::TabFocusReason);
         f.press(Qt::Key_Space);
       }},
      {"Ctrl+Z on the result",
       [](testing::ShellFixture& f) { f.press(Qt::Key_Z, Qt::ControlModifier); }},
      {"Edit ▸ Undo on the result",
       [](testing::ShellFixture& f) { ASSERT_TRUE(chooseEditUndo(f)); }},
      {"Ctrl+Z on the review after Done",
       [&](testing::ShellFixture& f) {
         done(f);
         f.press(Qt::Key_Z, Qt::ControlModifier);
       }},
      {"Edit ▸ Undo on the review after Done",
       [&](testing::ShellFixture& f) {
         done(f);
         ASSERT_TRUE(chooseEditUndo(f));
       }},
      {"Ctrl+Z with the keyboard on the toolbar",
       [](testing::ShellFixture& f) {
         f.window().toolBar()->widgetForAction(f.window().historyAction())->setFocus();
         f.press(Qt::Key_Z, Qt::ControlModifier);
       }},
      {"the History sheet's Undo, the sheet opened from the keyboard",
       [](testing::ShellFixture& f) {
         f.window().toolBar()->widgetForAction(f.window().historyAction())->setFocus();
         f.press(Qt::Key_Space);
         ASSERT_TRUE(testing::waitUntil([&] { return f.window().historySheet() != nullptr; }));
         HistoryView* sheet = f.window().historySheet();
         sheet->activateWindow();
         ASSERT_TRUE(QTest::qWaitForWindowActive(sheet));
         HistoryListView* list = sheet->list();
         list->setFocus();
         list->setCurrentIndex(list->model()->index(0, 0));
         QTest::keyClick(list, Qt::Key_Space);
         ASSERT_TRUE(testing::waitUntil([&] { return f.window().historySheet() == nullptr; }));
       }},
  };
  for (const auto& [sortWay, sort] : waysToSort()) {
    for (const auto& [undoWay, undo] : undos) {
      SCOPED_TRACE(std::string(undoWay) + " after " + sortWay);
      testing::ShellFixture f;
      for (const char* name : {"a.jpg", "b.png"}) f.addFile(name);
      testing::Reader reader;
      ASSERT_TRUE(f.startInReview());
      sort(f, qobject_cast<ReviewView*>(f.window().content()->screen()));
      f.quiesce();
      ASSERT_EQ(f.model().phase().get(), Phase::result);
      reader.clear();
      undo(f);
      f.quiesce();
      ASSERT_TRUE(f.exists("a.jpg"));
      ASSERT_EQ(f.model().phase().get(), Phase::review);
      ASSERT_TRUE(QTest::qWaitForWindowActive(&f.window()));
      testing::settle();
      QWidget* focused = QApplication::focusWidget();
      QAccessibleInterface* told = reader.lastFocus();
      if (focused == nullptr || told == nullptr) {
        ADD_FAILURE() << (focused ? focused->metaObject()->className() : "nothing")
                      << " has the keyboard; the reader was told of "
                      << reader.focusNames().join(" | ").toStdString();
        continue;
      }
      auto* review = qobject_cast<ReviewView*>(f.window().content()->screen());
      ASSERT_NE(review, nullptr);
      EXPECT_EQ(focused, review->table()) << focused->metaObject()->className();
      QAccessibleInterface* widget = QAccessible::queryAccessibleInterface(focused);
      EXPECT_TRUE(told == widget || told == widget->focusChild())
          << focused->metaObject()->className() << " has the keyboard; the reader was told of "
          << told->text(QAccessible::Name).toStdString();
    }
  }
}

// An undo that ends while another window is in front leaves the keyboard
// on the review it ends in, as one in front does: the reader is told of it
// when the window comes back, rather than of whatever Qt finds first.
TEST(ScreenReaderTest, AnUndoThatEndsBehindAnotherWindowIsHeardOnTheReviewWhenItComesBack) {
  testing::ShellFixture f;
  for (const char* name : {"a.jpg", "b.png"}) f.addFile(name);
  testing::Reader reader;
  ASSERT_TRUE(f.startInReview());
  f.press(Qt::Key_Return);
  f.quiesce();
  ASSERT_EQ(f.model().phase().get(), Phase::result);
  std::optional<testing::EngineHold> hold(std::in_place, *f.model().engine(), f.folderURL());
  f.press(Qt::Key_Z, Qt::ControlModifier);
  ASSERT_TRUE(f.model().busy().get());
  f.leaveAndComeBack(&f.window(), [&] {
    reader.clear();
    hold.reset();
    f.quiesce();
    EXPECT_EQ(f.model().phase().get(), Phase::review);
  });
  ASSERT_TRUE(f.exists("a.jpg"));
  auto* review = qobject_cast<ReviewView*>(f.window().content()->screen());
  ASSERT_NE(review, nullptr);
  EXPECT_EQ(QApplication::focusWidget(), review->table());
  QAccessibleInterface* told = reader.lastFocus();
  ASSERT_NE(told, nullptr);
  QAccessibleInterface* table = QAccessible::queryAccessibleInterface(review->table());
  EXPECT_TRUE(told == table || told == table->focusChild())
      << "the reader was told of " << reader.focusNames().join(" | ").toStdString();
}

// All and None, pressed from the keyboard, are told to a reader again with
// the count they left, which the reader then says.
TEST(ScreenReaderTest, AllAndNoneSayWhatTheyDid) {
  testing::ShellFixture f;
  for (const char* name : {"a.jpg", "b.png", "c.mp3"}) f.addFile(name);
  ASSERT_TRUE(f.startInReview());
  auto* review = qobject_cast<ReviewView*>(f.window().content()->screen());
  testing::Reader reader;
  for (const auto& [button, count] : {std::pair{review->noneButton(), "0 of 3 files selected"},
                                      std::pair{review->allButton(), "3 of 3 files selected"}}) {
    button->setFocus();
    reader.clear();
    f.press(Qt::Key_Space);
    QAccessibleInterface* told = reader.lastFocus();
    ASSERT_NE(told, nullptr);
    EXPECT_EQ(told->object(), button);
    EXPECT_EQ(told->text(QAccessible::Description).toStdString(), count);
  }
}

}  // namespace
}  // namespace ombrix
