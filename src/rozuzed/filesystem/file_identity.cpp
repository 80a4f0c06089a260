#include "rozuzed/filesystem/file_identity.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>

#include "rozuzed/filesystem/file_descriptor.h"

namespace rozuzed {
namespace {

int64_t nanoseconds(const statx_timestamp& time) {
  return static_cast<int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

std::optional<FileIdentity> identityOf(int directory, const char* path, int flags) {
  struct statx info {};
  if (::statx(directory, path, flags | AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS, &info) != 0) {
    return std::nullopt;
  }
  return identityOfStatx(info);
}

}  // namespace

FileIdentity identityOfStatx(const struct statx& info) {
  return FileIdentity{.device = makedev(info.stx_dev_major, info.stx_dev_minor),
                      .inode = info.stx_ino,
                      .size = static_cast<int64_t>(info.stx_size),
                      .modificationTime = nanoseconds(info.stx_mtime),
                      .statusChangeTime = nanoseconds(info.stx_ctime)};
}

std::optional<FileIdentity> identityOfDescriptor(int fd) {
  return identityOf(fd, "", AT_EMPTY_PATH);
}

std::optional<FileIdentity> identityOfPath(const std::string& path) {
  return identityOf(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW);
}

std::optional<FileIdentity> identityInFolder(int folder, const std::string& name) {
  return identityOf(folder, name.c_str(), AT_SYMLINK_NOFOLLOW);
}

bool keepsInodeNumbersAt(int folder, const std::string& name) {
  FileDescriptor held(::openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (held.get() < 0) return false;
  struct statfs info {};
  const int read =
      fileSystemTypeSeam() ? fileSystemTypeSeam()(held.get(), info) : ::fstatfs(held.get(), &info);
  if (read != 0) return false;
  // Each of these numbers a file once, where it lies on the disk or in its
  // tree, and never again while it lives. FAT and exFAT number files as
  // they read them in; a FUSE file system, whatever it stands for, often as
  // it meets them; NFS and CIFS hand on what the server's own file system
  // does, or make numbers up; overlayfs may give a file another as it is
  // copied up.
  constexpr std::array<unsigned long, 13> kKeeping = {
      EXT4_SUPER_MAGIC,  // ext2, ext3 and ext4 alike
      BTRFS_SUPER_MAGIC, XFS_SUPER_MAGIC,      TMPFS_MAGIC,
      0x2FC12FC1,  // zfs
      F2FS_SUPER_MAGIC,  REISERFS_SUPER_MAGIC,
      0x3153464A,  // jfs
      NILFS_SUPER_MAGIC,
      0xCA451A4E,  // bcachefs
      0x7366746E,  // ntfs3
      0x5346544E,  // the older kernel NTFS
      RAMFS_MAGIC,
  };
  const auto type = static_cast<unsigned long>(info.f_type);
  return std::find(kKeeping.begin(), kKeeping.end(), type) != kKeeping.end();
}

std::function<int(int, struct statfs&)>& fileSystemTypeSeam() {
  static std::function<int(int, struct statfs&)> seam;
  return seam;
}

}  // namespace rozuzed
