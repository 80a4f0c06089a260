/*
 * Runs the preview reader on one path with the standard decoders.
 */
#include "app/preview/reader/preview_reader.h"

int main(int argc, char** argv) {
  return ombrix::PreviewReader::run(argc, argv, ombrix::PreviewDecoders::standard());
}
