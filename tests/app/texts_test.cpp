/*
 * Checks the texts shown to the user. Counted phrases take the singular or plural form from the
 * number, counts are grouped as the default QLocale writes them in captions and in composed
 * messages, and byte sizes use decimal units. The tests that change the default locale save it
 * first and restore it at the end, because the default is shared by every later test in the
 * process. EXPECT_EQ does not return on failure, so the restore still runs.
 */
#include "app/common/texts.h"

#include <gtest/gtest.h>

#include <QLocale>

#include "app/history/history_list_model.h"
#include "app/shell/content_view.h"

namespace ombrix {
namespace {

TEST(TextsTest, CountedPhrasesAgreeWithTheirNumber) {
  struct Case {
    QString shown;
    const char* expected;
  };
  // Zero takes the plural form. In "1 of 1 file selected" the form follows the total.
  const Case cases[] = {
      {texts::files(0), "0 files"},
      {texts::files(1), "1 file"},
      {texts::files(3), "3 files"},
      {texts::selectedOfFiles(1, 1), "1 of 1 file selected"},
      {texts::selectedOfFiles(0, 12), "0 of 12 files selected"},
      {texts::earlierRunsCanBeUndone(1), "1 earlier run can still be undone from History."},
      {texts::earlierRunsCanBeUndone(2), "2 earlier runs can still be undone from History."},
      {texts::groupSummary(1, QStringLiteral("Zero bytes")), "1 file · Zero bytes"},
      {texts::filesCouldNotBeMoved(1),
       "1 file could not be moved. Nothing was lost — they are still where they were."},
      {texts::sortedFiles(12), "Sorted 12 files"},
      {texts::putFilesBack(1), "Put 1 file back."},
  };
  // Compared as std::string so that gtest prints a failure readably.
  for (const Case& c : cases) EXPECT_EQ(c.shown.toStdString(), c.expected);
}

// Large counts in the translated captions read as the locale writes them,
// while the plural still follows the number.
TEST(TextsTest, CountsInCaptionsAreGroupedAsTheLocaleWritesThem) {
  // Saved before any case changes the shared default.
  const QLocale before;
  struct Case {
    const char* locale;
    // A function, so the text is built after its case's locale is set and not when the table is
    // built.
    std::function<QString()> shown;
    const char* expected;
  };
  const Case cases[] = {
      {"en_US", [] { return texts::files(5000); }, "5,000 files"},
      {"en_US", [] { return texts::selectedOfFiles(5000, 5000); }, "5,000 of 5,000 files selected"},
      {"en_US", [] { return texts::earlierRunsCanBeUndone(1200); },
       "1,200 earlier runs can still be undone from History."},
      {"en_US", [] { return texts::groupSummary(1000, QStringLiteral("2 GB")); },
       "1,000 files · 2 GB"},
      {"en_US", [] { return texts::filesCouldNotBeMoved(1000); },
       "1,000 files could not be moved. Nothing was lost — they are still where they were."},
      {"de_DE", [] { return texts::files(5000); }, "5.000 files"},
  };
  for (const Case& c : cases) {
    // en_US groups thousands with a comma and de_DE with a period: 5000 becomes "5,000" and
    // "5.000".
    QLocale::setDefault(QLocale(QString::fromLatin1(c.locale)));
    EXPECT_EQ(c.shown().toStdString(), c.expected) << c.locale;
  }
  QLocale::setDefault(before);
}

// The texts the program composes group their counts as the captions do,
// as the locale writes numbers, with a plain "s" plural: the result's title
// reads a count as the review's Sort button and selection line read it.
TEST(TextsTest, CountsInComposedTextsAreGroupedAsTheLocaleWritesThem) {
  const QLocale before;
  // 2000 moved, 1001 untouched and 1006 needing attention. The expected "1,001 more" means the
  // message lists 1006 - 1001 = 5 rows and counts the rest.
  sortappkit::RecoverySummary recovery{rozuzed::RecoveryReport{}};
  recovery.movedCount = 2000;
  recovery.untouchedCount = 1001;
  rozuzed::JournalEntry entry;
  entry.sourceURL = rozuzed::FileURL::fromPath("/home/u/Downloads/a.jpg");
  entry.destinationURL = rozuzed::FileURL::fromPath("/home/u/Downloads/Images/a.jpg");
  recovery.needsAttention.assign(1006, sortappkit::AttentionRow(entry));
  // Splits the message into lines, rebuilt on each call so it follows the current locale.
  const auto message = [&recovery] {
    return ContentView::recoveryMessage(recovery).split(QLatin1Char('\n'));
  };

  struct Case {
    std::function<QString()> shown;
    const char* expected;
  };
  // The same numbers in English and in German.
  const Case cases[] = {
      {[] { return texts::sortedFiles(12345); }, "Sorted 12,345 files|Sorted 12.345 files"},
      {[] { return texts::sortedFiles(1); }, "Sorted 1 file|Sorted 1 file"},
      {[] { return texts::undoSummary(12345, 0); },
       "Put 12,345 files back.|Put 12.345 files back."},
      {[] { return texts::undoSummary(1, 1200); },
       "Put 1 file back. 1,200 could not be moved back.|"
       "Put 1 file back. 1.200 could not be moved back."},
      {[] { return texts::undoSortingFiles(12345); },
       "Undo Sorting 12,345 Files|Undo Sorting 12.345 Files"},
      {[] { return texts::undoSortingFiles(1); }, "Undo Sorting 1 File|Undo Sorting 1 File"},
      {[] {
         // Keeps the third " · "-separated part of the subtitle and whatever follows it.
         return HistoryListModel::subtitle(
                    sortappkit::RunSummary(rozuzed::Uuid{}, 0, "/home/u/Downloads", 3000, 1500))
             .section(QStringLiteral(" · "), 2);
       },
       "1,500 already put back|1.500 already put back"},
      {[&] { return message().mid(2, 2).join(QLatin1Char('\n')); },
       "2,000 files had already moved. They are all accounted for, and you can put them back.\n"
       "1,001 files had not been touched.|"
       "2.000 files had already moved. They are all accounted for, and you can put them back.\n"
       "1.001 files had not been touched."},
      {[&] { return message().at(5); },
       "1,006 files could not be accounted for and were left exactly as they are:|"
       "1.006 files could not be accounted for and were left exactly as they are:"},
      {[&] { return message().last(); },
       "  …and 1,001 more, listed in History.|  …and 1.001 more, listed in History."},
  };
  // which picks the half of each expected text: 0 for English, 1 for German.
  for (const auto& [locale, which] : {std::pair{"en_US", 0}, std::pair{"de_DE", 1}}) {
    QLocale::setDefault(QLocale(QString::fromLatin1(locale)));
    for (const Case& c : cases) {
      // For "Sorted 12,345 files|Sorted 12.345 files", which = 1 gives "Sorted 12.345 files".
      EXPECT_EQ(c.shown().toStdString(),
                QString::fromUtf8(c.expected).section(QLatin1Char('|'), which, which).toStdString())
          << locale;
    }
  }
  QLocale::setDefault(before);
}

TEST(TextsTest, SizesUseDecimalUnitsAndSpellOutZero) {
  // Zero is spelled out rather than written as "0 bytes".
  EXPECT_EQ(formatByteCount(0).toStdString(), "Zero bytes");
  EXPECT_EQ(formatByteCount(532).toStdString(), "532 bytes");
  // Decimal units: 1,200,000 / 1,000,000 = 1.2 MB, where binary units would give about 1.14.
  EXPECT_EQ(formatByteCount(1'200'000).toStdString(), "1.2 MB");
}

}  // namespace
}  // namespace ombrix
