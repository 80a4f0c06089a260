// One mount on the machine that stops answering (a share whose server is
// gone, a FUSE daemon that hangs) holds up nothing that does not lie on it:
// with such a mount at an unrelated place, the driver plans, sorts and
// undoes a folder of the home volume, within it and onto another volume,
// as it does without it; so too when the journal remembers work of its own
// on that mount, spelled as its own path or through a link, which is done
// once the mount answers again. Asked whether a volume answers, the engine
// finds that mount stopped by whatever path leads to it, and only that one.
//
// Needs root, /dev/fuse, loop devices, mkfs.exfat and mount.exfat-fuse;
// skips, saying why, without them. Everything is mounted in a mount
// namespace of the test's own.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "crash/extension_rules.h"
#include "crash/loop_volume.h"
#include "rozuzed/filesystem/live_file_system.h"
#include "rozuzed/filesystem/mount_table.h"
#include "rozuzed/support/json.h"
#include "rozuzed/testing/stalled_volume.h"
#include "rozuzed/testing/subprocess.h"
#include "rozuzed/testing/temporary_folder.h"

namespace rozuzed {
namespace {

namespace fs = std::filesystem;
using testing::ProcessResult;

constexpr double kLongAgo = 1'500'000'000;

// A process of the engine's own, forked from the test (which asks no volume
// anything itself), that asks the live file system one question at a time
// when told to, keeping what it learnt between them as a long-lived process
// does. It shares the test's mounts.
class Asker {
 public:
  Asker() {
    int toChild[2];
    int fromChild[2];
    if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe failed");
    }
    child_ = ::fork();
    if (child_ < 0) throw std::runtime_error("fork failed");
    if (child_ == 0) {
      ::close(toChild[1]);
      ::close(fromChild[0]);
      serve(toChild[0], fromChild[1]);
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);
    toChild_ = toChild[1];
    fromChild_ = fromChild[0];
  }

  ~Asker() {
    ::close(toChild_);
    ::close(fromChild_);
    // Its threads may wait on the stopped daemon; a kill ends them too.
    ::kill(child_, SIGKILL);
    ::waitpid(child_, nullptr, 0);
  }

  Asker(const Asker&) = delete;
  Asker& operator=(const Asker&) = delete;

  // "yes" or "no", as LiveFileSystem::answers said.
  std::string answers(const std::string& path) { return asked("answers " + path); }
  // LiveFileSystem::volumeNow's answer: its top, or "-" when absent.
  std::string volumeTop(const std::string& path) { return asked("volume " + path); }

