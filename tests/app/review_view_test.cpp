/*
 * Tests the review screen, which lists the planned moves in groups with checkboxes and the skipped
 * files in a pane below. The ReviewViewTest fixture builds a real folder, scans it into an
 * AppModel and shows a ReviewView over it. Its helpers find file rows and group headers in the
 * MovesTableModel by name, click checkboxes at the delegate's own rect and send Space straight to
 * the table. For every test, file URLs are caught by a UrlCatcher and reveal is pointed at a bus
 * that does not exist, and both are restored in TearDown. The tests cover texts, layout, painting,
 * the repaints signalled by dataChanged, the keyboard, the context menu, the preview list, reveal
 * over a private D-Bus daemon, and what a reader finds in the accessible tree.
 */
#include "app/review/review_view.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QDBusConnection>
#include <QDesktopServices>
#include <QEventLoop>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QSplitter>
#include <QStandardPaths>
#include <QTest>
#include <QToolTip>
#include <filesystem>
#include <functional>
#include <set>

#include "app/common/reveal_in_file_manager.h"
#include "app/common/texts.h"
#include "app/review/moves_table_delegate.h"
#include "app/review/moves_table_model.h"
#include "app/review/moves_table_view.h"
#include "app/review/skipped_pane.h"
#include "app/shell/app_delegate.h"
#include "app/shell/observations.h"
#include "review_plans.h"
#include "testing/paint_record.h"
#include "testing/reader.h"
#include "testing/shell_fixture.h"
#include "testing/window_fixture.h"

namespace ombrix {
namespace {

using sortappkit::AppModel;
using sortappkit::GroupSelectionState;
using sortappkit::MoveRow;

// Takes the URLs that QDesktopServices would hand to the desktop.
class UrlCatcher : public QObject {
  Q_OBJECT

 public:
  // Every URL handed over, in order of arrival.
  QList<QUrl> opened;

 signals:
  // Emitted after each URL is recorded, so that a wait can wake on it.
  void received();

 public slots:
  // Named "open" to match the slot name given to setUrlHandler, through which Qt calls it.
  void open(const QUrl& url) {
    opened << url;
    emit received();
  }
};

// Stands in for the desktop's file manager on a private bus.
class FakeFileManager : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

 public:
  // The method asked for and its URIs, one entry per call.
  QList<QStringList> shown;

 signals:
  // Emitted after each call is recorded.
  void asked();

