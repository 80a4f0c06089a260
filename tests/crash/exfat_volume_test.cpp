// The media people carry: an exFAT volume mounted through FUSE (exfat-fuse),
// which has neither a no-replace rename nor hard links nor unnamed files,
// folds the case of names, and numbers its files anew each time it is
// mounted. The driver sorts inside the volume and onto it from the home
// volume, the volume is taken away and mounted again, and undo must put
// every file back byte for byte; the driver is killed at each fault point,
// the volume comes back, and a reconciliation must leave every file once
// outside the Trash and the journal true.
//
// Needs root, /dev/fuse, loop devices, mkfs.exfat and mount.exfat-fuse;
// skips, saying why, without them.
#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "crash/extension_rules.h"
#include "crash/loop_volume.h"
#include "rozuzed/filesystem/live_file_system.h"
#include "rozuzed/filesystem/no_replace_move.h"
#include "rozuzed/support/json.h"
#include "rozuzed/testing/subprocess.h"
#include "rozuzed/testing/temporary_folder.h"

namespace rozuzed {
namespace {

namespace fs = std::filesystem;
using testing::Fault;
using testing::hashOf;
using testing::ProcessResult;
using testing::TemporaryFolder;

// Old enough that the safety gate never holds a fixture file back; whole
// seconds, as exFAT through FUSE keeps no finer time.
constexpr double kLongAgo = 1'500'000'000;

// Where the files to sort begin: in a folder on the exFAT volume, sorted
// into folders on it; or in a folder of the home volume, sorted onto it.
enum class Layout { withinTheVolume, ontoTheVolume };

class ExfatVolumeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting loop devices needs root";
    try {
      volume_.emplace("exfat", root_ / "stick.img", root_ / "stick");
    } catch (const testing::Unavailable& unavailable) {
      GTEST_SKIP() << unavailable.reason;
    }
    fs::create_directories(root_ / "home");
    Json rules = testing::extensionRules({
        {"data", "dat", {{"absolute", stick() + "/Data"}}},
        {"images", "jpg", {{"absolute", stick() + "/Images"}}},
        {"notes", "txt", {{"root", "sourceFolder"}, {"path", "Notes"}}},
        {"logs", "log", {{"absolute", root_ / "Logs"}}},
    });
    testing::writeFile(root_ / "rules.json", dumpJson(rules));
  }

  std::string stick() const { return volume_->path(); }
  std::string inbox(Layout layout) const {
    return layout == Layout::withinTheVolume ? stick() + "/inbox" : root_ / "inbox";
  }
  std::string journal() const { return root_ / "data/RozuZed/rozuzed.sqlite"; }

  // A fresh scene: no files, no journal, no Trash of the last one.
  void clear() {
    for (const std::string& folder : {stick() + "/inbox", stick() + "/Data", stick() + "/Images",
                                      stick() + "/.Trash-" + std::to_string(::getuid()),
                                      root_ / "inbox", root_ / "Logs", root_ / "data"}) {
      fs::remove_all(folder);
    }
    contents_.clear();
  }

  // The files of `layout`, each with bytes no other file has. Within the
  // volume, a file of the user's own is already where one of them goes,
  // under a name that differs only in case, and one goes off the volume to
  // the home one, its original into the volume's Trash. Onto it, two files
  // whose names differ only in case go to one folder.
  void addFiles(Layout layout) {
    const std::string from = inbox(layout);
    std::vector<std::pair<std::string, std::size_t>> files;
    if (layout == Layout::withinTheVolume) {
      files = {{"note-1.txt", 300}, {"note-2.txt", 400}, {"big-1.dat", (1 << 20) + 17},
               {"small.dat", 500},  {"app.log", 450},    {"Notes/NOTE-1.TXT", 350}};
    } else {
      files = {{"Photo.jpg", 600},
               {"photo.JPG", 700},
               {"big-2.dat", (1 << 20) + 4099},
               {"note-3.txt", 800}};
    }
    for (const auto& [name, size] : files) {
      const std::string path = from + "/" + name;
      fs::create_directories(fs::path(path).parent_path());
      std::string bytes =
          path + " " + std::to_string(contents_.size()) + " " + std::to_string(++scene_) + "\n";
      bytes.resize(size, static_cast<char>('a' + contents_.size()));
      testing::writeFile(path, bytes, kLongAgo);
      contents_[path] = hashOf(path);
    }
  }

  ProcessResult driver(const std::vector<std::string>& arguments,
                       const std::optional<Fault>& fault = std::nullopt) {
    return testing::runDriver(arguments, root_ / "data", root_ / "home", fault);
  }

  Json apply(Layout layout) {
    ProcessResult applied = driver({"--rules", root_ / "rules.json", "apply", inbox(layout)});
    EXPECT_EQ(applied.exitCode, 0) << applied.standardError;
    return applied.exitCode == 0 ? parseJson(applied.standardOutput) : Json();
  }

  std::vector<std::string> applyRunIDs() {
    std::vector<std::string> out;
    for (const auto& [kind, id] : testing::readRuns(journal())) {
      if (kind == "apply") out.push_back(id);
    }
    return out;
  }

  // Takes the volume away and mounts it again, as a stick pulled out and
  // plugged back in.
  void plugInAgain() {
    volume_->eject();
    volume_->mountAgain();
  }

