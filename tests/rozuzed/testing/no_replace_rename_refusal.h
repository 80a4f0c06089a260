// Stages a file system that refuses to rename without replacing, and one
// that has no hard links either.
#pragma once

#include <cerrno>
#include <string>

#include "rozuzed/filesystem/no_replace_move.h"

namespace rozuzed::testing {

// While it lives, every renameat2 with RENAME_NOREPLACE of the live file
// system and the Trash answers EINVAL, as it does on NFS, CIFS and some FUSE
// file systems; `calls` counts them. Process-wide, like the seam it sets.
class ScopedNoReplaceRenameRefusal {
 public:
  ScopedNoReplaceRenameRefusal() {
    NoReplaceMove::renameSeam() = [this](const std::string&, const std::string&) {
      ++calls;
      errno = EINVAL;
      return -1;
    };
  }
  ~ScopedNoReplaceRenameRefusal() { NoReplaceMove::renameSeam() = nullptr; }
  ScopedNoReplaceRenameRefusal(const ScopedNoReplaceRenameRefusal&) = delete;
  ScopedNoReplaceRenameRefusal& operator=(const ScopedNoReplaceRenameRefusal&) = delete;

  int calls = 0;
};

// True for the names of the link a move tries once per volume to learn
// whether it has hard links at all.
inline bool isLinkProbe(const std::string& name) {
  return name.starts_with(".ombrix-link-probe-");
}

// While it lives, a no-replace rename is refused as above and every hard
// link answers EPERM, as exFAT and FAT through FUSE do; `links` counts those
// a move would make. Process-wide, like the seams it sets.
class ScopedNoHardLinks {
 public:
  ScopedNoHardLinks() {
    NoReplaceMove::linkSeam() = [this](const std::string& from, const std::string&) {
      if (!isLinkProbe(from)) ++links;
      errno = EPERM;
      return -1;
    };
  }
  ~ScopedNoHardLinks() { NoReplaceMove::linkSeam() = nullptr; }
  ScopedNoHardLinks(const ScopedNoHardLinks&) = delete;
  ScopedNoHardLinks& operator=(const ScopedNoHardLinks&) = delete;

  ScopedNoReplaceRenameRefusal renameRefused;
  int links = 0;
};

}  // namespace rozuzed::testing