 public slots:
  // Exported through ExportAllSlots under the FileManager1 interface. Each call appends one entry,
  // its method name followed by its URIs, and the second argument is ignored.
  void ShowItems(const QStringList& uris, const QString&) {
    shown << (QStringList{QStringLiteral("ShowItems")} + uris);
    emit asked();
  }
  void ShowFolders(const QStringList& uris, const QString&) {
    shown << (QStringList{QStringLiteral("ShowFolders")} + uris);
    emit asked();
  }
};

// Runs the event loop until `done` holds, looking again each time `sender`
// emits `signal`: the wait ends with the event it stands for, not a clock.
template <class Sender, class Signal>
void runUntilSignalled(Sender* sender, Signal signal, const std::function<bool()>& done) {
  // Each emission of the signal quits the loop, and the loop is entered again while `done` is
  // false. If `done` already holds, the loop is never entered.
  QEventLoop loop;
  QObject::connect(sender, signal, &loop, &QEventLoop::quit);
  while (!done()) loop.exec();
}

// The changes of state a reader was told of for the object `id`, in order.
std::vector<QAccessible::State> stateChangesOf(const testing::Reader& reader, QAccessible::Id id) {
  // Keeps only the StateChanged events for one object id, in the order the reader heard them.
  std::vector<QAccessible::State> changes;
  for (const auto& heard : reader.heard()) {
    if (heard.type == QAccessible::StateChanged && heard.id == id) changes.push_back(heard.changed);
  }
  return changes;
}

class ReviewViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // File URLs go to catcher_.open instead of the desktop, for every test from the start.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher_, "open");
    // Without a session bus the file manager is never asked; tests that
    // want one bring their own.
    useBusForReveal(QDBusConnection(QStringLiteral("ombrix-no-bus")));
  }

  void TearDown() override {
    // The view is reset first because members are destroyed in reverse order, which would
    // otherwise remove catcher_ before view_. The handler and the bus override are undone only
    // after the view is gone.
    view_.reset();
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    // nullopt gives reveal back its default bus.
    useBusForReveal(std::nullopt);
  }

  // Scans the fixture's folder and shows its review.
  void show() {
    // A test that set model_ itself keeps it; otherwise a model is made here. The scan must end in
    // review, or the test stops.
    if (!model_) model_ = fixture_.makeModel();
    fixture_.chooseAndScan(*model_);
    ASSERT_EQ(model_->phase().get(), AppModel::Phase::review);
    showView();
  }

  // Shows the view without scanning, for tests that want the view of a model with no plan.
  void showView() {
    view_ = std::make_unique<ReviewView>(model_);
    // A fixed 960 by 640, and the test waits for exposure, so that geometry, hit-testing and
    // painting use real rects.
    view_->resize(960, 640);
    view_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view_.get()));
  }

  MovesTableModel& table() { return *view_->tableModel(); }
  MovesTableView& tableView() { return *view_->table(); }

  // Walks every group, one per top-level row, and every file under it, and returns the file's
  // index in the requested column. A name that is not found fails the test and returns an invalid
  // index.
  QModelIndex rowIndex(const std::string& name, int column = MovesTableModel::checkColumn) {
    for (int g = 0; g < table().rowCount(); ++g) {
      const QModelIndex group = table().index(g, 0);
      for (int r = 0; r < table().rowCount(group); ++r) {
        const QModelIndex at = table().index(r, column, group);
        if (table().moveRow(at)->name == name) return at;
      }
    }
    ADD_FAILURE() << "no row " << name;
    return {};
  }

  // Searches the top-level group rows only, by their display name.
  QModelIndex groupIndex(const std::string& displayName) {
    for (int g = 0; g < table().rowCount(); ++g) {
      const QModelIndex at = table().index(g, 0);
      if (table().group(at)->displayName == displayName) return at;
    }
    ADD_FAILURE() << "no group " << displayName;
    return {};
  }

  // The row is looked up through its check-column index.
  const MoveRow& row(const std::string& name) { return *table().moveRow(rowIndex(name)); }
  // Asks the model whether the file will be sorted, as distinct from the table's highlight.
  bool isChecked(const std::string& name) { return model_->isSelected(row(name)); }
  GroupSelectionState stateOf(const std::string& group) {
    return model_->groupState(*table().group(groupIndex(group)));
  }
  // What a reader finds of `index`: its cell where the table numbers it,
  // the header row first.
  QAccessibleInterface* accessibleCell(const QModelIndex& index) {
    QAccessibleInterface* tree = QAccessible::queryAccessibleInterface(&tableView());
    const int row = table().displayRow(index).value_or(-1);
    // The reader numbers cells row by row with the header row first, so child = (displayRow + 1) ×
    // columns + column. With four columns, column 0 of display row 0 is child 4. An index with no
    // display row gives -1, which lands on a header cell.
    QAccessibleInterface* cell = tree->child((row + 1) * MovesTableModel::columns + index.column());
    EXPECT_NE(cell, nullptr);
    return cell;
  }
  Qt::CheckState shownCheck(const QModelIndex& index) {
    // CheckStateRole holds an int that is turned back into Qt::CheckState. Groups report
    // PartiallyChecked when their files are mixed.
    return static_cast<Qt::CheckState>(index.data(Qt::CheckStateRole).toInt());
  }

  void highlight(const std::vector<std::string>& names) {
    // The highlight is the table's selection model, replaced as a whole; each named file's full
    // row is selected.
    tableView().selectionModel()->clearSelection();
    for (const auto& name : names) {
      tableView().selectionModel()->select(rowIndex(name),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
  }

  // Where the mouse clicks the checkbox of `index` (a row's or a header's).
  QPoint checkBoxPoint(const QModelIndex& index) {
    // The option is built as the view would build it, so checkBoxRect returns the same rect the
    // delegate uses, and its centre is in viewport coordinates.
    QStyleOptionViewItem option;
    option.initFrom(&tableView());
    option.widget = &tableView();
    option.rect = tableView().visualRect(index);
    return MovesTableDelegate::checkBoxRect(option).center();
  }

  void clickCheckBox(const QModelIndex& index) {
    // The row is scrolled into view first so that its rect is on screen; the click goes to the
    // viewport, where item clicks arrive.
    tableView().scrollTo(index);
    QTest::mouseClick(tableView().viewport(), Qt::LeftButton, {}, checkBoxPoint(index));
  }

  bool pressSpace() {
    tableView().setFocus();
    // The event is sent directly so that its accepted flag tells whether the table took the key.
    // The flag is cleared first because a QKeyEvent starts out accepted.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    press.setAccepted(false);
    QApplication::sendEvent(&tableView(), &press);
    return press.isAccepted();
  }

  QString countText() { return view_->countLabel()->text(); }
  QString sortText() { return view_->defaultButton()->text(); }
  bool sortEnabled() { return view_->defaultButton()->isEnabled(); }

  // Finds a context-menu action by its text; a missing title fails the test and returns null.
  QAction* menuAction(const QString& title) {
    for (QAction* action : view_->contextMenu()->actions()) {
      if (action->text() == title) return action;
    }
    ADD_FAILURE() << "no menu item " << title.toStdString();
    return nullptr;
  }

  testing::WindowFixture fixture_;
  std::shared_ptr<AppModel> model_;
  std::unique_ptr<ReviewView> view_;
  UrlCatcher catcher_;
};

TEST_F(ReviewViewTest, TheBarCountsTheSelectionAndNamesTheSort) {
  struct Case {
    const char* name;
    int files;
    std::function<void(AppModel&)> change;
    const char* count;
    const char* sort;
    bool enabled;
  };
  // In order: all twelve with no change, then None, which disables Sort, then one file toggled
  // back on, then the singular wording for a folder of one file.
  const Case cases[] = {
      {"all twelve", 12, nullptr, "12 of 12 files selected", "Sort 12 Files", true},
      {"after None", 12, [](AppModel& m) { m.setAll(false); }, "0 of 12 files selected",
       "Sort 0 Files", false},
      {"one of twelve", 12,
       [](AppModel& m) {
         m.setAll(false);
         // The first file of the first group, turned back on after None.
         m.toggle(m.plan().get()->groups[0].rows[0]);
       },
       "1 of 12 files selected", "Sort 1 File", true},
      {"a single file", 1, nullptr, "1 of 1 file selected", "Sort 1 File", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::WindowFixture fixture;
    auto model = fixture.makeModel();
    // Files are added after makeModel but before the scan, so the plan includes them.
    for (int i = 0; i < c.files; ++i) fixture.addFile("photo " + std::to_string(i) + ".jpg");
    fixture.chooseAndScan(*model);
    ReviewView view(model);
    // The change is applied after the view exists, so the bar must follow the model's updates
    // rather than only its state at construction.
    if (c.change) c.change(*model);
    EXPECT_EQ(view.countLabel()->text(), QString::fromUtf8(c.count));
    EXPECT_EQ(view.defaultButton()->text(), QString::fromUtf8(c.sort));
    EXPECT_EQ(view.defaultButton()->isEnabled(), c.enabled);
    EXPECT_TRUE(view.defaultButton()->isDefault());
    // A plan with moves never shows the placeholder.
    EXPECT_FALSE(view.isPlaceholderShown());
  }
}

TEST_F(ReviewViewTest, APlanWithoutMovesShowsThePlaceholderAndStillListsWhatIsLeftAlone) {
  // notes and the Projects folder both end up in the skipped pane, so the plan has no moves.
  fixture_.addFile("notes");
  std::filesystem::create_directory(fixture_.folder() + "/Projects");
  show();
  EXPECT_TRUE(view_->isPlaceholderShown());
  EXPECT_TRUE(view_->placeholder()->isVisible());
  std::set<QString> texts;
  for (auto* label : view_->placeholder()->findChildren<QLabel*>()) texts.insert(label->text());
  EXPECT_TRUE(texts.count(QStringLiteral("Nothing to sort")));
  EXPECT_TRUE(texts.count(QStringLiteral(
      "No file in this folder matched a rule. Anything Ombrix is unsure about is left where it "
      "is.")));
  // The bar still counts and names the sort with zeros, and All and None stay visible.
  EXPECT_EQ(countText(), QStringLiteral("0 of 0 files selected"));
  EXPECT_TRUE(view_->allButton()->isVisible());
  EXPECT_TRUE(view_->noneButton()->isVisible());
  EXPECT_EQ(sortText(), QStringLiteral("Sort 0 Files"));
  EXPECT_FALSE(sortEnabled());
  EXPECT_EQ(view_->skippedPane()->titleLabel()->text(), QStringLiteral("2 files left alone"));
  EXPECT_TRUE(view_->skippedPane()->isListShown());
}

// A folder with no files at all says so once: neither that no file
// matched a rule nor that every one did.
TEST_F(ReviewViewTest, AnEmptyFolderSaysOneThing) {
  // No files are added, so the folder is empty.
  show();
  ASSERT_TRUE(view_->isPlaceholderShown());
  const QStringList shown = testing::ShellFixture::labelTexts(view_.get());
  EXPECT_TRUE(shown.contains(QStringLiteral("Nothing to sort"))) << shown.join(" | ").toStdString();
  EXPECT_TRUE(shown.contains(QStringLiteral("There are no files in this folder.")))
      << shown.join(" | ").toStdString();
  EXPECT_TRUE(shown.filter(QStringLiteral("matched a rule")).isEmpty())
      << shown.join(" | ").toStdString();
  // The skipped pane is hidden when nothing is left alone.
  EXPECT_FALSE(view_->skippedPane()->isVisible());
  EXPECT_EQ(countText(), QStringLiteral("0 of 0 files selected"));
  EXPECT_FALSE(sortEnabled());
}

TEST_F(ReviewViewTest, WithoutAPlanOnlyTheDisabledSortButtonShows) {
  // This model never scans, so it has no plan.
  model_ = fixture_.makeModel();
  showView();
  // No word about the folder's files: there is no plan to tell of them.
  EXPECT_FALSE(view_->isPlaceholderShown());
  // Without a plan the failure page is shown, and it carries no text.
  EXPECT_TRUE(view_->isFailureShown());
  EXPECT_TRUE(testing::ShellFixture::labelTexts(view_->failurePage()).isEmpty());
  EXPECT_FALSE(view_->skippedPane()->isVisible());
  EXPECT_FALSE(view_->countLabel()->isVisible());
  EXPECT_FALSE(view_->allButton()->isVisible());
  EXPECT_FALSE(view_->noneButton()->isVisible());
  EXPECT_TRUE(view_->defaultButton()->isVisible());
  EXPECT_EQ(sortText(), QStringLiteral("Sort 0 Files"));
  EXPECT_FALSE(sortEnabled());
  EXPECT_EQ(view_->skippedPane()->titleLabel()->text(), QStringLiteral("Nothing left alone"));
  EXPECT_FALSE(view_->skippedPane()->isListShown());
  // The button sits at the trailing edge of the bar.
  EXPECT_GT(view_->defaultButton()->geometry().left(), view_->width() / 2);
}

TEST_F(ReviewViewTest, TheLayoutIsTwoPanesOverTheBarWithFourFixedColumns) {
  fixture_.addFile("a.jpg");
  show();
  QSplitter* splitter = view_->splitter();
  ASSERT_EQ(splitter->count(), 2);
  EXPECT_EQ(splitter->orientation(), Qt::Vertical);
  // The table pane is at least 220 high and the skipped pane at least 120, and the table pane
  // starts out at least as tall as the skipped pane.
  EXPECT_GE(splitter->widget(0)->minimumHeight(), 220);
  EXPECT_GE(splitter->widget(1)->minimumHeight(), 120);
  EXPECT_EQ(splitter->widget(1), view_->skippedPane());
  EXPECT_GE(splitter->sizes()[0], splitter->sizes()[1]);

  // The check column has an empty title.
  const QStringList titles = {QString(), QStringLiteral("Name"), QStringLiteral("Size"),
                              QStringLiteral("Matched Rule")};
  for (int column = 0; column < titles.size(); ++column) {
    EXPECT_EQ(table().headerData(column, Qt::Horizontal).toString(), titles[column]);
  }
  // Fixed widths: 24 for the check, 80 for the size and 140 for the rule; the name column gets at
  // least 220.
  EXPECT_EQ(tableView().header()->sectionSize(MovesTableModel::checkColumn), 24);
  EXPECT_GE(tableView().header()->sectionSize(MovesTableModel::nameColumn), 220);
  EXPECT_EQ(tableView().header()->sectionSize(MovesTableModel::sizeColumn), 80);
  EXPECT_EQ(tableView().header()->sectionSize(MovesTableModel::ruleColumn), 140);
  // Headers do not sort, so display order always comes from the plan.
  EXPECT_FALSE(tableView().isSortingEnabled());
  EXPECT_FALSE(tableView().header()->sectionsClickable());
}

TEST_F(ReviewViewTest, ARowShowsItsNameSizeRuleAndMarks) {
  // Null where no second volume is available. In that case the other-volume half of the test is
  // skipped, after the rest has run.
  std::unique_ptr<rozuzed::testing::TemporaryFolder> elsewhere =
      testing::otherVolumeFolder(fixture_);
  if (elsewhere) {
    testing::sendPapersTo(fixture_, elsewhere->path() + "/Papers");
    std::filesystem::create_directory(elsewhere->path() + "/Papers");
    // A both.pdf already waits at the destination on the other volume, so the incoming one is both
    // renamed and moved across volumes.
    rozuzed::testing::writeFile(elsewhere->path() + "/Papers/both.pdf", "there already");
    fixture_.addFile("both.pdf");
    fixture_.addFile("far.pdf");
  }
  // a.jpg collides with Images/a.jpg and is renamed to "a 2.jpg", and its 1200 bytes read "1.2
  // kB". b.jpg is added with the fixture's default content, which the expected size shows as "1
  // byte".
  fixture_.addFile("a.jpg", std::string(1200, 'a'));
  fixture_.addFile("Images/a.jpg");
  fixture_.addFile("b.jpg");
  show();

  const QModelIndex renamed = rowIndex("a.jpg", MovesTableModel::nameColumn);
  EXPECT_EQ(renamed.data().toString(), QStringLiteral("a.jpg"));
  // renamedToRole carries a new name only on renamed rows and is invalid on the others.
  EXPECT_EQ(renamed.data(MovesTableModel::renamedToRole).toString(), QStringLiteral("a 2.jpg"));
  EXPECT_FALSE(renamed.data(MovesTableModel::crossVolumeRole).toBool());
  EXPECT_EQ(renamed.siblingAtColumn(MovesTableModel::sizeColumn).data().toString(),
            QStringLiteral("1.2 kB"));
  EXPECT_EQ(renamed.siblingAtColumn(MovesTableModel::ruleColumn).data().toString(),
            QStringLiteral("Images"));
  const QModelIndex plain = rowIndex("b.jpg", MovesTableModel::nameColumn);
  EXPECT_EQ(plain.siblingAtColumn(MovesTableModel::sizeColumn).data().toString(),
            QStringLiteral("1 byte"));
  EXPECT_FALSE(plain.data(MovesTableModel::renamedToRole).isValid());
  EXPECT_FALSE(plain.data(MovesTableModel::crossVolumeRole).toBool());

  // Hovering a mark explains it.
  auto tooltipAt = [&](const QModelIndex& index, auto rectOf) {
    QStyleOptionViewItem option;
    option.initFrom(&tableView());
    option.widget = &tableView();
    option.rect = tableView().visualRect(index);
    const QRect mark = rectOf(MovesTableDelegate::layoutName(option, index));
    EXPECT_FALSE(mark.isNull());
    QHelpEvent help(QEvent::ToolTip, mark.center(),
                    tableView().viewport()->mapToGlobal(mark.center()));
    QApplication::sendEvent(tableView().viewport(), &help);
    return QToolTip::text();
  };
  EXPECT_EQ(tooltipAt(renamed, [](const auto& layout) { return layout.renamed; }),
            QStringLiteral("A file of that name is already there, so this one is being renamed."));

  // Skipping here keeps the results already checked above.
  if (!elsewhere) GTEST_SKIP() << "no other volume here for the other-volume mark";
  const QModelIndex both = rowIndex("both.pdf", MovesTableModel::nameColumn);
  EXPECT_EQ(both.data(MovesTableModel::renamedToRole).toString(), QStringLiteral("both 2.pdf"));
  EXPECT_TRUE(both.data(MovesTableModel::crossVolumeRole).toBool());
  EXPECT_TRUE(rowIndex("far.pdf", MovesTableModel::nameColumn)
                  .data(MovesTableModel::crossVolumeRole)
                  .toBool());
  QStyleOptionViewItem option;
  option.initFrom(&tableView());
  option.rect = tableView().visualRect(both);
  const auto layout = MovesTableDelegate::layoutName(option, both);
  // The marks are compared by their left edges: the new-name mark must come first.
  EXPECT_LT(layout.renamed.left(), layout.crossVolume.left()) << "the new-name mark comes first";
  EXPECT_EQ(
      tooltipAt(both, [](const auto& l) { return l.crossVolume; }),
      QStringLiteral(
          "On another volume: copied and verified before the original is moved to the Trash."));

  // What is drawn: the other-volume symbol on each row that crosses, and on
  // no other.
  const testing::PaintRecord drawn = testing::recordPaint(&tableView());
  auto otherVolumeMarks = [&](const std::string& name) {
    QRect cell = tableView().visualRect(rowIndex(name, MovesTableModel::nameColumn));
    // visualRect is in viewport coordinates and the paint record is in the table's, so the cell is
    // mapped before its drawing is cut out.
    cell.moveTopLeft(tableView().viewport()->mapTo(&tableView(), cell.topLeft()));
    int marks = 0;
    for (const auto& picture : drawn.within(cell).pictures) {
      if (testing::colorOfSymbol(picture.image, Symbol::otherVolume)) ++marks;
    }
    return marks;
  };
  EXPECT_EQ(otherVolumeMarks("both.pdf"), 1);
  EXPECT_EQ(otherVolumeMarks("far.pdf"), 1);
  EXPECT_EQ(otherVolumeMarks("a.jpg"), 0);
  EXPECT_EQ(otherVolumeMarks("b.jpg"), 0);
}

TEST_F(ReviewViewTest, AGroupHeaderNamesItsFolderAndSumsItsFiles) {
  // 700000 plus 500000 bytes sum to "1.2 MB" in decimal units, and the empty zip's group sums to
  // "Zero bytes".
  fixture_.addFile("a.jpg", std::string(700000, 'a'));
  fixture_.addFile("b.jpg", std::string(500000, 'b'));
  fixture_.addFile("empty.zip", "");
  show();
  const QModelIndex images = groupIndex("Images");
  EXPECT_EQ(images.data().toString(), QStringLiteral("Images"));
  EXPECT_EQ(images.data(MovesTableModel::summaryRole).toString(),
            QStringLiteral("2 files · 1.2 MB"));
  EXPECT_EQ(groupIndex("Archives").data(MovesTableModel::summaryRole).toString(),
            QStringLiteral("1 file · Zero bytes"));
  // The group's header row spans its first column across the whole row.
  EXPECT_TRUE(tableView().isFirstColumnSpanned(images.row(), {}));
}

// A reader holds a persistent index for every cell it asked for, and Qt
// finds one by its hash: cells that share hashes made a reader that walked
// a long review keep the window busy for minutes.
TEST_F(ReviewViewTest, EveryCellHashesApartAndLeadsBackToItsRow) {
  for (const char* name : {"a.jpg", "b.png", "c.gif", "d.zip", "e.tar", "f.pdf", "g.txt"}) {
    fixture_.addFile(name);
  }
  show();
  std::set<std::size_t> hashes;
  int cells = 0;
  // Every display row and column must give a valid index that maps back to the same display row
  // and equals the index that index() builds. Every hash must be distinct, so the set grows by one
  // for each cell.
  for (int shown = 0; shown < table().displayRowCount(); ++shown) {
    for (int column = 0; column < MovesTableModel::columns; ++column) {
      const QModelIndex cell = table().indexAtDisplayRow(shown, column);
      ASSERT_TRUE(cell.isValid()) << shown;
      EXPECT_EQ(table().displayRow(cell), shown);
      EXPECT_EQ(table().index(cell.row(), column, cell.parent()), cell) << shown;
      hashes.insert(qHash(cell));
      ++cells;
    }
  }
  // The seven files fall into three groups, one per top-level row.
  EXPECT_EQ(table().rowCount(), 3);
  EXPECT_EQ(hashes.size(), static_cast<std::size_t>(cells));
}

TEST_F(ReviewViewTest, AClickOnAGroupCheckboxSetsTheWholeGroup) {
  struct Case {
    const char* name;
    std::vector<std::string> deselected;
    GroupSelectionState before;
    GroupSelectionState after;
  };
  // A click sets the whole group: all becomes none, while none and mixed both become all.
  const Case cases[] = {
      {"all selected", {}, GroupSelectionState::all, GroupSelectionState::none},
      {"none selected",
       {"a.jpg", "b.jpg", "c.jpg"},
       GroupSelectionState::none,
       GroupSelectionState::all},
      {"mixed", {"b.jpg"}, GroupSelectionState::mixed, GroupSelectionState::all},
  };
  fixture_.addFile("a.jpg");
  fixture_.addFile("b.jpg");
  fixture_.addFile("c.jpg");
  fixture_.addFile("d.zip");
  show();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from everything selected and then deselects its own files, so the cases do
    // not depend on one another.
    model_->setAll(true);
    for (const auto& name : c.deselected) model_->toggle(row(name));
    ASSERT_EQ(stateOf("Images"), c.before);
    clickCheckBox(groupIndex("Images"));
    EXPECT_EQ(stateOf("Images"), c.after);
    EXPECT_EQ(shownCheck(groupIndex("Images")),
              c.after == GroupSelectionState::all ? Qt::Checked : Qt::Unchecked);
    EXPECT_TRUE(isChecked("d.zip")) << "another group is left as it was";
  }
}

// What the table draws, not only what its model says: each group's checkbox
// in the state of its files, a mixed group's in the third state, and a long
// name cut in its middle so its beginning and its extension stay.
TEST_F(ReviewViewTest, TheTableDrawsEachCheckboxAsItsFilesStandAndCutsLongNamesInTheMiddle) {
  const std::string longName = "holiday-" + std::string(150, 'x') + "-last.jpg";
  for (const std::string& name :
       {longName, std::string("b.jpg"), std::string("c.zip"), std::string("d.pdf")}) {
    fixture_.addFile(name);
  }
  show();
  // Deselecting b.jpg makes Images mixed and deselecting c.zip turns Archives off, while Documents
  // stays on.
  model_->toggle(row("b.jpg"));
  model_->toggle(row("c.zip"));

  const testing::PaintRecord drawn = testing::recordPaint(&tableView());
  // Keeps what was drawn inside one cell, after mapping the cell from viewport to table
  // coordinates.
  auto shown = [&](const QModelIndex& index) {
    QRect cell = tableView().visualRect(index);
    cell.moveTopLeft(tableView().viewport()->mapTo(&tableView(), cell.topLeft()));
    return drawn.within(cell);
  };
  auto checkState = [&](const QModelIndex& index) -> std::string {
    // Exactly one check indicator per cell is expected. Its flags are read in order: NoChange
    // means mixed, then On, then Off.
    const auto checks = shown(index).primitives(QStyle::PE_IndicatorItemViewItemCheck);
    if (checks.size() != 1) return std::to_string(checks.size()) + " checkboxes";
    const QStyle::State state = checks[0].state;
    if (state & QStyle::State_NoChange) return "mixed";
    if (state & QStyle::State_On) return "on";
    return state & QStyle::State_Off ? "off" : "neither";
  };
  EXPECT_EQ(checkState(groupIndex("Images")), "mixed");
  EXPECT_EQ(checkState(groupIndex("Archives")), "off");
  EXPECT_EQ(checkState(groupIndex("Documents")), "on");
  EXPECT_EQ(checkState(rowIndex(longName)), "on");
  EXPECT_EQ(checkState(rowIndex("b.jpg")), "off");

  const QStringList names = shown(rowIndex(longName, MovesTableModel::nameColumn)).textList();
  ASSERT_EQ(names.size(), 1) << names.join(" | ").toStdString();
  EXPECT_TRUE(names[0].startsWith("holiday-x")) << names[0].toStdString();
  EXPECT_TRUE(names[0].endsWith("x-last.jpg")) << names[0].toStdString();
  EXPECT_TRUE(names[0].contains(QChar(0x2026))) << names[0].toStdString();
}

TEST_F(ReviewViewTest, ARowCheckboxFlipsItsFileAndEverythingThatCountsIt) {
  fixture_.addFile("a.jpg");
  fixture_.addFile("b.jpg");
  fixture_.addFile("c.zip");
  show();
  // c.zip is highlighted, and the checkbox click on a.jpg must leave that highlight alone.
  highlight({"c.zip"});

  clickCheckBox(rowIndex("a.jpg"));
  EXPECT_FALSE(isChecked("a.jpg"));
  EXPECT_EQ(shownCheck(rowIndex("a.jpg")), Qt::Unchecked);
  // With one of the two images off, Images is partially checked both in the check role and in the
  // reader's mixed state.
  EXPECT_EQ(shownCheck(groupIndex("Images")), Qt::PartiallyChecked);
  EXPECT_TRUE(accessibleCell(groupIndex("Images"))->state().checkStateMixed);
  EXPECT_EQ(countText(), QStringLiteral("2 of 3 files selected"));
  EXPECT_EQ(sortText(), QStringLiteral("Sort 2 Files"));
  // The checkbox is not the highlight.
  EXPECT_EQ(view_->highlightedRows().size(), 1u);
  EXPECT_EQ(view_->highlightedRows()[0]->name, "c.zip");

  clickCheckBox(rowIndex("a.jpg"));
  EXPECT_TRUE(isChecked("a.jpg"));
  EXPECT_EQ(shownCheck(groupIndex("Images")), Qt::Checked);
  EXPECT_FALSE(accessibleCell(groupIndex("Images"))->state().checkStateMixed);
  EXPECT_TRUE(accessibleCell(groupIndex("Images"))->state().checked);
}

TEST_F(ReviewViewTest, ASelectionChangeRepaintsOnlyTheRowsItTouchedAndTheirHeaders) {
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.zip", "e.zip"}) fixture_.addFile(name);
  show();
  QSignalSpy changed(&table(), &QAbstractItemModel::dataChanged);
  // Expands each dataChanged range into the names of the rows it covers, prefixing groups with
  // "group". The spy is cleared on each read, so every step is judged on its own.
  auto changedRows = [&] {
    std::set<std::string> rows;
    for (const auto& signal : changed) {
      const auto top = signal.at(0).value<QModelIndex>();
      const auto bottom = signal.at(1).value<QModelIndex>();
      for (int r = top.row(); r <= bottom.row(); ++r) {
        const QModelIndex at = top.siblingAtRow(r);
        rows.insert(table().group(at) ? "group " + table().group(at)->displayName
                                      : table().moveRow(at)->name);
      }
    }
    changed.clear();
    return rows;
  };

  clickCheckBox(rowIndex("b.jpg"));
  EXPECT_EQ(changedRows(), (std::set<std::string>{"b.jpg", "group Images"}));
  clickCheckBox(groupIndex("Archives"));
  // A group click touches the group's two files and its header, and nothing in Images.
  EXPECT_EQ(changedRows(), (std::set<std::string>{"d.zip", "e.zip", "group Archives"}));
  highlight({"a.jpg", "e.zip"});
  // Space flips both highlighted rows, one in each group, so both headers change.
  pressSpace();
  EXPECT_EQ(changedRows(),
            (std::set<std::string>{"a.jpg", "e.zip", "group Images", "group Archives"}));
  // A change the screen did not make is found by comparison.
  model_->toggle(row("c.jpg"));
  // A change made on the model directly still reaches only c.jpg and its header.
  EXPECT_EQ(changedRows(), (std::set<std::string>{"c.jpg", "group Images"}));
  // At this point a, b, c and d are off and e.zip is on, so setAll(true) changes those four and
  // both headers, but not e.zip.
  model_->setAll(true);
  EXPECT_EQ(changedRows(), (std::set<std::string>{"a.jpg", "b.jpg", "c.jpg", "d.zip",
                                                  "group Images", "group Archives"}));
  model_->setAll(true);
  // Everything is already on, so nothing changes and nothing is signalled.
  EXPECT_TRUE(changedRows().empty());
}

// Notes each cell the table draws.
class CellLog : public MovesTableDelegate {
 public:
  using MovesTableDelegate::MovesTableDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    // Records each painted cell as (row, column). A header row's index has no parent, so it is
    // recorded as row -1.
    drawn.insert({index.parent().isValid() ? index.row() : -1, index.column()});
    MovesTableDelegate::paint(painter, option, index);
  }
  // Row -1 is the header.
  mutable std::set<std::pair<int, int>> drawn;
};