  void expectEveryFileOnceAndWhereTheJournalSays() {
    testing::expectEveryFileOnceAndWhereTheJournalSays({stick(), root_ / "inbox", root_ / "Logs"},
                                                       contents_, journal(), root_ / "data/Trash");
  }

  // No record a move into the stick's Trash or the home one began is left
  // unfinished.
  void expectNoUnfinishedTrashRecord() {
    testing::expectEveryTrashRecordFinished(
        {fs::path(stick()) / (".Trash-" + std::to_string(::getuid())), root_ / "data/Trash"});
  }

  // Every file is back where it began, byte for byte.
  void expectEveryFileBack() {
    for (const auto& [path, hash] : contents_) EXPECT_EQ(hashOf(path), hash) << path;
    expectEveryFileOnceAndWhereTheJournalSays();
  }

  TemporaryFolder root_{testing::buildTreeFolder()};
  std::optional<testing::LoopVolume> volume_;
  // The files of the scene by where they began, with the hashes of their
  // bytes.
  std::map<std::string, std::string> contents_;
  int scene_ = 0;
};

// What the tests below rest on: this volume has no move that refuses a
// taken name, and folds case as it looks names up. The engine's move
// still never takes a name that is taken, in any case, and keeps folders
// where they are; and inode numbers here are not trusted to tell files
// apart.
TEST_F(ExfatVolumeTest, TheVolumeOffersNoSafeMoveOfItsOwnAndTheEngineStillNeverReplaces) {
  fs::create_directories(stick() + "/in");
  testing::writeFile(stick() + "/in/a.txt", "a", kLongAgo);
  testing::writeFile(stick() + "/in/B.TXT", "b", kLongAgo);
  const std::string a = stick() + "/in/a.txt";
  const std::string c = stick() + "/in/c.txt";
  EXPECT_EQ(::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, c.c_str(), RENAME_NOREPLACE), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(::link(a.c_str(), c.c_str()), -1);
  EXPECT_EQ(errno, EPERM);
  EXPECT_EQ(::open((stick() + "/in").c_str(), O_TMPFILE | O_WRONLY, 0600), -1);
  EXPECT_TRUE(testing::pathExists(stick() + "/in/b.txt")) << "names are looked up without case";

  EXPECT_EQ(NoReplaceMove::move(a, stick() + "/in/b.txt"), EEXIST);
  LiveFileSystem live;
  const auto in = live.holdFolder(FileURL::fromPath(stick() + "/in", true));
  try {
    live.moveInto(FileURL::fromPath(a), *in, "b.txt");
    ADD_FAILURE() << "moved onto a name taken in another case";
  } catch (const SortError& error) {
    EXPECT_EQ(error.errorCase(), SortError::Case::refusedToOverwrite);
  }
  EXPECT_EQ(testing::readFile(a), "a");
  EXPECT_EQ(testing::readFile(stick() + "/in/B.TXT"), "b");

  live.moveItem(FileURL::fromPath(a), FileURL::fromPath(c));
  EXPECT_EQ(testing::readFile(c), "a");
  EXPECT_FALSE(testing::pathExists(a));
  fs::create_directories(stick() + "/album");
  EXPECT_EQ(NoReplaceMove::move(stick() + "/album", stick() + "/in/album"),
            NoReplaceMove::folderRefused);

  EXPECT_FALSE(live.keepsInodeNumbers(FileURL::fromPath(c)));
  EXPECT_TRUE(live.keepsInodeNumbers(root_.url()));
}

// A sort within the volume and one onto it, the volume taken away and
// mounted again, its files numbered anew: undo puts every file back, byte
// for byte. Two files whose names differ only in case both arrive in one
// folder, and a file of the user's own there keeps its place.
TEST_F(ExfatVolumeTest, SortsWithinAndOntoTheVolumeAreUndoneOnceItIsPluggedInAgain) {
  addFiles(Layout::withinTheVolume);
  addFiles(Layout::ontoTheVolume);
  Json within = apply(Layout::withinTheVolume);
  Json onto = apply(Layout::ontoTheVolume);
  ASSERT_TRUE(within.is_object() && onto.is_object());
  EXPECT_TRUE(within["completeSuccess"].get<bool>()) << dumpJson(within);
  EXPECT_TRUE(onto["completeSuccess"].get<bool>()) << dumpJson(onto);
  EXPECT_EQ(within["moved"].size(), 5u) << dumpJson(within);
  EXPECT_EQ(onto["moved"].size(), 4u) << dumpJson(onto);
  expectEveryFileOnceAndWhereTheJournalSays();

  std::set<std::string> images;
  for (const auto& item : fs::directory_iterator(stick() + "/Images")) {
    images.insert(hashOf(item.path()));
  }
  EXPECT_EQ(images, (std::set<std::string>{contents_.at(root_ / "inbox/Photo.jpg"),
                                           contents_.at(root_ / "inbox/photo.JPG")}));
  EXPECT_EQ(hashOf(stick() + "/inbox/Notes/NOTE-1.TXT"),
            contents_.at(stick() + "/inbox/Notes/NOTE-1.TXT"));

  // Where the sort within the volume put its files, and under what number.
  std::map<std::string, ino_t> numbered;
  for (const auto& moved : within["moved"]) {
    const std::string path = moved["destination"].get<std::string>();
    if (!path.starts_with(stick())) continue;
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0) << path;
    numbered[path] = status.st_ino;
  }
  plugInAgain();
  int renumbered = 0;
  for (const auto& [path, inode] : numbered) {
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0) << path;
    if (status.st_ino != inode) ++renumbered;
  }
  // The numbers follow the order in which files are met, so one may come
  // back under its old number by chance; one that does not is enough for an
  // undo that compared numbers to refuse it.
  EXPECT_GT(renumbered, 0) << "the volume came back with every file under the number it had";

  for (const Json* run : {&within, &onto}) {
    ProcessResult undone = driver({"undo", (*run)["runID"].get<std::string>()});
    ASSERT_EQ(undone.exitCode, 0) << undone.standardError;
    Json report = parseJson(undone.standardOutput);
    EXPECT_TRUE(report["completeSuccess"].get<bool>()) << undone.standardOutput;
    EXPECT_EQ(report["restored"].size(), (*run)["moved"].size()) << undone.standardOutput;
  }
  expectEveryFileBack();
}

