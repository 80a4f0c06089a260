// Which file an item is, and how its bytes stood, at one moment.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

struct statx;
struct statfs;

namespace rozuzed {

// Two identities are equal only for the same file (device and inode) whose
// size, modification time and status-change time have not moved in
// between. Any write to a file moves its status-change time, also one whose
// modification time is set back afterwards, so an equal identity means the
// bytes read at the first moment are the bytes there at the second.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;
  // Nanoseconds since 1970.
  int64_t modificationTime = 0;
  int64_t statusChangeTime = 0;

  bool operator==(const FileIdentity&) const = default;

  // The same file with the same size and modification time; the
  // status-change time is left out, since moving a file moves it.
  bool sameFileAndContents(const FileIdentity& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           modificationTime == other.modificationTime;
  }

  // Whether `later`, read at the place this was read (or where the file
  // was moved since, with `moved`), still shows this file with its bytes
  // as they were. On a volume that keeps inode numbers (`numbersKept`), as
  // operator== (or sameFileAndContents when `moved`). Elsewhere a file the
  // kernel forgets comes back under another number, on another device
  // once the volume is mounted again, with its status-change time read
  // anew, so only its size and modification time tell; where the bytes
  // matter too, the caller compares a digest.
  bool stillSameAs(const FileIdentity& later, bool numbersKept, bool moved = false) const {
    if (!numbersKept) return size == later.size && modificationTime == later.modificationTime;
    return moved ? sameFileAndContents(later) : *this == later;
  }
};

// Of the item the statx `info` describes (made with at least
// STATX_BASIC_STATS).
FileIdentity identityOfStatx(const struct ::statx& info);

// The live layer's readings, from statx. Absent on failure; errno tells why.
// Of the file `fd` is open on.
std::optional<FileIdentity> identityOfDescriptor(int fd);
// Of the item at `path` itself: a final link is not followed.
std::optional<FileIdentity> identityOfPath(const std::string& path);
// Of the item `name` in the open folder `folder` itself.
std::optional<FileIdentity> identityInFolder(int folder, const std::string& name);

// Whether the file system that holds the item `name` in the open folder
// `folder` (or the path `name`, with AT_FDCWD; a final link is not
// followed) keeps each file's inode number for as long as the file lives,
// across mounts: judged by its type. False when the item or its file system
// cannot be read, and for any type not known to keep them.
bool keepsInodeNumbersAt(int folder, const std::string& name);

// Empty but in tests: answers in place of fstatfs on the descriptor, as the
// kernel does (0 with `info` filled in, or -1 with errno set), so a test can
// stage a failing call or a file system of any type.
std::function<int(int fd, struct ::statfs& info)>& fileSystemTypeSeam();

}  // namespace rozuzed