TEST_F(ReviewViewTest, AClickDrawsOnlyTheCheckboxesItChanged) {
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg"}) fixture_.addFile(name);
  show();
  // The delegate is parented to the table, which owns and deletes it.
  auto& log = *new CellLog(&tableView());
  tableView().setItemDelegate(&log);
  // A new delegate lays the table out and draws it anew, once.
  do {
    log.drawn.clear();
    // The loop repeats until a pass of the event loop draws nothing, so leftover repaints do not
    // count against the clicks.
    QCoreApplication::processEvents();
  } while (!log.drawn.empty());
  // Next to its header a row's checkbox is drawn with the header's in one
  // place; further down, in two.
  for (const char* name : {"a.jpg", "c.jpg"}) {
    SCOPED_TRACE(name);
    const int row = rowIndex(name).row();
    for (int click = 0; click < 2; ++click) {
      log.drawn.clear();
      // The view's own clickCheckBox, not the fixture's mouse click.
      tableView().clickCheckBox(rowIndex(name));
      QCoreApplication::processEvents();
      // On both clicks only the row's check cell and its group's header check cell are drawn.
      EXPECT_EQ(log.drawn, (std::set<std::pair<int, int>>{{-1, MovesTableModel::checkColumn},
                                                          {row, MovesTableModel::checkColumn}}));
    }
  }
}

