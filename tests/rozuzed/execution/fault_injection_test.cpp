/*
 * Tests the fault injector in five parts: the text names of its fault points, parsing its
 * configuration from environment variables, the range of its random targets, its arrival counter,
 * and what it does once armed. Parsing is tested in-process through a lookup function that reads
 * from a map. Behaviour once armed is tested in death-test children: each one sets the variables,
 * reaches hooks or calls seams, and checks how it exits. A child either ends by the injector's
 * signal, with its one-line message on stderr, or returns an exit code that tells which check
 * failed.
 */
#include "rozuzed/execution/fault_injection.h"

#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "rozuzed/filesystem/live_file_system.h"
#include "rozuzed/filesystem/trash.h"

namespace rozuzed {
namespace {

using Environment = std::map<std::string, std::string>;

FaultInjector::Configuration parse(const Environment& environment) {
  // The lookup returns nullopt only for a name missing from the map, so a variable set to ""
  // reaches the parser as an empty string. The "nth empty" row relies on this.
  return FaultInjector::Configuration::parse([&](const char* name) -> std::optional<std::string> {
    auto it = environment.find(name);
    if (it == environment.end()) return std::nullopt;
    return it->second;
  });
}

// The injector reads the environment once per process, so every case that
// arms it runs in a fresh child process: the death-test child re-runs this
// binary, and the variables are set inside the child only.
class FaultInjectorDeathTest : public ::testing::Test {
 protected:
  // The threadsafe style starts each death-test child by running the test binary again instead of
  // forking this process. The child therefore begins with no injector state and without the
  // threads that earlier tests started.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }

