// The volume a place lies on, named again after the volume was taken away
// and mounted again: the same volume is known again, on whatever loop
// device it comes back; another mounted at the same folder is not taken
// for it. exFAT through FUSE and ext4 are told apart by their UUIDs, a
// tmpfs by what it was mounted as, btrfs subvolumes by the folder of the
// file system they show.
//
// Needs root and loop devices, and for each file system its tools; skips,
// saying why, without them. Everything is mounted in a mount namespace of
// the test's own.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "crash/loop_volume.h"
#include "rozuzed/filesystem/live_file_system.h"
#include "rozuzed/filesystem/mount_table.h"
#include "rozuzed/filesystem/volume_identity.h"
#include "rozuzed/testing/mount_namespace.h"
#include "rozuzed/testing/temporary_folder.h"

namespace rozuzed {
namespace {

namespace fs = std::filesystem;

class RemountedVolumeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting volumes needs root";
    if (auto reason = testing::stayInPrivateMountNamespace()) GTEST_SKIP() << *reason;
  }

  std::optional<VolumeHere> volumeAt(const std::string& place) {
    return fileSystem_.volumeNow(FileURL::fromPath(place, true));
  }

  // The mount at `top`, as the mount table has it now.
  static MountTable::Mount mountAt(const std::string& top) {
    return MountTable::shared().mountHolding(fs::canonical(top)).mount;
  }

  LiveFileSystem fileSystem_;
  testing::TemporaryFolder root_{testing::buildTreeFolder()};
};

TEST_F(RemountedVolumeTest, AVolumeMountedAgainIsKnownAgainAndAnotherInItsPlaceIsNot) {
  for (const std::string type : {"exfat", "ext4"}) {
    SCOPED_TRACE(type);
    const std::string top = root_ / (type + "-stick");
    std::optional<VolumeHere> first;
    std::optional<VolumeHere> again;
    std::optional<VolumeHere> other;
    try {
      testing::LoopVolume volume(type, root_ / (type + ".img"), top);
      first = volumeAt(top + "/Folder/Not/Made/Yet");
      volume.unplug();
      volume.mountAgain();
      again = volumeAt(top + "/Folder/Not/Made/Yet");
      volume.eject();
      testing::LoopVolume another(type, root_ / (type + "-other.img"), top);
      other = volumeAt(top);
    } catch (const testing::Unavailable& unavailable) {
      GTEST_SKIP() << unavailable.reason;
    }
    ASSERT_TRUE(first && again && other);
    EXPECT_EQ(first->top, fs::canonical(top));
    EXPECT_FALSE(first->identity.empty());
    EXPECT_EQ(*again, *first) << "on another loop device";
    EXPECT_EQ(other->top, first->top);
    EXPECT_FALSE(other->isSameVolumeAs(*first)) << other->identity << " vs " << first->identity;
  }
}

TEST_F(RemountedVolumeTest, ATmpfsIsKnownByWhatItWasMountedAs) {
  const std::string top = root_ / "scratch";
  fs::create_directories(top);
  auto mounted = [&](const char* source) -> std::optional<VolumeHere> {
    if (::mount(source, top.c_str(), "tmpfs", 0, "size=1m") != 0) return std::nullopt;
    std::optional<VolumeHere> volume = volumeAt(top);
    ::umount2(top.c_str(), MNT_DETACH);
    return volume;
  };
  const std::optional<VolumeHere> first = mounted("scratch-a");
  if (!first) GTEST_SKIP() << "cannot mount a tmpfs here";
  const std::optional<VolumeHere> again = mounted("scratch-a");
  const std::optional<VolumeHere> other = mounted("scratch-b");
  ASSERT_TRUE(again && other);
  EXPECT_EQ(first->top, fs::canonical(top));
  EXPECT_EQ(*again, *first);
  EXPECT_FALSE(other->isSameVolumeAs(*first));
}

TEST_F(RemountedVolumeTest, BtrfsSubvolumesShareAUUIDYetAreVolumesOfTheirOwn) {
  const std::optional<std::string> btrfs = testing::systemTool("btrfs");
  if (!btrfs) GTEST_SKIP() << "btrfs is missing";
  try {
    testing::LoopVolume pool("btrfs", root_ / "pool.img", root_ / "pool");
    for (const char* subvolume : {"a", "b"}) {
      testing::runTool({*btrfs, "-q", "subvolume", "create", pool.path() + "/" + subvolume});
    }
    const std::string device = mountAt(pool.path()).source;
    auto mounted = [&](const std::string& subvolume) {
      const std::string top = root_ / ("mounted-" + subvolume);
      fs::create_directories(top);
      std::optional<VolumeHere> volume;
      if (::mount(device.c_str(), top.c_str(), "btrfs", 0, ("subvol=" + subvolume).c_str()) == 0) {
        volume = volumeAt(top);
        ::umount2(top.c_str(), MNT_DETACH);
      }
      return volume;
    };
    const std::optional<VolumeHere> whole = volumeAt(pool.path());
    const std::optional<VolumeHere> a = mounted("a");
    const std::optional<VolumeHere> b = mounted("b");
    const std::optional<VolumeHere> aAgain = mounted("a");
    ASSERT_TRUE(whole && a && b && aAgain) << "cannot mount a subvolume of " << device;
    EXPECT_NE(a->identity, whole->identity);
    EXPECT_NE(a->identity, b->identity);
    EXPECT_EQ(aAgain->identity, a->identity);
  } catch (const testing::Unavailable& unavailable) {
    GTEST_SKIP() << unavailable.reason;
  }
}

// Where udev names the file systems, its name for the mount's device is
// taken, found by the device itself rather than by its path; blkid is asked
// only where it has none.
TEST_F(RemountedVolumeTest, UdevsNameForTheDeviceComesFirst) {
  try {
    testing::LoopVolume volume("ext4", root_ / "stick.img", root_ / "stick");
    const MountTable::Mount mount = mountAt(volume.path());
    const std::string byUUID = root_ / "by-uuid";
    fs::create_directories(byUUID);
    const std::string fromBlkid = volumeIdentity(mount, byUUID);
    fs::create_symlink("/dev/null", byUUID + "/NOT-A-DISK");
    EXPECT_EQ(volumeIdentity(mount, byUUID), fromBlkid);
    struct stat device {};
    ASSERT_EQ(::stat(mount.source.c_str(), &device), 0) << mount.source;
    const std::string node = root_ / "the-same-device";
    ASSERT_EQ(::mknod(node.c_str(), S_IFBLK | 0600, device.st_rdev), 0);
    fs::create_symlink(node, byUUID + "/FROM-UDEV");
    const std::string fromUdev = volumeIdentity(mount, byUUID);
    EXPECT_NE(fromUdev.find("FROM-UDEV"), std::string::npos) << fromUdev;
    EXPECT_NE(fromUdev, fromBlkid);
  } catch (const testing::Unavailable& unavailable) {
    GTEST_SKIP() << unavailable.reason;
  }
}

}  // namespace
}  // namespace rozuzed
