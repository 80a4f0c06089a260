// What the preview shows of one file, and the records in which the reader
// process hands it to the window.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <cstdint>
#include <optional>

namespace ombrix {

struct FilePreview {
  enum class Kind { details, image, text, gone };

  // Pictures are at most this many pixels wide and high.
  static constexpr int largestSide = 2048;
  // A text is at most this many characters.
  static constexpr int longestText = 8 * 1024;

  Kind kind = Kind::details;
  QImage image;
  QString text;
  // What a file without a preview shows: its kind, the freedesktop names of
  // its icon, and its size when it is a regular file.
  QString kindName;
  QString iconName;
  QString genericIconName;
  std::optional<int64_t> size;
};

// The reader writes, in order: the details of the file (or that it has
// gone), its picture or its text when it has one, and an end record. Each
// record is a tag byte, a 32-bit length and that many bytes.
namespace previewrecords {

// The file's MIME type by name, and its size when it is a regular file. The
// window takes the kind and icons from its own MIME database, so a reader
// can name no icon file of its own.
QByteArray details(const QString& mimeName, std::optional<int64_t> size);
QByteArray gone();
// `image` must be at most FilePreview::largestSide on each side; it is sent
// in a 32-bit format.
QByteArray image(const QImage& image);
QByteArray text(const QString& text);
QByteArray end();

}  // namespace previewrecords

// Takes the reader's records as they arrive, in pieces of any size. The
// reader has read a file a stranger made, so nothing it sends is trusted:
// a record that is larger than its kind can be, or malformed, ends the
// stream, and what was taken so far stays.
class FilePreviewStream {
 public:
  // False once the stream has ended for a fault; the rest is ignored.
  bool add(const char* bytes, qsizetype size);
  bool failed() const { return failed_; }
  // True once the end record has arrived.
  bool ended() const { return ended_; }

  // What to show: the picture or text when the stream ended whole, else the
  // details it brought; the details of the file's name alone (the kind its
  // extension says, no size) when it brought none or named no known kind.
  FilePreview preview(const QString& path) const;

 private:
  static constexpr qsizetype headerSize = 5;

  struct Details {
    QString mimeName;
    std::optional<int64_t> size;
  };

  bool take(char tag, const QByteArray& payload);

  QByteArray header_;
  QByteArray payload_;
  uint32_t length_ = 0;
  bool inRecord_ = false;
  bool failed_ = false;
  bool ended_ = false;
  std::optional<Details> details_;
  bool gone_ = false;
  QImage image_;
  std::optional<QString> text_;
};

}  // namespace ombrix
