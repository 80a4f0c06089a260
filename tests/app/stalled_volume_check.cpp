// The window beside a file system that stops answering: an exFAT volume
// through FUSE at /mnt/stick whose daemon is stopped, in a mount namespace
// of this program's own (with a tmpfs of its own over /mnt), so nothing else
// on the machine meets it. The window runs in a child process; this one
// waits for it within a bound that only a hang reaches, and then lets the
// volume go.
//   stalled_volume_check picker   the folder picker opens with the volume
//                                 stopped; prints its places, one a line,
//                                 then "shown"
//   stalled_volume_check quit     the chosen folder lies on the volume,
//   stalled_volume_check sort     which stops; a rescan, or a sort, waits
//                                 on it and Ctrl+Q is pressed
//   stalled_volume_check link     ~/Videos is a link to a folder on the
//   stalled_volume_check inside   stopped volume, or Downloads holds the
//                                 stopped volume bound to a folder of its
//                                 own; Ctrl+O opens the picker, which
//                                 prints "shown N ms after Ctrl+O" and its
//                                 places ("place PATH"), and what the home
//                                 folder and Documents, or Downloads, list
//                                 ("listed PATH: NAME, NAME"); the folder
//                                 holding the volume (home, or Downloads) is
//                                 chosen ("chosen PATH", then "reviewed
//                                 PATH" once its scan has ended); then
//                                 Ctrl+O again, and Ctrl+Q in the picker
//   stalled_volume_check click|return|double-click|typed|choose
//                                 Downloads lies on the volume, holding
//                                 `sub`; the picker opens there, the volume
//                                 stops, and `sub` is clicked, Return
//                                 pressed on the folder shown, `sub` entered
//                                 by a double-click, "~/Downloads/sub" typed
//                                 with Return, or `sub` clicked and Choose
//                                 pressed: prints what the picker says
//                                 ("refused TITLE", "status TEXT" over the
//                                 list, "reason TEXT" under the location)
//                                 and "slowest tick N ms", the longest the
//                                 window went without answering; then
//                                 Ctrl+Q in the picker, or in the alert
//                                 over it
//   stalled_volume_check refuse   a folder on the stopped volume is handed
//                                 to the window as if picked: prints
//                                 "refused TITLE" and "saying MESSAGE" with
//                                 the alert's words and "phase empty" while
//                                 the window is as it was; then Ctrl+Q
//   stalled_volume_check remembered  a sort onto the volume is killed, the
//                                 volume stops, and the window starts with
//                                 Downloads remembered: prints "reviewed
//                                 PATH N ms after the start"; then Ctrl+Q
//   stalled_volume_check launch   the window starts with a folder on the
//                                 stopped volume remembered: prints
//                                 "refused TITLE" and "saying MESSAGE" with
//                                 the alert's words, "phase empty",
//                                 "remembered yes" while the folder is still
//                                 the one remembered and "choose enabled"
//                                 while Choose Folder… can be used; then
//                                 Ctrl+Q in the alert
//   stalled_volume_check history  a file of the chosen folder on the volume
//                                 is sorted, the volume stops, the run is
//                                 undone from the History sheet and waits on
//                                 the volume; Ctrl+Q in the sheet
// Past Ctrl+Q, each prints "ended N ms after Ctrl+Q, M ms after its event
// loop", or that it did not end.
// Exit status: 0 when the window did its part, 77 (with the reason) where
// the volume cannot be had (no root, no /dev/fuse), else a failure.
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>

#include "app/history/history_list_view.h"
#include "app/history/history_view.h"
#include "app/shell/ombrix_app.h"
#include "app/shell/ombrix_commands.h"
#include "app/start/folder_picker.h"
#include "rozuzed/testing/stalled_volume.h"
#include "rozuzed/testing/subprocess.h"
#include "rozuzed/testing/temporary_folder.h"
#include "sortappkit/folder_access/granted_folder.h"
#include "sortappkit/folder_access/user_defaults_bookmark_store.h"
#include "testing/shell_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSkip = 77;
// Only a window that hangs takes this long.
constexpr auto kPatience = std::chrono::seconds(60);
// Time enough for a scan of a few files, and for one that waits on the
// volume to show that it does.
constexpr auto kScanPatience = std::chrono::seconds(3);
// Time enough for the picker to say that a place does not answer.
constexpr auto kSayPatience = std::chrono::seconds(10);

