// The preview's reader whose picture decoders abort, as a decoding library
// does when a hostile file trips one of its own checks; it reads text as the
// real one does.
#include <cstdlib>

#include "app/preview/reader/preview_reader.h"

int main(int argc, char** argv) {
  ombrix::PreviewDecoders decoders = ombrix::PreviewDecoders::standard();
  decoders.image = [](const QString&) -> QImage { std::abort(); };
  decoders.firstPage = [](const QString&) -> QImage { std::abort(); };
  return ombrix::PreviewReader::run(argc, argv, decoders);
}
