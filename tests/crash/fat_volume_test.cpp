// FAT, as the sticks and cards people carry come: through FUSE by fusefat,
// which answers ENOSYS to every chmod and chown and has neither a
// no-replace rename nor hard links, and the kernel's own, which refuses a
// chmod that would need bits FAT does not have. A sort onto either copies
// each file's bytes without the permission bits the volume cannot hold,
// and its undo puts every file back byte for byte. fusefat stamps a file
// with a new modification time at every rename: a sort or an undo killed
// on it is still settled as anywhere else.
//
// Needs root, mkfs.vfat, and /dev/fuse with fusefat, or loop devices for
// the kernel's FAT; skips, saying why, without them.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "crash/extension_rules.h"
#include "crash/loop_volume.h"
#include "rozuzed/filesystem/file_descriptor.h"
#include "rozuzed/filesystem/no_replace_move.h"
#include "rozuzed/support/json.h"
#include "rozuzed/testing/no_replace_rename_refusal.h"
#include "rozuzed/testing/subprocess.h"
#include "rozuzed/testing/temporary_folder.h"

namespace rozuzed {
namespace {

namespace fs = std::filesystem;
using testing::Fault;
using testing::hashOf;
using testing::ProcessResult;
using testing::TemporaryFolder;

// Old enough that the safety gate never holds a fixture file back; even
// seconds, as FAT keeps no finer time.
constexpr double kLongAgo = 1'500'000'000;

// Each name a FAT volume can hold, each file with bytes no other has and a
// mode FAT cannot keep all of.
struct Fixture {
  std::string name;
  std::size_t size;
  mode_t mode;
};

class FatVolumeTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting volumes needs root";
    try {
      volume_.emplace(GetParam(), root_ / "card.img", root_ / "card");
    } catch (const testing::Unavailable& unavailable) {
      GTEST_SKIP() << unavailable.reason;
    }
    fs::create_directories(root_ / "home");
    fs::create_directories(root_ / "inbox");
    Json rules = testing::extensionRules({
        {"data", "dat", {{"absolute", card() + "/Data"}}},
        {"images", "jpg", {{"absolute", card() + "/Camera/Images"}}},
        {"logs", "log", {{"absolute", root_ / "Logs"}}},
    });
    testing::writeFile(root_ / "rules.json", dumpJson(rules));
  }

  std::string card() const { return volume_->path(); }
  std::string journal() const { return root_ / "data/RozuZed/rozuzed.sqlite"; }

  void addFiles(const std::vector<Fixture>& files) { addFilesTo(root_ / "inbox", files); }

  void addFilesTo(const std::string& inbox, const std::vector<Fixture>& files) {
    for (const Fixture& file : files) {
      const std::string path = inbox + "/" + file.name;
      std::string bytes = path + " " + std::to_string(contents_.size()) + "\n";
      bytes.resize(file.size, static_cast<char>('a' + contents_.size()));
      fs::create_directories(inbox);
      testing::writeFile(path, bytes, kLongAgo);
      // The card takes no mode of a file's own.
      if (!path.starts_with(card())) {
        ASSERT_EQ(::chmod(path.c_str(), file.mode), 0);
      }
      contents_[path] = hashOf(path);
    }
  }

  ProcessResult driver(const std::vector<std::string>& arguments,
                       const std::optional<Fault>& fault = std::nullopt) {
    return testing::runDriver(arguments, root_ / "data", root_ / "home", fault);
  }

  Json apply() {
    ProcessResult applied = driver({"--rules", root_ / "rules.json", "apply", root_ / "inbox"});
    EXPECT_EQ(applied.exitCode, 0) << applied.standardError;
    return applied.exitCode == 0 ? parseJson(applied.standardOutput) : Json();
  }

  void expectEveryFileOnceAndWhereTheJournalSays() {
    testing::expectEveryFileOnceAndWhereTheJournalSays({card(), root_ / "inbox", root_ / "Logs"},
                                                       contents_, journal(), root_ / "data/Trash");
  }

