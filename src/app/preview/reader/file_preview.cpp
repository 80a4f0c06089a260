/*
 * Encodes what the reader process sends the window as tagged records, and decodes them on the
 * window's side as they arrive. The writers in previewrecords build each record as a tag byte, a
 * host-order 32-bit length and a payload. FilePreviewStream::add gathers the five header bytes and
 * then the payload across any number of calls, refusing unknown tags and oversized lengths before
 * anything is allocated. Each whole record goes to take, which enforces that details or gone come
 * first and checks each payload's shape. preview then turns what was taken into a FilePreview,
 * falling back to the file's extension for its kind.
 */
#include "app/preview/reader/file_preview.h"

#include <QMimeDatabase>
#include <algorithm>
#include <cstring>
#include <utility>

namespace ombrix {
namespace {

// The records travel between two processes of one machine, so numbers are
// in its own byte order.
constexpr char kDetails = 'D';
constexpr char kGone = 'G';
constexpr char kImage = 'I';
constexpr char kText = 'T';
constexpr char kEnd = 'E';

// Width, height, format and bytes per line, each an int32_t: 16 bytes.
constexpr qsizetype kImageHeader = 4 * sizeof(int32_t);
constexpr uint32_t kLargestDetails = 4 * 1024;
// 16 + 4 * 2048 * 2048 = 16,777,232 bytes, a full-size 32-bit picture.
constexpr uint32_t kLargestImage =
    kImageHeader + 4u * FilePreview::largestSide * FilePreview::largestSide;
// UTF-8 takes at most 4 bytes for each character.
constexpr uint32_t kLargestText = 4u * FilePreview::longestText;

// Copies the number's raw bytes, so the reader must use the same byte order and width.
template <typename Number>
void append(QByteArray& out, Number number) {
  out.append(reinterpret_cast<const char*>(&number), sizeof number);
}

// A byte count, not a character count, precedes the UTF-8 bytes.
void append(QByteArray& out, const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  append(out, static_cast<uint32_t>(utf8.size()));
  out.append(utf8);
}

// A 10-byte payload gives a 15-byte record: tag, 4 length bytes, payload.
QByteArray record(char tag, const QByteArray& payload) {
  QByteArray out;
  out.reserve(1 + sizeof(uint32_t) + payload.size());
  out.append(tag);
  append(out, static_cast<uint32_t>(payload.size()));
  out.append(payload);
  return out;
}

// An unknown tag answers nullopt so add fails the stream; gone and end must carry no payload.
std::optional<uint32_t> largestPayload(char tag) {
  switch (tag) {
    case kDetails:
      return kLargestDetails;
    case kImage:
      return kLargestImage;
    case kText:
      return kLargestText;
    case kGone:
    case kEnd:
      return 0;
    default:
      return std::nullopt;
  }
}

// Reads numbers and texts from a payload, never past its end.
class PayloadReader {
 public:
  explicit PayloadReader(const QByteArray& payload) : payload_(payload) {}

  template <typename Number>
  std::optional<Number> number() {
    // at_ never passes the payload's size, so this subtraction cannot go negative.
    if (payload_.size() - at_ < static_cast<qsizetype>(sizeof(Number))) return std::nullopt;
    Number value;
    std::memcpy(&value, payload_.constData() + at_, sizeof value);
    at_ += sizeof value;
    return value;
  }

  std::optional<QString> text() {
    const std::optional<uint32_t> length = number<uint32_t>();
    if (!length || payload_.size() - at_ < static_cast<qsizetype>(*length)) return std::nullopt;
    QString value = QString::fromUtf8(payload_.constData() + at_, *length);
    at_ += *length;
    return value;
  }

  // Lets take reject a details payload with trailing bytes.
  bool atEnd() const { return at_ == payload_.size(); }