TEST_F(ReviewViewTest, EnablingSortMovesNothingOnTheScreen) {
  for (const char* name : {"a.jpg", "b.jpg", "c.zip"}) fixture_.addFile(name);
  show();
  model_->setAll(false);
  QCoreApplication::processEvents();
  ASSERT_FALSE(sortEnabled());
  // Positions are taken while Sort is disabled; turning it on and off must move none of them.
  const QRect table = tableView().geometry();
  const QRect sort = view_->defaultButton()->geometry();
  const QRect count = view_->countLabel()->geometry();
  for (int click = 0; click < 2; ++click) {
    tableView().clickCheckBox(rowIndex("b.jpg"));
    QCoreApplication::processEvents();
    // The first click selects one file and enables Sort; the second deselects it again.
    EXPECT_EQ(sortEnabled(), click == 0);
    EXPECT_EQ(sortText(),
              click == 0 ? QStringLiteral("Sort 1 File") : QStringLiteral("Sort 0 Files"));
    EXPECT_EQ(countText(), click == 0 ? QStringLiteral("1 of 3 files selected")
                                      : QStringLiteral("0 of 3 files selected"));
    EXPECT_TRUE(tableView().geometry() == table) << "the table moved";
    EXPECT_TRUE(view_->defaultButton()->geometry() == sort) << "Sort moved";
    EXPECT_TRUE(view_->countLabel()->geometry() == count) << "the count moved";
  }
}

