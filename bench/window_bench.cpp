// The window with 100,000 files, as the program runs: its own engine with
// the SQLite journal, its model and its window, on a folder of real files
// (under /dev/shm when there is one, so that a disk's speed is not what is
// measured). Four steps, each started by the button a user would press and
// measured until its screen has painted: Choose to review, Sort to result,
// and Undo to the review after the rescan; then, from the toolbar, a second
// folder of 100,000 files that no rule matches, to its review, where every
// file is left alone.
// For each step: the longest time the main thread kept away from its event
// loop (a 5 ms timer's lateness, so input waited that long), and the
// process's peak resident memory once the step is done.
// Passes when no step stalls the main thread over 100 ms and the peak stays
// under 300 MB through all of them.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QEventLoop>
#include <QPushButton>
#include <QSettings>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "app/result/result_view.h"
#include "app/review/review_view.h"
#include "app/shell/content_view.h"
#include "app/shell/main_window.h"
#include "app/shell/ombrix_app.h"
#include "app/start/folder_picker.h"
#include "bench_support.h"
#include "sortappkit/app_model.h"
#include "sortappkit/sort_engine.h"

namespace {

using Clock = std::chrono::steady_clock;
using sortappkit::AppModel;
using Phase = AppModel::Phase;

constexpr int kFiles = 100'000;
constexpr int kLeftAlone = 100'000;
constexpr double kStallLimitMs = 100;
constexpr long kPeakLimitKiB = 300L * 1024;
constexpr int kTickMs = 5;

// How late a timer that should fire every few milliseconds comes at worst:
// the longest the main thread did not return to its event loop.
class StallWatch : public QObject {
 public:
  StallWatch() {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(kTickMs);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] {
      const auto now = Clock::now();
      worstMs_ = std::max(worstMs_,
                          std::chrono::duration<double, std::milli>(now - last_).count() - kTickMs);
      last_ = now;
    });
  }
  void start() {
    worstMs_ = 0;
    last_ = Clock::now();
    timer_.start();
  }
  double stop() {
    timer_.stop();
    return worstMs_;
  }

 private:
  QTimer timer_;
  Clock::time_point last_;
  double worstMs_ = 0;
};

// Notes a paint of the screen on show, or of anything on it.
class ScreenPaints : public QObject {
 public:
  explicit ScreenPaints(ombrix::ContentView& content) : content_(content) {
    qApp->installEventFilter(this);
    QObject::connect(&content, &ombrix::ContentView::screenChanged, this,
                     [this] { painted = false; });
  }
  bool painted = false;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Paint || !watched->isWidgetType()) return false;
    QWidget* screen = content_.screen();
    auto* widget = static_cast<QWidget*>(watched);
    if (screen != nullptr && (widget == screen || screen->isAncestorOf(widget))) painted = true;
    return false;
  }

 private:
  ombrix::ContentView& content_;
};