  // Nothing the engine makes for a while is left anywhere: no staging copy,
  // no probe of the volume's hard links, and in each Trash no record still
  // being written, nor one without its item.
  void expectNothingOfOursLeft() {
    for (const std::string& top : {card(), root_.path()}) {
      for (const auto& item : fs::recursive_directory_iterator(top)) {
        const std::string name = item.path().filename();
        EXPECT_FALSE(name.starts_with(".ombrix-tmp-")) << item.path();
        EXPECT_FALSE(testing::isLinkProbe(name)) << item.path();
      }
    }
    testing::expectEveryTrashRecordFinished(
        {fs::path(card()) / (".Trash-" + std::to_string(::getuid())), root_ / "data/Trash"});
  }

  TemporaryFolder root_{testing::buildTreeFolder()};
  std::optional<testing::LoopVolume> volume_;
  // The files by where they began, with the hashes of their bytes.
  std::map<std::string, std::string> contents_;
};

// The volume cannot hold what the tests below are about: FAT has no bits
// for a mode beyond read-only, and fusefat takes no chmod at all.
TEST_P(FatVolumeTest, TheVolumeRefusesAModeItCannotHold) {
  const std::string file = card() + "/probe.txt";
  testing::writeFile(file, "x");
  errno = 0;
  EXPECT_NE(::chmod(file.c_str(), 0640), 0);
  EXPECT_EQ(errno, GetParam() == "fusefat" ? ENOSYS : EPERM);
}

// Files of every mode, some over a megabyte, sorted from the home volume
// onto the card into folders the sort makes: each arrives with its bytes,
// nothing of the sort's own is left, and the undo puts each back byte for
// byte, its copy in the card's Trash and the folders the sort made gone.
TEST_P(FatVolumeTest, ASortOntoTheVolumeKeepsTheBytesAndItsUndoBringsEveryFileBack) {
  addFiles({{"notes.dat", 700, 0640},
            {"tool.dat", (1 << 20) + 333, 0755},
            {"kept.dat", 1200, 0444},
            {"private.dat", 90, 0600},
            {"photo.jpg", (2 << 20) + 5, 0664}});
  Json run = apply();
  ASSERT_TRUE(run.is_object());
  EXPECT_TRUE(run["completeSuccess"].get<bool>()) << dumpJson(run);
  EXPECT_EQ(run["moved"].size(), contents_.size()) << dumpJson(run);
  for (const auto& moved : run["moved"]) {
    const std::string destination = moved["destination"].get<std::string>();
    EXPECT_TRUE(destination.starts_with(card() + "/")) << destination;
    EXPECT_EQ(hashOf(destination), contents_.at(moved["source"].get<std::string>())) << destination;
  }
  expectEveryFileOnceAndWhereTheJournalSays();
  expectNothingOfOursLeft();

  ProcessResult undone = driver({"undo", run["runID"].get<std::string>()});
  ASSERT_EQ(undone.exitCode, 0) << undone.standardError;
  Json report = parseJson(undone.standardOutput);
  EXPECT_TRUE(report["completeSuccess"].get<bool>()) << undone.standardOutput;
  EXPECT_EQ(report["restored"].size(), contents_.size()) << undone.standardOutput;
  for (const auto& [path, hash] : contents_) EXPECT_EQ(hashOf(path), hash) << path;
  expectEveryFileOnceAndWhereTheJournalSays();
  expectNothingOfOursLeft();
  EXPECT_FALSE(testing::pathExists(card() + "/Data"));
  EXPECT_FALSE(testing::pathExists(card() + "/Camera"));
}

// A copy the card has no room for fails, and says so naming the file and
// where it was going, never the hidden copy it was written to, with the
// volume's own words (fusefat's are "Operation not permitted"); the file
// stays where it was and no part of the copy is left on the card.
TEST_P(FatVolumeTest, ACopyTheVolumeHasNoRoomForFailsNamingTheFileAndItsDestination) {
  struct statvfs room {};
  ASSERT_EQ(::statvfs(card().c_str(), &room), 0);
  const std::size_t free = room.f_bavail * room.f_frsize;
  addFiles({{"small.dat", 500, 0644}, {"huge.dat", free + (1 << 20), 0644}});
  Json run = apply();
  ASSERT_TRUE(run.is_object());
  ASSERT_EQ(run["moved"].size(), 1u) << dumpJson(run);
  ASSERT_EQ(run["failures"].size(), 1u) << dumpJson(run);
  const Json& failure = run["failures"][0];
  EXPECT_EQ(failure["path"].get<std::string>(), root_ / "inbox/huge.dat");
  const std::string message = failure["message"].get<std::string>();
  const std::string expected = "Could not copy huge.dat to " + card() + "/Data/huge.dat: ";
  EXPECT_TRUE(message.starts_with(expected) && message.size() > expected.size()) << message;
  EXPECT_EQ(hashOf(root_ / "inbox/huge.dat"), contents_.at(root_ / "inbox/huge.dat"));
  expectEveryFileOnceAndWhereTheJournalSays();
  expectNothingOfOursLeft();
}

