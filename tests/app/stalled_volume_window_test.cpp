// The window beside a file system that stops answering (a FUSE daemon
// stopped, in a mount namespace of the check program's own): the folder
// picker still opens, leaving that volume out, and Ctrl+Q while a scan
// waits on it still ends the program. Needs root and /dev/fuse; skips,
// saying why, without them.
#include <gtest/gtest.h>

#include <QProcess>
#include <QStringList>

#include "rozuzed/testing/subprocess.h"

namespace ombrix {
namespace {

struct Checked {
  int exitCode = -1;
  QStringList lines;
};

// The check program in `mode`; it bounds its own wait for the window.
Checked runCheck(const QString& mode) {
  QProcess program;
  program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  program.start(QString::fromStdString(rozuzed::testing::builtProgram("stalled_volume_check")),
                {mode});
  Checked checked;
  if (!program.waitForStarted() || !program.waitForFinished(180'000)) {
    program.kill();
    program.waitForFinished();
    return checked;
  }
  checked.exitCode = program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
  checked.lines =
      QString::fromUtf8(program.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
  return checked;
}

constexpr int kUnavailable = 77;

TEST(StalledVolumeWindowTest, ThePickerOpensAndLeavesOutAVolumeThatDoesNotAnswer) {
  const Checked checked = runCheck(QStringLiteral("picker"));
  if (checked.exitCode == kUnavailable) GTEST_SKIP() << checked.lines.join(' ').toStdString();
  ASSERT_EQ(checked.exitCode, 0) << checked.lines.join('\n').toStdString();
  EXPECT_EQ(checked.lines.last(), "shown");
  EXPECT_TRUE(checked.lines.contains("/mnt/answering")) << checked.lines.join('\n').toStdString();
  EXPECT_FALSE(checked.lines.contains("/mnt/stick")) << checked.lines.join('\n').toStdString();
}

TEST(StalledVolumeWindowTest, CtrlQEndsTheProgramWhileAScanWaitsOnAVolumeThatDoesNotAnswer) {
  const Checked checked = runCheck(QStringLiteral("quit"));
  if (checked.exitCode == kUnavailable) GTEST_SKIP() << checked.lines.join(' ').toStdString();
  EXPECT_EQ(checked.exitCode, 0) << checked.lines.join('\n').toStdString();
  ASSERT_FALSE(checked.lines.isEmpty());
  EXPECT_TRUE(checked.lines.last().startsWith("ended ")) << checked.lines.join('\n').toStdString();
}

}  // namespace
}  // namespace ombrix
