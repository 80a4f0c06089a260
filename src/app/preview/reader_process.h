// Runs the preview's reader program (ombrix-preview) on one file at a time,
// from the main thread's event loop.
#pragma once

#include <sys/types.h>

#include <QObject>
#include <QString>
#include <QTimer>
#include <memory>

#include "app/preview/reader/file_preview.h"

namespace ombrix {

// One read at a time: starting another, or giving it up, kills the reader
// of the one before at once, and a reader that passes its time limit is
// killed too. Nothing here ever waits for a reader to end: a killed one is
// collected once the system says it has gone, and left to the system should
// the application end first. So a file that never ends its read holds up
// neither another read, nor the window, nor quitting; and what a read took
// goes back to the system with its process. Main thread only.
class ReaderProcess : public QObject {
  Q_OBJECT

 public:
  explicit ReaderProcess(QObject* parent = nullptr);
  ~ReaderProcess() override;

  // Starts reading the file at `path`, giving up the read under way.
  void start(const QString& path);
  // Gives up the read under way, if any; `finished` does not come for it.
  void cancel();
  bool isReading() const { return child_ != nullptr; }
  // The process of the read under way, or 0.
  pid_t readerId() const;

  // Tests run a reader program of their own; an empty name brings back the
  // one installed beside the application.
  static void replaceProgram(const QString& program);

 signals:
  // The read has ended. What the reader sent when it ended whole; otherwise
  // (the file could not be read, the reader crashed, could not start or ran
  // out of time) the file's details alone.
  void finished(const ombrix::FilePreview& preview);

 private:
  struct Child;

  void readOutput();
  void childEnded();
  void finish();
  void release();

  std::unique_ptr<Child> child_;
  QTimer limit_;
  uint64_t generation_ = 0;
};

}  // namespace ombrix
