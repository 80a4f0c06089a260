#include "app/preview/reader/preview_reader.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>
#include <QMimeDatabase>
#include <QPainter>
#include <QPdfDocument>
#include <QStringDecoder>
#include <cerrno>
#include <cstdio>

#include "app/preview/reader/file_preview.h"

// AddressSanitizer reserves terabytes of address space for itself, which a
// limit on data would refuse.
#if defined(__SANITIZE_ADDRESS__)
#define OMBRIX_UNDER_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OMBRIX_UNDER_ADDRESS_SANITIZER 1
#endif
#endif

namespace ombrix {
namespace {

constexpr int kLargestPageSide = 1600;

QImage readImage(const QString& path) {
  QImageReader reader(path);
  reader.setAutoTransform(true);
  const int side = FilePreview::largestSide;
  const QSize size = reader.size();
  if (size.isValid() && (size.width() > side || size.height() > side)) {
    reader.setScaledSize(size.scaled(side, side, Qt::KeepAspectRatio));
  }
  QImage image = reader.read();
  // A format that tells no size before it is read comes at its own.
  if (image.width() > side || image.height() > side) {
    image = image.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  }
  return image;
}

QImage readFirstPage(const QString& path) {
  QPdfDocument document;
  if (document.load(path) != QPdfDocument::Error::None || document.pageCount() < 1) return {};
  const QSizeF points = document.pagePointSize(0);
  if (points.isEmpty()) return {};
  const QSize pixels =
      points.toSize().scaled(kLargestPageSide, kLargestPageSide, Qt::KeepAspectRatio);
  QImage page = document.render(0, pixels);
  if (page.isNull()) return {};
  // A page without a background of its own is white, as on paper.
  QImage paper(page.size(), QImage::Format_RGB32);
  paper.fill(Qt::white);
  QPainter painter(&paper);
  painter.drawImage(0, 0, page);
  return paper;
}

std::optional<QString> readTextStart(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  const QByteArray bytes = file.read(FilePreview::longestText);
  // A character cut by the limit stays in the decoder rather than showing
  // as a replacement character.
  QStringDecoder decoder(QStringDecoder::Utf8);
  return QString(decoder.decode(bytes));
}

void limit(int resource, rlim_t soft, rlim_t hard) {
  const rlimit value{soft, hard};
  ::setrlimit(resource, &value);
}

// The window kills a reader at its time limit; these end one that outlives
// its window, or that the window could not kill.
void takeOnLimits() {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  const auto seconds = static_cast<rlim_t>(PreviewReader::timeLimit.count());
  limit(RLIMIT_CPU, seconds + 1, seconds + 2);
  ::alarm(static_cast<unsigned>(seconds) + 2);
  // A decoder that crashes leaves no core behind.
  limit(RLIMIT_CORE, 0, 0);
#ifndef OMBRIX_UNDER_ADDRESS_SANITIZER
  limit(RLIMIT_DATA, PreviewReader::memoryLimit, PreviewReader::memoryLimit);
#endif
}

bool send(const QByteArray& record) {
  const char* bytes = record.constData();
  qsizetype left = record.size();
  while (left > 0) {
    const ssize_t written = ::write(STDOUT_FILENO, bytes, static_cast<std::size_t>(left));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes += written;
    left -= written;
  }
  return true;
}

// What the file holds to show, as the window would have it: nothing when it
// has no preview or cannot be read.
void sendContents(const QString& path, const QMimeType& mime, const PreviewDecoders& decoders) {
  if (QImageReader::supportedMimeTypes().contains(mime.name().toLatin1())) {
    const QImage image = decoders.image(path);
    if (!image.isNull()) send(previewrecords::image(image));
  } else if (mime.inherits(QStringLiteral("application/pdf"))) {
    const QImage page = decoders.firstPage(path);
    if (!page.isNull()) send(previewrecords::image(page));
  } else if (mime.inherits(QStringLiteral("text/plain"))) {
    if (const std::optional<QString> text = decoders.textStart(path)) {
      send(previewrecords::text(*text));
    }
  }
}

}  // namespace

PreviewDecoders PreviewDecoders::standard() {
  return {readImage, readFirstPage, readTextStart};
}

int PreviewReader::run(int argc, char** argv, const PreviewDecoders& decoders) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: ombrix-preview PATH\n");
    return 2;
  }
  takeOnLimits();
  // Fonts and painting without a display, and none of the desktop's theme
  // plugins, which a reader has no use for.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qunsetenv("QT_QPA_PLATFORMTHEME");
  int qtArgc = 1;
  QGuiApplication app(qtArgc, argv);

  const QString path = QFile::decodeName(argv[1]);
  const QFileInfo info(path);
  if (!info.exists()) {
    send(previewrecords::gone());
  } else {
    const QMimeType mime = QMimeDatabase().mimeTypeForFile(info);
    const std::optional<int64_t> size =
        info.isFile() ? std::optional<int64_t>(info.size()) : std::nullopt;
    // Sent first, so the window has them whatever becomes of the rest.
    if (send(previewrecords::details(mime.name(), size)) && info.isFile()) {
      try {
        sendContents(path, mime, decoders);
      } catch (...) {
        // Out of memory within the limit: the details stand.
      }
    }
  }
  send(previewrecords::end());
  // What the read took goes back with the process, without tearing down
  // what it built.
  ::_exit(0);
}

}  // namespace ombrix
