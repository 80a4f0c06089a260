#include "app/review/skipped_pane.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QLabel>
#include <QListView>
#include <QLocale>
#include <QSignalSpy>
#include <algorithm>
#include <filesystem>
#include <random>
#include <tuple>

#include "app/common/icon_cache.h"
#include "app/common/texts.h"
#include "rozuzed/model/sort_plan.h"
#include "rozuzed/testing/temporary_folder.h"
#include "testing/window_fixture.h"

namespace ombrix {
namespace {

using rozuzed::FileURL;
using sortappkit::SkippedRow;
using sortappkit::SkipSection;

SkippedRow skipped(const std::string& path, const std::string& label) {
  const auto url = FileURL::fromPath(path);
  return SkippedRow(path, url, url.lastPathComponent(), label, "why " + url.lastPathComponent());
}

QStringList listed(const SkippedPane& pane) {
  QStringList rows;
  const QAbstractItemModel* model = pane.list()->model();
  for (int r = 0; r < model->rowCount(); ++r) {
    const QModelIndex at = model->index(r, 0);
    const QString explanation = at.data(Qt::AccessibleDescriptionRole).toString();
    rows << (explanation.isEmpty() ? at.data().toString()
                                   : at.data().toString() + QStringLiteral(" | ") + explanation);
  }
  return rows;
}

TEST(SkippedPaneTest, ShowsItsHeaderAndEitherTheLineOrTheSections) {
  struct Case {
    const char* name;
    std::vector<SkippedRow> rows;
    int64_t total;
    const char* title;
    bool listShown;
    QStringList listed;
  };
  const Case cases[] = {
      {"nothing", {}, 0, "Nothing left alone", false, {}},
      // The total decides, whatever the rows hold.
      {"rows but no total", {skipped("/d/Projects", "folder")}, 0, "Nothing left alone", false, {}},
      {"one file",
       {skipped("/d/Projects", "folder")},
       1,
       "1 file left alone",
       true,
       {"folder · 1", "Projects | why Projects"}},
      {"two reasons, each in order",
       {skipped("/d/B", "folder"), skipped("/d/link", "alias"), skipped("/d/A", "folder")},
       3,
       "3 files left alone",
       true,
       {"alias · 1", "link | why link", "folder · 2", "A | why A", "B | why B"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SkippedPane pane;
    pane.setRows(&c.rows, c.total);
    EXPECT_EQ(pane.titleLabel()->text(), QString::fromUtf8(c.title));
    EXPECT_EQ(pane.isListShown(), c.listShown);
    EXPECT_EQ(pane.emptyLabel()->text(),
              QStringLiteral("Every file in this folder matched a rule."));
    EXPECT_EQ(listed(pane), c.listed);
  }
}

// The pane orders the plan's rows itself, as the plan's own sections are
// ordered: labels, then names, each by the code points of its composed
// form, equal ones as they came.
TEST(SkippedPaneTest, ListsTheFilesInThePlansOrderOfSections) {
  const std::vector<std::string> names = {
      // Decomposed and composed, equal once composed; and after Z, as a
      // code point above ASCII.
      "e\u0301te.txt", "Zebra", "\u00e9te.txt", "\u00c4rger", "apple",
      // Numbers by their digits; upper case before lower.
      "f10", "f2", "F3",
      // Long names alike in their first bytes.
      "IMG_20240101_123456.jpg", "IMG_20240101_12345.jpg", "IMG_20240101_1.jpg",
      "IMG_20240101_123456.jpg", "IMG_2024", "IMG_20240101_12345",
      // Not UTF-8, which is its own key.
      "bad\xff", "bad"};
  const std::vector<std::string> labels = {"no matching rule", "folder", "caf\u00e9", "cafe\u0301",
                                           "alias"};
  std::vector<SkippedRow> rows;
  // Every name under every label, in an order of its own, so that the sort
  // has runs to merge; each told apart by its explanation.
  std::mt19937 random(7);
  for (int copy = 0; copy < 8; ++copy) {
    for (const std::string& label : labels) {
      for (const std::string& name : names) {
        const std::string path = "/d/" + std::to_string(rows.size()) + "/" + name;
        rows.emplace_back(path, FileURL::fromPath(path), name, label,
                          "#" + std::to_string(rows.size()));
      }
    }
  }
  std::shuffle(rows.begin(), rows.end(), random);

  sortappkit::PlanViewModel plan{rozuzed::SortPlan()};
  plan.skipped = rows;
  QStringList expected;
  for (const SkipSection& section : plan.skipsByReason()) {
    expected << texts::sectionTitle(qs(section.label), static_cast<int64_t>(section.rows.size()));
    for (const SkippedRow& row : section.rows)
      expected << qs(row.name) + " | " + qs(row.explanation);
  }
  SkippedPane pane;
  pane.setRows(&plan.skipped, static_cast<int64_t>(rows.size()));
  EXPECT_EQ(listed(pane), expected);
}

// A section's count reads as the header's does: grouped as the locale
// writes numbers.
TEST(SkippedPaneTest, ASectionsCountIsGroupedAsTheLocaleWritesIt) {
  const QLocale before;
  std::vector<SkippedRow> rows;
  for (int i = 0; i < 1200; ++i) rows.push_back(skipped("/d/f" + std::to_string(i), "folder"));
  SkippedPane pane;
  for (const auto& [locale, title, section] :
       {std::tuple{"en_US", "1,200 files left alone", "folder · 1,200"},
        std::tuple{"de_DE", "1.200 files left alone", "folder · 1.200"}}) {
    QLocale::setDefault(QLocale(QString::fromLatin1(locale)));
    pane.setRows(&rows, 1200);
    EXPECT_EQ(pane.titleLabel()->text().toStdString(), title) << locale;
    EXPECT_EQ(pane.list()->model()->index(0, 0).data().toString().toStdString(), section) << locale;
  }
  QLocale::setDefault(before);
}

TEST(SkippedPaneTest, ARowTakesItsItemsOwnIconOnceItIsKnown) {
  rozuzed::testing::TemporaryFolder folder;
  std::filesystem::create_directory(folder.path() + "/Projects.zip");
  SkippedPane pane;
  QSignalSpy changed(pane.list()->model(), &QAbstractItemModel::dataChanged);
  const std::vector<SkippedRow> rows = {skipped(folder.path() + "/Projects.zip", "folder")};
  pane.setRows(&rows, 1);
  const QModelIndex row = pane.list()->model()->index(1, 0);
  // Until the item is looked at, its name's kind stands in.
  EXPECT_EQ(qvariant_cast<QIcon>(row.data(Qt::DecorationRole)).cacheKey(),
            IconCache::shared().iconForExtension(QStringLiteral("zip")).cacheKey());
  ASSERT_TRUE(testing::waitUntil([&] { return changed.count() > 0; }));
  EXPECT_EQ(changed.at(0).at(0).value<QModelIndex>(), row);
  EXPECT_EQ(qvariant_cast<QIcon>(row.data(Qt::DecorationRole)).cacheKey(),
            IconCache::shared().iconForPath(qs(folder.path() + "/Projects.zip")).cacheKey());
}

// A reader hears the pane's title as the name of its list, each section's
// title as the name of the section the keyboard comes into and as a
// heading, and the files as items that nothing can be done with.
TEST(SkippedPaneTest, AReaderHearsThePanesAndTheSectionsTitlesAndTheFilesAsItems) {
  SkippedPane pane;
  const std::vector<SkippedRow> rows = {skipped("/d/Projects", "folder"),
                                        skipped("/d/notes", "no matching rule"),
                                        skipped("/d/todo", "no matching rule")};
  pane.setRows(&rows, 3);
  QAccessibleInterface* list = QAccessible::queryAccessibleInterface(pane.list());
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->text(QAccessible::Name), "3 files left alone");
  QStringList shown;
  int nextRow = 0;
  for (int i = 0; i < list->childCount(); ++i) {
    QAccessibleInterface* section = list->child(i);
    ASSERT_EQ(section->role(), QAccessible::Heading);
    // The bridge takes each child of a table for a cell, and asks it where
    // it lies without looking first: a section spans its heading's row and
    // its files', from where the section before it ended.
    ASSERT_NE(list->tableInterface(), nullptr);
    const QAccessibleTableCellInterface* cell = section->tableCellInterface();
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->rowIndex(), nextRow);
    EXPECT_EQ(cell->rowExtent(), section->childCount());
    EXPECT_EQ(cell->columnIndex(), 0);
    EXPECT_EQ(cell->columnExtent(), 1);
    EXPECT_EQ(cell->table(), list);
    nextRow += cell->rowExtent();
    EXPECT_EQ(list->indexOfChild(section), i);
    QStringList items;
    for (int j = 0; j < section->childCount(); ++j) {
      QAccessibleInterface* item = section->child(j);
      EXPECT_EQ(item->parent(), section);
      EXPECT_EQ(section->indexOfChild(item), j);
      EXPECT_EQ(item->tableCellInterface()->rowIndex(), cell->rowIndex() + j);
      EXPECT_TRUE(item->actionInterface()->actionNames().isEmpty());
      EXPECT_FALSE(item->state().checkable);
      items << (item->role() == QAccessible::StaticText ? QStringLiteral("label ")
                : item->role() == QAccessible::ListItem ? QStringLiteral("item ")
                                                        : QStringLiteral("other ")) +
                   item->text(QAccessible::Name);
    }
    shown << section->text(QAccessible::Name) + ": " + items.join(", ");
  }
  EXPECT_EQ(shown.join(" | ").toStdString(),
            "folder · 1: label folder · 1, item Projects | "
            "no matching rule · 2: label no matching rule · 2, item notes, item todo");
  EXPECT_EQ(nextRow, list->tableInterface()->rowCount());
  pane.setRows(nullptr, 0);
  EXPECT_EQ(list->text(QAccessible::Name), "Nothing left alone");
}

}  // namespace
}  // namespace ombrix
