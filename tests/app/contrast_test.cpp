// Every text of every screen reads against what it is drawn on, and the
// keyboard's focus and every check box stand out from what lies around
// them, in a light and in a dark palette: measured from the screens' own
// painting.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontDatabase>
#include <QHash>
#include <QPushButton>
#include <QTest>
#include <algorithm>

#include "app/common/symbols.h"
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

// Where a focused button is drawn otherwise than an unfocused one, and the
// contrast of the focus's own colour (the one most of those pixels take)
// with what it covers there.
struct FocusChange {
  int pixels = 0;
  double typicalContrast = 0;
};

FocusChange focusChange(QPushButton* button, QWidget* elsewhere) {
  elsewhere->setFocus(Qt::TabFocusReason);
  const QImage without = button->grab().toImage();
  button->setFocus(Qt::TabFocusReason);
  EXPECT_TRUE(button->hasFocus());
  const QImage with = button->grab().toImage();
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

TEST_P(ContrastTest, TheFocusOnEveryButtonIsSeenDefaultButtonsIncluded) {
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
    measured.emplace_back(c.name, focusChange(c.button(), elsewhere));
  }
  empty->hide();
  review->hide();
  testing::sortAll(*model);
  auto* result = screenshots::keepScreen<ResultView>(model, keep);
  result->show();
  result->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(result));
  measured.emplace_back("Done", focusChange(result->defaultButton(), result->undoButton()));
  measured.emplace_back("Undo", focusChange(result->undoButton(), result->defaultButton()));

  for (const auto& [name, change] : measured) {
    // A ring round the button, not a pixel or two of a changed corner.
    EXPECT_GT(change.pixels, 40) << name;
    EXPECT_GE(change.typicalContrast, 3.0) << name;
  }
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
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.zip", "e.zip"}) fixture.addFile(name);
  std::vector<std::shared_ptr<void>> keep;
  auto model = fixture.makeModel();
  fixture.chooseAndScan(*model);
  auto* review = screenshots::keepScreen<ReviewView>(model, keep);
  review->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(review));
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
