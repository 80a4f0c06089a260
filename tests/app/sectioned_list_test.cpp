// The keyboard goes from row to row of a sectioned list and never rests on
// a heading; each row is drawn as its place in its section wants.
#include <gtest/gtest.h>

#include <QStandardItemModel>
#include <QTest>
#include <filesystem>
#include <functional>

#include "app/common/inset_list_style.h"
#include "app/common/sectioned_list_view.h"
#include "app/result/result_list_model.h"
#include "app/result/result_view.h"
#include "app/review/skipped_pane.h"
#include "testing/model_operations.h"
#include "testing/window_fixture.h"

namespace ombrix {
namespace {

TEST(SectionedListTest, KeysPassOverHeadings) {
  QStandardItemModel rows;
  for (const char* text : {"# Moved", "a", "b", "# Left alone", "c"}) {
    rows.appendRow(new QStandardItem(QString::fromUtf8(text)));
  }
  SectionedListView view(
      [](const QModelIndex& index) { return index.data().toString().startsWith('#'); });
  view.setModel(&rows);
  view.show();
  view.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
  view.setFocus(Qt::TabFocusReason);
  ASSERT_EQ(view.currentIndex().data().toString(), "a") << "the first row, not its heading";

  struct Step {
    Qt::Key key;
    const char* lands;
  };
  const Step steps[] = {
      {Qt::Key_Up, "a"},   {Qt::Key_Down, "b"}, {Qt::Key_Down, "c"},   {Qt::Key_Up, "b"},
      {Qt::Key_Home, "a"}, {Qt::Key_End, "c"},  {Qt::Key_PageUp, "a"},
  };
  for (const Step& step : steps) {
    QTest::keyClick(&view, step.key);
    EXPECT_EQ(view.currentIndex().data().toString().toStdString(), step.lands)
        << "after key " << step.key;
  }
}

// Each section's rows are drawn as one box: its first row rounds the top
// corners, its last the bottom ones, a row alone in its section all four,
// and the rows between none. Read from the drawn corners of every file row,
// in the order shown, one word a row and "|" at each heading.
TEST(SectionedListTest, EachRowRoundsTheCornersOfItsPlaceInItsSection) {
  testing::WindowFixture fixture;
  std::vector<sortappkit::SkippedRow> skipped;
  for (const auto& [label, count] : {std::pair{"a", 1}, std::pair{"b", 2}, std::pair{"c", 3}}) {
    for (int i = 0; i < count; ++i) {
      const std::string path = std::string("/d/") + label + std::to_string(i);
      const auto url = rozuzed::FileURL::fromPath(path);
      skipped.emplace_back(path, url, url.lastPathComponent(), label, "why");
    }
  }
  SkippedPane pane;
  pane.setRows(&skipped, static_cast<int64_t>(skipped.size()));

  // Moved: three images; left alone: two documents gone before the sort.
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.pdf", "e.pdf"}) fixture.addFile(name);
  auto model = fixture.makeModel();
  fixture.chooseAndScan(*model);
  for (const char* gone : {"d.pdf", "e.pdf"})
    std::filesystem::remove(fixture.folder() + "/" + gone);
  testing::sortAll(*model);
  ResultView result(model);

  struct Case {
    const char* list;
    QWidget* screen;
    QListView* view;
    std::function<bool(const QModelIndex&)> isHeading;
    const char* places;
  };
  const Case cases[] = {
      {"files left alone in the review", &pane, pane.list(),
       [](const QModelIndex& index) {
         return index.data(Qt::AccessibleDescriptionRole).toString().isEmpty();
       },
       "only | first last | first middle last"},
      {"the result", &result, result.list(),
       [](const QModelIndex& index) {
         return index.data(ResultListModel::KindRole).toInt() ==
                static_cast<int>(ResultListModel::Kind::section);
       },
       "first middle last | first last"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    c.screen->resize(720, 600);
    c.screen->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(c.screen));
    const QImage drawn = c.view->viewport()->grab().toImage();
    const QRgb around = c.view->viewport()->palette().color(QPalette::Base).rgb();
    const QRgb box = c.view->palette().color(QPalette::Base).rgb();
    ASSERT_NE(around, box) << "the box stands out from the list around it";
    // Whether the box's corner at (x, y) is rounded off, showing the list
    // around it, or square, filled by the box.
    auto rounded = [&](int x, int y) {
      EXPECT_TRUE(drawn.pixel(x, y) == around || drawn.pixel(x, y) == box) << x << "," << y;
      return drawn.pixel(x, y) == around;
    };
    QStringList places;
    for (int row = 0; row < c.view->model()->rowCount(); ++row) {
      const QModelIndex index = c.view->model()->index(row, 0);
      if (c.isHeading(index)) {
        if (!places.isEmpty()) places << QStringLiteral("|");
        continue;
      }
      const QRect rect = InsetListStyle::boxRect(c.view->visualRect(index));
      ASSERT_TRUE(drawn.rect().contains(rect)) << "row " << row << " is not in view";
      const bool top = rounded(rect.left(), rect.top());
      const bool bottom = rounded(rect.left(), rect.bottom());
      places << (top && bottom ? QStringLiteral("only")
                 : top         ? QStringLiteral("first")
                 : bottom      ? QStringLiteral("last")
                               : QStringLiteral("middle"));
    }
    EXPECT_EQ(places.join(QLatin1Char(' ')).toStdString(), c.places);
  }
}

}  // namespace
}  // namespace ombrix