// Where the files to sort begin: on the home volume, sorted onto the card;
// or in a folder on the card, sorted into folders on it and one off it.
enum class Layout { ontoTheVolume, withinTheVolume };

struct KillCase {
  Layout layout;
  // Killed in the undo of a sort that finished, else in the sort.
  bool inTheUndo;
  Fault fault;

  std::string description() const {
    return std::string(layout == Layout::ontoTheVolume ? "onto the card, " : "within the card, ") +
           (inTheUndo ? "undo" : "sort") + " killed at " + fault.point + " arrival " +
           std::to_string(fault.nth);
  }
};

// A sort or an undo killed at each point where a file or a copy of it has
// just been renamed on the card, or is about to be: a copy onto the card
// cut short or not yet given its name, a move on the card done and not yet
// journaled, and an undo of either. Onto the card, every copy is more than
// one piece long; within it, the file going off the card is copied first,
// then the others are moved in one batch.
std::vector<KillCase> killCases() {
  std::vector<KillCase> out;
  for (const Fault& fault : std::vector<Fault>{{"midCopyPiece", 1},
                                               {"afterCopyBeforeRename", 2},
                                               {"afterRenameBeforeTrash", 1},
                                               {"afterOperationBeforeCommit", 2},
                                               {"beforeFinishRun", 1}}) {
    out.push_back({Layout::ontoTheVolume, false, fault});
  }
  for (const Fault& fault : std::vector<Fault>{{"afterRenameBeforeTrash", 1},
                                               {"afterOperationBeforeCommit", 1},
                                               {"afterOperationBeforeCommit", 3},
                                               {"beforeFinishRun", 1}}) {
    out.push_back({Layout::withinTheVolume, false, fault});
  }
  for (const Layout layout : {Layout::ontoTheVolume, Layout::withinTheVolume}) {
    for (const Fault& fault : std::vector<Fault>{{"afterUndoOperationBeforeCommit", 1},
                                                 {"afterUndoOperationBeforeCommit", 3},
                                                 {"beforeFinishRun", 1}}) {
      out.push_back({layout, true, fault});
    }
  }
  return out;
}

