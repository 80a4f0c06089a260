// A power cut right after a run, or after a run killed partway, for real.
// The folders lie on small volumes on loop devices, ext4 and btrfs in turn,
// mounted with a commit interval far longer than the test, so each file
// system holds back whatever it was not asked to flush. Once the driver has
// run, each volume's backing image is copied as it stands, which is what its
// device had been sent; the copies are mounted in place of the volumes and
// a reconciliation follows. Every file must then be outside the Trash
// exactly once and under one name, every file the journal says was moved
// must be where it says, and no entry may need the user's attention. The
// journal lies on the build tree's own volume, whose flushes it makes
// itself. On btrfs a rename the cut kept half comes back as two names of
// one file, which the reconciliation must see through.
//
// Needs root, loop devices and mkfs.ext4 or mkfs.btrfs; skips, saying why,
// without them.
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crash/extension_rules.h"
#include "crash/loop_volume.h"
#include "rozuzed/support/json.h"
#include "rozuzed/testing/subprocess.h"
#include "rozuzed/testing/temporary_folder.h"

namespace rozuzed {
namespace {

namespace fs = std::filesystem;
using testing::deviceOf;
using testing::Fault;
using testing::flushVolume;
using testing::hashOf;
using testing::ProcessResult;
using testing::systemTool;
using testing::TemporaryFolder;

// Old enough that the safety gate never holds a fixture file back.
constexpr double kLongAgo = 1'500'000'000;

// A small memory file system mounted for as long as it lives, which holds
// one device number the kernel hands out as it mounts.
class NumberHold {
 public:
  explicit NumberHold(std::string mountPoint) : mountPoint_(std::move(mountPoint)) {
    fs::create_directories(mountPoint_);
    if (testing::runProcess(
            {*systemTool("mount"), "-t", "tmpfs", "-o", "size=64k", "tmpfs", mountPoint_})
            .exitCode != 0) {
      throw testing::Unavailable{"cannot mount a tmpfs"};
    }
  }
  ~NumberHold() { testing::runProcess({*systemTool("umount"), "-l", mountPoint_}); }
  NumberHold(const NumberHold&) = delete;
  NumberHold& operator=(const NumberHold&) = delete;

 private:
  std::string mountPoint_;
};

// Run on each file system named by the parameter.
class PowerCutTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting loop devices needs root";
    try {
      inboxVolume_.emplace(GetParam(), root_ / "a.img", root_ / "a");
      otherVolume_.emplace(GetParam(), root_ / "b.img", root_ / "b");
    } catch (const testing::Unavailable& unavailable) {
      GTEST_SKIP() << unavailable.reason;
    }
    fs::create_directories(root_ / "data");
    fs::create_directories(root_ / "home");
    fs::create_directories(inbox());
    Json rules = testing::extensionRules({
        {"data", "dat", {{"absolute", otherVolume_->path() + "/Data"}}},
        {"notes", "txt", {{"root", "sourceFolder"}, {"path", "Notes/2026"}}},
        {"logs", "log", {{"absolute", inboxVolume_->path() + "/Sorted/Logs"}}},
    });
    testing::writeFile(root_ / "rules.json", dumpJson(rules));
  }

  std::string inbox() const { return root_ / "a/inbox"; }

  void addFiles(const std::vector<std::string>& names) {
    for (const auto& name : names) {
      const std::string path = inbox() + "/" + name;
      std::string contents = path + "\n" + std::string(4096 + contents_.size() * 977, 'x');
      testing::writeFile(path, contents, kLongAgo);
      contents_[path] = hashOf(path);
    }
    // The folder as it was before the run is on the disk.
    flushVolume(inboxVolume_->path());
  }

  // `fault`, when given, is where the driver is killed.
  ProcessResult driver(const std::vector<std::string>& arguments,
                       const std::optional<Fault>& fault = std::nullopt) {
    return testing::runDriver(arguments, root_ / "data", root_ / "home", fault);
  }

  std::string applyRunID() {
    for (const auto& [kind, id] : testing::readRuns(journal())) {
      if (kind == "apply") return id;
    }
    ADD_FAILURE() << "no apply run in the journal";
    return "";
  }

  std::string journal() const { return root_ / "data/RozuZed/rozuzed.sqlite"; }

  void cutPower() {
    inboxVolume_->cutPower();
    otherVolume_->cutPower();
    ProcessResult reconciled = driver({"reconcile"});
    ASSERT_EQ(reconciled.exitCode, 0) << reconciled.standardError;
  }

  void expectEveryFileOnceAndWhereTheJournalSays() {
    EXPECT_FALSE(testing::readEntries(journal()).empty());
    testing::expectEveryFileOnceAndWhereTheJournalSays({inboxVolume_->path(), otherVolume_->path()},
                                                       contents_, journal(), root_ / "data/Trash");
  }

  TemporaryFolder root_{testing::buildTreeFolder()};
  std::optional<testing::LoopVolume> inboxVolume_;
  std::optional<testing::LoopVolume> otherVolume_;
  // The fixture's files by where they began, with the hashes of their bytes.
  std::map<std::string, std::string> contents_;
};

