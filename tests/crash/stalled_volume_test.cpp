// One mount on the machine that stops answering (a share whose server is
// gone, a FUSE daemon that hangs) holds up nothing that does not lie on it:
// with such a mount at an unrelated place, the driver plans, sorts and
// undoes a folder of the home volume, within it and onto another volume,
// as it does without it.
//
// Needs root, /dev/fuse, loop devices, mkfs.exfat and mount.exfat-fuse;
// skips, saying why, without them. Everything is mounted in a mount
// namespace of the test's own.
#include <sys/mount.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crash/extension_rules.h"
#include "rozuzed/support/json.h"
#include "rozuzed/testing/stalled_volume.h"
#include "rozuzed/testing/subprocess.h"
#include "rozuzed/testing/temporary_folder.h"

namespace rozuzed {
namespace {

namespace fs = std::filesystem;
using testing::ProcessResult;

constexpr double kLongAgo = 1'500'000'000;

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
    stalled_->stop();
    const Json rules = testing::extensionRules({
        {"notes", "txt", {{"absolute", root_ / "Notes"}}},
        {"images", "jpg", {{"absolute", root_ / "other/Images"}}},
    });
    testing::writeFile(root_ / "rules.json", dumpJson(rules));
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

  // The driver, ended with a failure after a time that only a hang takes.
  ProcessResult driver(const std::vector<std::string>& arguments) {
    std::vector<std::string> command = {
        "/usr/bin/timeout",  "-s", "KILL", "60", testing::builtProgram("ombrix-driver"), "--rules",
        root_ / "rules.json"};
    if (arguments.front() == "undo") command.resize(command.size() - 2);
    command.insert(command.end(), arguments.begin(), arguments.end());
    ProcessResult result = testing::runProcess(command, {{"XDG_DATA_HOME", root_ / "data"},
                                                         {"HOME", root_ / "home"},
                                                         {"ROZUZED_FAULT", std::nullopt}});
    EXPECT_NE(result.signal, SIGKILL) << arguments.front() << " was still waiting after a minute";
    EXPECT_EQ(result.exitCode, 0) << arguments.front() << ": " << result.standardError;
    return result;
  }

  testing::TemporaryFolder root_{testing::buildTreeFolder()};
  std::optional<testing::StalledVolume> stalled_;
};

TEST_F(StalledVolumeTest, APlanASortAndAnUndoElsewhereFinish) {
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

}  // namespace
}  // namespace rozuzed