// What the window writes to this program as it goes: Ctrl+Q is pressed; its
// event loop has ended, and only the wait for the engine is left.
constexpr char kPressedMark = 'q';
constexpr char kLoopEndedMark = 'e';

void mark(int marks, char what) {
  if (::write(marks, &what, 1) != 1) std::_Exit(4);
}

// Runs the program's event loop as its entry does, marking its end.
int run(QApplication& app, ombrix::testing::ShellFixture& f, int marks) {
  QObject::connect(&app, &QCoreApplication::aboutToQuit, [marks] { mark(marks, kLoopEndedMark); });
  return f.app().run();
}

// The picker's dialog as the window makes it, shown: its places printed.
int showPicker(int argc, char** argv) {
  QApplication app(argc, argv);
  ombrix::testing::WindowFixture f;
  std::unique_ptr<ombrix::FolderPickerDialog> dialog = ombrix::FolderPicker::makeDialog(nullptr);
  dialog->show();
  if (!ombrix::testing::waitUntil([&dialog] { return dialog->idle(); })) return 3;
  for (const QUrl& place : dialog->places()) {
    std::printf("%s\n", place.toLocalFile().toStdString().c_str());
  }
  std::printf("shown\n");
  std::fflush(stdout);
  return 0;
}

// The program with its folder on the volume: reviewed while the volume
// answers; once it has stopped, a scan of it or a sort in it waits on it,
// and Ctrl+Q is pressed meanwhile.
int quitWhileWaiting(int argc, char** argv, const rozuzed::testing::StalledVolume& volume,
                     bool sorting, int marks) {
  QApplication app(argc, argv);
  ombrix::OmbrixApp::prepare(app);
  ombrix::testing::ShellFixture f;
  f.replacePicker(rozuzed::FileURL::fromPath(volume.path() + "/inbox", true));
  f.start();
  f.press(Qt::Key_O, Qt::ControlModifier);
  f.quiesce();
  if (f.model().phase().get() != sortappkit::AppModel::Phase::review) {
    std::printf("the folder on the volume was never reviewed\n");
    return 3;
  }
  volume.stop();
  f.press(sorting ? Qt::Key_Return : Qt::Key_R, sorting ? Qt::NoModifier : Qt::ControlModifier);
  const auto waiting =
      sorting ? sortappkit::AppModel::Phase::applying : sortappkit::AppModel::Phase::scanning;
  if (f.model().phase().get() != waiting) {
    std::printf("the %s never began\n", sorting ? "sort" : "rescan");
    return 3;
  }
  // Time enough for the engine to reach the volume and wait there.
  QTimer::singleShot(std::chrono::milliseconds(300), [&f, marks] {
    mark(marks, kPressedMark);
    f.press(Qt::Key_Q, Qt::ControlModifier);
  });
  return run(app, f, marks);
}

// Runs `step` every few milliseconds until it returns true.
void every(std::function<bool()> step) {
  auto* poll = new QTimer;
  poll->setInterval(std::chrono::milliseconds(5));
  QObject::connect(poll, &QTimer::timeout, [poll, step] {
    if (!step()) return;
    poll->stop();
    poll->deleteLater();
  });
  poll->start();
}

// Runs `act` with the folder picker once it is up and all it asked has
// answered, from inside its modal loop, with the time it took since `asked`.
void whenPickerUp(Clock::time_point asked,
                  std::function<void(ombrix::FolderPickerDialog&, std::chrono::milliseconds)> act) {
  every([asked, act] {
    auto* dialog = qobject_cast<ombrix::FolderPickerDialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr || !dialog->isVisible() || !dialog->idle()) return false;
    act(*dialog, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked));
    return true;
  });
}

// Runs `then` once `dialog` has nothing left to ask.
void whenAnswered(ombrix::FolderPickerDialog& dialog, std::function<void()> then) {
  QPointer<ombrix::FolderPickerDialog> kept(&dialog);
  every([kept, then] {
    if (kept && !kept->idle()) return false;
    if (kept) then();
    return true;
  });
}

template <typename T>
T* named(QWidget& dialog, const QString& name) {
  for (T* each : dialog.findChildren<T*>()) {
    if (each->accessibleName() == name) return each;
  }
  return nullptr;
}

