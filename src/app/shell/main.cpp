/*
 * Starts the program: prepares the application, shows its one window, then runs until it quits.
 */
#include <QApplication>

#include "app/shell/ombrix_app.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // Before the window is made, so its style, icons and remembered place apply to it.
  ombrix::OmbrixApp::prepare(app);
  ombrix::OmbrixApp ombrix;
  ombrix.show();
  return ombrix.run();
}