// Drops the kernel's cached dentries and inodes, over and over, while it
// lives (a minute at most): exFAT through FUSE numbers a file anew each
// time the kernel forgets it, as memory pressure makes it do any time.
class CacheDropper {
 public:
  CacheDropper()
      : thread_([](std::stop_token stop) {
          const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
          while (!stop.stop_requested() && std::chrono::steady_clock::now() < end) {
            std::ofstream("/proc/sys/vm/drop_caches") << "2\n";
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          }
        }) {}

  static bool possible() {
    std::ofstream drop("/proc/sys/vm/drop_caches");
    drop << "2\n";
    drop.flush();
    return drop.good();
  }

 private:
  std::jthread thread_;
};

// The kernel forgets the volume's files all through a sort onto it and
// within it and their undo, so every file is met under numbers it did not
// have a moment before: no file is declined or called changed for that, no
// copy is left anywhere, and every file comes back.
TEST_F(ExfatVolumeTest, FilesNumberedAnewMidRunAreNeitherDeclinedNorCopiedTwice) {
  if (!CacheDropper::possible()) GTEST_SKIP() << "the kernel's caches cannot be dropped here";
  addFiles(Layout::withinTheVolume);
  addFiles(Layout::ontoTheVolume);
  std::vector<Json> runs;
  {
    CacheDropper dropping;
    runs = {apply(Layout::withinTheVolume), apply(Layout::ontoTheVolume)};
    for (const Json& run : runs) {
      ASSERT_TRUE(run.is_object());
      EXPECT_TRUE(run["completeSuccess"].get<bool>()) << dumpJson(run);
    }
    expectEveryFileOnceAndWhereTheJournalSays();
    for (const Json& run : runs) {
      ProcessResult undone = driver({"undo", run["runID"].get<std::string>()});
      ASSERT_EQ(undone.exitCode, 0) << undone.standardError;
      EXPECT_TRUE(parseJson(undone.standardOutput)["completeSuccess"].get<bool>())
          << undone.standardOutput;
    }
  }
  expectEveryFileBack();
  for (const auto& item : fs::recursive_directory_iterator(root_.path())) {
    EXPECT_EQ(item.path().filename().string().find(".ombrix-tmp-"), std::string::npos)
        << item.path();
  }
}

// A copy onto the stick that fails part-way (the stick full) takes back
// what it made, though the kernel forgot each part-way file as its
// descriptor closed and the volume numbers it anew: nothing of it stays.
TEST_F(ExfatVolumeTest, ACopyThatFailsPartWayIsTakenBackThoughItsFilesAreNumberedAnew) {
  if (!CacheDropper::possible()) GTEST_SKIP() << "the kernel's caches cannot be dropped here";
  const std::string bytes((2 << 20) + 5, 'b');
  fs::create_directories(root_ / "home/album/nested");
  testing::writeFile(root_ / "home/big.bin", bytes, kLongAgo);
  testing::writeFile(root_ / "home/album/a.txt", "a", kLongAgo);
  testing::writeFile(root_ / "home/album/nested/big.bin", bytes, kLongAgo);
  LiveFileSystem::copyFailedSeam() = [] { std::ofstream("/proc/sys/vm/drop_caches") << "2\n"; };
  LiveFileSystem live;
  for (const std::string source : {"big.bin", "album"}) {
    SCOPED_TRACE(source);
    const std::string copy = stick() + "/copy-of-" + source;
    try {
      testing::ScopedFileSizeLimit fullVolume(1 << 20);
      live.copyItem(FileURL::fromPath(root_ / ("home/" + source)), FileURL::fromPath(copy));
      ADD_FAILURE() << "copied past the limit";
    } catch (const SortError& error) {
      EXPECT_EQ(error.errorCase(), SortError::Case::copyFailed);
    }
    EXPECT_FALSE(testing::pathExists(copy));
  }
  LiveFileSystem::copyFailedSeam() = nullptr;
  EXPECT_EQ(testing::readFile(root_ / "home/big.bin"), bytes);
}