 private:
  const QByteArray& payload_;
  qsizetype at_ = 0;
};

// The picture in `payload`, shown from the payload's own bytes.
QImage readImage(QByteArray payload) {
  PayloadReader reader(payload);
  const auto width = reader.number<int32_t>();
  const auto height = reader.number<int32_t>();
  const auto format = reader.number<int32_t>();
  const auto bytesPerLine = reader.number<int32_t>();
  // The fields are read in turn, so if the last one is present the three before it are too.
  if (!bytesPerLine) return {};
  const bool fits = *width >= 1 && *height >= 1 && *width <= FilePreview::largestSide &&
                    *height <= FilePreview::largestSide;
  const bool known =
      *format == QImage::Format_RGB32 || *format == QImage::Format_ARGB32_Premultiplied;
  // A 100 by 50 picture needs 400 bytes per line and a payload of exactly 16 + 400 * 50 = 20,016
  // bytes.
  if (!fits || !known || *bytesPerLine != *width * 4 ||
      payload.size() != kImageHeader + static_cast<qsizetype>(*bytesPerLine) * *height) {
    return {};
  }
  // The image draws on the moved payload's bytes without copying them; the cleanup function
  // deletes that buffer when the image lets it go.
  auto* owner = new QByteArray(std::move(payload));
  return QImage(
      reinterpret_cast<const uchar*>(owner->constData()) + kImageHeader, *width, *height,
      *bytesPerLine, static_cast<QImage::Format>(*format),
      [](void* bytes) { delete static_cast<QByteArray*>(bytes); }, owner);
}

}  // namespace

namespace previewrecords {

QByteArray details(const QString& mimeName, std::optional<int64_t> size) {
  QByteArray payload;
  // -1 marks no size; take turns a negative size back into none.
  append(payload, static_cast<int64_t>(size.value_or(-1)));
  append(payload, mimeName);
  return record(kDetails, payload);
}

QByteArray gone() {
  return record(kGone, {});
}

QByteArray image(const QImage& image) {
  const QImage::Format format =
      image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
  const QImage sent = image.convertToFormat(format);
  // Lines go out unpadded, which readImage requires: bytes per line must equal width times 4.
  const int32_t lineBytes = sent.width() * 4;
  QByteArray payload;
  payload.reserve(kImageHeader + static_cast<qsizetype>(lineBytes) * sent.height());
  append(payload, static_cast<int32_t>(sent.width()));
  append(payload, static_cast<int32_t>(sent.height()));
  append(payload, static_cast<int32_t>(format));
  append(payload, lineBytes);
  for (int y = 0; y < sent.height(); ++y) {
    payload.append(reinterpret_cast<const char*>(sent.constScanLine(y)), lineBytes);
  }
  return record(kImage, payload);
}

QByteArray text(const QString& text) {
  return record(kText, text.toUtf8());
}

QByteArray end() {
  return record(kEnd, {});
}

}  // namespace previewrecords

// Ignores everything once the stream has failed or ended; true after the end record means no
// fault.
bool FilePreviewStream::add(const char* bytes, qsizetype size) {
  while (!failed_ && !ended_) {
    if (!inRecord_) {
      // With 2 header bytes held and 10 arriving, this takes 3 and leaves 7 for the payload.
      const qsizetype part = std::min(size, headerSize - header_.size());
      header_.append(bytes, part);
      bytes += part;
      size -= part;
      if (header_.size() < headerSize) return true;
      uint32_t length = 0;
      std::memcpy(&length, header_.constData() + 1, sizeof length);
      const std::optional<uint32_t> largest = largestPayload(header_[0]);
      // The length is checked before the reserve, so a bogus length never allocates.
      if (!largest || length > *largest) {
        failed_ = true;
        break;
      }
      length_ = length;
      payload_.reserve(length);
      inRecord_ = true;
    }
    // A zero-length payload completes at once with part 0.
    const qsizetype part = std::min(size, static_cast<qsizetype>(length_) - payload_.size());
    payload_.append(bytes, part);
    bytes += part;
    size -= part;
    if (payload_.size() < static_cast<qsizetype>(length_)) return true;
    const char tag = header_[0];
    header_.clear();
    inRecord_ = false;
    // Leaves payload_ empty for the next record.
    if (!take(tag, std::exchange(payload_, QByteArray()))) failed_ = true;
  }
  return !failed_;
}

bool FilePreviewStream::take(char tag, const QByteArray& payload) {
  // The details come before the picture, the text and the end.
  if (tag != kDetails && tag != kGone && !details_) return false;
  switch (tag) {
    case kDetails: {
      PayloadReader reader(payload);
      const std::optional<int64_t> size = reader.number<int64_t>();
      std::optional<QString> mimeName = reader.text();
      if (!size || !mimeName || !reader.atEnd()) return false;
      // A second details record replaces the first.
      details_ = Details{std::move(*mimeName), std::nullopt};
      if (*size >= 0) details_->size = *size;
      return true;
    }
    case kGone:
      gone_ = true;
      return true;
    case kImage:
      // A malformed picture gives a null image and fails the stream.
      image_ = readImage(payload);
      return !image_.isNull();
    case kText:
      // The reader may send up to 4 bytes per character; the window still cuts to longestText
      // characters.
      text_ = QString::fromUtf8(payload).left(FilePreview::longestText);
      return true;
    case kEnd:
      ended_ = true;
      return true;
    default:
      return false;
  }
}

FilePreview FilePreviewStream::preview(const QString& path) const {
  FilePreview preview;
  // Gone takes precedence over anything else received.
  if (gone_) {
    preview.kind = FilePreview::Kind::gone;
    return preview;
  }
  const QMimeDatabase types;
  QMimeType mime;
  if (details_) {
    mime = types.mimeTypeForName(details_->mimeName);
    preview.size = details_->size;
  }
  // Used when no details came or their MIME name is unknown to this database.
  if (!mime.isValid()) mime = types.mimeTypeForFile(path, QMimeDatabase::MatchExtension);
  preview.kindName = mime.comment();
  preview.iconName = mime.iconName();
  preview.genericIconName = mime.genericIconName();
  // A stream that failed or never ended keeps only the kind, icons and size.
  if (!details_ || !ended_ || failed_) return preview;
  // A picture wins over text if both arrived.
  if (!image_.isNull()) {
    preview.kind = FilePreview::Kind::image;
    preview.image = image_;
  } else if (text_) {
    preview.kind = FilePreview::Kind::text;
    preview.text = *text_;
  }
  return preview;
}

}  // namespace ombrix
