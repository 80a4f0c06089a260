/*
 * Checks how the mount table reads mount information and answers path questions. Lines become
 * mount points, or full mount records, with octal escapes undone. A path maps to the longest mount
 * point that holds it on whole components. The process's shared table answers for /proc.
 * realLocation resolves every folder of a path but leaves its last item as named.
 */
#include "rozuzed/filesystem/mount_table.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <tuple>

#include "rozuzed/testing/temporary_folder.h"

namespace rozuzed {
namespace {

TEST(MountTableTest, ParsesMountPointsAndUndoesEscapes) {
  // The "garbage" line, the empty line and the relative mount point are all dropped. The escapes
  // \040, \011 and \134 become a space, a tab and a backslash.
  const char* mountinfo =
      "27 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
      "25 23 0:23 / /dev/shm rw,relatime - tmpfs tmpfs rw\n"
      "60 27 8:17 / /media/u/My\\040Disk rw - vfat /dev/sdb1 rw\n"
      "61 27 8:18 /sub /mnt/tab\\011and\\134slash rw - ext4 /dev/sdb2 rw\n"
      "garbage\n"
      "62 27 8:19 / relative rw - ext4 /dev/sdb3 rw\n"
      "\n"
      "63 27 8:20 / /mnt/last rw - ext4 /dev/sdb4 rw";
  EXPECT_EQ(MountTable::parse(mountinfo),
            (std::vector<std::string>{"/", "/dev/shm", "/media/u/My Disk", "/mnt/tab\tand\\slash",
                                      "/mnt/last"}));
}

// What tells the mounts of one file system apart from others, and a bind
// mount of a folder from a mount of the whole: the device, the folder shown,
// the type and the source, with optional fields before the separator or
// none.
TEST(MountTableTest, ParsesEachMountsDeviceRootTypeAndSource) {
  // Optional fields before the "-" separator are skipped. The last line has no separator at all
  // and still yields a mount, with an empty type and source.
  const char* mountinfo =
      "27 1 254:0 / / rw,relatime shared:1 master:2 - ext4 /dev/vda rw\n"
      "61 27 254:0 /home/u/.Trash\\040x /mnt/bound rw - ext4 /dev/vda rw\n"
      "70 27 0:52 / /media/stick rw,nosuid - fuseblk /dev/loop0 rw\n"
      "72 27 0:54 / /mnt/share rw - cifs //server/My\\040Share rw\n"
      "71 27 0:53 / /mnt/cut rw";
  using Row = std::tuple<uint64_t, std::string, std::string, std::string, std::string, std::string>;
  std::vector<Row> parsed;
  for (const MountTable::Mount& mount : MountTable::parseMounts(mountinfo)) {
    parsed.emplace_back(mount.id, mount.mountPoint, mount.device, mount.root, mount.type,
                        mount.source);
  }
  EXPECT_EQ(parsed,
            (std::vector<Row>{{27, "/", "254:0", "/", "ext4", "/dev/vda"},
                              {61, "/mnt/bound", "254:0", "/home/u/.Trash x", "ext4", "/dev/vda"},
                              {70, "/media/stick", "0:52", "/", "fuseblk", "/dev/loop0"},
                              {72, "/mnt/share", "0:54", "/", "cifs", "//server/My Share"},
                              {71, "/mnt/cut", "0:53", "/", "", ""}}));
}

TEST(MountTableTest, LongestMountPointThatHoldsThePath) {
  const std::vector<std::string> mounts = {"/", "/mnt/a", "/mnt/a b", "/mnt/a/b"};
  struct Case {
    const char* path;
    const char* mountPoint;
  };
  // A prefix counts only up to a slash. So "/mnt/ab" falls back to "/", and "/mnt/a/bc" goes to
  // "/mnt/a" rather than "/mnt/a/b".
  for (const Case& c : {
           Case{"/", "/"},
           Case{"/home/u/file", "/"},
           Case{"/mnt/a", "/mnt/a"},
           Case{"/mnt/a/file", "/mnt/a"},
           Case{"/mnt/ab", "/"},
           Case{"/mnt/a b/file", "/mnt/a b"},
           Case{"/mnt/a/b/c", "/mnt/a/b"},
           Case{"/mnt/a/bc", "/mnt/a"},
       }) {
    EXPECT_EQ(MountTable::longestPrefix(mounts, c.path), c.mountPoint) << c.path;
  }
  // When no listed mount point holds the path, the answer is "/".
  EXPECT_EQ(MountTable::longestPrefix({"/mnt"}, "/home"), "/");
}

TEST(MountTableTest, ThisProcessesMounts) {
  // These checks read the running process's real mounts, so they need proc mounted at /proc.
  MountTable& table = MountTable::shared();
  EXPECT_EQ(table.mountPoint("/proc/self/status"), "/proc");
  EXPECT_EQ(table.mountPoint("/proc"), "/proc");
  const MountTable::Holding holding = table.mountHolding("/proc/self/status");
  EXPECT_EQ(holding.mount.mountPoint, "/proc");
  EXPECT_EQ(holding.mount.type, "proc");
  EXPECT_EQ(table.mountPointOfMount(holding.mount.id), "/proc");
  EXPECT_EQ(&table, &MountTable::shared());
}

TEST(MountTableTest, RealLocationResolvesTheFoldersButNotTheItem) {
  testing::TemporaryFolder folder;
  char* real = ::realpath(folder.path().c_str(), nullptr);
  ASSERT_NE(real, nullptr);
  std::string resolved = real;
  std::free(real);
  // "up" links back to the folder itself, and "proc" inside it links to /proc.
  ASSERT_EQ(::symlink(folder.path().c_str(), (folder / "up").c_str()), 0);
  ASSERT_EQ(::symlink("/proc", (folder / "proc").c_str()), 0);

  // Only the folders are resolved, so the trailing "proc" link stays a path in the folder and does
  // not become /proc.
  EXPECT_EQ(realLocation(folder / "up/proc"), resolved + "/proc");
  EXPECT_EQ(realLocation(folder / "up/missing"), resolved + "/missing");
  EXPECT_EQ(realLocation(folder / "up/."), resolved);
  EXPECT_EQ(realLocation("/"), "/");
  // A missing last item is accepted, as the line above it shows, but a missing folder before it
  // gives no location.
  EXPECT_EQ(realLocation(folder / "missing/item"), std::nullopt);
}

}  // namespace
}  // namespace rozuzed