// The stick is mounted read-only before the undo of a sort onto it: the
// copies cannot go to its Trash, so each original goes back into the home
// Trash, each file counts as not put back with the Trash's reason, and one
// copy of it stays, where the sort put it. Once the stick can be written
// again, the undo puts every file back.
TEST_F(ExfatVolumeTest, AnUndoOntoAReadOnlyStickLeavesEachFileOnceWhereTheSortPutIt) {
  addFiles(Layout::ontoTheVolume);
  Json onto = apply(Layout::ontoTheVolume);
  ASSERT_TRUE(onto.is_object());
  ASSERT_TRUE(onto["completeSuccess"].get<bool>()) << dumpJson(onto);
  volume_->mountReadOnly();

  ProcessResult refused = driver({"undo", onto["runID"].get<std::string>()});
  ASSERT_EQ(refused.exitCode, 0) << refused.standardError;
  Json report = parseJson(refused.standardOutput);
  EXPECT_FALSE(report["completeSuccess"].get<bool>());
  // The move within the home volume goes back; each copy onto the stick
  // stays.
  EXPECT_EQ(report["restored"].size(), 1u) << refused.standardOutput;
  ASSERT_EQ(report["skipped"].size(), 3u) << refused.standardOutput;
  for (const auto& skip : report["skipped"]) {
    EXPECT_EQ(skip["reason"].get<std::string>(), "restoreFailed");
    // No Trash on the stick can be made, and none elsewhere can take a file
    // from it: the stick's being read-only is why.
    EXPECT_EQ(skip["message"].get<std::string>(), "Could not move " +
                                                      skip["path"].get<std::string>() +
                                                      " to the Trash: Read-only file system");
    EXPECT_TRUE(testing::pathExists(skip["path"].get<std::string>()));
  }
  expectEveryFileOnceAndWhereTheJournalSays();

  plugInAgain();
  ProcessResult undone = driver({"undo", onto["runID"].get<std::string>()});
  ASSERT_EQ(undone.exitCode, 0) << undone.standardError;
  EXPECT_TRUE(parseJson(undone.standardOutput)["completeSuccess"].get<bool>())
      << undone.standardOutput;
  expectEveryFileBack();
}

// Files sorted off the stick, which is then taken away, its mount point
// left as an empty folder and then removed too: an undo puts nothing below
// the mount point (the stick would cover it, or refuse to mount there) and
// says that the stick is not connected; the files stay where the sort put
// them. Plugged in again, the stick takes every file back.
TEST_F(ExfatVolumeTest, AnUndoWaitsForTheStickItsFilesCameFrom) {
  for (const char* name : {"a.log", "b.log"}) {
    const std::string path = stick() + "/in/" + name;
    fs::create_directories(stick() + "/in");
    testing::writeFile(path, std::string(300, name[0]), kLongAgo);
    contents_[path] = hashOf(path);
  }
  ProcessResult sorted = driver({"--rules", root_ / "rules.json", "apply", stick() + "/in"});
  ASSERT_EQ(sorted.exitCode, 0) << sorted.standardError;
  const Json run = parseJson(sorted.standardOutput);
  ASSERT_TRUE(run["completeSuccess"].get<bool>()) << sorted.standardOutput;
  volume_->eject();

  for (bool mountPointThere : {true, false}) {
    SCOPED_TRACE(mountPointThere ? "the mount point left empty" : "the mount point gone");
    if (!mountPointThere) fs::remove(stick());
    ProcessResult declined = driver({"undo", run["runID"].get<std::string>()});
    ASSERT_EQ(declined.exitCode, 0) << declined.standardError;
    const Json report = parseJson(declined.standardOutput);
    EXPECT_FALSE(report["completeSuccess"].get<bool>());
    EXPECT_TRUE(report["restored"].empty()) << declined.standardOutput;
    ASSERT_EQ(report["skipped"].size(), 2u) << declined.standardOutput;
    for (const auto& skip : report["skipped"]) {
      EXPECT_NE(
          skip["message"].get<std::string>().find("the volume " + stick() + " is not connected"),
          std::string::npos)
          << skip;
      EXPECT_TRUE(testing::pathExists(skip["path"].get<std::string>()));
    }
    EXPECT_EQ(fs::exists(stick()), mountPointThere);
    if (mountPointThere) {
      EXPECT_TRUE(fs::is_empty(stick())) << "a file went below the mount point";
    }
  }

  fs::create_directories(stick());
  volume_->mountAgain();
  ProcessResult undone = driver({"undo", run["runID"].get<std::string>()});
  ASSERT_EQ(undone.exitCode, 0) << undone.standardError;
  EXPECT_TRUE(parseJson(undone.standardOutput)["completeSuccess"].get<bool>())
      << undone.standardOutput;
  expectEveryFileBack();
}

