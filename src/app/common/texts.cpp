/*
 * Builds the window's counted captions, its composed counted texts, and the font and eliding
 * helpers the views share. Every translated caption goes through counted(), which hands the count
 * to Qt as the plural number, so "%Ln" is written with the locale's digit grouping and the
 * translator picks the plural form. Composed texts join number() with a plain English "s".
 * Translations are looked up when each text is made, so installTranslations has to run before the
 * first caption is built. textFont scales the application font per style and keeps small styles at
 * or above the desktop's smallest readable size.
 */
#include "app/common/texts.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QLocale>
#include <QTranslator>
#include <algorithm>

namespace ombrix {
namespace {

// "%Ln" writes the count as the locale groups it ("5,000"); the plural form
// follows the number itself.
QString counted(const char* key, int64_t count) {
  // Qt puts `count` in place of "%Ln" and uses it to choose the plural form. With no translator,
  // the key itself is shown with its "(s)" left in, which is why installTranslations falls back to
  // the English file.
  return QCoreApplication::translate("Ombrix", key, nullptr, static_cast<int>(count));
}

}  // namespace

QString formatByteCount(int64_t bytes) {
  // Zero is caught first, so "0 bytes" never shows.
  if (bytes == 0) return QCoreApplication::translate("Ombrix", "Zero bytes");
  // Qt's own text says "1 bytes"; below a kilobyte the noun agrees with the
  // count.
  if (bytes > 0 && bytes < 1000) return counted("%Ln byte(s)", bytes);
  // SI format counts in steps of 1000, with one decimal: 1,234,567 bytes gives "1.2 MB".
  return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}

void installTranslations(QCoreApplication& app) {
  // Parented to the application, so it lives as long as the application does. It is freed here
  // only when neither file loads.
  auto* translator = new QTranslator(&app);
  // Tries the names built from the locale's UI languages in the :/i18n resources, such as
  // ombrix_de_DE and then ombrix_de, before the English file.
  if (translator->load(QLocale(), QStringLiteral("ombrix"), QStringLiteral("_"),
                       QStringLiteral(":/i18n")) ||
      translator->load(QStringLiteral(":/i18n/ombrix_en.qm"))) {
    QCoreApplication::installTranslator(translator);
  } else {
    delete translator;
  }
}

QFont textFont(TextStyle style, std::optional<QFont::Weight> weight) {
  QFont font = QApplication::font();
  double scale = 1.0;
  QFont::Weight ownWeight = QFont::Normal;
  switch (style) {
    case TextStyle::title2:
      scale = 1.45;
      break;
    case TextStyle::title3:
      scale = 1.25;
      break;
    case TextStyle::headline:
      ownWeight = QFont::Bold;
      break;
    case TextStyle::body:
      break;
    case TextStyle::callout:
      scale = 0.95;
      break;
    case TextStyle::footnote:
    case TextStyle::caption:
      scale = 0.85;
      break;
  }
  // Small texts stop at the desktop's small font, which is meant to be the
  // least that reads comfortably.
  const QFont smallest = QFontDatabase::systemFont(QFontDatabase::SmallestReadableFont);
  // A font set in pixels reports a point size of -1, so it is scaled by its pixel size instead.
  if (font.pointSizeF() > 0) {
    // The floor is the smaller of the font and the small font, so a base font already below the
    // small font is never enlarged. Base 10pt, smallest 8pt: a caption is 8.5pt. Base 9pt: 7.65 is
    // raised to 8. Base 7pt: it stays at 7.
    const double least = std::min(font.pointSizeF(), smallest.pointSizeF());
    font.setPointSizeF(std::max(font.pointSizeF() * scale, least));
  } else {
    const int least = std::min(font.pixelSize(), smallest.pixelSize());
    font.setPixelSize(std::max(qRound(font.pixelSize() * scale), least));
  }
  // An explicit weight wins over the style's, as with the placeholder's DemiBold title3.
  font.setWeight(weight.value_or(ownWeight));
  return font;
}

QString elided(const QFontMetrics& metrics, const QString& text, Qt::TextElideMode mode,
               int width) {
  // A text that fits exactly is returned unchanged.
  if (metrics.horizontalAdvance(text) <= width) return text;
  return metrics.elidedText(text, mode, width);
}

// Compares the advance of each digit from 1 to 9 with that of 0. At the first difference the whole
// font, not just its digits, becomes the system fixed font, keeping the size and weight.
QFont withMonospacedDigits(const QFont& font) {
  const QFontMetricsF metrics(font);
  const double zero = metrics.horizontalAdvance(QLatin1Char('0'));
  for (char digit = '1'; digit <= '9'; ++digit) {
    if (metrics.horizontalAdvance(QLatin1Char(digit)) != zero) {
      QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
      if (font.pointSizeF() > 0) {
        fixed.setPointSizeF(font.pointSizeF());
      } else {
        fixed.setPixelSize(font.pixelSize());
      }
      fixed.setWeight(font.weight());
      return fixed;
    }
  }
  return font;
}

namespace texts {

QString number(int64_t count) {
  return QLocale().toString(static_cast<qlonglong>(count));
}

QString files(int64_t count) {
  return counted("%Ln file(s)", count);
}

QString filesLeftAlone(int64_t count) {
  return counted("%Ln file(s) left alone", count);
}

QString selectedOfFiles(int64_t selected, int64_t total) {
  // The selected count also goes through number(), so both counts are grouped alike. The plural
  // follows `total`: "2 of 3 files selected".
  return counted("%1 of %Ln file(s) selected", total).arg(number(selected));
}

QString earlierRunsCanBeUndone(int64_t count) {
  return counted("%Ln earlier run(s) can still be undone from History.", count);
}

QString groupSummary(int64_t count, const QString& size) {
  return counted("%Ln file(s) · %1", count).arg(size);
}

QString filesCouldNotBeMoved(int64_t count) {
  return counted(
      "%Ln file(s) could not be moved. Nothing was lost — they are still where they were.", count);
}

QString sectionTitle(const QString& label, int64_t count) {
  // The count drives the plural form even though the English text has no noun, so a language that
  // inflects the separator or a suffix can do so.
  return counted("%1 · %Ln", count).arg(label);
}

QString plainFiles(int64_t count) {
  // Only exactly 1 is singular: "1 file", but "0 files".
  return number(count) + (count == 1 ? QStringLiteral(" file") : QStringLiteral(" files"));
}

QString sortedFiles(int64_t count) {
  return QStringLiteral("Sorted ") + plainFiles(count);
}

QString putFilesBack(int64_t count) {
  return QStringLiteral("Put ") + plainFiles(count) + QStringLiteral(" back.");
}

QString undoSummary(int64_t restored, int64_t notBack) {
  QString summary = putFilesBack(restored);
  if (notBack > 0) {
    // Restored 4, notBack 2 gives "Put 4 files back. 2 could not be moved back."
    summary += QLatin1Char(' ') + number(notBack) + QStringLiteral(" could not be moved back.");
  }
  return summary;
}

QString undoSortingFiles(int64_t count) {
  // A title-case word of its own: "File" and "Files".
  return QStringLiteral("Undo Sorting %1 File%2")
      .arg(number(count), count == 1 ? QString() : QStringLiteral("s"));
}

QString filesHadMoved(int64_t count) {
  return plainFiles(count) +
         QStringLiteral(
             " had already moved. They are all accounted for, and you can put them back.");
}

QString filesUntouched(int64_t count) {
  return plainFiles(count) + QStringLiteral(" had not been touched.");
}

QString filesUnaccounted(int64_t count) {
  return plainFiles(count) +
         QStringLiteral(" could not be accounted for and were left exactly as they are:");
}

}  // namespace texts
}  // namespace ombrix