// Clicks the row `text` of the picker's list `list`; false when it has none.
bool clickRow(ombrix::FolderPickerDialog& dialog, const QString& list, const QString& text,
              bool twice = false) {
  auto* view = named<QListView>(dialog, list);
  if (view == nullptr) return false;
  for (int row = 0; row < view->model()->rowCount(); ++row) {
    const QModelIndex index = view->model()->index(row, 0);
    if (index.data().toString() != text) continue;
    view->scrollTo(index);
    const QPoint at = view->visualRect(index).center();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
    if (twice) QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, at);
    return true;
  }
  return false;
}

// Prints what the picker's list shows, as "listed PATH: NAME, NAME".
void printListed(ombrix::FolderPickerDialog& dialog) {
  QStringList names;
  if (auto* view = named<QListView>(dialog, QStringLiteral("Folders"))) {
    for (int row = 0; row < view->model()->rowCount(); ++row) {
      names << view->model()->index(row, 0).data().toString();
    }
  }
  std::printf("listed %s: %s\n", dialog.folder().toStdString().c_str(),
              names.join(QStringLiteral(", ")).toStdString().c_str());
  std::fflush(stdout);
}

// The real window's picker beside the stopped volume, reached through a link
// in the home folder or as a folder inside Downloads: opened, the folders
// beside it listed, the folder holding the volume chosen and scanned, opened
// again and Ctrl+Q pressed in it.
int pickBesideTheVolume(int argc, char** argv, const rozuzed::testing::StalledVolume& volume,
                        bool throughLink, int marks) {
  QApplication app(argc, argv);
  ombrix::OmbrixApp::prepare(app);
  std::optional<ombrix::testing::ShellFixture> f(std::in_place);
  const std::string link = f->home() + "/Videos";
  const std::string bound = f->folder() + "/stick";
  if (throughLink) {
    if (::symlink((volume.path() + "/inbox").c_str(), link.c_str()) != 0) return 5;
    for (const char* folder : {"Projects", "aaa", "zzz", "Documents/Letters"}) {
      std::filesystem::create_directories(f->home() + "/" + folder);
    }
  } else {
    std::filesystem::create_directories(bound);
    if (::mount(volume.path().c_str(), bound.c_str(), nullptr, MS_BIND, nullptr) != 0) return 5;
  }
  const std::string holder = throughLink ? f->home() : f->folder();
  f->addFile("report.pdf");
  volume.stop();
  f->start();

  auto pressCtrlO = [&f] {
    QTimer::singleShot(0, [&f] { f->press(Qt::Key_O, Qt::ControlModifier); });
    return Clock::now();
  };
  auto quitInPicker = [&f, pressCtrlO, marks] {
    whenPickerUp(pressCtrlO(), [&f, marks](ombrix::FolderPickerDialog&, std::chrono::milliseconds) {
      mark(marks, kPressedMark);
      f->press(Qt::Key_Q, Qt::ControlModifier);
    });
  };
  auto chooseShown = [&f, quitInPicker] {
    f->press(Qt::Key_Return);
    every([&f, quitInPicker, since = Clock::now(), told = false]() mutable {
      if (QApplication::activeModalWidget() != nullptr || !f->model().folder().get()) return false;
      const std::string folder = f->model().folder().get()->url().path();
      if (!told) std::printf("chosen %s\n", folder.c_str());
      told = true;
      const bool reviewed = !f->model().busy().get() &&
                            f->model().phase().get() == sortappkit::AppModel::Phase::review;
      if (!reviewed && Clock::now() < since + kScanPatience) return false;
      if (reviewed) std::printf("reviewed %s\n", folder.c_str());
      std::fflush(stdout);
      quitInPicker();
      return true;
    });
  };
  whenPickerUp(pressCtrlO(), [&, chooseShown](ombrix::FolderPickerDialog& dialog,
                                              std::chrono::milliseconds took) {
    std::printf("shown %lld ms after Ctrl+O\n", static_cast<long long>(took.count()));
    for (const QUrl& place : dialog.places()) {
      std::printf("place %s\n", place.toLocalFile().toStdString().c_str());
    }
    std::fflush(stdout);
    if (!throughLink) {
      printListed(dialog);
      chooseShown();
      return;
    }
    if (!clickRow(dialog, QStringLiteral("Places"), QStringLiteral("Home"))) {
      dialog.reject();
      quitInPicker();
      return;
    }
    whenAnswered(dialog, [&dialog, chooseShown] {
      printListed(dialog);
      clickRow(dialog, QStringLiteral("Places"), QStringLiteral("Documents"));
      whenAnswered(dialog, [&dialog, chooseShown] {
        printListed(dialog);
        clickRow(dialog, QStringLiteral("Places"), QStringLiteral("Home"));
        whenAnswered(dialog, chooseShown);
      });
    });
  });
  const int status = run(app, *f, marks);
  // The scratch folders go without a look through the link or the volume.
  if (throughLink) {
    ::unlink(link.c_str());
  } else {
    ::umount2(bound.c_str(), MNT_DETACH);
  }
  f.reset();
  return status;
}

