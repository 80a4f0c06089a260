// The application with its preview reading FILE, a file whose read never
// ends: once the read is under way, Ctrl+Q is pressed where the keyboard is,
// and the program returns from main as its entry does. The preview's window
// test runs it and expects it to end, with status 0.
//   preview_quit_check FILE
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <filesystem>

#include "app/preview/preview_window.h"
#include "app/shell/app_delegate.h"
#include "testing/shell_fixture.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ombrix::OmbrixApp::prepare(app);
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
  QTimer::singleShot(0, [&f] { f.press(Qt::Key_Q, Qt::ControlModifier); });
  return QApplication::exec();
}