TEST_F(ReviewViewTest, SpaceFlipsEachHighlightedRowAndIsAlwaysTaken) {
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg"}) fixture_.addFile(name);
  show();
  // b and c start unchecked while a and d stay checked.
  model_->toggle(row("b.jpg"));
  model_->toggle(row("c.jpg"));
  highlight({"a.jpg", "b.jpg", "c.jpg"});

  // Space flips each highlighted row on its own rather than setting them all alike, so a goes off
  // while b and c go on.
  EXPECT_TRUE(pressSpace());
  EXPECT_FALSE(isChecked("a.jpg"));
  EXPECT_TRUE(isChecked("b.jpg"));
  EXPECT_TRUE(isChecked("c.jpg"));
  EXPECT_TRUE(isChecked("d.jpg"));
  EXPECT_EQ(countText(), QStringLiteral("3 of 4 files selected"));

  EXPECT_TRUE(pressSpace());
  EXPECT_TRUE(isChecked("a.jpg"));
  EXPECT_FALSE(isChecked("b.jpg"));
  EXPECT_FALSE(isChecked("c.jpg"));
  EXPECT_EQ(view_->highlightedRows().size(), 3u) << "the highlight stays";

  // The current index stays on d.jpg with nothing highlighted. Space is still accepted but flips
  // nothing, leaving a and d checked: 2 of 4.
  highlight({});
  tableView().setCurrentIndex(rowIndex("d.jpg"));
  tableView().selectionModel()->clearSelection();
  EXPECT_TRUE(pressSpace());
  EXPECT_TRUE(isChecked("d.jpg")) << "nothing highlighted, nothing flips";
  EXPECT_EQ(countText(), QStringLiteral("2 of 4 files selected"));
}

TEST_F(ReviewViewTest, TheKeyboardReachesTheTableAndEachCheckbox) {
  fixture_.addFile("a.jpg");
  fixture_.addFile("b.jpg");
  show();
  view_->activateWindow();
  view_->defaultButton()->setFocus();
  // Tab goes round the bar and the panes and comes to the table.
  bool reached = false;
  // At most eight Tab presses from the Sort button.
  for (int i = 0; i < 8 && !reached; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    reached = QApplication::focusWidget() == &tableView();
  }
  ASSERT_TRUE(reached);

  // On a header with nothing highlighted, Space clicks the group's checkbox.
  tableView().setCurrentIndex(groupIndex("Images"));
  tableView().selectionModel()->clearSelection();
  EXPECT_TRUE(pressSpace());
  // Images was fully checked, so the click sets it to none.
  EXPECT_EQ(stateOf("Images"), GroupSelectionState::none);

  // Arrow keys move the highlight row by row.
  tableView().setCurrentIndex(rowIndex("a.jpg"));
  // Down from a.jpg moves the highlight to b.jpg, replacing the old one.
  QTest::keyClick(&tableView(), Qt::Key_Down);
  ASSERT_EQ(view_->highlightedRows().size(), 1u);
  EXPECT_EQ(view_->highlightedRows()[0]->name, "b.jpg");
  EXPECT_TRUE(pressSpace());
  // b.jpg was turned off by the group click and Space turns it back on, while a.jpg stays off.
  EXPECT_TRUE(isChecked("b.jpg"));
  EXPECT_FALSE(isChecked("a.jpg"));
}

TEST_F(ReviewViewTest, HeaderRowsAreNeverHighlighted) {
  fixture_.addFile("a.jpg");
  fixture_.addFile("b.zip");
  show();
  // Selecting all highlights file rows only; group headers never enter the selection.
  tableView().selectAll();
  const auto rows = view_->highlightedRows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]->name, "b.zip") << "display order: Archives before Images";
  EXPECT_EQ(rows[1]->name, "a.jpg");
  for (const QModelIndex& index : tableView().selectionModel()->selectedIndexes()) {
    EXPECT_TRUE(index.parent().isValid());
  }
  const QRect header = tableView().visualRect(groupIndex("Images"));
  // A click on a header's centre leaves the highlight as it was.
  QTest::mouseClick(tableView().viewport(), Qt::LeftButton, {}, header.center());
  EXPECT_EQ(view_->highlightedRows().size(), 2u) << "a click on a header changes nothing";
}

