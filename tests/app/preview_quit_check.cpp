// The application with its preview reading FILE, a file whose read never
// ends, with the preview's own reader or with READER: once the read is under
// way, Ctrl+Q is pressed where the keyboard is, and the program returns from
// main as its entry does. Writes "reader PID" once the read is under way.
// Ends with status 0 when the read was still under way as the program ended,
// 3 when the read never began, 4 when the read ended first (the program
// waited for it). The preview's window test runs it.
//   preview_quit_check FILE [READER]
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <cstdio>
#include <filesystem>

#include "app/preview/preview_window.h"
#include "app/preview/reader_process.h"
#include "app/shell/app_delegate.h"
#include "testing/shell_fixture.h"

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) return 2;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ombrix::OmbrixApp::prepare(app);
  if (argc == 3) ombrix::ReaderProcess::replaceProgram(QString::fromLocal8Bit(argv[2]));
  bool readEnded = false;
  int status = 0;
  {
    ombrix::testing::ShellFixture f;
    f.start();
    ombrix::OmbrixAppDelegate& delegate = f.app().delegate();
    delegate.setPreviewURLs({rozuzed::FileURL::fromPath(std::filesystem::absolute(argv[1]))});
    f.press(Qt::Key_Y, Qt::ControlModifier);
    ombrix::PreviewWindow* preview = delegate.previewWindow();
    // Well into the read, short of its time limit.
    QElapsedTimer reading;
    reading.start();
    if (preview == nullptr || !ombrix::testing::waitUntil([&] {
          return preview->readerId() != 0 && reading.elapsed() > 1000;
        })) {
      return 3;
    }
    std::printf("reader %d\n", static_cast<int>(preview->readerId()));
    std::fflush(stdout);
    QObject::connect(preview, &ombrix::PreviewWindow::shownChanged, preview, [&readEnded, preview] {
      const auto shown = preview->shown();
      if (shown != ombrix::PreviewWindow::Shown::loading &&
          shown != ombrix::PreviewWindow::Shown::nothing) {
        readEnded = true;
      }
    });
    QTimer::singleShot(0, [&f] { f.press(Qt::Key_Q, Qt::ControlModifier); });
    status = QApplication::exec();
  }
  if (status != 0) return status;
  return readEnded ? 4 : 0;
}
