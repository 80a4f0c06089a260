// The preview's reader: the program (ombrix-preview) that reads one file for
// the preview in a process of its own, so that whatever a stranger's file
// does to a decoding library (loop for ever, ask for all the memory there
// is, crash) happens there, within limits of its own, and never in the
// window.
#pragma once

#include <QImage>
#include <QString>
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>

namespace ombrix {

// How the reader reads each kind of file it shows. Each answers a null
// image, or no text, when it cannot read the file.
struct PreviewDecoders {
  // An image file, upright and at most FilePreview::largestSide on each side.
  std::function<QImage(const QString& path)> image;
  // The first page of a PDF, on white.
  std::function<QImage(const QString& path)> firstPage;
  // The start of a text file, at most FilePreview::longestText characters.
  std::function<std::optional<QString>(const QString& path)> textStart;

  // Qt's image readers, Qt PDF and the file's first bytes as UTF-8.
  static PreviewDecoders standard();
};

struct PreviewReader {
  // The longest a read may take, from the start of its process; the window
  // kills a reader that takes longer, and a reader whose window has gone
  // ends itself soon after.
  static constexpr std::chrono::seconds timeLimit{5};
  // The most memory a reader may take for its data; an allocation beyond it
  // fails, and the file shows its details instead.
  static constexpr std::size_t memoryLimit = std::size_t{192} << 20;

  // The program's body, `ombrix-preview PATH`: takes on its limits, writes
  // the records of the file at PATH (file_preview.h) to standard output and
  // ends the process with status 0. Returns 2 for wrong arguments.
  static int run(int argc, char** argv, const PreviewDecoders& decoders);
};

}  // namespace ombrix