TEST_F(ReviewViewTest, TheContextMenuActsOnTheHighlightNotOnTheClickedRow) {
  for (const char* name : {"a.jpg", "b.jpg", "c.zip"}) fixture_.addFile(name);
  show();
  // The delegate lives for the test, and the preview list and its visibility are read through it.
  OmbrixAppDelegate delegate;
  const QStringList titles = {QStringLiteral("Toggle"), QStringLiteral("Quick Look"),
                              QStringLiteral("Reveal in File Manager")};
  QStringList shown;
  for (QAction* action : view_->contextMenu()->actions()) shown << action->text();
  EXPECT_EQ(shown, titles);

  highlight({"b.jpg", "c.zip"});
  // A secondary click on a row that is not highlighted opens the same menu.
  QSignalSpy requested(&tableView(), &QWidget::customContextMenuRequested);
  // Column 1 is the name column.
  const QPoint onA = tableView().visualRect(rowIndex("a.jpg", 1)).center();
  QContextMenuEvent secondary(QContextMenuEvent::Mouse, onA,
                              tableView().viewport()->mapToGlobal(onA));
  QApplication::sendEvent(tableView().viewport(), &secondary);
  EXPECT_EQ(requested.count(), 1);
  // The menu is hidden again, and its actions are triggered directly below.
  view_->contextMenu()->hide();

  // Toggle acts on the highlight, b.jpg and c.zip, and not on a.jpg where the menu was opened: a
  // stays checked while b and c go off.
  menuAction(QStringLiteral("Toggle"))->trigger();
  EXPECT_TRUE(isChecked("a.jpg"));
  EXPECT_FALSE(isChecked("b.jpg"));
  EXPECT_FALSE(isChecked("c.zip"));

  // The preview list holds the two highlighted files, and Quick Look shows and then hides the
  // preview.
  ASSERT_EQ(delegate.previewURLs().size(), 2u);
  menuAction(QStringLiteral("Quick Look"))->trigger();
  EXPECT_TRUE(delegate.isPreviewVisible());
  menuAction(QStringLiteral("Quick Look"))->trigger();
  EXPECT_FALSE(delegate.isPreviewVisible());

  menuAction(QStringLiteral("Reveal in File Manager"))->trigger();
  // Reveal answers asynchronously, so the test waits until the catcher has received a URL.
  runUntilSignalled(&catcher_, &UrlCatcher::received, [&] { return !catcher_.opened.isEmpty(); });
  // No file manager answers here: the folder of the first highlighted file
  // in display order opens instead.
  EXPECT_EQ(catcher_.opened.front(), QUrl::fromLocalFile(qs(fixture_.folder())));
}

TEST_F(ReviewViewTest, TheFileManagerIsAskedToShowTheHighlightedFilesInDisplayOrder) {
  // The test needs a dbus-daemon binary to act as a private session bus.
  const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
  if (daemon.isEmpty()) GTEST_SKIP() << "no dbus-daemon to stand in for a session bus";
  QProcess bus;
  bus.start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"),
                     QStringLiteral("--print-address")});
  ASSERT_TRUE(bus.waitForStarted());
  // Until the daemon prints its address, or ends without one.
  while (!bus.canReadLine()) ASSERT_TRUE(bus.waitForReadyRead(-1));
  // The first line the daemon prints is its bus address.
  const QString address = QString::fromUtf8(bus.readLine()).trimmed();
  {
    // The connection is named so that it can be disconnected by that name once this block has
    // ended.
    QDBusConnection connection =
        QDBusConnection::connectToBus(address, QStringLiteral("ombrix-review-test"));
    ASSERT_TRUE(connection.isConnected());
    // From here on, reveal uses this private bus.
    useBusForReveal(connection);

    for (const char* name : {"a.jpg", "b.jpg", "c.zip"}) fixture_.addFile(name);
    show();
    highlight({"a.jpg", "c.zip"});

    // Nobody owns the name yet: the folder opens instead.
    view_->revealHighlighted();
    runUntilSignalled(&catcher_, &UrlCatcher::received, [&] { return !catcher_.opened.isEmpty(); });
    catcher_.opened.clear();

    // The fake takes the file manager's well-known name and object path, with its slots exported,
    // so later calls reach it instead of the folder fallback.
    FakeFileManager manager;
    ASSERT_TRUE(connection.registerService(QStringLiteral("org.freedesktop.FileManager1")));
    ASSERT_TRUE(connection.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager,
                                          QDBusConnection::ExportAllSlots));
    view_->revealHighlighted();
    runUntilSignalled(&manager, &FakeFileManager::asked, [&] { return !manager.shown.isEmpty(); });
    const QString folder = qs(rozuzed::FileURL::fromPath(fixture_.folder()).absoluteString());
    // ShowItems lists the files in display order, c.zip in Archives before a.jpg in Images, even
    // though they were highlighted the other way round.
    EXPECT_EQ(manager.shown.front(),
              (QStringList{QStringLiteral("ShowItems"), folder + QStringLiteral("/c.zip"),
                           folder + QStringLiteral("/a.jpg")}));

    highlight({});
    view_->revealHighlighted();
    runUntilSignalled(&manager, &FakeFileManager::asked, [&] { return manager.shown.size() == 2; });
    // With nothing highlighted, ShowFolders is asked for the folder's own URL.
    EXPECT_EQ(manager.shown.back(), (QStringList{QStringLiteral("ShowFolders"),
                                                 qs(fixture_.folderURL().absoluteString())}))
        << "nothing highlighted: the folder itself";
    testing::settle();
    // The file manager answered, so the fallback never opened the folder and no problem was
    // reported.
    EXPECT_TRUE(catcher_.opened.isEmpty()) << "the file manager answered";
    EXPECT_FALSE(model_->problem().get());

    // Reveal leaves the private bus and the object is unregistered before the connection closes
    // and the daemon is killed and reaped.
    useBusForReveal(std::nullopt);
    connection.unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));
  }
  QDBusConnection::disconnectFromBus(QStringLiteral("ombrix-review-test"));
  bus.kill();
  bus.waitForFinished();
}

TEST_F(ReviewViewTest, ThePreviewListFollowsTheHighlightOnly) {
  for (const char* name : {"a.jpg", "b.zip", "c.jpg"}) fixture_.addFile(name);
  OmbrixAppDelegate delegate;
  // A list set before the screen appears, which showing the screen must keep.
  const auto earlier = rozuzed::FileURL::fromPath("/earlier/file.txt");
  delegate.setPreviewURLs({earlier});
  show();
  EXPECT_EQ(delegate.previewURLs(), std::vector<rozuzed::FileURL>{earlier})
      << "showing the screen leaves the list alone";

  highlight({"c.jpg", "b.zip"});
  const auto folder = fixture_.folderURL();
  // In display order, b.zip in Archives before c.jpg, whatever the order of highlighting.
  EXPECT_EQ(delegate.previewURLs(),
            (std::vector<rozuzed::FileURL>{folder.appendingPathComponent("b.zip"),
                                           folder.appendingPathComponent("c.jpg")}));
  highlight({});
  EXPECT_TRUE(delegate.previewURLs().empty());

  // Checkboxes do not touch it.
  highlight({"a.jpg"});
  // A checkbox click changes what is sorted, not the highlight, so the preview stays on a.jpg.
  clickCheckBox(rowIndex("b.zip"));
  EXPECT_EQ(delegate.previewURLs(),
            std::vector<rozuzed::FileURL>{folder.appendingPathComponent("a.jpg")});
}

TEST_F(ReviewViewTest, SortIsTheDefaultButtonAndSortsTheSelectedFiles) {
  fixture_.addFile("a.jpg");
  fixture_.addFile("b.jpg");
  fixture_.addFile("c.zip");
  show();
  model_->toggle(row("b.jpg"));
  EXPECT_TRUE(view_->defaultButton()->isDefault());
  ASSERT_TRUE(sortEnabled());
  // The Sort button's enabled state is sampled at the moment the phase becomes applying; it stays
  // empty if that phase is never observed.
  std::optional<bool> enabledWhileApplying;
  Observations observations;
  observations.watch(model_->phase(), [&](AppModel::Phase phase) {
    if (phase == AppModel::Phase::applying) enabledWhileApplying = sortEnabled();
  });
  QTest::mouseClick(view_->defaultButton(), Qt::LeftButton);
  ASSERT_TRUE(testing::waitUntil([&] { return model_->phase().get() == AppModel::Phase::result; }));
  EXPECT_TRUE(fixture_.exists("Images/a.jpg"));
  EXPECT_TRUE(fixture_.exists("Archives/c.zip"));
  EXPECT_TRUE(fixture_.exists("b.jpg")) << "a deselected file stays";
  EXPECT_EQ(enabledWhileApplying, std::optional<bool>(false));
}

