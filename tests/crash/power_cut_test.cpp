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
#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crash/extension_rules.h"
#include "rozuzed/filesystem/content_hashing.h"
#include "rozuzed/support/json.h"
#include "rozuzed/testing/subprocess.h"
#include "rozuzed/testing/temporary_folder.h"

namespace rozuzed {
namespace {

namespace fs = std::filesystem;
using testing::ProcessResult;
using testing::TemporaryFolder;

// Old enough that the safety gate never holds a fixture file back.
constexpr double kLongAgo = 1'500'000'000;

std::optional<std::string> systemTool(const std::string& name) {
  for (const char* folder : {"/usr/sbin", "/sbin", "/usr/bin", "/bin"}) {
    std::string path = std::string(folder) + "/" + name;
    if (::access(path.c_str(), X_OK) == 0) return path;
  }
  return std::nullopt;
}

// Why the loop volumes cannot be had here.
struct Unavailable {
  std::string reason;
};

std::string run(const std::vector<std::string>& command) {
  ProcessResult result = testing::runProcess(command);
  if (result.exitCode != 0) {
    std::string line;
    for (const auto& word : command) line += word + " ";
    throw std::runtime_error(line + "failed: " + result.standardError);
  }
  return result.standardOutput;
}

// Flushes the whole file system that holds `path`.
void flushVolume(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || ::syncfs(fd) != 0) throw std::runtime_error("syncfs " + path);
  ::close(fd);
}

dev_t deviceOf(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) throw std::runtime_error("stat " + path);
  return status.st_dev;
}

// A small volume of the file system `type` ("ext4" or "btrfs") on a loop
// device, mounted at a folder of its own until it goes; unmounting
// releases the loop device.
class LoopVolume {
 public:
  LoopVolume(const std::string& type, const std::string& image, std::string mountPoint)
      : type_(type), image_(image), mountPoint_(std::move(mountPoint)) {
    auto mkfs = systemTool("mkfs." + type);
    if (!systemTool("mount") || !systemTool("umount") || !systemTool("cp") || !mkfs) {
      throw Unavailable{"mount, umount, cp or mkfs." + type + " is missing"};
    }
    fs::create_directories(mountPoint_);
    std::ofstream(image_).close();
    fs::resize_file(image_, 16 << 20);
    // A btrfs volume this small keeps data and metadata together.
    ProcessResult made = testing::runProcess(
        type == "btrfs" ? std::vector<std::string>{*mkfs, "-q", "-f", "--mixed", image_}
                        : std::vector<std::string>{*mkfs, "-q", "-F", image_});
    if (made.exitCode != 0) throw Unavailable{"mkfs." + type + " failed: " + made.standardError};
    mount(image_);
  }

  ~LoopVolume() {
    unmount();
    if (heldDevice_) testing::runProcess({*systemTool("losetup"), "-d", *heldDevice_});
  }
  LoopVolume(const LoopVolume&) = delete;
  LoopVolume& operator=(const LoopVolume&) = delete;

  const std::string& path() const { return mountPoint_; }

  // Takes the image as the device has it now, nothing flushed first, and
  // mounts that in place of the volume: what a power cut would leave.
  void cutPower() {
    const std::string cut = image_ + ".cut";
    run({*systemTool("cp"), "--sparse=always", image_, cut});
    unmount();
    mount(cut);
    image_ = cut;
  }

  // Takes the volume away as a disk unplugged goes, to come back with
  // mountAgain. A spare image holds the loop device it leaves, so it comes
  // back on another one: the same files under another device number where
  // the file system takes its number from the device (ext4).
  void unplug() {
    auto losetup = systemTool("losetup");
    if (!losetup) throw Unavailable{"losetup is missing"};
    const std::string device = mountedDevice();
    unmount();
    const std::string spare = image_ + ".spare";
    std::ofstream(spare).close();
    fs::resize_file(spare, 1 << 20);
    if (testing::runProcess({*losetup, device, spare}).exitCode == 0) heldDevice_ = device;
  }
  void mountAgain() { mount(image_); }

