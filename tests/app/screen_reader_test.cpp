// What a screen reader is given of every screen: a name for everything it
// can land on, titles it can jump between, and the outcome of a sort as the
// keyboard enters the result.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QFileDialog>
#include <QListView>
#include <QPushButton>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <filesystem>
#include <map>

#include "app/result/result_view.h"
#include "app/shell/content_view.h"
#include "screenshots/scene.h"
#include "sortappkit/lock_holder.h"
#include "testing/model_operations.h"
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

// Calls `visit` with every object of every window a scene shows but Qt's
// own file dialog, whose parts are Qt's.
void walkScene(const screenshots::Scene& scene,
               const std::function<void(QAccessibleInterface*)>& visit) {
  testing::WindowFixture fixture;
  std::vector<std::shared_ptr<void>> keep;
  QWidget* widget = screenshots::showScene(scene, fixture, keep);
  ASSERT_NE(widget, nullptr) << scene.name;
  for (QWidget* shown : QApplication::topLevelWidgets()) {
    if (!shown->isVisible() || qobject_cast<QFileDialog*>(shown)) continue;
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
        EXPECT_FALSE(node->text(QAccessible::Name).trimmed().isEmpty())
            << scene.name << ": " << describe(node);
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

// The named groups that `object` lies in, innermost first, each as
// "name | description": what a reader says of the groups the focus comes
// into as it moves to `object`.
QStringList groupsAround(QAccessibleInterface* object) {
  QStringList groups;
  for (QAccessibleInterface* at = object ? object->parent() : nullptr; at != nullptr;
       at = at->parent()) {
    if (at->role() == QAccessible::Grouping && !at->text(QAccessible::Name).isEmpty()) {
      groups << at->text(QAccessible::Name) + " | " + at->text(QAccessible::Description);
    }
  }
  return groups;
}

// The result screen is named by its title and its line (what could not be
// moved, or put back), so a reader says them as the keyboard comes into it
// on its own, after a sort and after an undo that failed.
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
      {"a sort that moved every file", sortByKey, "Sorted 3 files | "},
      {"a sort with files that could not be moved",
       [&](testing::ShellFixture& f) {
         f.addFile("Images", "not a folder");
         sortByKey(f);
       },
       "Sorted 1 file | " + notMoved},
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
       "Sorted 1 file | " + notMoved},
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
       "Sorted 3 files | Put 2 files back. 1 could not be moved back."},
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
    EXPECT_EQ(
        groupsAround(QAccessible::queryAccessibleInterface(focused)).join(" / ").toStdString(),
        c.heard.toStdString());
  }
}

// Tabbed into, the result's list rests on a file row, which a reader is
// told has the focus.
TEST(ScreenReaderTest, TheResultListTakesTheKeyboardOnARowThatIsRead) {
  testing::ShellFixture f;
  for (const char* name : {"a.jpg", "b.png"}) f.addFile(name);
  ASSERT_TRUE(f.startInReview());
  f.press(Qt::Key_Return);
  f.quiesce();
  auto* result = qobject_cast<ResultView*>(f.window().content()->screen());
  ASSERT_NE(result, nullptr);
  auto* list = result->findChild<QListView*>();
  ASSERT_NE(list, nullptr);
  for (int tab = 0; tab < 10 && !list->hasFocus(); ++tab) f.press(Qt::Key_Tab);
  ASSERT_TRUE(list->hasFocus());
  const QModelIndex current = list->currentIndex();
  ASSERT_TRUE(current.isValid());
  QAccessibleInterface* table = QAccessible::queryAccessibleInterface(list);
  ASSERT_NE(table, nullptr);
  QAccessibleInterface* row = table->child(current.row());
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->text(QAccessible::Name), "a.jpg, Images");
  EXPECT_EQ(row->role(), QAccessible::ListItem);
  EXPECT_TRUE(row->state().focused);
}

}  // namespace
}  // namespace ombrix