TEST_F(ReviewViewTest, AllAndNoneSetEveryFile) {
  for (const char* name : {"a.jpg", "b.zip", "c.mp3"}) fixture_.addFile(name);
  show();
  // a.jpg is toggled off first, so None starts from a mixed selection.
  model_->toggle(row("a.jpg"));
  QTest::mouseClick(view_->noneButton(), Qt::LeftButton);
  EXPECT_EQ(model_->selectedCount(), 0u);
  EXPECT_EQ(shownCheck(rowIndex("b.zip")), Qt::Unchecked);
  EXPECT_EQ(countText(), QStringLiteral("0 of 3 files selected"));
  QTest::mouseClick(view_->allButton(), Qt::LeftButton);
  EXPECT_EQ(model_->selectedCount(), 3u);
  EXPECT_EQ(shownCheck(rowIndex("a.jpg")), Qt::Checked);
  EXPECT_EQ(countText(), QStringLiteral("3 of 3 files selected"));
}

TEST_F(ReviewViewTest, ARescanShowsTheNewPlanWithTheSelectionKept) {
  fixture_.addFile("a.jpg");
  fixture_.addFile("b.jpg");
  show();
  model_->toggle(row("a.jpg"));
  highlight({"b.jpg"});
  fixture_.addFile("c.zip");
  bool done = false;
  // The scan's callback sets done, which the wait below polls.
  model_->scan([&] { done = true; });
  ASSERT_TRUE(testing::waitUntil([&] { return done; }));
  // The deselected a.jpg stays deselected across the rescan, and the new c.zip comes in selected:
  // 2 of 3.
  EXPECT_FALSE(isChecked("a.jpg"));
  EXPECT_EQ(shownCheck(rowIndex("a.jpg")), Qt::Unchecked);
  EXPECT_TRUE(isChecked("c.zip"));
  EXPECT_EQ(countText(), QStringLiteral("2 of 3 files selected"));
}

TEST_F(ReviewViewTest, SourcesThatDifferOnlyInCaseAreOneChoice) {
  fixture_.addFile("Photo.jpg");
  fixture_.addFile("photo.jpg");
  fixture_.addFile("other.jpg");
  show();
  QSignalSpy changed(&table(), &QAbstractItemModel::dataChanged);
  // The two sources differ only in case and count as one choice, so a click on one unchecks both.
  clickCheckBox(rowIndex("photo.jpg"));
  EXPECT_EQ(shownCheck(rowIndex("Photo.jpg")), Qt::Unchecked);
  EXPECT_EQ(shownCheck(rowIndex("photo.jpg")), Qt::Unchecked);
  EXPECT_EQ(shownCheck(rowIndex("other.jpg")), Qt::Checked);
  int rows = 0;
  for (const auto& signal : changed) {
    // Each dataChanged range counts its rows from top to bottom inclusive.
    rows += signal.at(1).value<QModelIndex>().row() - signal.at(0).value<QModelIndex>().row() + 1;
  }
  EXPECT_EQ(rows, 3) << "both rows of the key and their header";
  EXPECT_EQ(countText(), QStringLiteral("1 of 3 files selected"));
}

// Every text of the accessible tree below `node`: names, descriptions and
// values.
void collectTexts(QAccessibleInterface* node, std::set<QString>& texts, int depth = 0) {
  // The walk ignores null nodes and goes no deeper than 12 levels.
  if (!node || depth > 12) return;
  for (auto kind : {QAccessible::Name, QAccessible::Description, QAccessible::Value}) {
    const QString text = node->text(kind);
    if (!text.isEmpty()) texts.insert(text);
  }
  for (int i = 0; i < node->childCount(); ++i) collectTexts(node->child(i), texts, depth + 1);
}

TEST_F(ReviewViewTest, AScreenReaderHearsEveryTextTheScreenShows) {
  fixture_.addFile("a.jpg");
  fixture_.addFile("b.jpg");
  fixture_.addFile("Images/b.jpg");
  // b.jpg collides with Images/b.jpg and is renamed "b 2.jpg", and notes is left alone.
  fixture_.addFile("notes");
  show();
  // With a.jpg off the bar reads 1 of 2.
  model_->toggle(row("a.jpg"));

  std::set<QString> texts;
  collectTexts(QAccessible::queryAccessibleInterface(view_.get()), texts);
  const QStringList expected = {
      QStringLiteral("1 of 2 files selected"),
      QStringLiteral("All"),
      QStringLiteral("None"),
      QStringLiteral("Sort 1 File"),
      QStringLiteral("Name"),
      QStringLiteral("Size"),
      QStringLiteral("Matched Rule"),
      QStringLiteral("Images"),
      texts::groupSummary(2, formatByteCount(2)),
      QStringLiteral("a.jpg"),
      QStringLiteral("b.jpg"),
      QStringLiteral("→ b 2.jpg A file of that name is already there, so this one is being "
                     "renamed."),
      QStringLiteral("2 files left alone"),
      QStringLiteral("no matching rule · 1"),
      QStringLiteral("notes"),
  };
  for (const QString& text : expected) {
    EXPECT_TRUE(texts.count(text)) << text.toStdString();
  }

  // The check cell of a row, beside its file's name, says whether it is
  // checked.
  QAccessibleInterface* tree = QAccessible::queryAccessibleInterface(&tableView());
  ASSERT_NE(tree, nullptr);
  QAccessibleTableInterface* table = tree->tableInterface();
  ASSERT_NE(table, nullptr);
  bool foundA = false;
  // The a.jpg row is found by its name cell; the check cell in the same row must be checkable and
  // unchecked.
  for (int row = 0; row < table->rowCount(); ++row) {
    QAccessibleInterface* name = table->cellAt(row, MovesTableModel::nameColumn);
    if (!name || name->text(QAccessible::Name) != QStringLiteral("a.jpg")) continue;
    QAccessibleInterface* check = table->cellAt(row, MovesTableModel::checkColumn);
    ASSERT_TRUE(check->state().checkable);
    foundA = true;
    EXPECT_FALSE(check->state().checked);
  }
  EXPECT_TRUE(foundA);
}

TEST_F(ReviewViewTest, AReaderHearsEachCheckBoxWithItsStateAndNotTheBlanksOfAGroupRow) {
  fixture_.addFile("a.jpg");
  fixture_.addFile("b.jpg");
  fixture_.addFile("c.zip");
  fixture_.addFile("d.pdf");
  show();
  // a.jpg off makes Images mixed and Documents is set off as a whole, while Archives stays fully
  // on.
  model_->toggle(row("a.jpg"));
  model_->setGroup(*table().group(groupIndex("Documents")), false);

  // A cell of the table, each group's row a branch with its files under it;
  // its check known by the state and by the action, "toggle", by which a
  // reader that does not get `checkable` tells a check box in a table.
  struct Case {
    const char* what;
    QModelIndex index;
    const char* name;
    bool checked;
    bool mixed;
    bool group;
  };
  // File check cells have an empty name, and group check cells are named after their group.
  const Case cases[] = {
      {"an unchecked file", rowIndex("a.jpg"), "", false, false, false},
      {"a checked file", rowIndex("b.jpg"), "", true, false, false},
      {"a partly checked group", groupIndex("Images"), "Images", false, true, true},
      {"a checked group", groupIndex("Archives"), "Archives", true, false, true},
      {"an unchecked group", groupIndex("Documents"), "Documents", false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QAccessibleInterface* cell = accessibleCell(c.index);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->role(), QAccessible::TreeItem);
    EXPECT_EQ(cell->text(QAccessible::Name), QString::fromUtf8(c.name));
    EXPECT_TRUE(cell->state().checkable);
    EXPECT_EQ(cell->state().checked, c.checked);
    EXPECT_EQ(cell->state().checkStateMixed, c.mixed);
    // No key closes a group: its row claims no state of being open.
    EXPECT_FALSE(cell->state().expandable);
    EXPECT_FALSE(cell->state().expanded);
    EXPECT_FALSE(cell->state().collapsed);
    EXPECT_FALSE(cell->state().invisible);
    ASSERT_NE(cell->actionInterface(), nullptr);
    EXPECT_EQ(cell->actionInterface()->actionNames(), QStringList{QStringLiteral("toggle")});
    EXPECT_EQ(cell->actionInterface()->localizedActionName(QStringLiteral("toggle")),
              QAccessibleActionInterface::tr("Toggle"));
  }

  // Toggling through the reader, by the action's name or by Qt's, changes
  // what is sorted, as a click does; a partly checked group is checked
  // whole.
  accessibleCell(rowIndex("a.jpg"))->actionInterface()->doAction(QStringLiteral("toggle"));
  EXPECT_TRUE(isChecked("a.jpg"));
  // Qt's standard toggle action name works as well as "toggle".
  accessibleCell(rowIndex("a.jpg"))
      ->actionInterface()
      ->doAction(QAccessibleActionInterface::toggleAction());
  EXPECT_FALSE(isChecked("a.jpg"));
  // A mixed group toggled by the reader becomes fully checked.
  accessibleCell(groupIndex("Images"))->actionInterface()->doAction(QStringLiteral("toggle"));
  EXPECT_EQ(stateOf("Images"), GroupSelectionState::all);

  // The name and the other columns of a file row are not check boxes.
  for (int column : {MovesTableModel::nameColumn, MovesTableModel::sizeColumn}) {
    QAccessibleInterface* cell = accessibleCell(rowIndex("a.jpg", column));
    EXPECT_FALSE(cell->state().checkable) << column;
    EXPECT_TRUE(cell->actionInterface()->actionNames().isEmpty()) << column;
  }
  // A group row's heading spans the row: its summary is read, the blank
  // cells under the span are not.
  const QModelIndex images = groupIndex("Images");
  // On a group row the name column stays visible to a reader, while the size and rule cells are
  // marked invisible.
  EXPECT_FALSE(
      accessibleCell(images.siblingAtColumn(MovesTableModel::nameColumn))->state().invisible);
  for (int column : {MovesTableModel::sizeColumn, MovesTableModel::ruleColumn}) {
    EXPECT_TRUE(accessibleCell(images.siblingAtColumn(column))->state().invisible) << column;
  }

  // Every column has a name, the check boxes' too.
  QAccessibleInterface* tree = QAccessible::queryAccessibleInterface(&tableView());
  QStringList headers;
  for (int column = 0; column < MovesTableModel::columns; ++column) {
    // The first `columns` children are the column headers. The check column is named "Selected"
    // for a reader, though its visible title is empty.
    QAccessibleInterface* header = tree->child(column);
    EXPECT_EQ(header->role(), QAccessible::ColumnHeader);
    headers << header->text(QAccessible::Name);
  }
  EXPECT_EQ(headers, (QStringList{"Selected", "Name", "Size", "Matched Rule"}));

  // The cells are numbered as the view numbers them in the focus it
  // announces, both ways.
  for (int i = 0; i < tree->childCount(); ++i) {
    EXPECT_EQ(tree->indexOfChild(tree->child(i)), i) << i;
  }
  // One header row plus seven display rows: three groups and four files.
  EXPECT_EQ(tree->childCount(), (1 + 7) * MovesTableModel::columns);
}