 private:
  void mount(const std::string& image) {
    // Ten minutes between commits: nothing reaches the device in the test
    // unless it is flushed.
    ProcessResult mounted = testing::runProcess(
        {*systemTool("mount"), "-t", type_, "-o", "loop,commit=600", image, mountPoint_});
    if (mounted.exitCode != 0)
      throw Unavailable{"cannot mount a loop device: " + mounted.standardError};
    mounted_ = true;
  }

  void unmount() {
    if (!mounted_) return;
    if (testing::runProcess({*systemTool("umount"), mountPoint_}).exitCode != 0) {
      // Something still holds it: let it go once that lets go.
      testing::runProcess({*systemTool("umount"), "-l", mountPoint_});
    }
    mounted_ = false;
  }

  // The loop device the volume is mounted from, as the mount table names it.
  std::string mountedDevice() const {
    std::ifstream table("/proc/self/mountinfo");
    std::string device;
    for (std::string line; std::getline(table, line);) {
      std::istringstream fields(line);
      std::vector<std::string> words{std::istream_iterator<std::string>(fields), {}};
      auto separator = std::find(words.begin(), words.end(), "-");
      if (words.size() > 4 && words[4] == mountPoint_ && words.end() - separator > 2) {
        device = *(separator + 2);
      }
    }
    if (!device.starts_with("/dev/loop")) throw Unavailable{"no loop device at " + mountPoint_};
    return device;
  }

  std::string type_;
  std::string image_;
  std::string mountPoint_;
  bool mounted_ = false;
  // A loop device a spare image holds until the volume goes.
  std::optional<std::string> heldDevice_;
};

// A small memory file system mounted for as long as it lives, which holds
// one device number the kernel hands out as it mounts.
class NumberHold {
 public:
  explicit NumberHold(std::string mountPoint) : mountPoint_(std::move(mountPoint)) {
    fs::create_directories(mountPoint_);
    if (testing::runProcess(
            {*systemTool("mount"), "-t", "tmpfs", "-o", "size=64k", "tmpfs", mountPoint_})
            .exitCode != 0) {
      throw Unavailable{"cannot mount a tmpfs"};
    }
  }
  ~NumberHold() { testing::runProcess({*systemTool("umount"), "-l", mountPoint_}); }
  NumberHold(const NumberHold&) = delete;
  NumberHold& operator=(const NumberHold&) = delete;

 private:
  std::string mountPoint_;
};

std::string hashOf(const std::string& path) {
  auto contents = testing::readFile(path);
  if (!contents) return "";
  return ContentHashing::sha256(*contents).sha256;
}

// Whether `path` lies in a Trash's folder: one named ".Trash" or
// ".Trash-<uid>" at the top of its volume.
bool isInATrash(const fs::path& path) {
  for (const auto& part : path) {
    if (part.string().starts_with(".Trash")) return true;
  }
  return false;
}

struct EntryRow {
  std::string kind;
  std::string state;
  std::string source;
  std::string destination;
  bool undone = false;
};

std::vector<EntryRow> readEntries(const std::string& database) {
  std::vector<EntryRow> out;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << "cannot open the journal: " << sqlite3_errmsg(db);
    sqlite3_close(db);
    return out;
  }
  sqlite3_stmt* statement = nullptr;
  const char* sql =
      "SELECT r.kind, e.state, e.sourcePath, e.destinationPath, e.undoneAt IS NOT NULL "
      "FROM entry e JOIN run r ON r.id = e.runId";
  if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << sqlite3_errmsg(db);
  } else {
    auto text = [&](int column) {
      return std::string(reinterpret_cast<const char*>(sqlite3_column_text(statement, column)));
    };
    while (sqlite3_step(statement) == SQLITE_ROW) {
      out.push_back({text(0), text(1), text(2), text(3), sqlite3_column_int(statement, 4) != 0});
    }
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return out;
}

// Where a driver is killed: the nth arrival at a fault point.
struct Fault {
  std::string point;
  int nth = 1;
};