  // The threads of the process, once those that are done have ended, or
  // after a few seconds; -1 when it does not tell.
  int threads() {
    int count = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    do {
      const std::string reply = asked("threads");
      if (reply.empty() || reply.find_first_not_of("0123456789") != std::string::npos) return -1;
      count = std::stoi(reply);
      if (count <= 2) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return count;
  }

 private:
  [[noreturn]] static void serve(int in, int out) {
    LiveFileSystem fileSystem;
    std::string request;
    char c = 0;
    while (::read(in, &c, 1) == 1) {
      if (c != '\n') {
        request.push_back(c);
        continue;
      }
      const std::size_t space = request.find(' ');
      const std::string verb = request.substr(0, space);
      const std::string path = space == std::string::npos ? "" : request.substr(space + 1);
      std::string reply;
      if (verb == "answers") {
        reply = fileSystem.answers(FileURL::fromPath(path)) ? "yes" : "no";
      } else if (verb == "volume") {
        const std::optional<VolumeHere> volume = fileSystem.volumeNow(FileURL::fromPath(path));
        reply = volume ? volume->top : "-";
      } else {
        int count = 0;
        for ([[maybe_unused]] const auto& task : fs::directory_iterator("/proc/self/task")) ++count;
        reply = std::to_string(count);
      }
      reply += '\n';
      if (::write(out, reply.data(), reply.size()) != static_cast<ssize_t>(reply.size())) break;
      request.clear();
    }
    ::_exit(0);
  }

  std::string asked(const std::string& request) {
    if (stuck_) return "(an earlier question never had an answer)";
    const std::string line = request + "\n";
    if (::write(toChild_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
      return "(the asker is gone)";
    }
    std::string reply;
    char c = 0;
    for (;;) {
      // Generous: only a question that hangs takes as long.
      pollfd ready{fromChild_, POLLIN, 0};
      const int polled = ::poll(&ready, 1, 60'000);
      if (polled < 0 && errno == EINTR) continue;
      if (polled == 0) {
        stuck_ = true;
        return "(no answer within a minute)";
      }
      const ssize_t count = ::read(fromChild_, &c, 1);
      if (count < 0 && errno == EINTR) continue;
      if (count <= 0) return "(the asker is gone)";
      if (c == '\n') return reply;
      reply.push_back(c);
    }
  }

  pid_t child_ = 0;
  int toChild_ = -1;
  int fromChild_ = -1;
  bool stuck_ = false;
};

class StalledVolumeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto reason = testing::enterPrivateMountNamespace()) GTEST_SKIP() << *reason;
    fs::create_directories(root_ / "other");
    if (::mount("none", (root_ / "other").c_str(), "tmpfs", 0, "size=8m") != 0) {
      GTEST_SKIP() << "cannot mount a tmpfs here";
    }
    try {
      stalled_.emplace(root_ / "stick.img", root_ / "elsewhere/stick", [](const std::string& top) {
        fs::create_directories(top + "/.Trash-" + std::to_string(::getuid()) + "/files");
        fs::create_directories(top + "/inbox");
      });
    } catch (const std::string& reason) {
      GTEST_SKIP() << reason;
    }
    writeRules(stalled_->path() + "/Data");
    fs::create_directories(root_ / "home");
    fs::create_directories(root_ / "inbox");
    for (const char* name : {"a.txt", "b.jpg"}) {
      testing::writeFile(root_ / ("inbox/" + std::string(name)), name, kLongAgo);
    }
  }

  void TearDown() override {
    stalled_.reset();
    ::umount2((root_ / "other").c_str(), MNT_DETACH);
  }

  // Rules that sort notes into a folder beside the inbox, images onto the
  // other volume and data into `data`.
  void writeRules(const std::string& data) {
    const Json rules = testing::extensionRules({
        {"notes", "txt", {{"absolute", root_ / "Notes"}}},
        {"images", "jpg", {{"absolute", root_ / "other/Images"}}},
        {"data", "dat", {{"absolute", data}}},
    });
    testing::writeFile(root_ / "rules.json", dumpJson(rules));
  }

  // The driver, ended with a failure after a time that only a hang takes.
  // `fault`: where it is killed, as a crash would end it.
  ProcessResult driver(const std::vector<std::string>& arguments,
                       const std::optional<testing::Fault>& fault = std::nullopt) {
    std::vector<std::string> command = {
        "/usr/bin/timeout",  "-s", "KILL", "60", testing::builtProgram("ombrix-driver"), "--rules",
        root_ / "rules.json"};
    if (arguments.front() == "undo" || arguments.front() == "reconcile") {
      command.resize(command.size() - 2);
    }
    command.insert(command.end(), arguments.begin(), arguments.end());
    // The leak check at the exit of a sanitized build stops every thread of
    // the process first, and cannot stop one that waits in the kernel on the
    // stopped daemon, as the engine's question to that volume does: it would
    // wait with it for good.
    std::optional<std::string> sanitizer;
    if (const char* options = std::getenv("ASAN_OPTIONS")) {
      sanitizer = std::string(options) + ":detect_leaks=0";
    }
    const auto started = std::chrono::steady_clock::now();
    ProcessResult result = testing::runProcess(
        command,
        {{"XDG_DATA_HOME", root_ / "data"},
         {"HOME", root_ / "home"},
         {"ASAN_OPTIONS", sanitizer},
         {"ROZUZED_FAULT", fault ? std::optional(fault->point) : std::nullopt},
         {"ROZUZED_FAULT_NTH", fault ? std::optional(std::to_string(fault->nth)) : std::nullopt}});
    seconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (fault) {
      EXPECT_EQ(result.signal, SIGKILL) << "the fault never fired\n" << result.standardError;
      return result;
    }
    EXPECT_NE(result.signal, SIGKILL) << arguments.front() << " was still waiting after a minute";
    EXPECT_EQ(result.exitCode, 0) << arguments.front() << ": " << result.standardError;
    return result;
  }

