// Moving an item to a name that must be free, on every kind of file system
// Linux mounts.
#pragma once

#include <functional>
#include <string>

namespace rozuzed {

struct NoReplaceMove {
  // Not an errno: `from` is a folder on a file system that cannot move one
  // without the risk of replacing an item at `to`, so it stayed.
  static constexpr int folderRefused = -1;

  // Moves the item `from` itself (a final link is moved, not followed) to
  // `to` without ever replacing anything there, by the narrowest step the
  // file system allows:
  // - one renameat2 with RENAME_NOREPLACE;
  // - where the file system refuses that flag (NFS, CIFS and many FUSE file
  //   systems answer EINVAL), a hard link made at `to`, which never replaces
  //   either, and then `from` unlinked;
  // - where it has no hard links either (exFAT and FAT through FUSE answer
  //   EPERM; the volume must be known to have none, by its type or by a
  //   link tried once between two files of our own, since a volume that has
  //   them answers EPERM too where the kernel's link protection refuses a
  //   file the user does not own: there the move fails with that error),
  //   `to` looked up in its folder, as the file system itself looks
  //   names up (so on a volume that folds case, a name that differs only in
  //   case is taken), and a plain rename made at once if it is free, through
  //   the same folder descriptors. Only an item that another program puts
  //   under that name in the instant between the two calls could be
  //   replaced: such a file system offers no call that refuses a taken name
  //   as it renames.
  // Returns 0 when the item moved; otherwise both names are as they were and
  // the result is folderRefused or the errno of the failure, EEXIST when
  // `to` is taken.
  static int move(const std::string& from, const std::string& to);

  // As move, with `from` relative to the open folder `fromFolder` and `to`
  // to `toFolder` (either may be AT_FDCWD).
  static int moveAt(int fromFolder, const std::string& from, int toFolder, const std::string& to);

  // The text of a failure that `move` returned.
  static std::string failureText(int error);

  // Empty but in tests: answers in place of renameat2 with RENAME_NOREPLACE
  // the way the kernel does (0, or -1 with errno set), so a test can stage a
  // file system that refuses the flag.
  static std::function<int(const std::string& from, const std::string& to)>& renameSeam();

  // Empty but in tests: answers in place of the linkat that moves a file
  // where the flag is refused, and of the one that probes whether the volume
  // has hard links at all (between two hidden names of its own), the way
  // the kernel does, so a test can stage a file system without hard links,
  // or one that refuses a link to one file. While it is set, no volume's
  // answer is remembered.
  static std::function<int(const std::string& from, const std::string& to)>& linkSeam();
};

}  // namespace rozuzed