// Names the volume cannot hold, sent onto it: each stays where it was, the
// message says why and names the file by its own name, and no hidden copy
// is left on the stick or in its Trash.
TEST_F(ExfatVolumeTest, ANameTheVolumeRefusesLeavesTheFileAndNoCopy) {
  const std::vector<std::string> names = {"a:b.dat", "what?.jpg", "st*r.dat",
                                          std::string("bell\x07.dat"), "fine.dat"};
  for (const std::string& name : names) {
    const std::string path = root_ / ("inbox/" + name);
    fs::create_directories(root_ / "inbox");
    testing::writeFile(path, "bytes of " + name, kLongAgo);
    contents_[path] = hashOf(path);
  }
  ProcessResult applied = driver({"--rules", root_ / "rules.json", "apply", root_ / "inbox"});
  ASSERT_EQ(applied.exitCode, 0) << applied.standardError;
  Json report = parseJson(applied.standardOutput);
  ASSERT_EQ(report["moved"].size(), 1u) << applied.standardOutput;
  ASSERT_EQ(report["failures"].size(), names.size() - 1) << applied.standardOutput;
  for (const auto& failure : report["failures"]) {
    const fs::path source = failure["path"].get<std::string>();
    const std::string folder = source.extension() == ".jpg" ? "/Images/" : "/Data/";
    EXPECT_EQ(failure["message"].get<std::string>(),
              "Could not move " + source.filename().string() + " to " + stick() + folder +
                  source.filename().string() + ": the volume does not allow that name");
    EXPECT_EQ(hashOf(source), contents_.at(source));
  }
  for (const auto& item : fs::recursive_directory_iterator(stick())) {
    EXPECT_EQ(item.path().filename().string().find(".ombrix-tmp-"), std::string::npos)
        << item.path();
  }
  ProcessResult undone = driver({"undo", report["runID"].get<std::string>()});
  ASSERT_EQ(undone.exitCode, 0) << undone.standardError;
  expectEveryFileBack();
}

// What the driver does when it is killed.
enum class Victim { apply, undo, reconcileOfAnApply, reconcileOfAnUndo };

struct KillCase {
  Layout layout;
  Victim victim;
  Fault fault;

  std::string description() const {
    const char* victims[] = {"apply", "undo", "reconcile after an apply killed",
                             "reconcile after an undo killed"};
    return std::string(layout == Layout::withinTheVolume ? "within the volume, "
                                                         : "onto the volume, ") +
           victims[static_cast<int>(victim)] + " at " + fault.point + " arrival " +
           std::to_string(fault.nth);
  }
};

// Each fault point an apply, an undo and a reconciliation reach on this
// volume, at an arrival within the run. Within the volume an apply copies
// one file off it, then moves four in one batch; onto it, three copies and
// a move each make a batch, the first copy more than one piece long.
std::vector<KillCase> killCases() {
  std::vector<KillCase> out;
  for (const Layout layout : {Layout::withinTheVolume, Layout::ontoTheVolume}) {
    const bool onto = layout == Layout::ontoTheVolume;
    for (const Fault& fault : std::vector<Fault>{{"beforeIntent", onto ? 3 : 2},
                                                 {"afterIntentBeforeOperation", 1},
                                                 {"midCopyPiece", 1},
                                                 {"afterCopyBeforeRename", onto ? 2 : 1},
                                                 {"afterRenameBeforeTrash", onto ? 3 : 1},
                                                 {"afterOperationBeforeCommit", 2},
                                                 {"beforeFinishRun", 1}}) {
      out.push_back({layout, Victim::apply, fault});
    }
    for (const Fault& fault : std::vector<Fault>{{"beforeUndoIntent", 1},
                                                 {"afterUndoIntentBeforeOperation", 1},
                                                 {"afterUndoOperationBeforeCommit", 2},
                                                 {"beforeFinishRun", 1}}) {
      out.push_back({layout, Victim::undo, fault});
    }
    out.push_back({layout, Victim::reconcileOfAnApply, {"afterRecoveryOperationBeforeCommit", 1}});
    out.push_back({layout, Victim::reconcileOfAnUndo, {"afterRecoveryMarkUndoneBeforeCommit", 1}});
  }
  // Within a move into the stick's Trash, where a record is written under a
  // hidden name first, then takes its name by a rename the instant it is
  // seen free: the one original the sort within the volume sends there,
  // its record whole, then in place; the first copy the undo of a sort onto
  // it sends there, its record empty, and the second's in place.
  out.push_back({Layout::withinTheVolume, Victim::apply, {"midTrashRecord", 2}});
  out.push_back({Layout::withinTheVolume, Victim::apply, {"afterTrashRecordBeforeItem", 1}});
  out.push_back({Layout::ontoTheVolume, Victim::undo, {"midTrashRecord", 1}});
  out.push_back({Layout::ontoTheVolume, Victim::undo, {"afterTrashRecordBeforeItem", 2}});
  return out;
}

