// The preview as a user pages through it with an arrow key held down, in the
// program as it runs (its own engine, model and window over a real folder):
// eight SVG drawings of 16 MB and eight PNG photos of 8000 × 6000 pixels,
// all highlighted on the review screen, stepped through at the speed of a
// held key (30 steps a second) until the last one is on show; then the
// preview closes.
// Measured: the program's resident memory with any process it started,
// sampled every few milliseconds, against its figure just before the preview
// opened: the peak while stepping, and what stays a second after the preview
// closed. Then, in a program of its own, the time from Ctrl+Q to the end of
// the process while the preview reads a PDF whose page tree holds itself.
// Passes when the peak stays within 250 MB of the figure before, what stays
// within 50 MB of it, and the program ends within 1 s of Ctrl+Q.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QImage>
#include <QImageWriter>
#include <QKeyEvent>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/preview/preview_window.h"
#include "app/review/moves_table_view.h"
#include "app/review/review_view.h"
#include "app/shell/app_delegate.h"
#include "app/shell/content_view.h"
#include "app/shell/main_window.h"
#include "app/shell/ombrix_app.h"
#include "app/start/folder_picker.h"
#include "bench_support.h"
#include "sortappkit/app_model.h"
#include "sortappkit/sort_engine.h"
#include "testing/child_processes.h"
#include "testing/hostile_pdf.h"

namespace {

using Clock = std::chrono::steady_clock;
using ombrix::PreviewWindow;

constexpr int kDrawings = 8;
constexpr int kPhotos = 8;
constexpr std::size_t kDrawingBytes = 16u << 20;
constexpr QSize kPhotoSize(8000, 6000);
constexpr auto kKeyRepeat = std::chrono::milliseconds(33);
constexpr long kPeakLimitKiB = 250L * 1024;
constexpr long kKeptLimitKiB = 50L * 1024;
constexpr double kQuitLimitSeconds = 1.0;
// How long the quitting program may take before it counts as hung.
constexpr auto kQuitPatience = std::chrono::seconds(20);
constexpr int kSampleMs = 2;
const char* const kQuitMode = "--quit-while-reading";

void runFor(std::chrono::milliseconds duration) {
  const auto end = Clock::now() + duration;
  while (Clock::now() < end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    QCoreApplication::processEvents(QEventLoop::AllEvents, static_cast<int>(left.count()) + 1);
  }
}

bool runUntil(const std::function<bool()>& condition, std::chrono::seconds patience) {
  const auto end = Clock::now() + patience;
  while (!condition()) {
    if (Clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
  }
  return true;
}

// This process and every process it started, in KiB.
long programKiB() {
  long total = ombrix::testing::ownResidentKiB();
  for (const ombrix::testing::ChildProcess& child : ombrix::testing::childProcesses()) {
    total += child.residentKiB;
  }
  return total;
}

// Samples programKiB() on a thread of its own and keeps the largest figure.
class MemoryWatch {
 public:
  MemoryWatch()
      : thread_([this] {
          while (!stop_) {
            const long now = programKiB();
            long peak = peak_.load();
            while (now > peak && !peak_.compare_exchange_weak(peak, now)) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(kSampleMs));
          }
        }) {}
  ~MemoryWatch() {
    stop_ = true;
    thread_.join();
  }
  void restart() { peak_ = programKiB(); }
  long peak() const { return peak_; }

 private:
  std::atomic<bool> stop_ = false;
  std::atomic<long> peak_ = 0;
  std::thread thread_;
};

// A drawing of long filled paths, as a map or a traced picture is: about
// 150 MB to read and three seconds to draw.
bool writeDrawing(const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  std::mt19937 random(20240601u);
  auto between = [&random](int low, int high) {
    return low + static_cast<int>(random() % static_cast<unsigned>(high - low + 1));
  };
  std::string text =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4000\" height=\"3000\" "
      "viewBox=\"0 0 4000 3000\">\n";
  while (text.size() < kDrawingBytes) {
    text +=
        "<path d=\"M" + std::to_string(between(0, 4000)) + " " + std::to_string(between(0, 3000));
    for (int i = 0; i < 800; ++i) {
      text += " l" + std::to_string(between(-20, 20)) + " " + std::to_string(between(-20, 20));
    }
    char fill[16];
    std::snprintf(fill, sizeof fill, "#%06x", between(0, 0xffffff));
    text += std::string(" z\" fill=\"") + fill + "\"/>\n";
  }
  text += "</svg>\n";
  out << text;
  return static_cast<bool>(out);
}

bool writePhoto(const std::string& path) {
  QImage photo(kPhotoSize, QImage::Format_RGB32);
  for (int y = 0; y < photo.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(photo.scanLine(y));
    for (int x = 0; x < photo.width(); ++x) line[x] = qRgb(x * 255 / photo.width(), y & 0xff, 96);
  }
  QImageWriter writer(QString::fromStdString(path), "png");
  // Little compression: the size of the picture is what matters here.
  writer.setQuality(90);
  return writer.write(photo);
}

bool makeFolder(const std::string& folder) {
  std::filesystem::create_directories(folder);
  const std::string drawing = folder + "/drawing-1.svg";
  const std::string photo = folder + "/photo-1.png";
  if (!writeDrawing(drawing) || !writePhoto(photo)) return false;
  for (int i = 2; i <= kDrawings; ++i) {
    std::filesystem::copy_file(drawing, folder + "/drawing-" + std::to_string(i) + ".svg");
  }
  for (int i = 2; i <= kPhotos; ++i) {
    std::filesystem::copy_file(photo, folder + "/photo-" + std::to_string(i) + ".png");
  }
  // Made a year ago, so that none is too fresh to be planned.
  const auto then = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 365);
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::filesystem::last_write_time(entry.path(), then);
  }
  return true;
}