  static void setEnvironment(const Environment& environment) {
    // All five variables are unset first, so nothing inherited from the parent's environment mixes
    // with the case's own values.
    for (const char* name : {"ROZUZED_FAULT", "ROZUZED_FAULT_NTH", "ROZUZED_FAULT_SIGNAL",
                             "ROZUZED_FAULT_RANDOM_SEED", "ROZUZED_FAULT_DELAY_MS"}) {
      unsetenv(name);
    }
    for (const auto& [name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
  }
};

// Sleeps until a signal ends the process; whatever comes, it comes without a
// deadline here, so a loaded machine changes nothing.
[[noreturn]] void waitForTheKill() {
  // pause returns after each handled signal, so the loop only ends when a signal kills the
  // process.
  for (;;) ::pause();
}

std::size_t threadCount() {
  std::size_t count = 0;
  // Each entry under /proc/self/task is one thread of this process.
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    ++count;
  }
  return count;
}

// The state letter of a thread of this process ('S' while it sleeps), or
// '?' once it has gone.
char taskState(pid_t id) {
  std::ifstream stat("/proc/self/task/" + std::to_string(id) + "/stat");
  std::string line;
  std::getline(stat, line);
  // A stat line reads "pid (name) state ...", and the name may itself hold spaces or parentheses.
  // For "1234 (worker) S 1", the last ')' is at 12, so the state letter is at 14: 'S'. A missing
  // file gives an empty line and '?'.
  const auto close = line.rfind(')');
  if (close == std::string::npos || close + 2 >= line.size()) return '?';
  return line[close + 2];
}

TEST(FaultPointTest, TextIsTheCaseNameInDeclarationOrder) {
  std::vector<std::string> names;
  for (auto point : allFaultPoints) {
    names.push_back(toText(point));
    // Each name must parse back to the same point.
    EXPECT_EQ(faultPointFromText(toText(point)), point);
  }
  EXPECT_EQ(
      names,
      (std::vector<std::string>{
          "beforeIntent", "afterIntentBeforeOperation", "midCopy", "midCopyPiece",
          "afterCopyBeforeRename", "afterRenameBeforeTrash", "midTrashRecord",
          "afterTrashRecordBeforeItem", "afterOperationBeforeCommit", "beforeUndoIntent",
          "afterUndoIntentBeforeOperation", "afterUndoOperationBeforeCommit", "beforeFinishRun",
          "afterRecoveryOperationBeforeCommit", "afterRecoveryMarkUndoneBeforeCommit"}));
  // Parsing is exact: case matters, blanks are not trimmed, and empty or unknown text gives no
  // point.
  for (const char* text : {"midcopy", "MidCopy", " midCopy", "midCopy ", "", "nothing"}) {
    EXPECT_FALSE(faultPointFromText(text)) << text;
  }
}

TEST(FaultInjectorConfigurationTest, ReadsEachVariableWithItsDefault) {
  using Configuration = FaultInjector::Configuration;
  struct Case {
    const char* what;
    Environment environment;
    Configuration expected;
  };
  const auto point = FaultPoint::afterOperationBeforeCommit;
  // Each expected value is {point, nth, signal, random target}. NTH takes any int64 down to
  // INT64_MIN, a leading '+' and zero, but rejects blanks, suffixes and INT64_MAX + 1. Only the
  // exact "TERM" is accepted as a signal. A seed is an unsigned 64-bit decimal, so "-1", 2^64 and
  // "1.5" fail. Each rejected value makes the result compare equal to Configuration{}.
  const std::vector<Case> cases = {
      {"nothing set", {}, {std::nullopt, 1, SIGKILL, std::nullopt}},
      {"point", {{"ROZUZED_FAULT", "afterOperationBeforeCommit"}}, {point, 1, SIGKILL, {}}},
      {"point in the wrong case", {{"ROZUZED_FAULT", "midcopy"}}, {}},
      {"unknown point", {{"ROZUZED_FAULT", "everywhere"}}, {}},
      {"nth", {{"ROZUZED_FAULT_NTH", "3"}}, {std::nullopt, 3, SIGKILL, {}}},
      {"nth with plus sign", {{"ROZUZED_FAULT_NTH", "+4"}}, {std::nullopt, 4, SIGKILL, {}}},
      {"nth zero", {{"ROZUZED_FAULT_NTH", "0"}}, {std::nullopt, 0, SIGKILL, {}}},
      {"nth negative", {{"ROZUZED_FAULT_NTH", "-2"}}, {std::nullopt, -2, SIGKILL, {}}},
      {"nth not a number", {{"ROZUZED_FAULT_NTH", "3x"}}, {}},
      {"nth with blank", {{"ROZUZED_FAULT_NTH", " 3"}}, {}},
      {"nth empty", {{"ROZUZED_FAULT_NTH", ""}}, {}},
      {"nth out of range", {{"ROZUZED_FAULT_NTH", "9223372036854775808"}}, {}},
      {"nth lowest",
       {{"ROZUZED_FAULT_NTH", "-9223372036854775808"}},
       {std::nullopt, INT64_MIN, SIGKILL, {}}},
      {"TERM", {{"ROZUZED_FAULT_SIGNAL", "TERM"}}, {std::nullopt, 1, SIGTERM, {}}},
      {"term", {{"ROZUZED_FAULT_SIGNAL", "term"}}, {}},
      {"15", {{"ROZUZED_FAULT_SIGNAL", "15"}}, {}},
      {"SIGTERM", {{"ROZUZED_FAULT_SIGNAL", "SIGTERM"}}, {}},
      {"KILL", {{"ROZUZED_FAULT_SIGNAL", "KILL"}}, {}},
      {"seed 0", {{"ROZUZED_FAULT_RANDOM_SEED", "0"}}, {std::nullopt, 1, SIGKILL, 190}},
      {"seed 1", {{"ROZUZED_FAULT_RANDOM_SEED", "1"}}, {std::nullopt, 1, SIGKILL, 337}},
      {"seed 42", {{"ROZUZED_FAULT_RANDOM_SEED", "42"}}, {std::nullopt, 1, SIGKILL, 353}},
      {"seed +42", {{"ROZUZED_FAULT_RANDOM_SEED", "+42"}}, {std::nullopt, 1, SIGKILL, 353}},
      {"seed negative", {{"ROZUZED_FAULT_RANDOM_SEED", "-1"}}, {}},
      {"seed too large", {{"ROZUZED_FAULT_RANDOM_SEED", "18446744073709551616"}}, {}},
      {"seed words", {{"ROZUZED_FAULT_RANDOM_SEED", "seed"}}, {}},
      {"seed fraction", {{"ROZUZED_FAULT_RANDOM_SEED", "1.5"}}, {}},
      {"point and seed",
       {{"ROZUZED_FAULT", "beforeIntent"}, {"ROZUZED_FAULT_RANDOM_SEED", "0"}},
       {FaultPoint::beforeIntent, 1, SIGKILL, 190}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse(c.environment), c.expected) << c.what;

  // UINT64_MAX is the largest accepted seed; its target is compared with randomTarget itself
  // rather than with a literal.
  auto largest = parse({{"ROZUZED_FAULT_RANDOM_SEED", "18446744073709551615"}}).randomTarget;
  ASSERT_TRUE(largest);
  EXPECT_EQ(*largest, FaultInjector::randomTarget(UINT64_MAX));
}

TEST(FaultInjectorConfigurationTest, RandomTargetsStayInRange) {
  std::set<int64_t> seen;
  // 5000 seeds must all land in 1 to 400, and they must cover more than 390 of those values.
  for (uint64_t seed = 0; seed < 5000; ++seed) {
    int64_t target = FaultInjector::randomTarget(seed);
    ASSERT_GE(target, 1);
    ASSERT_LE(target, 400);
    seen.insert(target);
  }
  // A sweep over seeds reaches nearly every place, which is what it is for.
  EXPECT_GT(seen.size(), 390u);
}

TEST(FaultInjectorCounterTest, CountsPerPointAndInTotal) {
  FaultInjector::Counter counter;
  // next returns {arrivals at this point, arrivals at all points}, both counted from 1. The third
  // call is the first at beforeFinishRun but the third overall, so it returns {1, 3}.
  EXPECT_EQ(counter.next(FaultPoint::beforeIntent), (std::pair<int64_t, int64_t>{1, 1}));
  EXPECT_EQ(counter.next(FaultPoint::beforeIntent), (std::pair<int64_t, int64_t>{2, 2}));
  EXPECT_EQ(counter.next(FaultPoint::beforeFinishRun), (std::pair<int64_t, int64_t>{1, 3}));
  EXPECT_EQ(counter.next(FaultPoint::beforeIntent), (std::pair<int64_t, int64_t>{3, 4}));
}

TEST(FaultInjectorCounterTest, EveryArrivalGetsItsOwnTotalAcrossThreads) {
  FaultInjector::Counter counter;
  constexpr int threads = 8;
  constexpr int perThread = 2000;
  std::vector<std::vector<int64_t>> totals(threads);
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      for (int i = 0; i < perThread; ++i) {
        // With 8 threads and the points taken modulo their count, each thread hits the first eight
        // points.
        totals[t].push_back(counter.next(allFaultPoints[t % allFaultPoints.size()]).second);
      }
    });
  }
  for (auto& worker : workers) worker.join();
  std::set<int64_t> all;
  for (const auto& list : totals) all.insert(list.begin(), list.end());
  // 16000 calls give 16000 distinct totals whose largest is 16000. Since totals start at 1, they
  // are exactly 1 to 16000, so no increment was lost or repeated.
  EXPECT_EQ(all.size(), static_cast<std::size_t>(threads * perThread));
  EXPECT_EQ(*all.rbegin(), threads * perThread);
}

// Each failed check exits with its own code: 3 armed, 4 a kill thread started, 5 the copy seam
// set, 6 a Trash seam set.
TEST_F(FaultInjectorDeathTest, UnsetVariablesLeaveEveryHookInert) {
  EXPECT_EXIT(
      {
        setEnvironment({});
        if (FaultInjector::isArmed()) _exit(3);
        for (int round = 0; round < 500; ++round) {
          // That is 7500 arrivals, far beyond the largest random target of 400.
          for (auto point : allFaultPoints) FaultInjector::reach(point);
        }
        const std::size_t threads = threadCount();
        FaultInjector::armDelayedKill(FaultPoint::midCopy);
        // A kill thread, once started, is there until it has killed.
        if (threadCount() != threads) _exit(4);
        if (LiveFileSystem::copyPieceSeam()) _exit(5);
        if (Trash::hiddenRecordSeam() || Trash::unnamedRecordSeam() || Trash::beforeMoveSeam()) {
          _exit(6);
        }
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// Reaching another point first does not count. The pattern is anchored, so stderr must hold
// exactly this one line.
TEST_F(FaultInjectorDeathTest, PointModeKillsAtTheFirstArrivalByDefault) {
  EXPECT_EXIT(
      {
        setEnvironment({{"ROZUZED_FAULT", "beforeIntent"}});
        FaultInjector::reach(FaultPoint::afterIntentBeforeOperation);
        FaultInjector::reach(FaultPoint::beforeIntent);
        _exit(0);
      },
      ::testing::KilledBySignal(SIGKILL), "^ROZUZED_FAULT fired at beforeIntent arrival 1\n$");
}

TEST_F(FaultInjectorDeathTest, PointModeCountsOnlyItsOwnPoint) {
  EXPECT_EXIT(
      {
        setEnvironment(
            {{"ROZUZED_FAULT", "afterOperationBeforeCommit"}, {"ROZUZED_FAULT_NTH", "3"}});
        for (int file = 1; file <= 5; ++file) {
          // Arrivals at beforeIntent raise the total count but not the count of the chosen point.
          // The third arrival at afterOperationBeforeCommit therefore kills, and the _exit below
          // never runs.
          FaultInjector::reach(FaultPoint::beforeIntent);
          FaultInjector::reach(FaultPoint::afterOperationBeforeCommit);
          // Reaching this exit means the kill came late, and the expected signal death fails the
          // test.
          if (file == 3) _exit(0);
        }
        _exit(0);
      },
      ::testing::KilledBySignal(SIGKILL),
      "^ROZUZED_FAULT fired at afterOperationBeforeCommit arrival 3\n$");
}

TEST_F(FaultInjectorDeathTest, AnUnreachableNthNeverKills) {
  // An nth of zero, a negative nth, or one beyond the 8 arrivals keeps the injector armed but
  // never fires.
  for (const char* nth : {"0", "-1", "9"}) {
    EXPECT_EXIT(
        {
          setEnvironment({{"ROZUZED_FAULT", "beforeFinishRun"}, {"ROZUZED_FAULT_NTH", nth}});
          if (!FaultInjector::isArmed()) _exit(3);
          for (int i = 0; i < 8; ++i) FaultInjector::reach(FaultPoint::beforeFinishRun);
          _exit(0);
        },
        ::testing::ExitedWithCode(0), "")
        << nth;
  }
}

TEST_F(FaultInjectorDeathTest, OnlyTermSelectsSigterm) {
  EXPECT_EXIT(
      {
        setEnvironment({{"ROZUZED_FAULT", "beforeFinishRun"}, {"ROZUZED_FAULT_SIGNAL", "TERM"}});
        FaultInjector::reach(FaultPoint::beforeFinishRun);
      },
      ::testing::KilledBySignal(SIGTERM), "fired at beforeFinishRun arrival 1");
  // With the lowercase name the point still fires, but by SIGKILL rather than SIGTERM.
  EXPECT_EXIT(
      {
        setEnvironment({{"ROZUZED_FAULT", "beforeFinishRun"}, {"ROZUZED_FAULT_SIGNAL", "term"}});
        FaultInjector::reach(FaultPoint::beforeFinishRun);
      },
      ::testing::KilledBySignal(SIGKILL), "fired at beforeFinishRun arrival 1");
}

// The dying thread is watched from another: once the caught signal has been
// handled, it must sleep rather than return, and sleep again after a second
// one wakes it.
TEST_F(FaultInjectorDeathTest, ACaughtSignalStillNeverReturns) {
  // SIGTERM is blocked before the thread starts, and the new thread inherits that mask and then
  // unblocks it. The signal is thus delivered to the dying thread, whose handler counts it.
  EXPECT_EXIT(
      {
        setEnvironment({{"ROZUZED_FAULT", "beforeIntent"}, {"ROZUZED_FAULT_SIGNAL", "TERM"}});
        static std::atomic<int> caught{0};
        signal(SIGTERM, [](int) { ++caught; });
        // Only the dying thread takes the signal.
        sigset_t term;
        sigemptyset(&term);
        sigaddset(&term, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &term, nullptr);
        std::atomic<pid_t> id{0};
        std::atomic<bool> returned{false};
        std::thread dying([&] {
          id = ::gettid();
          pthread_sigmask(SIG_UNBLOCK, &term, nullptr);
          // The injector sends SIGTERM here; the handler runs, and reach must not come back.
          FaultInjector::reach(FaultPoint::beforeIntent);
          returned = true;
        });
        auto sleepsAfter = [&](int signals) {
          for (;;) {
            // Once reach returns, the test fails through code 1 or 2.
            if (returned) return false;
            // returned is read again after the state, so a thread that returned between the two
            // reads is not taken for a sleeping one.
            if (caught >= signals && taskState(id) == 'S' && !returned) return true;
            std::this_thread::yield();
          }
        };
        if (!sleepsAfter(1)) _exit(1);
        pthread_kill(dying.native_handle(), SIGTERM);
        if (!sleepsAfter(2)) _exit(2);
        _exit(7);
      },
      ::testing::ExitedWithCode(7), "fired at beforeIntent arrival 1");
}

TEST_F(FaultInjectorDeathTest, RandomModeCountsOverAllPointsAndAloneDecides) {
  EXPECT_EXIT(
      {
        setEnvironment({{"ROZUZED_FAULT_RANDOM_SEED", "0"}, {"ROZUZED_FAULT", "beforeIntent"}});
        FaultInjector::armDelayedKill(FaultPoint::midCopy);
        for (int arrival = 1; arrival <= 400; ++arrival) {
          // Point mode would fire here at once; random mode waits for 190.
          FaultInjector::reach(arrival == 190 ? FaultPoint::beforeFinishRun
                                              : FaultPoint::beforeIntent);
        }
        _exit(0);
      },
      ::testing::KilledBySignal(SIGKILL), "^ROZUZED_FAULT fired at beforeFinishRun arrival 190\n$");
}

TEST_F(FaultInjectorDeathTest, MidCopyIsADelayedKill) {
  EXPECT_EXIT(
      {
        setEnvironment({{"ROZUZED_FAULT", "midCopy"}});
        FaultInjector::reach(FaultPoint::afterCopyBeforeRename);
        FaultInjector::armDelayedKill(FaultPoint::afterCopyBeforeRename);
        FaultInjector::armDelayedKill(FaultPoint::midCopy);
        waitForTheKill();
      },
      ::testing::KilledBySignal(SIGKILL), "^ROZUZED_FAULT fired mid-operation at midCopy\n$");
}

// The file system calls the seam after each piece of a copy; the injector's
// seam counts the pieces of every copy together.
TEST_F(FaultInjectorDeathTest, MidCopyPieceKillsAfterTheNthPieceCopied) {
  EXPECT_EXIT(
      {
        setEnvironment({{"ROZUZED_FAULT", "midCopyPiece"}, {"ROZUZED_FAULT_NTH", "3"}});
        if (!FaultInjector::isArmed()) _exit(3);
        const std::function<void()> pieceCopied = LiveFileSystem::copyPieceSeam();
        if (!pieceCopied) _exit(4);
        pieceCopied();
        pieceCopied();
        FaultInjector::reach(FaultPoint::afterCopyBeforeRename);
        pieceCopied();
        _exit(0);
      },
      ::testing::KilledBySignal(SIGKILL), "^ROZUZED_FAULT fired at midCopyPiece arrival 3\n$");
}

// Within a move into the Trash: a record made under its hidden name, as
// where there are no unnamed files, then written; then the item's move.
TEST_F(FaultInjectorDeathTest, TrashPointsKillAtTheNthStepOfAnyMoveIntoTheTrash) {
  struct Case {
    const char* point;
    const char* line;
  };
  for (const Case& c :
       {Case{"midTrashRecord", "^ROZUZED_FAULT fired at midTrashRecord arrival 3\n$"},
        Case{"afterTrashRecordBeforeItem",
             "^ROZUZED_FAULT fired at afterTrashRecordBeforeItem arrival 3\n$"}}) {
    EXPECT_EXIT(
        {
          setEnvironment({{"ROZUZED_FAULT", c.point}, {"ROZUZED_FAULT_NTH", "3"}});
          if (!FaultInjector::isArmed()) _exit(3);
          const bool hidden = std::string(c.point) == "midTrashRecord";
          if (hidden) {
            errno = 0;
            // For midTrashRecord the unnamed-record seam must also be set. Called with 0, it
            // returns -1 with errno EOPNOTSUPP.
            if (!Trash::unnamedRecordSeam() || Trash::unnamedRecordSeam()(0) != -1 ||
                errno != EOPNOTSUPP) {
              _exit(4);
            }
          }
          const std::function<void()> step =
              hidden ? Trash::hiddenRecordSeam() : [] { Trash::beforeMoveSeam()("/item"); };
          if (hidden ? !Trash::hiddenRecordSeam() : !Trash::beforeMoveSeam()) _exit(5);
          step();
          step();
          FaultInjector::reach(FaultPoint::afterRenameBeforeTrash);
          step();
          _exit(0);
        },
        ::testing::KilledBySignal(SIGKILL), c.line)
        << c.point;
  }
}

// The seams are the file system's, set only for their own point in point
// mode: a run under any other configuration takes its usual steps.
TEST_F(FaultInjectorDeathTest, OnlyPointModeWithAFileSystemStepSetsItsSeams) {
  struct Case {
    Environment environment;
    // The seams set: 1 copy pieces, 2 hidden records, 4 unnamed records,
    // 8 the Trash's move.
    int seams;
  };
  // Adding this seed turns point mode into random mode, and each seeded case expects no seams.
  const Environment seed = {{"ROZUZED_FAULT_RANDOM_SEED", "0"}};
  auto with = [](Environment environment, const char* point) {
    environment["ROZUZED_FAULT"] = point;
    return environment;
  };
  for (const Case& c :
       {Case{with({}, "midCopy"), 0}, Case{with({}, "midCopyPiece"), 1},
        Case{with(seed, "midCopyPiece"), 0}, Case{with({}, "afterRenameBeforeTrash"), 0},
        Case{with({}, "midTrashRecord"), 2 | 4}, Case{with(seed, "midTrashRecord"), 0},
        Case{with({}, "afterTrashRecordBeforeItem"), 8},
        Case{with(seed, "afterTrashRecordBeforeItem"), 0}}) {
    EXPECT_EXIT(
        {
          setEnvironment(c.environment);
          if (!FaultInjector::isArmed()) _exit(100);
          _exit((LiveFileSystem::copyPieceSeam() ? 1 : 0) | (Trash::hiddenRecordSeam() ? 2 : 0) |
                (Trash::unnamedRecordSeam() ? 4 : 0) | (Trash::beforeMoveSeam() ? 8 : 0));
        },
        ::testing::ExitedWithCode(c.seams), "")
        << c.environment.at("ROZUZED_FAULT") << (c.environment.size() > 1 ? " with a seed" : "");
  }
}

// The configuration is read at isArmed: midCopy with a day's delay. Afterward the point is unset,
// the signal set to TERM and the delay set to 0. The kill still names midCopy and comes by
// SIGKILL, but it comes at once, so only the delay was read again.
TEST_F(FaultInjectorDeathTest, OnlyTheDelayIsReadAgainAfterTheFirstHook) {
  EXPECT_EXIT(
      {
        // A day: were it kept, the test would end in its time limit.
        setEnvironment({{"ROZUZED_FAULT", "midCopy"}, {"ROZUZED_FAULT_DELAY_MS", "86400000"}});
        if (!FaultInjector::isArmed()) _exit(3);
        unsetenv("ROZUZED_FAULT");
        setenv("ROZUZED_FAULT_SIGNAL", "TERM", 1);
        setenv("ROZUZED_FAULT_DELAY_MS", "0", 1);
        FaultInjector::armDelayedKill(FaultPoint::midCopy);
        waitForTheKill();
      },
      ::testing::KilledBySignal(SIGKILL), "fired mid-operation at midCopy");
}

}  // namespace
}  // namespace rozuzed