// Killed at each of those points, the driver leaves the card to the next
// launch's reconciliation: every file is then once outside the Trash, no
// staging copy is left, no entry needs the user's attention, and the undo
// puts every file back byte for byte. A new time the card gave a file as it
// was renamed, by the run or by the reconciliation itself, never makes the
// file count as another.
TEST_P(FatVolumeTest, AKilledSortOrUndoIsReconciledAndUndone) {
  for (const KillCase& c : killCases()) {
    SCOPED_TRACE(c.description());
    for (const std::string& folder : {card() + "/inbox", card() + "/Data", card() + "/Camera",
                                      card() + "/.Trash-" + std::to_string(::getuid()),
                                      root_ / "inbox", root_ / "Logs", root_ / "data"}) {
      fs::remove_all(folder);
    }
    contents_.clear();
    const bool onto = c.layout == Layout::ontoTheVolume;
    const std::string inbox = onto ? std::string(root_ / "inbox") : card() + "/inbox";
    if (onto) {
      addFilesTo(inbox, {{"tool.dat", (1 << 20) + 333, 0755},
                         {"notes.dat", (1 << 20) + 700, 0640},
                         {"photo.jpg", (1 << 20) + 900, 0664}});
    } else {
      addFilesTo(inbox, {{"app.log", 450, 0644},
                         {"notes.dat", 700, 0644},
                         {"same-size.dat", 700, 0644},
                         {"photo.jpg", 900, 0644}});
    }
    const std::vector<std::string> sort = {"--rules", root_ / "rules.json", "apply", inbox};
    auto sortRun = [&]() -> std::optional<std::string> {
      for (const auto& [kind, id] : testing::readRuns(journal())) {
        if (kind == "apply") return id;
      }
      return std::nullopt;
    };
    if (c.inTheUndo) {
      ASSERT_EQ(driver(sort).exitCode, 0);
      // The undo comes later than the sort, as a person's does, so that
      // its renames stamp a time other than the sort's: FAT keeps times to
      // two seconds.
      std::this_thread::sleep_for(std::chrono::milliseconds(2100));
      ProcessResult killed = driver({"undo", sortRun().value_or("")}, c.fault);
      EXPECT_EQ(killed.signal, SIGKILL) << "the fault never fired\n" << killed.standardError;
    } else {
      ProcessResult killed = driver(sort, c.fault);
      EXPECT_EQ(killed.signal, SIGKILL) << "the fault never fired\n" << killed.standardError;
    }

    if (c.fault.point == "midCopyPiece" || c.fault.point == "afterCopyBeforeRename") {
      bool staged = false;
      for (const auto& item : fs::recursive_directory_iterator(card())) {
        staged = staged || item.path().filename().string().starts_with(".ombrix-tmp-");
      }
      EXPECT_TRUE(staged) << "the kill left no staging copy on the card";
    }
    ProcessResult reconciled = driver({"reconcile"});
    ASSERT_EQ(reconciled.exitCode, 0) << reconciled.standardError;
    SCOPED_TRACE("reconciled: " + reconciled.standardOutput);
    expectEveryFileOnceAndWhereTheJournalSays();
    expectNothingOfOursLeft();

    if (auto run = sortRun()) {
      ProcessResult undone = driver({"undo", *run});
      if (undone.exitCode == 0) {
        EXPECT_TRUE(parseJson(undone.standardOutput)["completeSuccess"].get<bool>())
            << undone.standardOutput;
      } else {
        // Nothing of the sort was in force any more.
        EXPECT_TRUE(undone.standardError.ends_with("has already been undone\n"))
            << undone.standardError;
      }
    }
    for (const auto& [path, hash] : contents_) EXPECT_EQ(hashOf(path), hash) << path;
    expectEveryFileOnceAndWhereTheJournalSays();
    expectNothingOfOursLeft();
    if (!onto && c.inTheUndo) {
      // The original the sort sent off the card came back out of its
      // Trash, known there by its bytes whatever time the card gave it.
      const fs::path trashed = card() + "/.Trash-" + std::to_string(::getuid()) + "/files";
      EXPECT_TRUE(!fs::exists(trashed) || fs::is_empty(trashed));
    }
    if (HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(ThroughFuseAndTheKernel, FatVolumeTest,
                         ::testing::Values("fusefat", "vfat"),
                         [](const auto& info) { return info.param; });

// Sets the process's effective user, and back to root as it goes.
class ScopedEffectiveUser {
 public:
  explicit ScopedEffectiveUser(uid_t user) { ok_ = ::seteuid(user) == 0; }
  ~ScopedEffectiveUser() {
    if (ok_) ::seteuid(0);
  }
  ScopedEffectiveUser(const ScopedEffectiveUser&) = delete;
  ScopedEffectiveUser& operator=(const ScopedEffectiveUser&) = delete;
  bool ok() const { return ok_; }

 private:
  bool ok_;
};

std::optional<std::string> firstLine(const std::string& path) {
  std::ifstream file(path);
  std::string line;
  if (!std::getline(file, line)) return std::nullopt;
  return line;
}

// Root's file in a folder anyone may write in on `volume`, which has hard
// links, moved by another user where a no-replace rename is refused: that
// user may rename the file there, but the kernel's link protection refuses
// the link, and no plain rename is taken in its place on a volume that can
// link. The move fails and the file stays.
void expectAnotherUsersFileStays(const std::string& volume) {
  const std::string shared = volume + "/shared";
  ASSERT_EQ(::mkdir(shared.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);
  testing::writeFile(shared + "/theirs.txt", "theirs");
  ASSERT_EQ(::chmod((shared + "/theirs.txt").c_str(), 0644), 0);
  FileDescriptor folder(::open(shared.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  ASSERT_GE(folder.get(), 0);
  testing::ScopedNoReplaceRenameRefusal renameRefused;
  int moved = 0;
  {
    ScopedEffectiveUser nobody(65534);
    ASSERT_TRUE(nobody.ok());
    moved = NoReplaceMove::moveAt(folder.get(), "theirs.txt", folder.get(), "moved.txt");
  }
  EXPECT_EQ(moved, EPERM);
  EXPECT_EQ(testing::readFile(shared + "/theirs.txt"), "theirs");
  EXPECT_FALSE(testing::pathExists(shared + "/moved.txt"));
  for (const auto& item : fs::directory_iterator(shared)) {
    EXPECT_FALSE(testing::isLinkProbe(item.path().filename())) << "the probe leaves nothing";
  }
}

// What tells one mount from another: its file system's device and type,
// the plain id the kernel gives out again once the mount is gone, and the
// unique one it never gives out again.
struct Mount {
  dev_t device = 0;
  long type = 0;
  uint64_t id = 0;
  uint64_t uniqueID = 0;
};

Mount mountOf(const std::string& path) {
  constexpr unsigned int kUniqueMountID = 0x4000;  // STATX_MNT_ID_UNIQUE
  Mount mount;
  struct statx status {};
  struct statfs volume {};
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_MNT_ID, &status) == 0) {
    mount.device = makedev(status.stx_dev_major, status.stx_dev_minor);
    mount.id = status.stx_mnt_id;
  }
  if (::statx(AT_FDCWD, path.c_str(), 0, kUniqueMountID, &status) == 0 &&
      (status.stx_mask & kUniqueMountID) != 0) {
    mount.uniqueID = status.stx_mnt_id;
  }
  if (::statfs(path.c_str(), &volume) == 0) mount.type = static_cast<long>(volume.f_type);
  return mount;
}

// Whether a volume has hard links is learnt once for each mount. A FUSE
// volume's device number, and the plain id of its mount, are handed out
// again once it is unmounted: a volume with links mounted next in its
// place must not be taken for the card without them. There a link that the
// kernel's link protection refuses (a file of another user's) fails the
// move, where on the card a plain rename would have moved it.
TEST(FatLinkProbeTest, AVolumeMountedWhereTheCardWasIsNotTakenForIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting volumes needs root";
  if (firstLine("/proc/sys/fs/protected_hardlinks") != "1") {
    GTEST_SKIP() << "the kernel's link protection is off";
  }
  TemporaryFolder root(testing::buildTreeFolder());
  std::optional<testing::LoopVolume> card;
  try {
    card.emplace("fusefat", root / "card.img", root / "card");
  } catch (const testing::Unavailable& unavailable) {
    GTEST_SKIP() << unavailable.reason;
  }
  testing::writeFile(card->path() + "/a.txt", "a");
  ASSERT_EQ(NoReplaceMove::move(card->path() + "/a.txt", card->path() + "/b.txt"), 0)
      << "on the card, without links, a file moves by a rename once its name is seen free";
  EXPECT_EQ(testing::readFile(card->path() + "/b.txt"), "a");
  const dev_t cardDevice = testing::deviceOf(card->path());
  card->eject();

  // Anonymous device numbers go lowest first: a few mounts in, one takes the
  // card's, unless another mount took it first.
  struct Unmount {
    std::vector<std::string> points;
    ~Unmount() {
      for (auto point = points.rbegin(); point != points.rend(); ++point) {
        ::umount2(point->c_str(), MNT_DETACH);
      }
    }
  } mounted;
  std::optional<std::string> volume;
  for (int attempt = 0; attempt < 64 && !volume; ++attempt) {
    const std::string point = root / ("volume-" + std::to_string(attempt));
    fs::create_directories(point);
    ASSERT_EQ(::mount("tmpfs", point.c_str(), "tmpfs", 0, "size=1m"), 0) << std::strerror(errno);
    mounted.points.push_back(point);
    const dev_t device = testing::deviceOf(point);
    if (device == cardDevice) volume = point;
    if (major(device) != major(cardDevice) || minor(device) > minor(cardDevice)) break;
  }
  if (!volume) GTEST_SKIP() << "another mount took the card's device number";
  expectAnotherUsersFileStays(*volume);
}

// A stick swapped for the card in the same reader comes on the card's
// device, and its mount takes the plain id the card's had once that is the
// lowest one free: an exFAT card without hard links, then an NTFS stick
// with them, both through FUSE, alike in all but the mount's unique id.
TEST(FatLinkProbeTest, AStickOfAnotherFileSystemInTheCardsPlaceIsNotTakenForIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting volumes needs root";
  if (firstLine("/proc/sys/fs/protected_hardlinks") != "1") {
    GTEST_SKIP() << "the kernel's link protection is off";
  }
  const auto ntfs = testing::systemTool("ntfs-3g");
  const auto mkntfs = testing::systemTool("mkntfs");
  const auto losetup = testing::systemTool("losetup");
  if (!ntfs || !mkntfs || !losetup) GTEST_SKIP() << "ntfs-3g, mkntfs or losetup is missing";
  TemporaryFolder root(testing::buildTreeFolder());
  std::optional<testing::LoopVolume> card;
  try {
    card.emplace("exfat", root / "card.img", root / "card");
  } catch (const testing::Unavailable& unavailable) {
    GTEST_SKIP() << unavailable.reason;
  }
  const std::string stickImage = root / "stick.img";
  std::ofstream(stickImage).close();
  fs::resize_file(stickImage, 16 << 20);
  const ProcessResult made = testing::runProcess({*mkntfs, "-q", "-F", "-f", stickImage});
  ASSERT_EQ(made.exitCode, 0) << made.standardError;

  testing::writeFile(card->path() + "/a.txt", "a");
  {
    testing::ScopedNoReplaceRenameRefusal renameRefused;
    ASSERT_EQ(NoReplaceMove::move(card->path() + "/a.txt", card->path() + "/b.txt"), 0)
        << "on the card, without links, a file moves by a rename once its name is seen free";
  }
  const std::string device = card->mountedDevice();
  const Mount cardMount = mountOf(card->path());
  if (cardMount.uniqueID == 0) GTEST_SKIP() << "the kernel names no mount by a unique id";
  card->eject();

  // The loop device is let go once exfat-fuse has ended.
  bool attached = false;
  for (int attempt = 0; attempt < 500 && !attached; ++attempt) {
    attached = testing::runProcess({*losetup, device, stickImage}).exitCode == 0;
    if (!attached) ::usleep(20'000);
  }
  if (!attached) GTEST_SKIP() << "another volume took the card's loop device";
  struct Stick {
    std::string losetup;
    std::string device;
    std::vector<std::string> points;
    ~Stick() {
      for (auto point = points.rbegin(); point != points.rend(); ++point) {
        ::umount2(point->c_str(), MNT_DETACH);
      }
      testing::runProcess({losetup, "-d", device});
    }
  } stick{*losetup, device, {}};
  const std::string stickTop = root / "stick";
  fs::create_directories(stickTop);
  // Owners and modes kept as the kernel's file systems keep them, so that
  // the kernel's link protection applies.
  const ProcessResult mounted = testing::runProcess({*ntfs, "-o", "permissions", device, stickTop});
  ASSERT_EQ(mounted.exitCode, 0) << mounted.standardError;
  stick.points.push_back(stickTop);

  // Mount ids go lowest first: where a lower one was free, the stick shows
  // itself through further mounts of its own until one takes the card's.
  std::string volume = stickTop;
  for (int more = 0; more < 64 && mountOf(volume).id < cardMount.id; ++more) {
    volume = root / ("stick-" + std::to_string(stick.points.size()));
    fs::create_directories(volume);
    ASSERT_EQ(::mount(stickTop.c_str(), volume.c_str(), nullptr, MS_BIND, nullptr), 0)
        << std::strerror(errno);
    stick.points.push_back(volume);
  }
  const Mount stickMount = mountOf(volume);
  if (stickMount.id != cardMount.id) GTEST_SKIP() << "another mount took the card's mount id";
  ASSERT_EQ(stickMount.device, cardMount.device);
  ASSERT_EQ(stickMount.type, cardMount.type);
  expectAnotherUsersFileStays(volume);
}

}  // namespace
}  // namespace rozuzed
