// Every text of every screen reads against what it is drawn on, and the
// keyboard's focus and every check box stand out from what lies around
// them, in a light and in a dark palette: measured from the screens' own
// painting.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontDatabase>
#include <QHash>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <functional>
#include <tuple>

#include "app/common/inset_list_style.h"
#include "app/common/symbols.h"
#include "app/history/history_list_view.h"
#include "app/history/history_view.h"
#include "app/result/result_view.h"
#include "app/review/moves_table_delegate.h"
#include "app/review/moves_table_model.h"
#include "app/review/moves_table_view.h"
#include "app/review/review_view.h"
#include "app/start/empty_state_view.h"
#include "screenshots/scene.h"
#include "testing/model_operations.h"
#include "testing/shown_texts.h"

namespace ombrix {
namespace {

// WCAG's least ratios: 4.5:1, or 3:1 for large text (18 points, or 14 bold).
double leastRatio(const testing::ShownText& shown) {
  const bool large = shown.pointSize >= 18 || (shown.bold && shown.pointSize >= 14);
  return large ? 3.0 : 4.5;
}

class ContrastTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    before_ = QApplication::palette();
    if (GetParam()) QApplication::setPalette(readablePalette(testing::darkPalette()));
  }
  void TearDown() override { QApplication::setPalette(before_); }

 private:
  QPalette before_;
};

TEST_P(ContrastTest, EveryTextReadsOnItsBackground) {
  // The desktop's small font, unless the body text is smaller still.
  const double smallest =
      std::min(QFontDatabase::systemFont(QFontDatabase::SmallestReadableFont).pointSizeF(),
               QApplication::font().pointSizeF());
  std::size_t textsSeen = 0;
  for (const auto& scene : screenshots::scenes()) {
    testing::WindowFixture fixture;
    std::vector<std::shared_ptr<void>> keep;
    QWidget* widget = screenshots::showScene(scene, fixture, keep);
    ASSERT_NE(widget, nullptr) << scene.name;
    (void)widget;
    // The scene's widget and whatever else is up: an alert, a sheet.
    std::vector<testing::ShownText> texts;
    for (QWidget* shownWindow : QApplication::topLevelWidgets()) {
      if (!shownWindow->isVisible()) continue;
      const std::vector<testing::ShownText> more = testing::shownTexts(shownWindow);
      texts.insert(texts.end(), more.begin(), more.end());
    }
    textsSeen += texts.size();
    for (const testing::ShownText& shown : texts) {
      EXPECT_GE(contrastRatio(shown.color, shown.background), leastRatio(shown))
          << scene.name << ": \"" << shown.text.toStdString() << "\" in "
          << shown.color.name().toStdString() << " on " << shown.background.name().toStdString();
      EXPECT_GE(shown.pointSize, smallest - 0.01)
          << scene.name << ": \"" << shown.text.toStdString() << "\"";
    }
    keep.clear();
    testing::settle();
  }
  EXPECT_GT(textsSeen, 100u);
}

// Where a focused control is drawn otherwise than an unfocused one, and
// the contrast of the focus's own colour (the one most of those pixels
// take) with what it covers there. `shown` is what is looked at: the
// control itself, or the part of the screen that rings it.
struct FocusChange {
  int pixels = 0;
  double typicalContrast = 0;
};

FocusChange focusChange(QWidget* control, QWidget* elsewhere,
                        const std::function<QImage()>& shown) {
  elsewhere->setFocus(Qt::TabFocusReason);
  const QImage without = shown();
  control->setFocus(Qt::OtherFocusReason);
  EXPECT_TRUE(control->hasFocus());
  const QImage with = shown();
  QHash<QRgb, int> colours;
  for (int y = 0; y < with.height(); ++y) {
    for (int x = 0; x < with.width(); ++x) {
      if (with.pixel(x, y) != without.pixel(x, y)) ++colours[with.pixel(x, y)];
    }
  }
  FocusChange change;
  QRgb ring = 0;
  for (auto it = colours.cbegin(); it != colours.cend(); ++it) {
    change.pixels += it.value();
    if (it.value() > colours.value(ring)) ring = it.key();
  }
  // Measured against what the ring covers most: the face of the button or
  // the bar around it, not a letter of the title it crosses.
  std::vector<double> contrasts;
  for (int y = 0; y < with.height(); ++y) {
    for (int x = 0; x < with.width(); ++x) {
      if (with.pixel(x, y) != ring || without.pixel(x, y) == ring) continue;
      contrasts.push_back(contrastRatio(QColor(ring), QColor(without.pixel(x, y))));
    }
  }
  if (!contrasts.empty()) {
    std::nth_element(contrasts.begin(), contrasts.begin() + contrasts.size() / 2, contrasts.end());
    change.typicalContrast = contrasts[contrasts.size() / 2];
  }
  return change;
}