  // The entries that remember a staging file still to be looked at.
  int stagingRemembered() {
    const std::string journal = root_ / "data/RozuZed/rozuzed.sqlite";
    sqlite3* db = nullptr;
    int count = -1;
    if (sqlite3_open_v2(journal.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* statement = nullptr;
      if (sqlite3_prepare_v2(db,
                             "SELECT COUNT(*) FROM entry WHERE state = 'abandoned' AND "
                             "tempPath IS NOT NULL",
                             -1, &statement, nullptr) == SQLITE_OK &&
          sqlite3_step(statement) == SQLITE_ROW) {
        count = sqlite3_column_int(statement, 0);
      }
      sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return count;
  }

  // How long the last driver took, in seconds.
  double seconds_ = 0;

  testing::TemporaryFolder root_{testing::buildTreeFolder()};
  std::optional<testing::StalledVolume> stalled_;
};

TEST_F(StalledVolumeTest, APlanASortAndAnUndoElsewhereFinish) {
  stalled_->stop();
  const std::string inbox = root_ / "inbox";
  ProcessResult planned = driver({"plan", inbox});
  if (planned.exitCode == 0) {
    EXPECT_EQ(parseJson(planned.standardOutput)["moves"].size(), 2u) << planned.standardOutput;
  }

  ProcessResult applied = driver({"apply", inbox});
  ASSERT_EQ(applied.exitCode, 0);
  const Json run = parseJson(applied.standardOutput);
  EXPECT_TRUE(run["completeSuccess"].get<bool>()) << applied.standardOutput;
  EXPECT_EQ(testing::readFile(root_ / "Notes/a.txt"), "a.txt");
  EXPECT_EQ(testing::readFile(root_ / "other/Images/b.jpg"), "b.jpg") << "onto another volume";

  ProcessResult undone = driver({"undo", run["runID"].get<std::string>()});
  ASSERT_EQ(undone.exitCode, 0);
  EXPECT_TRUE(parseJson(undone.standardOutput)["completeSuccess"].get<bool>())
      << undone.standardOutput;
  EXPECT_EQ(testing::readFile(inbox + "/a.txt"), "a.txt");
  EXPECT_EQ(testing::readFile(inbox + "/b.jpg"), "b.jpg");
}

// The mount that stops answering lies inside the folder itself, as a
// subfolder: the scan passes it over without asking it anything, after the
// kernel has long forgotten what it said of it.
TEST_F(StalledVolumeTest, AFolderHoldingTheMountIsPlannedAndSorted) {
  const std::string inbox = root_ / "inbox";
  fs::create_directories(inbox + "/stick");
  ASSERT_EQ(
      ::mount(stalled_->path().c_str(), (inbox + "/stick").c_str(), nullptr, MS_BIND, nullptr), 0);
  stalled_->stop();
  // Past what the kernel keeps of the mount's answers.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  ProcessResult planned = driver({"plan", inbox});
  ASSERT_EQ(planned.exitCode, 0);
  EXPECT_EQ(parseJson(planned.standardOutput)["moves"].size(), 2u) << planned.standardOutput;
  ProcessResult applied = driver({"apply", inbox});
  ASSERT_EQ(applied.exitCode, 0);
  EXPECT_TRUE(parseJson(applied.standardOutput)["completeSuccess"].get<bool>())
      << applied.standardOutput;
  ::umount2((inbox + "/stick").c_str(), MNT_DETACH);
}

// A path is asked of the volume it leads to, by whatever links: a
// destination spelled through a link onto the stopped stick has no answer,
// however recently the volume of the link answered, while the run's own
// folder, and another volume reached through a link, answer. Whatever way
// leads to the stick, one thread waits on it.
TEST_F(StalledVolumeTest, APathIsAskedOfTheVolumeItLeadsTo) {
  fs::create_directory_symlink(stalled_->path(), root_ / "home/Stick");
  fs::create_directory_symlink(root_ / "other", root_ / "home/Other");
  const std::string bound = root_ / "bound";
  fs::create_directories(bound);
  ASSERT_EQ(::mount(stalled_->path().c_str(), bound.c_str(), nullptr, MS_BIND, nullptr), 0);
  stalled_->stop();
  Asker asker;
  EXPECT_EQ(asker.answers(root_ / "inbox"), "yes");
  EXPECT_EQ(asker.answers(root_ / "home/Stick/Data"), "no");
  EXPECT_EQ(asker.volumeTop(root_ / "home/Stick/Data"), "-");
  EXPECT_EQ(asker.volumeTop(root_ / "home/Other/Images"), root_ / "other");
  EXPECT_EQ(asker.volumeTop(root_ / "inbox"),
            MountTable::shared().mountPoint(fs::canonical(root_.path())));
  EXPECT_EQ(asker.answers(stalled_->path() + "/inbox"), "no");
  EXPECT_EQ(asker.answers(bound + "/inbox"), "no");
  EXPECT_EQ(asker.threads(), 2) << "the asker's own, and one waiting on the stick";
  ::umount2(bound.c_str(), MNT_DETACH);
}

// For a moment after the daemon stopped, the kernel still answers a stat
// on the stick from what it remembers; only the stick itself can say how
// full it is. A process that asks at once finds it stopped.
TEST_F(StalledVolumeTest, AStickThatStoppedHasNoAnswerWhileTheKernelStillRemembersIt) {
  struct stat status {};
  ASSERT_EQ(::stat((stalled_->path() + "/inbox").c_str(), &status), 0);
  stalled_->stop();
  Asker asker;
  EXPECT_EQ(asker.answers(stalled_->path() + "/inbox"), "no");
}

// A process found the stick answering; once it stopped, the first question
// after the moment an answer is kept finds it stopped. What is asked is the
// stick's top, which the kernel resolves without asking the stick.
TEST_F(StalledVolumeTest, AStickThatAnsweredIsAskedAgainAfterAMoment) {
  Asker asker;
  ASSERT_EQ(asker.answers(stalled_->path()), "yes");
  stalled_->stop();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(asker.answers(stalled_->path()), "no");
}

// How the rules spell the destination on the stick: as its own path, or
// through a link in the home folder, as a linked ~/Documents is.
enum class Spelling { itsOwnPath, throughALink };

void PrintTo(Spelling spelling, std::ostream* out) {
  *out << (spelling == Spelling::itsOwnPath ? "its own path" : "through a link");
}

class StalledDestinationTest : public StalledVolumeTest,
                               public ::testing::WithParamInterface<Spelling> {
 protected:
  void SetUp() override {
    StalledVolumeTest::SetUp();
    if (IsSkipped() || GetParam() == Spelling::itsOwnPath) return;
    fs::create_directory_symlink(stalled_->path(), root_ / "home/Stick");
    writeRules(root_ / "home/Stick/Data");
  }
};

INSTANTIATE_TEST_SUITE_P(Spellings, StalledDestinationTest,
                         ::testing::Values(Spelling::itsOwnPath, Spelling::throughALink),
                         [](const auto& spelling) {
                           return spelling.param == Spelling::itsOwnPath ? "ItsOwnPath"
                                                                         : "ThroughALink";
                         });

// The journal remembers work on the mount that then stops answering: the
// staging file of a move the mount refused (exFAT takes no ":" in a name),
// or a run killed while it copied onto the mount. Every sort and undo
// reconciles first, yet elsewhere they finish at once; once the mount
// answers, what waited is done.
TEST_P(StalledDestinationTest, WorkRememberedOnItWaitsWithoutHoldingUpWorkElsewhere) {
  const std::string inbox = root_ / "inbox";
  auto workElsewhere = [&] {
    // Generous: a hang would wait until the kill after a minute.
    constexpr double kAtOnce = 20;
    driver({"plan", inbox});
    EXPECT_LT(seconds_, kAtOnce);
    ProcessResult applied = driver({"apply", inbox});
    EXPECT_LT(seconds_, kAtOnce);
    ASSERT_EQ(applied.exitCode, 0);
    const Json run = parseJson(applied.standardOutput);
    EXPECT_TRUE(run["completeSuccess"].get<bool>()) << applied.standardOutput;
    EXPECT_NE(run.value("reconciled", Json::object()).value("outcome", ""), "recovered")
        << "a run on the mount was settled while it hung: " << applied.standardOutput;
    ProcessResult undone = driver({"undo", run["runID"].get<std::string>()});
    EXPECT_LT(seconds_, kAtOnce);
    ASSERT_EQ(undone.exitCode, 0);
    EXPECT_TRUE(parseJson(undone.standardOutput)["completeSuccess"].get<bool>())
        << undone.standardOutput;
    EXPECT_EQ(testing::readFile(inbox + "/a.txt"), "a.txt");
    EXPECT_EQ(testing::readFile(inbox + "/b.jpg"), "b.jpg");
  };
  auto expectNoStagingFileOnTheMount = [&] {
    for (const auto& item : fs::recursive_directory_iterator(stalled_->path() + "/Data")) {
      EXPECT_FALSE(item.path().filename().string().starts_with(".ombrix-tmp-"))
          << "a staging file is left: " << item.path();
    }
  };

  {
    SCOPED_TRACE("a staging file remembered there");
    const std::string refused = root_ / "refused";
    fs::create_directories(refused);
    testing::writeFile(refused + "/a:b.dat", "refused by the stick", kLongAgo);
    ProcessResult refusedRun = driver({"apply", refused});
    ASSERT_EQ(refusedRun.exitCode, 0);
    ASSERT_FALSE(parseJson(refusedRun.standardOutput)["completeSuccess"].get<bool>())
        << "the stick took the name: " << refusedRun.standardOutput;
    ASSERT_EQ(stagingRemembered(), 1) << "nothing remembers the refused move's staging file";
    stalled_->stop();
    workElsewhere();
    EXPECT_EQ(stagingRemembered(), 1);
    stalled_->resume();
    ProcessResult reconciled = driver({"reconcile"});
    ASSERT_EQ(reconciled.exitCode, 0);
    EXPECT_EQ(stagingRemembered(), 0);
    EXPECT_EQ(testing::readFile(refused + "/a:b.dat"), "refused by the stick");
    expectNoStagingFileOnTheMount();
  }
  {
    SCOPED_TRACE("a run killed there");
    const std::string killed = root_ / "killed";
    fs::create_directories(killed);
    testing::writeFile(killed + "/c.dat", "cut short on the stick", kLongAgo);
    driver({"apply", killed}, testing::Fault{"afterCopyBeforeRename", 1});
    ASSERT_FALSE(HasFailure());
    stalled_->stop();
    workElsewhere();
    stalled_->resume();
    ProcessResult reconciled = driver({"reconcile"});
    ASSERT_EQ(reconciled.exitCode, 0);
    const Json outcome = parseJson(reconciled.standardOutput);
    ASSERT_EQ(outcome["outcome"], "recovered") << reconciled.standardOutput;
    ASSERT_EQ(outcome["reports"].size(), 1u);
    EXPECT_EQ(outcome["reports"][0]["abandoned"].size(), 1u) << reconciled.standardOutput;
    EXPECT_EQ(testing::readFile(killed + "/c.dat"), "cut short on the stick");
    expectNoStagingFileOnTheMount();
  }
}

// A sort onto the mount is killed once the copy there has its name and
// before the original went to the Trash; the mount then stops answering
// while the same folder is sorted again. Whatever the second sort finds,
// and however long the mount is silent, the file ends once outside the
// Trash and the journal says where: a copy the waiting run made is one
// too many once later work moved the file.
TEST_F(StalledVolumeTest, ARunLeftForLaterNeverEndsAsASecondCopy) {
  struct Case {
    const char* name;
    // Where the second sort sends .dat files.
    std::string destination;
    // How long the mount is silent once the second sort starts; absent:
    // until after an undo of the waiting run was tried too.
    std::optional<std::chrono::milliseconds> silentFor;
  };
  const std::vector<Case> cases = {
      {"silent through the second sort, which sends the file elsewhere", root_ / "Archive",
       std::nullopt},
      {"silent a moment as the second sort starts, which sends the file onto the mount too",
       stalled_->path() + "/Sorted", std::chrono::milliseconds(1600)},
  };
  const std::string journal = root_ / "data/RozuZed/rozuzed.sqlite";
  const std::string downloads = root_ / "downloads";
  const std::string original = downloads + "/a.dat";
  const std::string onTheMount = stalled_->path() + "/Data/a.dat";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& folder : {root_ / "data", root_ / "Archive", stalled_->path() + "/Data",
                                      stalled_->path() + "/Sorted"}) {
      fs::remove_all(folder);
    }
    fs::create_directories(downloads);
    const std::string bytes = std::string("waited for: ") + c.name;
    testing::writeFile(original, bytes, kLongAgo);
    const std::map<std::string, std::string> contents = {{original, testing::hashOf(original)}};
    testing::writeFile(root_ / "rules.json",
                       dumpJson(testing::extensionRules(
                           {{"data", "dat", {{"absolute", stalled_->path() + "/Data"}}}})));
    driver({"apply", downloads}, testing::Fault{"afterRenameBeforeTrash", 1});
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(testing::readFile(onTheMount), bytes);
    ASSERT_EQ(testing::readFile(original), bytes);
    const auto runs = testing::readRuns(journal);
    ASSERT_EQ(runs.size(), 1u);
    const std::string waitingRun = runs.front().second;

    testing::writeFile(
        root_ / "rules.json",
        dumpJson(testing::extensionRules({{"data", "dat", {{"absolute", c.destination}}}})));
    stalled_->stop();
    std::jthread resumeSoon;
    if (c.silentFor) {
      resumeSoon = std::jthread([&, silentFor = *c.silentFor] {
        std::this_thread::sleep_for(silentFor);
        stalled_->resume();
      });
    }
    ProcessResult applied = driver({"apply", downloads});
    ASSERT_EQ(applied.exitCode, 0);
    if (!c.silentFor) {
      const Json run = parseJson(applied.standardOutput);
      EXPECT_TRUE(run["completeSuccess"].get<bool>()) << applied.standardOutput;
      EXPECT_EQ(testing::readFile(root_ / "Archive/a.dat"), bytes);
      const Json reconciled = run.value("reconciled", Json::object());
      EXPECT_EQ(reconciled.value("outcome", ""), "waiting") << applied.standardOutput;
      const Json waiting = reconciled.value("waiting", Json::array());
      ASSERT_EQ(waiting.size(), 1u) << applied.standardOutput;
      EXPECT_EQ(waiting[0]["runID"], waitingRun);
      EXPECT_EQ(waiting[0]["volume"], stalled_->path());

      // Refused, so not through driver(), which expects success.
      std::optional<std::string> sanitizer;
      if (const char* options = std::getenv("ASAN_OPTIONS")) {
        sanitizer = std::string(options) + ":detect_leaks=0";
      }
      ProcessResult refused =
          testing::runProcess({"/usr/bin/timeout", "-s", "KILL", "60",
                               testing::builtProgram("ombrix-driver"), "undo", waitingRun},
                              {{"XDG_DATA_HOME", root_ / "data"},
                               {"HOME", root_ / "home"},
                               {"ASAN_OPTIONS", sanitizer}});
      EXPECT_EQ(refused.exitCode, 1) << refused.standardOutput;
      EXPECT_NE(refused.standardError.find("the volume " + stalled_->path() + " does not answer"),
                std::string::npos)
          << refused.standardError;
      stalled_->resume();
    }
    resumeSoon = {};

    ProcessResult reconciled = driver({"reconcile"});
    ASSERT_EQ(reconciled.exitCode, 0);
    if (!c.silentFor) {
      const Json outcome = parseJson(reconciled.standardOutput);
      ASSERT_EQ(outcome["outcome"], "recovered") << reconciled.standardOutput;
      ASSERT_EQ(outcome["reports"].size(), 1u) << reconciled.standardOutput;
      EXPECT_EQ(outcome["reports"][0]["runID"], waitingRun);
      EXPECT_EQ(outcome["reports"][0]["abandoned"].size(), 1u) << reconciled.standardOutput;
      EXPECT_TRUE(outcome["reports"][0]["committed"].empty()) << reconciled.standardOutput;
      EXPECT_TRUE(fs::is_empty(stalled_->path() + "/Data")) << "the copy on the mount stayed";
      for (const testing::EntryRow& entry : testing::readEntries(journal)) {
        EXPECT_EQ(entry.state, entry.destination == onTheMount ? "abandoned" : "committed")
            << entry.source << " -> " << entry.destination;
      }
    }
    testing::expectEveryFileOnceAndWhereTheJournalSays(
        {downloads, root_ / "Archive", stalled_->path()}, contents, journal, root_ / "data/Trash");
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace rozuzed