// Killed at each fault point, the volume taken away and plugged in again
// before the next launch: the reconciliation then leaves every file once
// outside the Trash and the journal true, and undo still puts every file
// back as it was.
TEST_F(ExfatVolumeTest, AKillAtEachFaultPointIsReconciledOnceTheVolumeIsBack) {
  for (const KillCase& c : killCases()) {
    SCOPED_TRACE(c.description());
    clear();
    addFiles(c.layout);
    const std::vector<std::string> applyArguments = {"--rules", root_ / "rules.json", "apply",
                                                     inbox(c.layout)};
    auto expectKilled = [&](const ProcessResult& result) {
      EXPECT_EQ(result.signal, SIGKILL) << "the fault never fired\n" << result.standardError;
    };
    // The undo of the apply run, if the apply got as far as to begin one.
    auto undoTheApply = [&](const std::optional<Fault>& fault) -> std::optional<ProcessResult> {
      const std::vector<std::string> runs = applyRunIDs();
      if (runs.empty()) return std::nullopt;
      EXPECT_EQ(runs.size(), 1u);
      return driver({"undo", runs.front()}, fault);
    };

    switch (c.victim) {
      case Victim::apply:
        expectKilled(driver(applyArguments, c.fault));
        break;
      case Victim::undo:
        ASSERT_EQ(driver(applyArguments).exitCode, 0);
        expectKilled(undoTheApply(c.fault).value_or(ProcessResult()));
        break;
      case Victim::reconcileOfAnApply:
        expectKilled(driver(applyArguments, Fault{"afterOperationBeforeCommit", 2}));
        plugInAgain();
        expectKilled(driver({"reconcile"}, c.fault));
        break;
      case Victim::reconcileOfAnUndo:
        ASSERT_EQ(driver(applyArguments).exitCode, 0);
        expectKilled(
            undoTheApply(Fault{"afterUndoOperationBeforeCommit", 2}).value_or(ProcessResult()));
        plugInAgain();
        expectKilled(driver({"reconcile"}, c.fault));
        break;
    }
    plugInAgain();
    ProcessResult reconciled = driver({"reconcile"});
    ASSERT_EQ(reconciled.exitCode, 0) << reconciled.standardError;
    expectEveryFileOnceAndWhereTheJournalSays();
    expectNoUnfinishedTrashRecord();

    if (auto undone = undoTheApply(std::nullopt); undone && undone->exitCode == 0) {
      EXPECT_TRUE(parseJson(undone->standardOutput)["completeSuccess"].get<bool>())
          << undone->standardOutput;
    } else if (undone) {
      EXPECT_TRUE(undone->standardError.ends_with("has already been undone\n"))
          << undone->standardError;
    }
    expectEveryFileBack();
    if (HasFailure()) return;
  }
}

// Killed once a copy onto the stick, or off it, had its name and while the
// original was still in place; the stick then taken out, its mount point
// left an empty folder. Reconciled meanwhile, the run waits: the empty
// folder is not the stick, so its file is neither called missing nor
// looked for there, and nothing is moved or made below the mount point.
// Plugged in again, the run is settled: the original in the Trash, the
// file once.
TEST_F(ExfatVolumeTest, ARunWaitsWhileTheStickItUsedIsAway) {
  struct Case {
    const char* name;
    std::string original;
    std::string copy;
    // Where the original is once the run is settled.
    std::string trashed;
  };
  const std::string stickTrash = stick() + "/.Trash-" + std::to_string(::getuid());
  const std::vector<Case> cases = {
      {"onto the stick", root_ / "inbox/a.dat", stick() + "/Data/a.dat",
       root_ / "data/Trash/files/a.dat"},
      {"off the stick", stick() + "/in/a.log", root_ / "Logs/a.log", stickTrash + "/files/a.log"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clear();
    fs::remove_all(stick() + "/in");
    const std::string folder = fs::path(c.original).parent_path();
    fs::create_directories(folder);
    testing::writeFile(c.original, std::string("cut short ") + c.name, kLongAgo);
    const std::string hash = contents_[c.original] = hashOf(c.original);
    ProcessResult killed = driver({"--rules", root_ / "rules.json", "apply", folder},
                                  Fault{"afterRenameBeforeTrash", 1});
    ASSERT_EQ(killed.signal, SIGKILL) << "the fault never fired\n" << killed.standardError;
    ASSERT_EQ(hashOf(c.copy), hash);
    volume_->eject();

    ProcessResult waited = driver({"reconcile"});
    ASSERT_EQ(waited.exitCode, 0) << waited.standardError;
    const Json outcome = parseJson(waited.standardOutput);
    EXPECT_EQ(outcome["outcome"], "waiting") << waited.standardOutput;
    const Json waiting = outcome.value("waiting", Json::array());
    ASSERT_EQ(waiting.size(), 1u) << waited.standardOutput;
    EXPECT_EQ(waiting[0]["waitingFor"], "the volume " + stick() + " is not connected");
    EXPECT_TRUE(fs::is_empty(stick())) << "something was made below the mount point";
    for (const std::string& path : {c.original, c.copy}) {
      if (!path.starts_with(stick() + "/")) {
        EXPECT_EQ(hashOf(path), hash) << path;
      }
    }

    volume_->mountAgain();
    ProcessResult settled = driver({"reconcile"});
    ASSERT_EQ(settled.exitCode, 0) << settled.standardError;
    const Json report = parseJson(settled.standardOutput);
    ASSERT_EQ(report["outcome"], "recovered") << settled.standardOutput;
    ASSERT_EQ(report["reports"].size(), 1u) << settled.standardOutput;
    EXPECT_EQ(report["reports"][0]["committed"].size(), 1u) << settled.standardOutput;
    EXPECT_FALSE(report.contains("waiting")) << settled.standardOutput;
    EXPECT_EQ(hashOf(c.trashed), hash) << "the original is not in the Trash";
    expectEveryFileOnceAndWhereTheJournalSays();
    expectNoUnfinishedTrashRecord();
    if (HasFailure()) return;
  }
}

// A tmpfs mounted at a folder for as long as it lives.
class ScopedTmpfs {
 public:
  explicit ScopedTmpfs(std::string path) : path_(std::move(path)) {
    fs::create_directories(path_);
    mounted_ = ::mount("none", path_.c_str(), "tmpfs", 0, "size=8m") == 0;
  }
  ~ScopedTmpfs() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  }
  ScopedTmpfs(const ScopedTmpfs&) = delete;
  ScopedTmpfs& operator=(const ScopedTmpfs&) = delete;

  bool mounted() const { return mounted_; }

 private:
  std::string path_;
  bool mounted_ = false;
};