TEST_P(ContrastTest, TheFocusOnEveryButtonIsSeenDefaultButtonsIncludedAndOnTheResultsTitle) {
  testing::WindowFixture fixture;
  for (const char* name : {"a.jpg", "b.zip"}) fixture.addFile(name);
  std::vector<std::shared_ptr<void>> keep;
  auto model = fixture.makeModel();
  auto* empty = screenshots::keepScreen<EmptyStateView>(model, keep);
  fixture.chooseAndScan(*model);
  auto* review = screenshots::keepScreen<ReviewView>(model, keep);
  auto* table = review->table();
  struct Case {
    const char* name;
    QWidget* screen;
    std::function<QPushButton*()> button;
    QWidget* elsewhere;
  };
  const std::vector<Case> cases = {
      {"Choose Folder…", empty, [&] { return empty->defaultButton(); }, nullptr},
      {"All", review, [&] { return review->allButton(); }, table},
      {"Sort", review, [&] { return review->defaultButton(); }, table},
  };
  std::vector<std::pair<std::string, FocusChange>> measured;
  for (const Case& c : cases) {
    c.screen->show();
    c.screen->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(c.screen)) << c.name;
    QWidget* elsewhere = c.elsewhere;
    // With nothing else to take it, the screen itself holds the focus.
    if (elsewhere == nullptr) {
      c.screen->setFocusPolicy(Qt::StrongFocus);
      elsewhere = c.screen;
    }
    QPushButton* button = c.button();
    measured.emplace_back(
        c.name, focusChange(button, elsewhere, [button] { return button->grab().toImage(); }));
  }
  empty->hide();
  review->hide();
  testing::sortAll(*model);
  auto* result = screenshots::keepScreen<ResultView>(model, keep);
  result->show();
  result->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(result));
  for (const auto& [name, button, elsewhere] :
       {std::tuple{"Done", result->defaultButton(), result->undoButton()},
        std::tuple{"Undo", result->undoButton(), result->defaultButton()}}) {
    measured.emplace_back(
        name, focusChange(button, elsewhere, [button] { return button->grab().toImage(); }));
  }
  // The title, which the keyboard lands on after a click on Sort, is
  // ringed by the screen around it.
  QLabel* title = result->title();
  measured.emplace_back("the result's title",
                        focusChange(title, result->defaultButton(), [result, title] {
                          return result->grab(title->geometry().adjusted(-12, -8, 12, 8)).toImage();
                        }));

  for (const auto& [name, change] : measured) {
    // A ring round the button, not a pixel or two of a changed corner.
    EXPECT_GT(change.pixels, 40) << name;
    EXPECT_GE(change.typicalContrast, 3.0) << name;
  }
  keep.clear();
  testing::settle();
}

// The review screen over a folder of the files `names`, shown, with its
// model in `model`; both kept in `keep`.
ReviewView* showReview(testing::WindowFixture& fixture, std::initializer_list<const char*> names,
                       std::shared_ptr<sortappkit::AppModel>& model,
                       std::vector<std::shared_ptr<void>>& keep) {
  for (const char* name : names) fixture.addFile(name);
  model = fixture.makeModel();
  fixture.chooseAndScan(*model);
  auto* review = screenshots::keepScreen<ReviewView>(model, keep);
  review->show();
  EXPECT_TRUE(QTest::qWaitForWindowExposed(review));
  return review;
}

// The colour most pixels of `image` take in `area`.
QColor commonest(const QImage& image, const QRect& area) {
  QHash<QRgb, int> colours;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) ++colours[image.pixel(x, y)];
  }
  QRgb most = 0;
  for (auto it = colours.cbegin(); it != colours.cend(); ++it) {
    if (it.value() > colours.value(most)) most = it.key();
  }
  return QColor(most);
}

// What a view shows of the focus on its highlighted current row: the
// colour of the highlight just inside the ring, and the contrast with it
// of what lies where the ring runs, along the top and bottom of `ring`
// (the rectangle the 2-pixel ring is drawn just inside), clear of its
// rounded corners.
struct RingOnHighlight {
  QColor highlight;
  double contrast = 0;
};