TEST_P(PowerCutTest, AfterAnApplyEveryFileIsOnceWhereTheJournalSays) {
  struct Case {
    const char* what;
    std::vector<std::string> files;
    // Where the apply is killed before the cut.
    std::optional<Fault> killed = std::nullopt;
  };
  // Moves across volumes, and moves within the inbox's volume while the
  // journal is on another; then killed once the second file was moved, as
  // a sort is when the machine dies. Moving the first made its new folder
  // durable, and with it, on btrfs, that file's new name but not the end of
  // its old one.
  const std::vector<Case> cases = {
      {"across volumes", {"big-1.dat", "big-2.dat", "big-3.dat"}},
      {"within the volume", {"note-1.txt", "note-2.txt", "note-3.txt"}},
      {"across volumes, killed",
       {"big-1.dat", "big-2.dat", "big-3.dat"},
       Fault{"afterOperationBeforeCommit", 2}},
      {"within the volume, killed",
       {"note-1.txt", "note-2.txt", "note-3.txt"},
       Fault{"afterOperationBeforeCommit", 2}},
      {"out of the folder within the volume, killed",
       {"app-1.log", "app-2.log", "app-3.log"},
       Fault{"afterOperationBeforeCommit", 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root_ / "data");
    fs::remove_all(inbox());
    fs::remove_all(otherVolume_->path() + "/Data");
    fs::remove_all(inboxVolume_->path() + "/Sorted");
    fs::create_directories(inbox());
    contents_.clear();
    addFiles(c.files);

    ProcessResult applied = driver({"--rules", root_ / "rules.json", "apply", inbox()}, c.killed);
    if (c.killed) {
      ASSERT_EQ(applied.signal, SIGKILL) << applied.standardError;
    } else {
      ASSERT_EQ(applied.exitCode, 0) << applied.standardError;
    }
    cutPower();
    expectEveryFileOnceAndWhereTheJournalSays();
  }
}

TEST_P(PowerCutTest, AfterAnUndoAcrossVolumesEveryFileIsOnceWhereTheJournalSays) {
  // Undone to the end; and killed once its second file, big-2.dat, was back
  // out of the Trash, its folder made durable.
  for (const std::optional<Fault>& killed :
       {std::optional<Fault>(), std::optional(Fault{"afterUndoOperationBeforeCommit", 2})}) {
    SCOPED_TRACE(killed ? "killed" : "undone to the end");
    fs::remove_all(root_ / "data");
    fs::remove_all(inbox());
    fs::remove_all(otherVolume_->path() + "/Data");
    fs::create_directories(inbox());
    contents_.clear();
    addFiles({"big-1.dat", "big-2.dat", "note-1.txt"});
    ProcessResult applied = driver({"--rules", root_ / "rules.json", "apply", inbox()});
    ASSERT_EQ(applied.exitCode, 0) << applied.standardError;
    // The apply long done and on the disk.
    flushVolume(inboxVolume_->path());
    flushVolume(otherVolume_->path());

    ProcessResult undone = driver({"undo", applyRunID()}, killed);
    if (killed) {
      ASSERT_EQ(undone.signal, SIGKILL) << undone.standardError;
    } else {
      ASSERT_EQ(undone.exitCode, 0) << undone.standardError;
    }
    cutPower();
    expectEveryFileOnceAndWhereTheJournalSays();
  }
}

// The kernel numbers a device as it is mounted: a disk plugged in again, an
// image attached anew, a btrfs volume after others, sometimes a reboot. A
// run undone after that must still know every file it moved, within the
// inbox's volume and across to the other.
TEST_P(PowerCutTest, UndoAfterTheVolumesAreMountedOnOtherDevicesPutsEveryFileBack) {
  addFiles({"big-1.dat", "big-2.dat", "note-1.txt", "note-2.txt"});
  ProcessResult applied = driver({"--rules", root_ / "rules.json", "apply", inbox()});
  ASSERT_EQ(applied.exitCode, 0) << applied.standardError;

  // Where the file system takes its number from the device (ext4), the
  // volume comes back on another loop device. btrfs hands out the lowest
  // number free at the mount, which may be the one it just gave up (or one
  // that another test's mount gave up meanwhile): each try first holds a
  // free number with a small mount of its own, so the volume's old number is
  // taken before long and it comes back under another.
  std::vector<std::unique_ptr<NumberHold>> holds;
  for (auto* volume : {&*inboxVolume_, &*otherVolume_}) {
    const dev_t device = deviceOf(volume->path());
    for (int attempt = 0; attempt < 16 && deviceOf(volume->path()) == device; ++attempt) {
      try {
        volume->unplug();
        holds.push_back(
            std::make_unique<NumberHold>(root_ / ("hold-" + std::to_string(holds.size()))));
      } catch (const testing::Unavailable& unavailable) {
        GTEST_SKIP() << unavailable.reason;
      }
      volume->mountAgain();
    }
    ASSERT_NE(deviceOf(volume->path()), device) << volume->path() << " kept its device number";
  }

  ProcessResult undone = driver({"undo", applyRunID()});
  ASSERT_EQ(undone.exitCode, 0) << undone.standardError;
  Json report = parseJson(undone.standardOutput);
  EXPECT_TRUE(report["completeSuccess"].get<bool>()) << undone.standardOutput;
  EXPECT_EQ(report["restored"].size(), contents_.size()) << undone.standardOutput;
  for (const auto& [path, hash] : contents_) {
    EXPECT_EQ(hashOf(path), hash) << path << " is not back";
  }
  expectEveryFileOnceAndWhereTheJournalSays();
}

INSTANTIATE_TEST_SUITE_P(FileSystems, PowerCutTest, ::testing::Values("ext4", "btrfs"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace rozuzed