// Downloads on the volume, holding `sub`, shown in the picker as the volume
// stops: `how` the user picks (click, return, double-click, typed, choose),
// and what the picker says of it, while a timer measures how long the
// window goes without answering; then Ctrl+Q in the picker.
int pickOnTheVolume(int argc, char** argv, const rozuzed::testing::StalledVolume& volume,
                    const std::string& how, int marks) {
  QApplication app(argc, argv);
  ombrix::OmbrixApp::prepare(app);
  std::optional<ombrix::testing::ShellFixture> f(std::in_place);
  std::filesystem::create_directories(volume.path() + "/inbox/sub");
  if (::mount((volume.path() + "/inbox").c_str(), f->folder().c_str(), nullptr, MS_BIND, nullptr) !=
      0) {
    return 5;
  }
  f->start();
  auto slowest = std::make_shared<Clock::duration>();
  auto ticks = new QTimer;
  ticks->setInterval(std::chrono::milliseconds(10));
  QObject::connect(ticks, &QTimer::timeout, [slowest, last = Clock::now()]() mutable {
    const auto now = Clock::now();
    *slowest = std::max(*slowest, now - last);
    last = now;
  });

  QTimer::singleShot(0, [&f] { f->press(Qt::Key_O, Qt::ControlModifier); });
  whenPickerUp(Clock::now(), [&, ticks, slowest](ombrix::FolderPickerDialog& dialog,
                                                 std::chrono::milliseconds) {
    printListed(dialog);
    volume.stop();
    ticks->start();
    if (how == "click" || how == "choose") {
      clickRow(dialog, QStringLiteral("Folders"), QStringLiteral("sub"));
      if (how == "choose") {
        for (QPushButton* button : dialog.findChildren<QPushButton*>()) {
          if (button->text() == "Choose") button->click();
        }
      }
    } else if (how == "return") {
      f->press(Qt::Key_Return);
    } else if (how == "double-click") {
      clickRow(dialog, QStringLiteral("Folders"), QStringLiteral("sub"), true);
    } else if (how == "typed") {
      QLineEdit* location = named<QLineEdit>(dialog, QStringLiteral("Location"));
      location->setFocus();
      QTest::keyClicks(location, QStringLiteral("~/Downloads/sub"));
      QTest::keyClick(location, Qt::Key_Return);
    }
    QPointer<ombrix::FolderPickerDialog> kept(&dialog);
    every([&f, kept, ticks, slowest, marks, since = Clock::now()] {
      QMessageBox* alert = f->alert();
      auto* status = kept ? kept->findChild<QLabel*>(QStringLiteral("status")) : nullptr;
      auto* reason = kept ? kept->findChild<QLabel*>(QStringLiteral("reason")) : nullptr;
      const bool said =
          alert != nullptr || (status && status->isVisible()) || (reason && reason->isVisible());
      // Time enough for a wait on the volume to show, past what was said.
      const auto waited = Clock::now() - since;
      if ((!said || waited < kScanPatience) && waited < kSayPatience) return false;
      // Left up: Ctrl+Q ends the program from the alert too.
      if (alert != nullptr) std::printf("refused %s\n", alert->text().toStdString().c_str());
      if (status && status->isVisible()) {
        std::printf("status %s\n", status->text().toStdString().c_str());
      }
      if (reason && reason->isVisible()) {
        std::printf("reason %s\n", reason->text().toStdString().c_str());
      }
      ticks->stop();
      std::printf("slowest tick %lld ms\n",
                  static_cast<long long>(
                      std::chrono::duration_cast<std::chrono::milliseconds>(*slowest).count()));
      std::fflush(stdout);
      mark(marks, kPressedMark);
      f->press(Qt::Key_Q, Qt::ControlModifier);
      return true;
    });
  });
  const int status = run(app, *f, marks);
  ::umount2(f->folder().c_str(), MNT_DETACH);
  f.reset();
  return status;
}