RingOnHighlight ringOnHighlight(QAbstractItemView* view, const QRect& ring) {
  view->setFocus(Qt::TabFocusReason);
  EXPECT_TRUE(view->hasFocus());
  testing::settle();
  const QImage image = view->viewport()->grab().toImage();
  EXPECT_EQ(image.devicePixelRatio(), 1.0);
  const int left = ring.left() + 12;
  const int right = ring.right() - 12;
  RingOnHighlight seen;
  seen.highlight =
      commonest(image, QRect(QPoint(left, ring.top() + 4), QPoint(right, ring.top() + 4)));
  std::vector<double> contrasts;
  for (int y : {ring.top(), ring.top() + 1, ring.bottom() - 1, ring.bottom()}) {
    for (int x = left; x <= right; ++x) {
      contrasts.push_back(contrastRatio(QColor(image.pixel(x, y)), seen.highlight));
    }
  }
  std::nth_element(contrasts.begin(), contrasts.begin() + contrasts.size() / 2, contrasts.end());
  seen.contrast = contrasts[contrasts.size() / 2];
  return seen;
}

// A highlighted row shows the focus too, and the highlight is the accent
// colour: a ring drawn in the accent colour would sink into it unseen.
TEST_P(ContrastTest, TheFocusOnAHighlightedRowStandsOutFromTheHighlight) {
  testing::WindowFixture fixture;
  std::vector<std::shared_ptr<void>> keep;
  std::shared_ptr<sortappkit::AppModel> model;
  auto* review = showReview(fixture, {"a.jpg", "b.jpg", "c.zip"}, model, keep);
  review->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(review));
  MovesTableView* table = review->table();
  const MovesTableModel* rows = review->tableModel();
  const QModelIndex file = rows->index(0, 0, rows->index(1, 0));
  ASSERT_TRUE(file.isValid());
  table->selectionModel()->setCurrentIndex(
      file, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  // The table rings the whole row.
  const QRect row(0, table->visualRect(file).top(), table->viewport()->width(),
                  table->visualRect(file).height());
  std::vector<std::pair<std::string, RingOnHighlight>> measured;
  measured.emplace_back("review table", ringOnHighlight(table, row));
  review->hide();

  testing::sortAll(*model);
  auto sheet = std::make_shared<HistoryView>(model);
  keep.insert(keep.begin(), sheet);
  sheet->show();
  sheet->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(sheet.get()));
  ASSERT_TRUE(testing::runToEnd([&](auto done) { model->loadHistory(done); }));
  QListView* list = sheet->list();
  ASSERT_EQ(list->model()->rowCount(), 1);
  list->setCurrentIndex(list->model()->index(0, 0));
  ASSERT_TRUE(list->selectionModel()->isSelected(list->currentIndex()));
  // The list rings the row's box.
  measured.emplace_back(
      "history list",
      ringOnHighlight(list, InsetListStyle::boxRect(list->visualRect(list->currentIndex()))));

  const QColor highlight = QApplication::palette().color(QPalette::Highlight);
  for (const auto& [name, seen] : measured) {
    EXPECT_EQ(seen.highlight.name().toStdString(), highlight.name().toStdString())
        << name << ": the row is not highlighted";
    EXPECT_GE(seen.contrast, 3.0) << name;
  }
  keep.clear();
  testing::settle();
}

// How many pixels of a check box's inside stand out at 3:1 from its fill (the
// colour most of them take): its mark.
int markPixels(const QImage& box) {
  const QColor fill = commonest(box, box.rect());
  int marked = 0;
  for (int y = 0; y < box.height(); ++y) {
    for (int x = 0; x < box.width(); ++x) {
      if (contrastRatio(QColor(box.pixel(x, y)), fill) >= 3.0) ++marked;
    }
  }
  return marked;
}

