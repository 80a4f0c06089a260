#include "rozuzed/filesystem/no_replace_move.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <map>
#include <mutex>
#include <tuple>

#include "rozuzed/filesystem/file_descriptor.h"
#include "rozuzed/filesystem/mount_table.h"
#include "rozuzed/support/text.h"
#include "rozuzed/support/uuid.h"

namespace rozuzed {
namespace {

// EINVAL also means a folder moved into itself, on every file system; that
// answer stands.
bool movesIntoItself(const std::string& folder, const std::string& to) {
  auto source = realLocation(folder);
  auto target = realLocation(to);
  return source && target && isAtOrBelow(*target, *source);
}

bool sameItem(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Ends a move whose file has just been linked at `to`.
int unlinkLinked(int fromFolder, const char* from, int toFolder, const char* to) {
  struct stat linked {};
  struct stat source {};
  if (::fstatat(toFolder, to, &linked, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  // Another item took the old name in the meantime: the moved one is at
  // `to` already, and the newcomer is not this move's to remove.
  if (::fstatat(fromFolder, from, &source, AT_SYMLINK_NOFOLLOW) != 0 || !sameItem(source, linked)) {
    return 0;
  }
  if (::unlinkat(fromFolder, from, 0) == 0) return 0;
  int error = errno;
  // The item stays at its old name (its folder may not let it go), so the
  // new name this call made is taken back.
  struct stat now {};
  if (::fstatat(toFolder, to, &now, AT_SYMLINK_NOFOLLOW) == 0 && sameItem(now, linked)) {
    ::unlinkat(toFolder, to, 0);
  }
  return error;
}

// The answers of a file system that has no second names for a file at all.
// EPERM is also what one that has them answers when the kernel's
// fs.protected_hardlinks refuses a link to a file the user does not own, so
// it says nothing about the volume alone.
bool refusesLinks(int error) {
  return error == EPERM || error == EOPNOTSUPP || error == ENOSYS;
}

// `name` in the open `folder`, or a path with AT_FDCWD, whose folder is then
// held open here, so that the look at a name and the rename act on one
// folder whatever its path comes to lead to.
struct InFolder {
  InFolder(int folder, const std::string& name) : folder(folder), name(name) {
    if (folder != AT_FDCWD) return;
    const std::size_t slash = name.rfind('/');
    if (slash == std::string::npos) return;
    held.reset(
        ::open(slash == 0 ? "/" : name.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    this->folder = held.get();
    if (this->folder < 0) error = errno;
    this->name = name.substr(slash + 1);
  }

  FileDescriptor held;
  int folder;
  std::string name;
  int error = 0;
};

// Whether the volume of the open `folder` is known to have no hard links at
// all: kernel FAT and exFAT by their type; any other volume by a link tried
// once between two files of our own made in `folder` (which the kernel's
// link protection never refuses), remembered for the mount. A volume that
// cannot be probed is not known to lack them.
bool hasNoHardLinks(int folder) {
  struct statfs volume {};
  if (::fstatfs(folder, &volume) != 0) return false;
  const auto type = static_cast<unsigned long>(volume.f_type);
  if (type == MSDOS_SUPER_MAGIC || type == EXFAT_SUPER_MAGIC) return true;
  // A FUSE volume's device number is given out again once it is
  // unmounted, and so is the mount's plain id: the mount's unique id goes
  // with them where the kernel has one (Linux 6.8 on), and the type of the
  // file system, so a volume mounted in the place of another of another
  // kind is never taken for it.
  constexpr unsigned int kUniqueMountID = 0x4000;  // STATX_MNT_ID_UNIQUE
  struct statx status {};
  if (::statx(folder, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_MNT_ID | kUniqueMountID,
              &status) != 0) {
    return false;
  }
  const bool mountKnown = (status.stx_mask & (STATX_MNT_ID | kUniqueMountID)) != 0;
  using Mount = std::tuple<uint32_t, uint32_t, unsigned long, bool, uint64_t>;
  const Mount mount{status.stx_dev_major, status.stx_dev_minor, type,
                    (status.stx_mask & kUniqueMountID) != 0, mountKnown ? status.stx_mnt_id : 0};
  const auto& seam = NoReplaceMove::linkSeam();
  static std::mutex lock;
  static std::map<Mount, bool> known;
  if (!seam) {
    std::lock_guard<std::mutex> guard(lock);
    if (auto found = known.find(mount); found != known.end()) return found->second;
  }
  const std::string probe = ".ombrix-link-probe-" + Uuid::random().text();
  const std::string second = ".ombrix-link-probe-" + Uuid::random().text();
  FileDescriptor made(
      ::openat(folder, probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (made.get() < 0) return false;
  const int linked =
      seam ? seam(probe, second) : ::linkat(folder, probe.c_str(), folder, second.c_str(), 0);
  const int error = linked == 0 ? 0 : errno;
  ::unlinkat(folder, second.c_str(), 0);
  ::unlinkat(folder, probe.c_str(), 0);
  // Any other failure (a full or read-only volume) tells nothing.
  if (linked != 0 && !refusesLinks(error)) return false;
  const bool none = linked != 0;
  if (!seam) {
    std::lock_guard<std::mutex> guard(lock);
    known[mount] = none;
  }
  return none;
}

// The look at `to` and the rename follow each other with nothing between:
// that instant is the only one in which another program's item put under
// `to` could be replaced.
int renameIfFree(int fromFolder, const std::string& from, int toFolder, const std::string& to) {
  const InFolder source(fromFolder, from);
  if (source.error) return source.error;
  const InFolder target(toFolder, to);
  if (target.error) return target.error;
  struct stat taken {};
  if (::fstatat(target.folder, target.name.c_str(), &taken, AT_SYMLINK_NOFOLLOW) == 0) {
    return EEXIST;
  }
  if (errno != ENOENT) return errno;
  if (::renameat(source.folder, source.name.c_str(), target.folder, target.name.c_str()) != 0) {
    return errno;
  }
  return 0;
}

}  // namespace

int NoReplaceMove::move(const std::string& from, const std::string& to) {
  return moveAt(AT_FDCWD, from, AT_FDCWD, to);
}

int NoReplaceMove::moveAt(int fromFolder, const std::string& from, int toFolder,
                          const std::string& to) {
  const auto& seam = renameSeam();
  int result = seam ? seam(from, to)
                    : ::renameat2(fromFolder, from.c_str(), toFolder, to.c_str(), RENAME_NOREPLACE);
  if (result == 0) return 0;
  int error = errno;
  if (error != EINVAL) return error;
  struct stat item {};
  if (::fstatat(fromFolder, from.c_str(), &item, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (S_ISDIR(item.st_mode)) {
    // Only paths tell whether a folder would move into itself.
    const bool byPath = fromFolder == AT_FDCWD && toFolder == AT_FDCWD;
    return byPath && movesIntoItself(from, to) ? EINVAL : folderRefused;
  }
  const auto& link = linkSeam();
  if ((link ? link(from, to) : ::linkat(fromFolder, from.c_str(), toFolder, to.c_str(), 0)) == 0) {
    return unlinkLinked(fromFolder, from.c_str(), toFolder, to.c_str());
  }
  error = errno;
  if (!refusesLinks(error)) return error;
  // The plain rename leaves an instant in which another program's item
  // could be replaced: taken only where no link could ever be made.
  const InFolder target(toFolder, to);
  if (target.error || !hasNoHardLinks(target.folder)) return error;
  return renameIfFree(fromFolder, from, toFolder, to);
}

std::string NoReplaceMove::failureText(int error) {
  if (error == folderRefused) {
    return "This file system cannot move a folder without the risk of replacing another item";
  }
  return errnoDescription(error);
}

std::function<int(const std::string&, const std::string&)>& NoReplaceMove::renameSeam() {
  static std::function<int(const std::string&, const std::string&)> seam;
  return seam;
}

std::function<int(const std::string&, const std::string&)>& NoReplaceMove::linkSeam() {
  static std::function<int(const std::string&, const std::string&)> seam;
  return seam;
}

}  // namespace rozuzed