// A folder on the stopped volume chosen as if in the picker: refused with
// an alert ("refused TITLE"), the window as it was ("phase empty"); then
// Ctrl+Q.
int chooseTheVolume(int argc, char** argv, const rozuzed::testing::StalledVolume& volume,
                    int marks) {
  QApplication app(argc, argv);
  ombrix::OmbrixApp::prepare(app);
  ombrix::testing::ShellFixture f;
  f.replacePicker(rozuzed::FileURL::fromPath(volume.path() + "/inbox", true));
  volume.stop();
  f.start();
  f.press(Qt::Key_O, Qt::ControlModifier);
  f.quiesce();
  if (QMessageBox* alert = f.alert()) {
    std::printf("refused %s\n", alert->text().toStdString().c_str());
    std::printf("saying %s\n", alert->informativeText().toStdString().c_str());
    alert->accept();
  }
  std::printf("phase %s\n", f.model().phase().get() == sortappkit::AppModel::Phase::empty &&
                                    !f.model().folder().get()
                                ? "empty"
                                : "changed");
  std::fflush(stdout);
  QTimer::singleShot(0, [&f, marks] {
    mark(marks, kPressedMark);
    f.press(Qt::Key_Q, Qt::ControlModifier);
  });
  return run(app, f, marks);
}

// The journal remembers a sort killed as it copied onto the volume, which
// then stops answering: the launch still reconciles what it can, opens the
// remembered Downloads, on another volume, and shows its review at once.
// Prints "reviewed N ms after the start", then presses Ctrl+Q.
int launchBesideWorkRemembered(int argc, char** argv, const rozuzed::testing::StalledVolume& volume,
                               int marks) {
  QApplication app(argc, argv);
  ombrix::OmbrixApp::prepare(app);
  ombrix::testing::ShellFixture f;
  f.addFile("report.pdf");
  const std::string killed = f.home() + "/killed";
  std::filesystem::create_directories(killed);
  rozuzed::testing::writeFile(killed + "/c.dat", "cut short", 1'500'000'000);
  const std::string rules = f.home() + "/rules.json";
  rozuzed::testing::writeFile(
      rules, R"({"version":1,"rules":[{"id":"data","name":"data","enabled":true,"priority":1,)"
             R"("match":{"type":"extension","values":["dat"]},)"
             R"("destination":{"absolute":")" +
                 volume.path() + R"(/Data"}}]})");
  const rozuzed::testing::ProcessResult sort = rozuzed::testing::runProcess(
      {rozuzed::testing::builtProgram("ombrix-driver"), "--rules", rules, "apply", killed},
      {{"ROZUZED_FAULT", "afterCopyBeforeRename"}, {"ROZUZED_FAULT_NTH", "1"}});
  if (sort.signal != SIGKILL) {
    std::printf("the sort onto the volume was never killed: %s\n", sort.standardError.c_str());
    return 3;
  }
  sortappkit::UserDefaultsBookmarkStore().save(
      sortappkit::GrantedFolder::makeBookmark(f.folderURL()),
      sortappkit::AppModel::defaultBookmarkKey);
  volume.stop();
  const auto started = Clock::now();
  f.start();
  every([&f, marks, started] {
    const bool reviewed =
        !f.model().busy().get() && f.model().phase().get() == sortappkit::AppModel::Phase::review;
    if (!reviewed && Clock::now() < started + kPatience) return false;
    if (reviewed) {
      std::printf("reviewed %s %lld ms after the start\n",
                  f.model().folder().get()->url().path().c_str(),
                  static_cast<long long>(
                      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started)
                          .count()));
      std::fflush(stdout);
    }
    mark(marks, kPressedMark);
    f.press(Qt::Key_Q, Qt::ControlModifier);
    return true;
  });
  return run(app, f, marks);
}

