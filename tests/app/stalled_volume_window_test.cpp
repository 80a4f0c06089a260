// The window beside a file system that stops answering (a FUSE daemon
// stopped, in a mount namespace of the check program's own): the folder
// picker still opens, leaving out the places that lead to that volume, a
// folder holding it can still be chosen, a folder on it is refused, also
// when the launch would open it, and Ctrl+Q still ends the program, the
// picker or History open or a scan, a sort or an undo waiting on it. Needs root and /dev/fuse;
// skips, saying why, without them.
#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <filesystem>
#include <fstream>

#include "app/shell/main_window.h"
#include "rozuzed/testing/subprocess.h"
#include "rozuzed/testing/temporary_folder.h"

namespace ombrix {
namespace {

struct Checked {
  int exitCode = -1;
  QStringList lines;

  std::string text() const { return lines.join('\n').toStdString(); }
  // The lines that begin with `word` and a space, without them.
  QStringList after(const QString& word) const {
    QStringList found;
    for (const QString& line : lines) {
      if (line.startsWith(word + ' ')) found << line.mid(word.size() + 1);
    }
    return found;
  }
};

// `program` with `arguments`, its output in lines; it bounds its own wait.
Checked runProgram(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  process.start(program, arguments);
  Checked checked;
  if (!process.waitForStarted() || !process.waitForFinished(400'000)) {
    process.kill();
    process.waitForFinished();
    return checked;
  }
  checked.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  checked.lines =
      QString::fromUtf8(process.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
  return checked;
}

Checked runCheck(const QString& mode) {
  return runProgram(QString::fromStdString(rozuzed::testing::builtProgram("stalled_volume_check")),
                    {mode});
}

constexpr int kUnavailable = 77;

// The two times of "ended N ms after Ctrl+Q, M ms after its event loop".
struct Ended {
  long long afterCtrlQ = -1;
  long long afterLoop = -1;
};

Ended endedTimes(const Checked& checked) {
  static const QRegularExpression pattern(
      QStringLiteral("^ended (\\d+) ms after Ctrl\\+Q, (\\d+) ms after its event loop$"));
  Ended ended;
  if (checked.lines.isEmpty()) return ended;
  const QRegularExpressionMatch match = pattern.match(checked.lines.last());
  if (match.hasMatch()) {
    ended.afterCtrlQ = match.captured(1).toLongLong();
    ended.afterLoop = match.captured(2).toLongLong();
  }
  return ended;
}

TEST(StalledVolumeWindowTest, ThePickerOpensAndLeavesOutAVolumeThatDoesNotAnswer) {
  const Checked checked = runCheck(QStringLiteral("picker"));
  if (checked.exitCode == kUnavailable) GTEST_SKIP() << checked.text();
  ASSERT_EQ(checked.exitCode, 0) << checked.text();
  EXPECT_EQ(checked.lines.last(), "shown");
  EXPECT_TRUE(checked.lines.contains("/mnt/answering")) << checked.text();
  EXPECT_FALSE(checked.lines.contains("/mnt/stick")) << checked.text();
}

TEST(StalledVolumeWindowTest, CtrlQEndsTheProgramWhileAScanWaitsOnAVolumeThatDoesNotAnswer) {
  const Checked checked = runCheck(QStringLiteral("quit"));
  if (checked.exitCode == kUnavailable) GTEST_SKIP() << checked.text();
  EXPECT_EQ(checked.exitCode, 0) << checked.text();
  EXPECT_GE(endedTimes(checked).afterCtrlQ, 0) << checked.text();
}

// The window holds on for a moment while a sort stops; the program's end
// then waits no longer, the moment counted from Ctrl+Q and not again from
// the window's closing.
TEST(StalledVolumeWindowTest, CtrlQDuringASortThatWaitsOnTheVolumeWaitsOnlyOnce) {
  const Checked checked = runCheck(QStringLiteral("sort"));
  if (checked.exitCode == kUnavailable) GTEST_SKIP() << checked.text();
  EXPECT_EQ(checked.exitCode, 0) << checked.text();
  const Ended ended = endedTimes(checked);
  ASSERT_GE(ended.afterLoop, 0) << checked.text();
  // Ctrl+Q is timed from when this process reads the window's mark of it,
  // which a loaded machine can delay by some milliseconds: the wait is
  // judged with that much to spare.
  EXPECT_GE(ended.afterCtrlQ, MainWindow::quitWait.count() - 100)
      << "the sort had its moment to stop";
  EXPECT_LT(ended.afterLoop, MainWindow::quitWait.count() / 2) << checked.text();
}

// A place that leads to the volume, or a folder shown that holds it: the
// picker opens with the other places, the folders beside the volume are
// all listed, the folder holding the volume can be chosen, and Ctrl+Q in
// the picker ends the program.
TEST(StalledVolumeWindowTest, ThePickerBesideAVolumeThatDoesNotAnswer) {
  struct Case {
    const char* mode;
    QStringList places;  // relative to the home folder
    QStringList listed;  // "FOLDER: NAME, NAME", the folder relative to the home folder
    const char* holder;
  };
  for (const Case& each : {
           Case{"link",
                {".", "Documents", "Downloads"},
                // Videos, the link onto the volume, is left out; nothing else.
                {".: aaa, Documents, Downloads, Projects, zzz", "Documents: Letters"},
                "."},
           Case{"inside", {".", "Downloads"}, {"Downloads: stick"}, "Downloads"},
       }) {
    SCOPED_TRACE(each.mode);
    const Checked checked = runCheck(QString::fromLatin1(each.mode));
    if (checked.exitCode == kUnavailable) GTEST_SKIP() << checked.text();
    EXPECT_EQ(checked.exitCode, 0) << checked.text();
    ASSERT_EQ(checked.after(QStringLiteral("shown")).size(), 1) << checked.text();

    QStringList places;
    QString home;
    for (const QString& place : checked.after(QStringLiteral("place"))) {
      if (home.isEmpty()) home = place;
      places << QDir(home).relativeFilePath(place);
    }
    EXPECT_EQ(places, each.places) << checked.text();
    QStringList listed;
    for (const QString& line : checked.after(QStringLiteral("listed"))) {
      const QString folder = line.section(QStringLiteral(": "), 0, 0);
      listed << QDir(home).relativeFilePath(folder) + line.mid(folder.size());
    }
    EXPECT_EQ(listed, each.listed) << checked.text();

    const QString holder = QDir::cleanPath(home + '/' + QString::fromLatin1(each.holder));
    EXPECT_EQ(checked.after(QStringLiteral("chosen")), QStringList{holder}) << checked.text();
    EXPECT_EQ(checked.after(QStringLiteral("reviewed")), QStringList{holder}) << checked.text();
    EXPECT_GE(endedTimes(checked).afterCtrlQ, 0) << checked.text();
  }
}

// Downloads lies on the volume, which stops while the picker shows it: each
// way of picking a folder there leaves the window answering, says that the
// folder does not answer, and Ctrl+Q still ends the program.
TEST(StalledVolumeWindowTest, PickingAFolderThatStoppedAnsweringNeverHoldsUpTheWindow) {
  const QString silent = QStringLiteral(
      "“sub” does not answer. The disk or network share it is on may have stopped working.");
  const QString refused = QStringLiteral("The folder does not answer");
  struct Case {
    const char* how;
    QString said;  // "WORD TEXT" as the check prints it
  };
  for (const Case& each : {
           Case{"click", "reason " + silent},
           Case{"double-click", "status " + silent},
           Case{"return", "refused " + refused},
           Case{"typed", "refused " + refused},
           Case{"choose", "refused " + refused},
       }) {
    SCOPED_TRACE(each.how);
    const Checked checked = runCheck(QString::fromLatin1(each.how));
    if (checked.exitCode == kUnavailable) GTEST_SKIP() << checked.text();
    EXPECT_EQ(checked.exitCode, 0) << checked.text();
    EXPECT_TRUE(checked.lines.contains(each.said)) << checked.text();
    // The check waits seconds past the click or key: a window that waited
    // on the volume would have gone that long without answering.
    const QStringList slowest = checked.after(QStringLiteral("slowest tick"));
    ASSERT_EQ(slowest.size(), 1) << checked.text();
    EXPECT_LT(slowest.front().section(' ', 0, 0).toInt(), 2000) << checked.text();
    EXPECT_GE(endedTimes(checked).afterCtrlQ, 0) << checked.text();
  }
}

// The journal remembers a sort killed as it copied onto the volume, which
// then stops answering: the launch settles what it can and shows the
// review of the remembered folder, on another volume, without waiting on
// the volume.
TEST(StalledVolumeWindowTest, TheLaunchShowsAReviewElsewhereBesideWorkRememberedOnTheVolume) {
  const Checked checked = runCheck(QStringLiteral("remembered"));
  if (checked.exitCode == kUnavailable) GTEST_SKIP() << checked.text();
  EXPECT_EQ(checked.exitCode, 0) << checked.text();
  const QStringList reviewed = checked.after(QStringLiteral("reviewed"));
  ASSERT_EQ(reviewed.size(), 1) << checked.text();
  EXPECT_TRUE(reviewed.front().contains(QStringLiteral("/Downloads "))) << checked.text();
  EXPECT_GE(endedTimes(checked).afterCtrlQ, 0) << checked.text();
}

TEST(StalledVolumeWindowTest, AFolderOnAVolumeThatDoesNotAnswerIsRefusedAndTheWindowStays) {
  const Checked checked = runCheck(QStringLiteral("refuse"));
  if (checked.exitCode == kUnavailable) GTEST_SKIP() << checked.text();
  EXPECT_EQ(checked.exitCode, 0) << checked.text();
  EXPECT_EQ(checked.after(QStringLiteral("refused")),
            QStringList{QStringLiteral("The folder does not answer")})
      << checked.text();
  ASSERT_EQ(checked.after(QStringLiteral("saying")).size(), 1) << checked.text();
  EXPECT_TRUE(
      checked.after(QStringLiteral("saying"))
          .front()
          .startsWith(QStringLiteral("“inbox” did not answer, so Ombrix has not opened it.")))
      << checked.text();
  EXPECT_EQ(checked.after(QStringLiteral("phase")), QStringList{QStringLiteral("empty")});
  EXPECT_GE(endedTimes(checked).afterCtrlQ, 0) << checked.text();
}

// The folder remembered lies on the volume, which has stopped: the launch
// does not wait on it. The window comes up empty, says why, keeps the
// folder for a later launch and still lets another be chosen; Ctrl+Q in the
// alert ends the program.
TEST(StalledVolumeWindowTest, ALaunchWithTheRememberedFolderOnAVolumeThatDoesNotAnswer) {
  const Checked checked = runCheck(QStringLiteral("launch"));
  if (checked.exitCode == kUnavailable) GTEST_SKIP() << checked.text();
  EXPECT_EQ(checked.exitCode, 0) << checked.text();
  EXPECT_EQ(checked.after(QStringLiteral("refused")),
            QStringList{QStringLiteral("The folder does not answer")})
      << checked.text();
  ASSERT_EQ(checked.after(QStringLiteral("saying")).size(), 1) << checked.text();
  EXPECT_TRUE(
      checked.after(QStringLiteral("saying"))
          .front()
          .startsWith(QStringLiteral("“inbox” did not answer, so Ombrix has not opened it.")))
      << checked.text();
  EXPECT_EQ(checked.after(QStringLiteral("phase")), QStringList{QStringLiteral("empty")});
  EXPECT_EQ(checked.after(QStringLiteral("remembered")), QStringList{QStringLiteral("yes")});
  EXPECT_EQ(checked.after(QStringLiteral("choose")), QStringList{QStringLiteral("enabled")});
  EXPECT_GE(endedTimes(checked).afterCtrlQ, 0) << checked.text();
}

// An undo from the History sheet waits on the volume; Ctrl+Q in the sheet
// still ends the program.
TEST(StalledVolumeWindowTest, CtrlQInHistoryEndsTheProgramWhileItsUndoWaitsOnTheVolume) {
  const Checked checked = runCheck(QStringLiteral("history"));
  if (checked.exitCode == kUnavailable) GTEST_SKIP() << checked.text();
  EXPECT_EQ(checked.exitCode, 0) << checked.text();
  EXPECT_GE(endedTimes(checked).afterCtrlQ, 0) << checked.text();
}

// The quit benchmark beside a check program of the test's own, which
// answers each of its runs as the table says: it passes only on what it
// measured.
TEST(StalledVolumeWindowTest, TheQuitBenchPassesOnlyOnWhatItMeasured) {
  struct Case {
    const char* name;
    const char* check;  // the body of the stand-in check program
    bool measures;
    bool passes;
  };
  auto measured = [](const std::string& quitting) {
    return "case $1 in link|inside) echo 'shown 300 ms after Ctrl+O';; esac\n"
           "echo 'ended " +
           quitting + " ms after Ctrl+Q, 10 ms after its event loop'\n";
  };
  const std::string quick = measured("800");
  const std::string slow = measured("1500");
  for (const Case& each : {
           Case{"within the second", quick.c_str(), true, true},
           Case{"past the second", slow.c_str(), true, false},
           Case{"no volume to be had", "echo 'a mount namespace of its own needs root'\nexit 77\n",
                false, false},
           Case{"nothing said", "exit 0\n", false, false},
       }) {
    SCOPED_TRACE(each.name);
    rozuzed::testing::TemporaryFolder bench;
    std::filesystem::copy_file(rozuzed::testing::builtProgram("bench_quit"), bench / "bench_quit");
    {
      std::ofstream check(bench / "stalled_volume_check");
      check << "#!/bin/sh\n" << each.check;
    }
    std::filesystem::permissions(bench / "stalled_volume_check", std::filesystem::perms::owner_all);
    const Checked checked = runProgram(QString::fromStdString(bench / "bench_quit"), {});
    EXPECT_EQ(checked.exitCode == 0, each.passes) << checked.text();
    QStringList verdicts;
    for (const QString& line : checked.lines) {
      if (line.endsWith(": PASS") || line.endsWith(": FAIL")) verdicts << line.right(4);
    }
    if (!each.measures) {
      EXPECT_FALSE(verdicts.contains("PASS")) << checked.text();
    } else {
      EXPECT_EQ(verdicts.contains("FAIL"), !each.passes) << checked.text();
    }
  }
}

}  // namespace
}  // namespace ombrix