// Run on each file system named by the parameter.
class PowerCutTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting loop devices needs root";
    try {
      inboxVolume_.emplace(GetParam(), root_ / "a.img", root_ / "a");
      otherVolume_.emplace(GetParam(), root_ / "b.img", root_ / "b");
    } catch (const Unavailable& unavailable) {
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
    std::vector<std::string> command = {testing::builtProgram("ombrix-driver")};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return testing::runProcess(
        command,
        {{"XDG_DATA_HOME", root_ / "data"},
         {"HOME", root_ / "home"},
         {"ROZUZED_FAULT", fault ? std::optional(fault->point) : std::nullopt},
         {"ROZUZED_FAULT_NTH", fault ? std::optional(std::to_string(fault->nth)) : std::nullopt},
         {"ROZUZED_FAULT_SIGNAL", std::nullopt},
         {"ROZUZED_FAULT_RANDOM_SEED", std::nullopt},
         {"ROZUZED_FAULT_DELAY_MS", std::nullopt}});
  }

  std::string applyRunID() {
    for (const auto& [kind, id] : runs()) {
      if (kind == "apply") return id;
    }
    ADD_FAILURE() << "no apply run in the journal";
    return "";
  }

  std::vector<std::pair<std::string, std::string>> runs() {
    std::vector<std::pair<std::string, std::string>> out;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(journal().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* statement = nullptr;
      sqlite3_prepare_v2(db, "SELECT kind, id FROM run", -1, &statement, nullptr);
      while (statement && sqlite3_step(statement) == SQLITE_ROW) {
        out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)),
                         reinterpret_cast<const char*>(sqlite3_column_text(statement, 1)));
      }
      sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return out;
  }

  std::string journal() const { return root_ / "data/RozuZed/rozuzed.sqlite"; }

  void cutPower() {
    inboxVolume_->cutPower();
    otherVolume_->cutPower();
    ProcessResult reconciled = driver({"reconcile"});
    ASSERT_EQ(reconciled.exitCode, 0) << reconciled.standardError;
  }

  // Every fixture file once outside the Trash and under one name, and
  // every file the journal holds as moved where it says: at an apply's
  // destination until undone, back at its source once an undo put it there.
  // No entry needs the user's attention: nothing but the driver touched
  // these files.
  void expectEveryFileOnceAndWhereTheJournalSays() {
    std::map<std::string, std::vector<std::string>> found;
    for (const auto* volume : {&*inboxVolume_, &*otherVolume_}) {
      auto it = fs::recursive_directory_iterator(volume->path());
      for (; it != fs::recursive_directory_iterator(); ++it) {
        const std::string name = it->path().filename().string();
        if (it->is_regular_file()) {
          EXPECT_EQ(it->hard_link_count(), 1u) << it->path() << " is one of two names of one file";
        }
        if (it->is_directory() && (name.starts_with(".Trash") || name == "lost+found")) {
          // A Trash's files are looked at for their names, not their bytes.
          if (name == "lost+found") it.disable_recursion_pending();
          continue;
        }
        if (it->is_regular_file() && !isInATrash(it->path())) {
          found[hashOf(it->path().string())].push_back(it->path());
        }
      }
    }
    for (const auto& [path, hash] : contents_) {
      EXPECT_EQ(found[hash].size(), 1u)
          << path << " is outside the Trash at: " << ::testing::PrintToString(found[hash]);
    }
    const std::vector<EntryRow> entries = readEntries(journal());
    EXPECT_FALSE(entries.empty());
    for (const EntryRow& entry : entries) {
      EXPECT_NE(entry.state, "needsAttention") << entry.source << " -> " << entry.destination;
      if (entry.state != "committed") continue;
      if (entry.kind == "apply" && !entry.undone) {
        EXPECT_EQ(hashOf(entry.destination), contents_[entry.source])
            << entry.source << " is recorded at " << entry.destination;
      }
      if (entry.kind == "undo") {
        EXPECT_EQ(hashOf(entry.destination), contents_[entry.destination])
            << entry.destination << " is recorded as back";
      }
    }
  }

  TemporaryFolder root_{testing::buildTreeFolder()};
  std::optional<LoopVolume> inboxVolume_;
  std::optional<LoopVolume> otherVolume_;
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
      } catch (const Unavailable& unavailable) {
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