// The folder remembered lies on the stopped volume: the launch leaves the
// window empty, saying why, with the folder still remembered; then Ctrl+Q
// in the alert.
int launchOnTheVolume(int argc, char** argv, const rozuzed::testing::StalledVolume& volume,
                      int marks) {
  QApplication app(argc, argv);
  ombrix::OmbrixApp::prepare(app);
  ombrix::testing::ShellFixture f;
  const std::string bookmark = sortappkit::GrantedFolder::makeBookmark(
      rozuzed::FileURL::fromPath(volume.path() + "/inbox", true));
  sortappkit::UserDefaultsBookmarkStore().save(bookmark, sortappkit::AppModel::defaultBookmarkKey);
  volume.stop();
  f.start();
  if (QMessageBox* alert = f.alert()) {
    std::printf("refused %s\n", alert->text().toStdString().c_str());
    std::printf("saying %s\n", alert->informativeText().toStdString().c_str());
  }
  std::printf("phase %s\n", f.model().phase().get() == sortappkit::AppModel::Phase::empty &&
                                    !f.model().folder().get()
                                ? "empty"
                                : "changed");
  std::printf("remembered %s\n", f.remembered() == bookmark ? "yes" : "no");
  std::printf("choose %s\n",
              f.window().commands()->chooseFolderAction()->isEnabled() ? "enabled" : "disabled");
  std::fflush(stdout);
  QTimer::singleShot(0, [&f, marks] {
    mark(marks, kPressedMark);
    f.press(Qt::Key_Q, Qt::ControlModifier);
  });
  return run(app, f, marks);
}

// A file of the folder on the volume is sorted; the volume stops; the run
// is undone from the History sheet, which stays while the undo waits on the
// volume, and Ctrl+Q is pressed in the sheet.
int quitFromHistory(int argc, char** argv, const rozuzed::testing::StalledVolume& volume,
                    int marks) {
  QApplication app(argc, argv);
  ombrix::OmbrixApp::prepare(app);
  ombrix::testing::ShellFixture f;
  f.replacePicker(rozuzed::FileURL::fromPath(volume.path() + "/inbox", true));
  f.start();
  f.press(Qt::Key_O, Qt::ControlModifier);
  f.quiesce();
  f.press(Qt::Key_Return);
  f.quiesce();
  if (f.model().phase().get() != sortappkit::AppModel::Phase::result) {
    std::printf("the folder on the volume was never sorted\n");
    return 3;
  }
  volume.stop();
  f.clickToolBar(f.window().historyAction());
  ombrix::HistoryView* sheet = f.window().historySheet();
  if (sheet == nullptr || !ombrix::testing::waitUntil([sheet] { return sheet->isVisible(); })) {
    std::printf("the History sheet never opened\n");
    return 3;
  }
  f.quiesce();
  sheet->list()->setFocus(Qt::TabFocusReason);
  sheet->list()->requestUndo(0);
  if (!f.model().busy().get()) {
    std::printf("the undo never began\n");
    return 3;
  }
  // Time enough for the engine to reach the volume and wait there.
  QTimer::singleShot(std::chrono::milliseconds(300), [&f, marks] {
    mark(marks, kPressedMark);
    f.press(Qt::Key_Q, Qt::ControlModifier);
  });
  return run(app, f, marks);
}

// Whether the process `pid`, a child of this one, has ended: reaped here,
// or its main thread gone (a zombie still holding a thread in the kernel).
bool hasEnded(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const std::size_t close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() || text[close + 2] == 'Z' ||
         text[close + 2] == 'X';
}