// A screen replaced after a press made from here, outside any event loop, is
// never freed by processEvents() alone, and would go on following the model
// beside its successor; the program's own loop frees it as soon as control
// is back there, so it is freed here too.
void processEvents(QEventLoop::ProcessEventsFlags flags = QEventLoop::AllEvents, int maxMs = 0) {
  QCoreApplication::processEvents(flags, maxMs);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void runUntil(const std::function<bool()>& condition) {
  while (!condition()) processEvents(QEventLoop::WaitForMoreEvents, 50);
}

// Runs the event loop and the engine until neither has work left.
void quiesce(sortappkit::SortEngine& engine) {
  for (int round = 0; round < 8; ++round) {
    sortappkit::awaitEngine<std::vector<rozuzed::BatchSummary>>(
        [&engine](auto done) { engine.recentBatches(1, done); });
    for (int i = 0; i < 3; ++i) processEvents();
  }
}

// Makes `folder` with `count` empty files named without an extension, which
// no rule of the default set matches, modified a year ago.
bool generateUnmatchedFolder(const std::string& folder, int count) {
  if (::mkdir(folder.c_str(), 0755) != 0) return false;
  const auto then = static_cast<time_t>(::time(nullptr) - 365L * 86400);
  const timespec times[2] = {{then, 0}, {then, 0}};
  for (int i = 0; i < count; ++i) {
    const std::string path = folder + "/alone_" + std::to_string(i);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool timed = ::futimens(fd, times) == 0;
    if (::close(fd) != 0 || !timed) return false;
  }
  return true;
}

long peakKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  const std::string root = bench::scratchFolder("window-bench");
  if (root.empty()) {
    std::perror("scratch folder");
    return 2;
  }
  bench::useOwnHome(root);
  const std::string folder = root + "/home/Downloads";
  const std::string unmatched = root + "/home/Unsorted";
  if (!bench::generateFolder(folder, kFiles) || !generateUnmatchedFolder(unmatched, kLeftAlone)) {
    std::perror("making the folders");
    return 2;
  }

  int status = 0;
  {
    QApplication app(argc, argv);
    ombrix::OmbrixApp::prepare(app);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                       QString::fromStdString(root + "/config"));
    rozuzed::FileURL chosen = rozuzed::FileURL::fromPath(folder, true);
    ombrix::FolderPicker::replace([&chosen](QWidget*) { return chosen; });
    ombrix::OmbrixApp ombrix;
    ombrix.show();
    AppModel& model = *ombrix.model();
    ombrix::ContentView& content = *ombrix.window().content();
    quiesce(*model.engine());

    StallWatch stalls;
    ScreenPaints paints(content);
    bool pass = true;
    auto step = [&](const char* what, const std::function<void()> press,
                    const std::function<bool()>& reached) {
      paints.painted = false;
      stalls.start();
      const auto start = Clock::now();
      press();
      runUntil([&] { return reached() && paints.painted; });
      const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
      const double stall = stalls.stop();
      // The step's last engine work (the history after a sort) ends before
      // the next button is pressed, as it would for a user.
      quiesce(*model.engine());
      const long peak = peakKiB();
      const bool passed = stall <= kStallLimitMs && peak < kPeakLimitKiB;
      pass = pass && passed;
      std::printf(
          "%-18s %6.2f s, longest stall %6.0f ms (target <= %.0f), peak %4ld MB "
          "(target < %ld): %s\n",
          what, seconds, stall, kStallLimitMs, peak / 1024, kPeakLimitKiB / 1024,
          passed ? "PASS" : "FAIL");
      std::fflush(stdout);
    };

    step(
        "Choose to review", [&] { content.defaultButton()->click(); },
        [&] { return model.phase().get() == Phase::review && model.plan().get(); });
    const std::size_t moves = model.plan().get() ? model.plan().get()->moveCount() : 0;
    std::printf("%zu of %d files planned to move\n", moves, kFiles);
    step(
        "Sort to result", [&] { content.defaultButton()->click(); },
        [&] { return model.phase().get() == Phase::result; });
    step(
        "Undo to review",
        [&] {
          if (auto* result = qobject_cast<ombrix::ResultView*>(content.screen())) {
            result->undoButton()->click();
          }
        },
        [&] {
          return model.phase().get() == Phase::review && model.lastUndo().get() &&
                 model.lastUndo().get()->restoredCount == static_cast<int64_t>(moves);
        });
    chosen = rozuzed::FileURL::fromPath(unmatched, true);
    step(
        "Choose to review, 100,000 left alone", [&] { ombrix.window().folderAction()->trigger(); },
        [&] {
          const auto& plan = model.plan().get();
          return model.phase().get() == Phase::review && plan && plan->folder == chosen;
        });
    const std::size_t alone = model.plan().get() ? model.plan().get()->skipped.size() : 0;
    std::printf("%zu of %d files left alone\n", alone, kLeftAlone);
    quiesce(*model.engine());
    status = pass && moves > 0 && alone == static_cast<std::size_t>(kLeftAlone) ? 0 : 1;
  }
  std::filesystem::remove_all(root);
  return status;
}