// A partly selected group is told from a wholly selected one by its mark
// alone, both boxes being filled alike: were the mark drawn in the fill's
// colour, the two would look the same, and so would a checked file on a
// highlighted row and an unchecked one.
TEST_P(ContrastTest, ACheckedAndAPartlyCheckedBoxAreToldApartByTheirMarks) {
  testing::WindowFixture fixture;
  std::vector<std::shared_ptr<void>> keep;
  std::shared_ptr<sortappkit::AppModel> model;
  auto* review = showReview(fixture, {"a.jpg", "b.jpg", "c.zip", "d.zip"}, model, keep);
  MovesTableView* table = review->table();
  const MovesTableModel* rows = review->tableModel();
  model->toggle(model->plan().get()->groups[1].rows[0]);
  const QModelIndex whole = rows->index(0, 0);
  const QModelIndex partly = rows->index(1, 0);
  const QModelIndex highlighted = rows->index(0, 0, whole);
  ASSERT_EQ(whole.data(Qt::CheckStateRole).toInt(), Qt::Checked);
  ASSERT_EQ(partly.data(Qt::CheckStateRole).toInt(), Qt::PartiallyChecked);
  ASSERT_EQ(highlighted.data(Qt::CheckStateRole).toInt(), Qt::Checked);
  table->selectionModel()->select(highlighted,
                                  QItemSelectionModel::Select | QItemSelectionModel::Rows);
  review->allButton()->setFocus();
  testing::settle();
  const QImage image = table->viewport()->grab().toImage();
  ASSERT_EQ(image.devicePixelRatio(), 1.0);
  // The inside of a cell's box, clear of its outline and rounded corners.
  const auto inside = [&](const QModelIndex& cell) {
    QStyleOptionViewItem option;
    option.initFrom(table);
    option.widget = table;
    option.rect = table->visualRect(cell);
    return image.copy(MovesTableDelegate::checkBoxRect(option).adjusted(3, 3, -3, -3));
  };
  const QImage wholeBox = inside(whole);
  const QImage partlyBox = inside(partly);
  ASSERT_EQ(wholeBox.size(), partlyBox.size());
  for (const auto& [name, box] :
       {std::pair{"checked group", wholeBox}, std::pair{"partly checked group", partlyBox},
        std::pair{"checked file on the highlight", inside(highlighted)}}) {
    EXPECT_GE(markPixels(box), 6) << name;
  }
  int apart = 0;
  for (int y = 0; y < wholeBox.height(); ++y) {
    for (int x = 0; x < wholeBox.width(); ++x) {
      if (contrastRatio(QColor(wholeBox.pixel(x, y)), QColor(partlyBox.pixel(x, y))) >= 3.0) {
        ++apart;
      }
    }
  }
  EXPECT_GE(apart, 6) << "a partly checked group looks like a checked one";
  keep.clear();
  testing::settle();
}

// The least contrast between what a check box's outline (or its fill, when
// checked) draws and the row beside it, along the middle of the box.
double outlineContrast(const QImage& image, const QRect& box) {
  const int middle = box.center().y();
  const QColor beside(image.pixel(box.left() - 2, middle));
  double best = 1;
  for (int x = box.left(); x <= box.left() + 2; ++x) {
    best = std::max(best, contrastRatio(QColor(image.pixel(x, middle)), beside));
  }
  return best;
}

TEST_P(ContrastTest, EveryCheckBoxOfTheReviewStandsOutFromItsRow) {
  testing::WindowFixture fixture;
  std::vector<std::shared_ptr<void>> keep;
  std::shared_ptr<sortappkit::AppModel> model;
  auto* review = showReview(fixture, {"a.jpg", "b.jpg", "c.jpg", "d.zip", "e.zip"}, model, keep);
  MovesTableView* table = review->table();
  const MovesTableModel* rows = review->tableModel();
  // Checked and unchecked files, a partly checked group, a highlighted row,
  // on plain and alternate rows.
  model->toggle(model->plan().get()->groups[1].rows[0]);
  model->toggle(model->plan().get()->groups[0].rows[1]);
  table->selectionModel()->select(rows->index(2, 0, rows->index(1, 0)),
                                  QItemSelectionModel::Select | QItemSelectionModel::Rows);
  // Away from the table, whose focus would ring a heading's box.
  review->allButton()->setFocus();
  testing::settle();
  const QImage image = table->viewport()->grab().toImage();
  const qreal scale = image.devicePixelRatio();
  ASSERT_EQ(scale, 1.0);
  int boxes = 0;
  for (int g = 0; g < rows->rowCount(); ++g) {
    const QModelIndex group = rows->index(g, 0);
    std::vector<QModelIndex> cells = {group};
    for (int r = 0; r < rows->rowCount(group); ++r) cells.push_back(rows->index(r, 0, group));
    for (const QModelIndex& cell : cells) {
      QStyleOptionViewItem option;
      option.initFrom(table);
      option.widget = table;
      option.rect = table->visualRect(cell);
      const QRect box = MovesTableDelegate::checkBoxRect(option);
      ++boxes;
      EXPECT_GE(outlineContrast(image, box), 3.0)
          << "row " << g << "/" << cell.row() << (cell.parent().isValid() ? " file" : " group")
          << " check " << cell.data(Qt::CheckStateRole).toInt();
    }
  }
  EXPECT_EQ(boxes, 7);
  keep.clear();
  testing::settle();
}

INSTANTIATE_TEST_SUITE_P(Palettes, ContrastTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "dark" : "light"; });

}  // namespace
}  // namespace ombrix