long long milliseconds(Clock::duration span) {
  return static_cast<long long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(span).count());
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc == 2 ? argv[1] : "";
  const bool picking = mode == "click" || mode == "return" || mode == "double-click" ||
                       mode == "typed" || mode == "choose";
  if (mode != "picker" && mode != "quit" && mode != "sort" && mode != "link" && mode != "inside" &&
      mode != "refuse" && mode != "remembered" && mode != "launch" && mode != "history" &&
      !picking) {
    std::fprintf(stderr,
                 "usage: stalled_volume_check picker|quit|sort|link|inside|refuse|remembered|"
                 "launch|history|click|return|double-click|typed|choose\n");
    return 2;
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  if (auto reason = rozuzed::testing::enterPrivateMountNamespace()) {
    std::printf("%s\n", reason->c_str());
    return kSkip;
  }
  if (::mount("none", "/mnt", "tmpfs", 0, "size=8m") != 0) {
    std::printf("cannot mount a tmpfs over /mnt\n");
    return kSkip;
  }
  rozuzed::testing::TemporaryFolder scratch;
  std::optional<rozuzed::testing::StalledVolume> volume;
  try {
    volume.emplace(scratch / "stick.img", "/mnt/stick", [](const std::string& top) {
      std::filesystem::create_directories(top + "/inbox");
      rozuzed::testing::writeFile(top + "/inbox/notes.txt", "notes", 1'500'000'000);
    });
  } catch (const std::string& reason) {
    std::printf("%s\n", reason.c_str());
    return kSkip;
  }
  if (mode == "picker") {
    // A volume that answers, beside the one that does not.
    std::filesystem::create_directories("/mnt/answering");
    if (::mount("none", "/mnt/answering", "tmpfs", 0, "size=1m") != 0) return kSkip;
    volume->stop();
  }
  // The window's scratch folders go with this program's.
  ::setenv("TMPDIR", scratch.path().c_str(), 1);

  int marks[2];
  if (::pipe(marks) != 0) return 5;
  std::fflush(stdout);
  const pid_t child = ::fork();
  if (child < 0) return 5;
  if (child == 0) {
    ::close(marks[0]);
    int status = 0;
    if (mode == "picker") {
      status = showPicker(argc, argv);
    } else if (mode == "quit") {
      status = quitWhileWaiting(argc, argv, *volume, false, marks[1]);
    } else if (mode == "sort") {
      status = quitWhileWaiting(argc, argv, *volume, true, marks[1]);
    } else if (mode == "refuse") {
      status = chooseTheVolume(argc, argv, *volume, marks[1]);
    } else if (mode == "remembered") {
      status = launchBesideWorkRemembered(argc, argv, *volume, marks[1]);
    } else if (mode == "launch") {
      status = launchOnTheVolume(argc, argv, *volume, marks[1]);
    } else if (mode == "history") {
      status = quitFromHistory(argc, argv, *volume, marks[1]);
    } else if (picking) {
      status = pickOnTheVolume(argc, argv, *volume, mode, marks[1]);
    } else {
      status = pickBesideTheVolume(argc, argv, *volume, mode == "link", marks[1]);
    }
    std::fflush(stdout);
    ::_exit(status);
  }
  ::close(marks[1]);

  // Waits for the child until the bound, from now or from Ctrl+Q. It has
  // ended once its main thread has: a thread of it may still wait in the
  // kernel on a request the daemon took before it stopped, which nothing
  // can end but an answer, and which keeps the process from being reaped
  // until the volume goes on.
  std::optional<Clock::time_point> pressedAt;
  std::optional<Clock::time_point> loopEndedAt;
  std::optional<Clock::time_point> endedAt;
  auto deadline = Clock::now() + kPatience;
  while (!endedAt && Clock::now() < deadline) {
    pollfd marked{marks[0], POLLIN, 0};
    char what = 0;
    if (::poll(&marked, 1, 1) > 0 && (marked.revents & POLLIN) != 0 &&
        ::read(marks[0], &what, 1) == 1) {
      if (what == kPressedMark && !pressedAt) {
        pressedAt = Clock::now();
        deadline = *pressedAt + kPatience;
      } else if (what == kLoopEndedMark) {
        loopEndedAt = Clock::now();
      }
    }
    if (hasEnded(child)) endedAt = Clock::now();
  }
  if (!endedAt) ::kill(child, SIGKILL);
  volume.reset();
  int raw = 0;
  ::waitpid(child, &raw, 0);
  const int status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  if (!endedAt) {
    std::printf("still running %lld s %s\n", static_cast<long long>(kPatience.count()),
                pressedAt ? "after Ctrl+Q" : "after it started");
    return 1;
  }
  if (mode != "picker") {
    if (!pressedAt) {
      std::printf("ended without Ctrl+Q\n");
      return 1;
    }
    std::printf("ended %lld ms after Ctrl+Q", milliseconds(*endedAt - *pressedAt));
    if (loopEndedAt) {
      std::printf(", %lld ms after its event loop", milliseconds(*endedAt - *loopEndedAt));
    }
    std::printf("\n");
  }
  return status;
}