// A sort off a stick into a home folder on a volume of its own, killed
// before the original went to the Trash and settled by a reconciliation.
// The stick taken out, its mount point an empty folder of a third volume:
// an undo puts nothing there, where the stick would hide it once back, and
// says the stick is not connected. Plugged in again, the stick takes the
// file back byte for byte.
TEST_F(ExfatVolumeTest, AnUndoOfARunSettledByReconciliationWaitsForTheStick) {
  ScopedTmpfs media(root_ / "media");
  ScopedTmpfs home(root_ / "home");
  if (!media.mounted() || !home.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  std::optional<testing::LoopVolume> away;
  try {
    away.emplace("exfat", root_ / "media-stick.img", root_ / "media/stick");
  } catch (const testing::Unavailable& unavailable) {
    GTEST_SKIP() << unavailable.reason;
  }
  const std::string mountPoint = away->path();
  testing::writeFile(
      root_ / "home-rules.json",
      dumpJson(testing::extensionRules({{"logs", "log", {{"absolute", root_ / "home/Logs"}}}})));
  const std::string original = mountPoint + "/in/a.log";
  fs::create_directories(mountPoint + "/in");
  testing::writeFile(original, std::string(700, 'z'), kLongAgo);
  const std::map<std::string, std::string> contents = {{original, hashOf(original)}};
  auto expectTheFileOnce = [&] {
    testing::expectEveryFileOnceAndWhereTheJournalSays({mountPoint, root_ / "home"}, contents,
                                                       journal(), root_ / "data/Trash");
  };

  ProcessResult killed = driver({"--rules", root_ / "home-rules.json", "apply", mountPoint + "/in"},
                                Fault{"afterRenameBeforeTrash", 1});
  ASSERT_EQ(killed.signal, SIGKILL) << "the fault never fired\n" << killed.standardError;
  ProcessResult settled = driver({"reconcile"});
  ASSERT_EQ(settled.exitCode, 0) << settled.standardError;
  const Json outcome = parseJson(settled.standardOutput);
  ASSERT_EQ(outcome["outcome"], "recovered") << settled.standardOutput;
  ASSERT_EQ(outcome["reports"][0]["committed"].size(), 1u) << settled.standardOutput;
  const std::string runID = outcome["reports"][0]["runID"];
  expectTheFileOnce();
  away->eject();

  ProcessResult declined = driver({"undo", runID});
  ASSERT_EQ(declined.exitCode, 0) << declined.standardError;
  const Json report = parseJson(declined.standardOutput);
  EXPECT_FALSE(report["completeSuccess"].get<bool>()) << declined.standardOutput;
  EXPECT_TRUE(report["restored"].empty()) << declined.standardOutput;
  ASSERT_EQ(report["skipped"].size(), 1u) << declined.standardOutput;
  EXPECT_NE(report["skipped"][0]["message"].get<std::string>().find("the volume " + mountPoint +
                                                                    " is not connected"),
            std::string::npos)
      << declined.standardOutput;
  EXPECT_TRUE(fs::is_empty(mountPoint)) << "something was made below the mount point";
  EXPECT_EQ(hashOf(root_ / "home/Logs/a.log"), contents.at(original));

  away->mountAgain();
  ProcessResult undone = driver({"undo", runID});
  ASSERT_EQ(undone.exitCode, 0) << undone.standardError;
  EXPECT_TRUE(parseJson(undone.standardOutput)["completeSuccess"].get<bool>())
      << undone.standardOutput;
  EXPECT_EQ(hashOf(original), contents.at(original));
  expectTheFileOnce();
}

// Every file and folder below `top`, by its path there, with the hash of
// a file's bytes.
std::map<std::string, std::string> treeOf(const std::string& top) {
  std::map<std::string, std::string> tree;
  for (const auto& item : fs::recursive_directory_iterator(top)) {
    tree[fs::relative(item.path(), top)] = item.is_directory() ? "folder" : hashOf(item.path());
  }
  return tree;
}

// Another stick mounted where the one a run used was: the paths are the
// same, but what is at them is not what the runs left. An undo writes
// nothing onto it and its run stays undoable; a run killed while a staging
// file of it was on the first stick waits, and the staging file is not
// forgotten for being missing from the other. The first stick back, the
// staging file goes and is forgotten, and the undo puts every file back.
TEST_F(ExfatVolumeTest, AnotherStickAtTheSamePathIsNotTakenForTheOneTheRunsUsed) {
  fs::create_directories(stick() + "/in");
  for (const char* name : {"a.log", "b.log"}) {
    const std::string path = stick() + "/in/" + name;
    testing::writeFile(path, std::string(300, name[0]), kLongAgo);
    contents_[path] = hashOf(path);
  }
  ProcessResult sorted = driver({"--rules", root_ / "rules.json", "apply", stick() + "/in"});
  ASSERT_EQ(sorted.exitCode, 0) << sorted.standardError;
  const Json run = parseJson(sorted.standardOutput);
  ASSERT_TRUE(run["completeSuccess"].get<bool>()) << sorted.standardOutput;
  const std::string runID = run["runID"];

  fs::create_directories(root_ / "inbox");
  testing::writeFile(root_ / "inbox/c.dat", std::string(500, 'c'), kLongAgo);
  contents_[root_ / "inbox/c.dat"] = hashOf(root_ / "inbox/c.dat");
  ProcessResult killed = driver({"--rules", root_ / "rules.json", "apply", root_ / "inbox"},
                                Fault{"afterCopyBeforeRename", 1});
  ASSERT_EQ(killed.signal, SIGKILL) << "the fault never fired\n" << killed.standardError;
  auto stagingFilesOnTheStick = [&] {
    int count = 0;
    for (const auto& item : fs::directory_iterator(stick() + "/Data")) {
      count += item.path().filename().string().starts_with(".ombrix-tmp-");
    }
    return count;
  };
  ASSERT_EQ(stagingFilesOnTheStick(), 1);
  // The entries that name a staging file still to be looked at.
  auto stagingRemembered = [&] {
    sqlite3* db = nullptr;
    int count = -1;
    if (sqlite3_open_v2(journal().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* statement = nullptr;
      if (sqlite3_prepare_v2(db,
                             "SELECT COUNT(*) FROM entry WHERE tempPath IS NOT NULL AND "
                             "state IN ('pending', 'abandoned')",
                             -1, &statement, nullptr) == SQLITE_OK &&
          sqlite3_step(statement) == SQLITE_ROW) {
        count = sqlite3_column_int(statement, 0);
      }
      sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return count;
  };
  ASSERT_EQ(stagingRemembered(), 1);

  volume_->eject();
  {
    // A stick of the same make and layout, with a file of its own.
    testing::LoopVolume other("exfat", root_ / "other-stick.img", stick());
    fs::create_directories(stick() + "/in");
    fs::create_directories(stick() + "/Data");
    testing::writeFile(stick() + "/Data/own.dat", "the other stick's own", kLongAgo);
    testing::flushVolume(stick());
    const auto asItWas = treeOf(stick());
    const std::string replaced =
        "another volume is mounted at " + stick() + " in place of the one the files are on";

    // Every sort and undo reconciles first: more than once meanwhile.
    for (int time = 1; time <= 2; ++time) {
      SCOPED_TRACE("reconciled while the other stick is there, time " + std::to_string(time));
      ProcessResult waited = driver({"reconcile"});
      ASSERT_EQ(waited.exitCode, 0) << waited.standardError;
      const Json outcome = parseJson(waited.standardOutput);
      EXPECT_EQ(outcome["outcome"], "waiting") << waited.standardOutput;
      const Json waiting = outcome.value("waiting", Json::array());
      ASSERT_EQ(waiting.size(), 1u) << waited.standardOutput;
      EXPECT_EQ(waiting[0]["waitingFor"], replaced);
      EXPECT_EQ(stagingRemembered(), 1) << "a staging file on the first stick was forgotten";
    }

    ProcessResult declined = driver({"undo", runID});
    ASSERT_EQ(declined.exitCode, 0) << declined.standardError;
    const Json report = parseJson(declined.standardOutput);
    EXPECT_FALSE(report["completeSuccess"].get<bool>()) << declined.standardOutput;
    EXPECT_TRUE(report["restored"].empty()) << declined.standardOutput;
    EXPECT_EQ(report["skipped"].size(), 2u) << declined.standardOutput;
    for (const auto& skip : report["skipped"]) {
      EXPECT_NE(skip.value("message", "").find(replaced), std::string::npos) << skip;
      EXPECT_TRUE(testing::pathExists(skip["path"].get<std::string>()));
    }
    EXPECT_EQ(treeOf(stick()), asItWas) << "something was written onto the other stick";
  }

  volume_->mountAgain();
  ProcessResult settled = driver({"reconcile"});
  ASSERT_EQ(settled.exitCode, 0) << settled.standardError;
  const Json outcome = parseJson(settled.standardOutput);
  EXPECT_EQ(outcome["outcome"], "recovered") << settled.standardOutput;
  EXPECT_FALSE(outcome.contains("waiting")) << settled.standardOutput;
  EXPECT_EQ(stagingFilesOnTheStick(), 0);

  ProcessResult undone = driver({"undo", runID});
  ASSERT_EQ(undone.exitCode, 0) << undone.standardError;
  EXPECT_TRUE(parseJson(undone.standardOutput)["completeSuccess"].get<bool>())
      << undone.standardOutput;
  // The reconciliation that settles a run looks at its staging files as it
  // does; the next one, the undo's, finds them gone and forgets them.
  EXPECT_EQ(stagingRemembered(), 0);
  expectEveryFileBack();
  expectNoUnfinishedTrashRecord();
}

}  // namespace
}  // namespace rozuzed