void pressKey(QWidget* widget, Qt::Key key) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
  QApplication::sendEvent(widget, &press);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
  QApplication::sendEvent(widget, &release);
}

long mb(long kib) {
  return kib / 1024;
}

// Pages through the folder's files and reports the memory figures.
bool stepThrough(ombrix::OmbrixApp& ombrix) {
  sortappkit::AppModel& model = *ombrix.model();
  ombrix::ContentView& content = *ombrix.window().content();
  content.defaultButton()->click();
  const bool planned = runUntil(
      [&] {
        return model.phase().get() == sortappkit::AppModel::Phase::review && model.plan().get();
      },
      std::chrono::seconds(60));
  auto* review = qobject_cast<ombrix::ReviewView*>(content.screen());
  if (!planned || review == nullptr) {
    std::printf("the folder was never planned: FAIL\n");
    return false;
  }
  review->table()->selectAll();
  ombrix::OmbrixAppDelegate& delegate = ombrix.delegate();
  const std::size_t files = delegate.previewURLs().size();
  if (files != kDrawings + kPhotos) {
    std::printf("%zu files highlighted, not %d: FAIL\n", files, kDrawings + kPhotos);
    return false;
  }
  runFor(std::chrono::milliseconds(500));

  MemoryWatch memory;
  const long before = programKiB();
  memory.restart();
  const auto start = Clock::now();
  delegate.togglePreview();
  PreviewWindow* preview = delegate.previewWindow();
  for (std::size_t step = 1; step < files; ++step) {
    runFor(kKeyRepeat);
    pressKey(preview, Qt::Key_Right);
  }
  const bool ended = runUntil(
      [&] {
        return preview->shown() != PreviewWindow::Shown::loading &&
               preview->shown() != PreviewWindow::Shown::nothing;
      },
      std::chrono::seconds(300));
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  pressKey(preview, Qt::Key_Escape);
  runFor(std::chrono::seconds(1));
  const long after = programKiB();
  const long peak = memory.peak();

  const bool peakMet = ended && peak - before <= kPeakLimitKiB;
  const bool keptMet = ended && after - before <= kKeptLimitKiB;
  std::printf("stepped through %zu files in %.1f s, the last one %s\n", files, seconds,
              ended ? "shown" : "never shown");
  std::printf("memory before the preview opened %ld MB\n", mb(before));
  std::printf("peak while stepping %ld MB, %ld MB more (target <= %ld): %s\n", mb(peak),
              mb(peak - before), mb(kPeakLimitKiB), peakMet ? "PASS" : "FAIL");
  std::printf("a second after closing %ld MB, %ld MB more (target <= %ld): %s\n", mb(after),
              mb(after - before), mb(kKeptLimitKiB), keptMet ? "PASS" : "FAIL");
  std::fflush(stdout);
  return peakMet && keptMet;
}

double monotonicSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The program as its entry runs it, previewing `pdf`: once the read is under
// way, Ctrl+Q is pressed where the keyboard is, and the moment is written to
// standard output.
int quitWhileReading(int argc, char** argv, const std::string& pdf) {
  QApplication app(argc, argv);
  ombrix::OmbrixApp::prepare(app);
  ombrix::OmbrixApp ombrix;
  ombrix.show();
  ombrix.window().activateWindow();
  if (!QTest::qWaitForWindowActive(&ombrix.window())) return 2;
  ombrix.delegate().setPreviewURLs({rozuzed::FileURL::fromPath(pdf)});
  ombrix.delegate().togglePreview();
  QTimer::singleShot(std::chrono::milliseconds(1500), [] {
    QWidget* keyboard = QApplication::activeWindow();
    std::printf("%.6f\n", monotonicSeconds());
    std::fflush(stdout);
    QTest::keyClick(keyboard, Qt::Key_Q, Qt::ControlModifier);
  });
  return QApplication::exec();
}

// Runs this program in its quitting mode and measures from Ctrl+Q to its end.
bool timeQuitting(const std::string& pdf) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  std::string self = std::filesystem::read_symlink("/proc/self/exe");
  std::string mode = kQuitMode;
  std::string file = pdf;
  char* arguments[] = {self.data(), mode.data(), file.data(), nullptr};
  pid_t child = 0;
  const int spawned = posix_spawn(&child, self.c_str(), &actions, nullptr, arguments, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned != 0) {
    ::close(out[0]);
    std::printf("the program could not be started: FAIL\n");
    return false;
  }
  std::string pressed;
  char byte = 0;
  while (::read(out[0], &byte, 1) == 1 && byte != '\n') pressed += byte;
  int status = 0;
  bool ended = false;
  const auto deadline = Clock::now() + kQuitPatience;
  while (Clock::now() < deadline) {
    if (::waitpid(child, &status, WNOHANG) == child) {
      ended = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const double end = monotonicSeconds();
  ::close(out[0]);
  if (!ended) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
  }
  if (pressed.empty()) {
    std::printf("Ctrl+Q was never pressed: FAIL\n");
    return false;
  }
  const double seconds = end - std::stod(pressed);
  const bool met = ended && seconds <= kQuitLimitSeconds;
  if (ended) {
    std::printf("Ctrl+Q to the end of the program %.3f s (target <= %.0f): %s\n", seconds,
                kQuitLimitSeconds, met ? "PASS" : "FAIL");
  } else {
    std::printf("the program had not ended %lld s after Ctrl+Q (target <= %.0f s): FAIL\n",
                static_cast<long long>(kQuitPatience.count()), kQuitLimitSeconds);
  }
  return met;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  if (argc == 3 && std::string(argv[1]) == kQuitMode) return quitWhileReading(argc, argv, argv[2]);

  const std::string root = bench::scratchFolder("preview-bench");
  if (root.empty()) {
    std::perror("scratch folder");
    return 2;
  }
  bench::useOwnHome(root);
  const std::string folder = root + "/home/Downloads";
  const std::string endless = root + "/endless.pdf";
  std::ofstream(endless, std::ios::binary) << ombrix::testing::pdfWithEndlessPageTree();
  if (!makeFolder(folder)) {
    std::perror("making the files");
    std::filesystem::remove_all(root);
    return 2;
  }

  bool pass = true;
  {
    QApplication app(argc, argv);
    ombrix::OmbrixApp::prepare(app);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                       QString::fromStdString(root + "/config"));
    ombrix::FolderPicker::replace(
        [url = rozuzed::FileURL::fromPath(folder, true)](QWidget*) { return url; });
    ombrix::OmbrixApp ombrix;
    ombrix.show();
    pass = stepThrough(ombrix);
  }
  pass = timeQuitting(endless) && pass;
  std::filesystem::remove_all(root);
  return pass ? 0 : 1;
}