// A change of checks is no change of the table's rows: a reader on a check
// cell stays on the same object, which reports its new check and tells of
// it, whichever way the check was changed.
TEST_F(ReviewViewTest, AReaderKeepsItsPlaceOnACheckCellAndHearsItsNewCheck) {
  for (const char* name : {"a.jpg", "b.jpg", "c.zip"}) fixture_.addFile(name);
  show();
  testing::Reader heard;

  struct Held {
    QModelIndex index;
    QString name;
    QAccessibleInterface* cell;
    QAccessible::Id id;
    Qt::CheckState before;
  };
  // Three file check cells, two group check cells, and one name cell whose check never changes.
  const QModelIndex watched[] = {
      rowIndex("a.jpg"),    rowIndex("b.jpg"),      rowIndex("c.zip"),
      groupIndex("Images"), groupIndex("Archives"), rowIndex("a.jpg", MovesTableModel::nameColumn),
  };
  auto press = [&](const char* name) {
    // Each factory returns an action to run later, capturing its name or index by value.
    return [this, name] {
      highlight({name});
      pressSpace();
    };
  };
  auto readerToggles = [&](const QModelIndex& index) {
    return [this, index] {
      accessibleCell(index)->actionInterface()->doAction(QStringLiteral("toggle"));
    };
  };
  auto click = [&](const QModelIndex& index) { return [this, index] { clickCheckBox(index); }; };
  const std::pair<const char*, std::function<void()>> changes[] = {
      {"Space on a file, its group now partly checked", press("a.jpg")},
      {"a click on a file's check box, its group now unchecked", click(rowIndex("b.jpg"))},
      {"the reader's toggle of a file, its group partly checked again",
       readerToggles(rowIndex("b.jpg"))},
      {"Space on a file again, its group now checked", press("a.jpg")},
      {"None", [this] { QTest::mouseClick(view_->noneButton(), Qt::LeftButton); }},
      {"All", [this] { QTest::mouseClick(view_->allButton(), Qt::LeftButton); }},
      {"a click on a group's check box", click(groupIndex("Images"))},
      {"Space on a group's row",
       [this] {
         highlight({});
         tableView().setCurrentIndex(groupIndex("Images"));
         tableView().selectionModel()->clearSelection();
         pressSpace();
       }},
      {"the reader's toggle of a group", readerToggles(groupIndex("Archives"))},
  };
  // For each change, the watched cells are fetched and held, the reader's log is cleared, the
  // change is made, and then each held cell is checked.
  for (const auto& [what, change] : changes) {
    SCOPED_TRACE(what);
    std::vector<Held> held;
    for (const QModelIndex& index : watched) {
      QAccessibleInterface* cell = accessibleCell(index);
      held.push_back({index, cell->text(QAccessible::Name), cell, QAccessible::uniqueId(cell),
                      shownCheck(index)});
    }
    heard.clear();
    change();

    int changed = 0;
    for (const Held& h : held) {
      SCOPED_TRACE(h.name.toStdString());
      const Qt::CheckState after = shownCheck(h.index);
      // A held id that no longer resolves means the cell was replaced.
      if (QAccessible::accessibleInterface(h.id) == nullptr) {
        // The group's cell that has the focus: a reader passes over a new
        // check on a group, so it is handed out anew and given the focus,
        // and a reader says the whole of it.
        QAccessibleInterface* anew = accessibleCell(h.index);
        EXPECT_TRUE(anew->state().focused);
        EXPECT_EQ(anew->state().checked, after == Qt::Checked);
        EXPECT_EQ(anew->state().checkStateMixed, after == Qt::PartiallyChecked);
        ASSERT_NE(heard.lastFocus(), nullptr);
        EXPECT_EQ(heard.lastFocus(), anew);
        EXPECT_NE(after, h.before);
        ++changed;
        continue;
      }
      // Every other cell must still be the same object, reachable again through accessibleCell.
      ASSERT_EQ(QAccessible::accessibleInterface(h.id), h.cell) << "the cell a reader is on went";
      EXPECT_EQ(accessibleCell(h.index), h.cell);
      EXPECT_EQ(h.cell->state().checked, after == Qt::Checked);
      EXPECT_EQ(h.cell->state().checkStateMixed, after == Qt::PartiallyChecked);
      const std::vector<QAccessible::State> told = stateChangesOf(heard, h.id);
      // An unchanged check must produce no state-change event.
      if (after == h.before) {
        EXPECT_TRUE(told.empty()) << "told of a change that was none";
        continue;
      }
      ++changed;
      // A changed check produces exactly one state change with the checked flag set; its mixed
      // flag is set only when the cell enters or leaves the mixed state.
      ASSERT_EQ(told.size(), 1u);
      EXPECT_TRUE(told[0].checked);
      EXPECT_EQ(told[0].checkStateMixed,
                (h.before == Qt::PartiallyChecked) != (after == Qt::PartiallyChecked));
    }
    // Every step must change at least one watched cell.
    EXPECT_GT(changed, 0) << "the change changed no check";
  }
}

TEST_F(ReviewViewTest, TheEmptyPlansPictureIsNotReadBesideItsTitle) {
  fixture_.addFile("notes");
  show();
  ASSERT_TRUE(view_->isPlaceholderShown());
  int heard = 0;
  std::function<void(QAccessibleInterface*)> visit = [&](QAccessibleInterface* node) {
    // Invisible nodes, and everything under them, are not counted.
    if (node == nullptr || node->state().invisible) return;
    if (node->text(QAccessible::Name) == QStringLiteral("Nothing to sort")) ++heard;
    for (int i = 0; i < node->childCount(); ++i) visit(node->child(i));
  };
  visit(QAccessible::queryAccessibleInterface(view_.get()));
  // Only the title is named "Nothing to sort"; the picture beside it does not repeat it.
  EXPECT_EQ(heard, 1);
}

}  // namespace
}  // namespace ombrix

#include "review_view_test.moc"
