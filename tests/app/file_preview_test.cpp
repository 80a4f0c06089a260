// The records of the preview's reader as the window takes them: whole or in
// pieces of any size, and when a reader that read a hostile file sends
// something no reader would.
#include <gtest/gtest.h>

#include <QMimeDatabase>
#include <cstring>

#include "app/preview/reader/file_preview.h"

namespace ombrix {
namespace {

using Kind = FilePreview::Kind;

// The path given to preview(); when the details record is refused, the kind and icon come from
// this name, which is a PNG.
const QString kPath = QStringLiteral("/home/alex/Downloads/photo.png");

QByteArray details(const QString& mimeName = QStringLiteral("image/png")) {
  // The size 5321 is what the tests expect back as preview.size.
  return previewrecords::details(mimeName, 5321);
}

QString kindOf(const char* mimeName) {
  // The MIME type's description, the text that preview.kindName is compared with.
  return QMimeDatabase().mimeTypeForName(QString::fromLatin1(mimeName)).comment();
}

QImage picture() {
  QImage image(7, 3, QImage::Format_RGB32);
  image.fill(Qt::darkCyan);
  // A single odd pixel in the far corner shows whether rows and columns came back in their places.
  image.setPixelColor(6, 2, Qt::yellow);
  return image;
}

// A record head as the reader writes one: a tag and a length.
QByteArray head(char tag, uint32_t length) {
  // A head is five bytes: the tag, then the length in host byte order. A record's payload
  // therefore starts at offset 5.
  QByteArray bytes(1, tag);
  bytes.append(reinterpret_cast<const char*>(&length), sizeof length);
  return bytes;
}

// A picture record that holds together, as far as its sizes go, whatever
// they say: `pixelBytes` bytes follow the header.
QByteArray pictureRecord(int32_t width, int32_t height, int32_t format, int32_t bytesPerLine,
                         qsizetype pixelBytes) {
  // The payload is the four int32 fields followed by the pixel bytes. The head's length covers the
  // payload only.
  QByteArray payload;
  for (int32_t number : {width, height, format, bytesPerLine}) {
    payload.append(reinterpret_cast<const char*>(&number), sizeof number);
  }
  payload.append(QByteArray(pixelBytes, '\x7f'));
  return head('I', static_cast<uint32_t>(payload.size())) + payload;
}

// Feeds the stream in pieces of `piece` bytes, with the last piece shorter: 11 bytes in pieces of
// 5 go in as 5, 5 and 1. The results of add() are ignored.
FilePreview taken(const QByteArray& stream, qsizetype piece) {
  FilePreviewStream records;
  for (qsizetype at = 0; at < stream.size(); at += piece) {
    records.add(stream.constData() + at, std::min(piece, stream.size() - at));
  }
  return records.preview(kPath);
}

TEST(FilePreviewStreamTest, APictureArrivesWholeInPiecesOfAnySize) {
  const QByteArray stream = details() + previewrecords::image(picture()) + previewrecords::end();
  // Pieces of 1, 2, 5 and 7 bytes split heads and pixel rows at many offsets. The last size sends
  // the whole stream at once.
  for (qsizetype piece : {qsizetype{1}, qsizetype{2}, qsizetype{5}, qsizetype{7}, stream.size()}) {
    const FilePreview preview = taken(stream, piece);
    ASSERT_EQ(preview.kind, Kind::image) << piece;
    EXPECT_EQ(preview.image.size(), QSize(7, 3));
    EXPECT_EQ(preview.image.pixelColor(6, 2), QColor(Qt::yellow));
    EXPECT_EQ(preview.image.pixelColor(0, 0), QColor(Qt::darkCyan));
    EXPECT_EQ(preview.size, 5321);
  }
  const FilePreview text =
      taken(details() + previewrecords::text(QStringLiteral("Grüße")) + previewrecords::end(), 1);
  EXPECT_EQ(text.kind, Kind::text);
  EXPECT_EQ(text.text, "Grüße");
  // A gone record is taken without any details before it.
  EXPECT_EQ(taken(previewrecords::gone() + previewrecords::end(), 1).kind, Kind::gone);
  // As wide or as high as a picture may be.
  for (const QSize size :
       {QSize(FilePreview::largestSide, 1), QSize(1, FilePreview::largestSide)}) {
    QImage largest(size, QImage::Format_RGB32);
    largest.fill(Qt::darkCyan);
    const FilePreview preview =
        taken(details() + previewrecords::image(largest) + previewrecords::end(), 4096);
    ASSERT_EQ(preview.kind, Kind::image) << size.width() << "×" << size.height();
    EXPECT_EQ(preview.image.size(), size);
  }
}

// A record is refused as soon as its head says it is larger than one of its
// kind can be, before anything of it is kept; one of the largest size is
// taken.
TEST(FilePreviewStreamTest, ARecordLargerThanItsKindCanBeIsRefusedByItsHead) {
  // The picture limit is 16 header bytes plus 4 bytes for each pixel of a square with sides of
  // largestSide.
  const uint32_t largestPicture =
      4 * sizeof(int32_t) + 4u * FilePreview::largestSide * FilePreview::largestSide;
  // Text is allowed up to 4 bytes for each of longestText characters.
  const uint32_t largestText = 4u * FilePreview::longestText;
  const struct {
    const char* what;
    QByteArray before;
    char tag;
    uint32_t largest;
  } cases[] = {
      {"details", {}, 'D', 4 * 1024},
      {"picture", details(), 'I', largestPicture},
      {"text", details(), 'T', largestText},
      {"gone", {}, 'G', 0},
      {"end", details(), 'E', 0},
  };
  for (const auto& c : cases) {
    // Each kind is tried at its largest length and at one byte more.
    for (const uint32_t length : {c.largest, c.largest + 1}) {
      FilePreviewStream records;
      // Only the head is sent, with no payload, so any refusal must come from the head alone.
      const QByteArray stream = c.before + head(c.tag, length);
      const bool refused = length > c.largest;
      // add() returns false exactly when the record is refused, and failed() agrees with it.
      EXPECT_EQ(records.add(stream.constData(), stream.size()), !refused)
          << c.what << " of " << length << " bytes";
      EXPECT_EQ(records.failed(), refused) << c.what << " of " << length << " bytes";
    }
  }
}

TEST(FilePreviewStreamTest, WhatNoReaderWouldSendEndsTheStreamWithTheDetailsAlone) {
  // PDF details differ from the PNG that kPath's name suggests, so the expectations show which
  // source the kind came from.
  const QByteArray knownDetails = details(QStringLiteral("application/pdf"));
  QByteArray tooWide = previewrecords::image(picture());
  const int32_t width = FilePreview::largestSide + 1;
  // This overwrites the first int32 of the payload, the width, just after the 1-byte tag and the
  // 4-byte length. The pixel bytes stay sized for a picture 7 wide.
  std::memcpy(tooWide.data() + 5, &width, sizeof width);
  struct Case {
    const char* what;
    QByteArray stream;
    // The kind the reader found, else the one the name says.
    bool kindFromReader;
    // The size is nullopt when no accepted details record came first.
    std::optional<int64_t> size;
  };
  const Case cases[] = {
      {"a picture larger than any", knownDetails + head('I', 0xffffffffu), true, 5321},
      {"a picture wider than it says it may be", knownDetails + tooWide + previewrecords::end(),
       true, 5321},
      {"a text longer than any", knownDetails + head('T', 1u << 20), true, 5321},
      {"a text longer than any, sent whole",
       knownDetails + previewrecords::text(QString(4 * FilePreview::longestText + 1, 'a')) +
           previewrecords::end(),
       true, 5321},
      {"a picture wider than any, that holds together",
       knownDetails +
           pictureRecord(FilePreview::largestSide + 1, 1, QImage::Format_RGB32,
                         4 * (FilePreview::largestSide + 1), 4 * (FilePreview::largestSide + 1)) +
           previewrecords::end(),
       true, 5321},
      {"a picture higher than any, that holds together",
       knownDetails +
           pictureRecord(1, FilePreview::largestSide + 1, QImage::Format_RGB32, 4,
                         4 * (FilePreview::largestSide + 1)) +
           previewrecords::end(),
       true, 5321},
      {"a picture with fewer pixels than it says",
       knownDetails + pictureRecord(7, 3, QImage::Format_RGB32, 28, 28 * 3 - 1) +
           previewrecords::end(),
       true, 5321},
      {"a picture in a format no reader sends",
       knownDetails + pictureRecord(7, 3, QImage::Format_Indexed8, 28, 28 * 3) +
           previewrecords::end(),
       true, 5321},
      {"a record of no known kind", knownDetails + head('X', 0) + previewrecords::end(), true,
       5321},
      {"no end: the reader was killed or crashed", knownDetails + previewrecords::image(picture()),
       true, 5321},
      {"a kind that is not known, which would name icons of its own",
       details(QStringLiteral("../../../home/alex/Downloads/evil")) + previewrecords::end(), false,
       5321},
      {"a picture before the details",
       previewrecords::image(picture()) + knownDetails + previewrecords::end(), false,
       std::nullopt},
      {"nothing at all", QByteArray(), false, std::nullopt},
  };
  for (const Case& c : cases) {
    FilePreviewStream records;
    records.add(c.stream.constData(), c.stream.size());
    const FilePreview preview = records.preview(kPath);
    // Every case falls back to a details-only preview with no picture.
    EXPECT_EQ(preview.kind, Kind::details) << c.what;
    EXPECT_TRUE(preview.image.isNull()) << c.what;
    EXPECT_EQ(preview.size, c.size) << c.what;
    // The kind and icon come from the reader's details when those were accepted, and from the file
    // name otherwise.
    EXPECT_EQ(preview.kindName, kindOf(c.kindFromReader ? "application/pdf" : "image/png"))
        << c.what;
    EXPECT_EQ(preview.iconName, c.kindFromReader ? "application-pdf" : "image-png") << c.what;
  }
}

}  // namespace
}  // namespace ombrix
