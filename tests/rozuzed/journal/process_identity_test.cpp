/*
 * Tests how a process is identified by its boot session, pid and start time, and how `livenessOf`
 * classifies a recorded identity against the running system. `SleepingChild` spawns a long-lived
 * child and later kills and reaps it, so one test can compare the same identity while the process
 * is alive and after it has ended. The parsing of a stat line is tested on literal strings, so no
 * process is needed. The zombie test reads the child's start time between the child's exit and its
 * reaping.
 */
#include "rozuzed/journal/process_identity.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

extern char** environ;

namespace rozuzed {
namespace {

using Liveness = ProcessIdentity::Liveness;

// A child process that lives until it is killed.
class SleepingChild {
 public:
  // Spawns `/bin/sleep 600` through `posix_spawn`. On failure `pid_` is forced back to -1,
  // whatever `posix_spawn` may have written, so the tests can detect the failure with `pid() > 0`.
  SleepingChild() {
    char program[] = "/bin/sleep";
    char seconds[] = "600";
    char* argv[] = {program, seconds, nullptr};
    if (posix_spawn(&pid_, program, nullptr, nullptr, argv, environ) != 0) pid_ = -1;
  }
  ~SleepingChild() { stop(); }
  // Kills the child and then reaps it, so the pid no longer names even a zombie. Resetting `pid_`
  // makes a second `stop` and the destructor do nothing.
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

TEST(ProcessIdentityTest, CurrentIsStableAndNamesThisProcess) {
  ProcessIdentity first = currentProcessIdentity();
  ProcessIdentity second = currentProcessIdentity();
  EXPECT_EQ(first, second);
  EXPECT_EQ(first.hash(), second.hash());
  EXPECT_EQ(first.processID, getpid());
  EXPECT_EQ(livenessOf(first), Liveness::thisProcess);
  EXPECT_FALSE(ProcessIdentity::isFinishedForever(livenessOf(first)));
}

TEST(ProcessIdentityTest, BootSessionIsTheKernelsBootId) {
  std::string boot = bootSessionUUID();
  // Thirty-six characters is the length of a UUID in its 8-4-4-4-12 text form. The next check
  // shows that the trailing newline of the kernel's file is stripped.
  ASSERT_EQ(boot.size(), 36u) << boot;
  EXPECT_EQ(boot.find('\n'), std::string::npos);
  EXPECT_EQ(boot, bootSessionUUID());
}

TEST(ProcessIdentityTest, StartTimeComesFromTheProcessTable) {
  EXPECT_TRUE(processStartTime(getpid()));
  // Zero, a negative pid and the largest 32-bit value each name no process, so each yields no
  // start time.
  for (int32_t pid : {0, -1, 0x7fffffff}) EXPECT_FALSE(processStartTime(pid)) << pid;
}

// The command name may hold spaces and parentheses, so fields are counted after the last `)`. In
// the tail, 40133 is the twentieth field after it, the start time in ticks. A zombie (Z) or dead
// (X) state, a missing `(`, a short line, a negative tick count and an empty line all yield
// nothing.
TEST(ProcessIdentityTest, StartTicksAreCountedFromTheLastParenthesis) {
  const std::string tail = " S 1 1 1 0 -1 4194304 99 0 0 0 0 0 0 0 20 0 1 0 40133 3133440 380 0";
  EXPECT_EQ(startTicksFromStat("8492 (cat)" + tail), 40133u);
  EXPECT_EQ(startTicksFromStat("8492 (a) b (c) d)" + tail), 40133u);
  EXPECT_EQ(startTicksFromStat("8492 ( )" + tail), 40133u);
  EXPECT_FALSE(startTicksFromStat("8492 (cat) Z" + tail.substr(2)));
  EXPECT_FALSE(startTicksFromStat("8492 (cat) X" + tail.substr(2)));
  EXPECT_FALSE(startTicksFromStat("8492 cat" + tail));
  EXPECT_FALSE(startTicksFromStat("8492 (cat) S 1 1"));
  EXPECT_FALSE(
      startTicksFromStat("8492 (cat) S 1 1 1 0 -1 4194304 99 0 0 0 0 0 0 0 20 0 1 0 -5 3133440"));
  EXPECT_FALSE(startTicksFromStat(""));
}

TEST(ProcessIdentityTest, LiveAndEndedProcessesOfThisMachine) {
  SleepingChild child;
  ASSERT_GT(child.pid(), 0);
  auto started = processStartTime(child.pid());
  ASSERT_TRUE(started);
  ProcessIdentity owner{bootSessionUUID(), child.pid(), *started};
  EXPECT_EQ(livenessOf(owner), Liveness::anotherProcessAlive);
  EXPECT_FALSE(ProcessIdentity::isFinishedForever(livenessOf(owner)));

  ProcessIdentity earlierHolder = owner;
  // A start time two milliseconds off is enough for the record not to match the live child, so the
  // pid counts as reused and its holder as dead.
  earlierHolder.processStartedAt -= 0.002;
  EXPECT_EQ(livenessOf(earlierHolder), Liveness::dead);

  ProcessIdentity otherBoot = owner;
  otherBoot.bootSessionID = "00000000-0000-0000-0000-000000000000";
  EXPECT_EQ(livenessOf(otherBoot), Liveness::differentBootSession);
  EXPECT_TRUE(ProcessIdentity::isFinishedForever(livenessOf(otherBoot)));

  // Once the child is killed and reaped, the same identity reads as dead and finished forever.
  child.stop();
  EXPECT_EQ(livenessOf(owner), Liveness::dead);
  EXPECT_TRUE(ProcessIdentity::isFinishedForever(livenessOf(owner)));
}

TEST(ProcessIdentityTest, AProcessThatEndedButIsNotCollectedYetIsDead) {
  char program[] = "/bin/true";
  char* argv[] = {program, nullptr};
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, program, nullptr, nullptr, argv, environ), 0);
  // Wait for the exit without collecting the child, which stays a zombie.
  siginfo_t info{};
  // `WNOWAIT` leaves the child waitable, so it is still a zombie when its start time is asked for.
  // The `waitpid` that follows then reaps it.
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT), 0);
  EXPECT_FALSE(processStartTime(pid));
  waitpid(pid, nullptr, 0);
}

}  // namespace
}  // namespace rozuzed
