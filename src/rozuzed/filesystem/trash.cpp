#include "rozuzed/filesystem/trash.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "rozuzed/filesystem/content_hashing.h"
#include "rozuzed/filesystem/file_descriptor.h"
#include "rozuzed/filesystem/mount_table.h"
#include "rozuzed/filesystem/no_replace_move.h"
#include "rozuzed/model/sort_error.h"
#include "rozuzed/support/text.h"
#include "rozuzed/support/uuid.h"

namespace rozuzed {
namespace {

// A record written where the file system has no unnamed files is written
// under "." + a new upper-case UUID + this, then moved to its name.
constexpr std::string_view kWritingSuffix = ".writing";
constexpr std::string_view kRecordStart = "[Trash Info]\n";

// Room for ".trashinfo" within Linux's 255-byte limit for a name.
constexpr std::size_t kMaxEntryName = 255 - 10;
constexpr int kMaxNameAttempts = 100000;

struct Failure {
  int error;
  // Said in place of the error's own text, where that would not tell why.
  std::string text;
};

// The item was not the file it had to be; it is at its place.
struct Changed {};

// The item changed as it moved and could not go back: it is at `location`.
struct StuckInTrash {
  std::string location;
  int error;
};

std::string homeFolder() {
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return home;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir) {
    return found->pw_dir;
  }
  return "/";
}

std::string parentOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return path.substr(0, slash);
}

// The top folder of the volume that holds `realPath`, which may not exist
// yet: the mount point, or below it the highest folder on the device of
// the folder that holds the item, as a btrfs subvolume's top folder is. An
// item can be renamed only within one device, so that is where its trash
// must lie.
std::string topdirOf(const std::string& realPath) {
  if (const auto& seam = Trash::mountPointSeam()) {
    if (auto topdir = seam(realPath)) return *topdir;
  }
  const std::string mountPoint = MountTable::shared().mountPoint(realPath);
  if (realPath == mountPoint) return mountPoint;
  std::string topdir = parentOf(realPath);
  struct stat status {};
  while (::lstat(topdir.c_str(), &status) != 0) {
    if (topdir == mountPoint) return mountPoint;
    topdir = parentOf(topdir);
  }
  const dev_t device = status.st_dev;
  while (topdir != mountPoint && isAtOrBelow(topdir, mountPoint)) {
    const std::string parent = parentOf(topdir);
    if (::lstat(parent.c_str(), &status) != 0 || status.st_dev != device) break;
    topdir = parent;
  }
  return topdir;
}

std::string nameOf(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string joined(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

// The resolved form of a path that may not exist yet: its nearest existing
// ancestor resolved, the missing rest appended.
std::string resolvedAllowingMissing(const std::string& path) {
  std::string existing = path;
  std::string rest;
  for (;;) {
    if (char* resolved = ::realpath(existing.c_str(), nullptr)) {
      std::string result(resolved);
      std::free(resolved);
      return rest.empty() ? result : joined(result, rest);
    }
    if (existing == "/") return path;
    rest = rest.empty() ? nameOf(existing) : nameOf(existing) + "/" + rest;
    existing = parentOf(existing);
  }
}

// A trash folder made now must outlast a power cut before anything is put
// in it: its name is flushed into its parent, the open `folder`. One held
// only, as it could not be read, is opened again for the flush.
void synchronizeFolder(int folder) {
  if (::fsync(folder) == 0) return;
  if (errno != EBADF) throw Failure{errno};
  FileDescriptor readable(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (readable.get() < 0 || ::fsync(readable.get()) != 0) throw Failure{errno};
}

// Opens the folder `name` in the open folder `parent` (or a path, with
// AT_FDCWD): readable, so that it can be flushed, or only held where it
// cannot be read. `flags` may add O_NOFOLLOW. Gives -1 with errno set on
// failure.
int openFolderAt(int parent, const std::string& name, int flags) {
  int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | flags);
  if (fd < 0 && errno == EACCES) {
    fd = ::openat(parent, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC | flags);
  }
  return fd;
}

// Makes the folder `name` in the open folder `parent` unless it is there,
// flushing a folder made into its parent; false, with errno set, when it
// can be neither made nor found.
bool makeFolderAt(int parent, const std::string& name) {
  if (::mkdirat(parent, name.c_str(), 0700) == 0) {
    synchronizeFolder(parent);
    return true;
  }
  return errno == EEXIST;
}

void makeFolders(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) return;
  if (path != "/") makeFolders(parentOf(path));
  FileDescriptor parent(openFolderAt(AT_FDCWD, parentOf(path), 0));
  if (parent.get() < 0 || !makeFolderAt(parent.get(), nameOf(path))) throw Failure{errno};
  if (::stat(path.c_str(), &status) != 0) throw Failure{errno};
  if (!S_ISDIR(status.st_mode)) throw Failure{ENOTDIR};
}

// A trash's folders must be real folders of the user's own: what goes into
// a trash goes wherever its folders lead, and on a shared mount anyone
// could have put a link or a folder of their own there.
bool isOwnFolder(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
         status.st_uid == ::getuid();
}

// Opens the folder `name` of a trash, in the open folder `parent`, as
// isOwnFolder requires it to be; `path` names it to the user. Never
// through a link: the folder checked is the folder then used. Its mode is
// not asked, as some file systems (vfat, exfat) give every folder the same.
FileDescriptor openOwnFolder(int parent, const std::string& name, const std::string& path) {
  FileDescriptor folder(openFolderAt(parent, name, O_NOFOLLOW));
  struct stat status {};
  if (folder.get() < 0) {
    const int error = errno;
    if (::fstatat(parent, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(status.st_mode)) {
      throw Failure{error, "The Trash folder " + path +
                               " is a symbolic link, and a Trash is never used through one"};
    }
    throw Failure{error};
  }
  if (::fstat(folder.get(), &status) != 0) throw Failure{errno};
  if (status.st_uid != ::getuid()) {
    throw Failure{EPERM, "The Trash folder " + path + " belongs to another user"};
  }
  return folder;
}

// A trash as it is used: its folder, files/ and info/, each held open, so
// that an item and its record go into the very folders that were checked.
struct OpenTrash {
  std::string path;
  FileDescriptor folder;
  FileDescriptor files;
  FileDescriptor info;
};

// The trash whose folder is held open as `folder`, with its files/ and
// info/, made where missing.
OpenTrash openParts(std::string path, FileDescriptor folder) {
  OpenTrash trash{std::move(path), std::move(folder), FileDescriptor(), FileDescriptor()};
  for (auto [part, held] : {std::pair{"files", &trash.files}, std::pair{"info", &trash.info}}) {
    if (!makeFolderAt(trash.folder.get(), part)) throw Failure{errno};
    *held = openOwnFolder(trash.folder.get(), part, joined(trash.path, part));
  }
  return trash;
}

// The trash at `path` as it stands, made nowhere, through its own folders
// as an item goes in: never through a link to a folder that only looks like
// them. Throws Failure when any of them is not the trash's own.
OpenTrash openExistingTrash(const std::string& path) {
  FileDescriptor above(openFolderAt(AT_FDCWD, parentOf(path), 0));
  if (above.get() < 0) throw Failure{errno};
  OpenTrash trash{path, openOwnFolder(above.get(), nameOf(path), path), FileDescriptor(),
                  FileDescriptor()};
  trash.files = openOwnFolder(trash.folder.get(), "files", joined(path, "files"));
  trash.info = openOwnFolder(trash.folder.get(), "info", joined(path, "info"));
  return trash;
}

// ${XDG_DATA_HOME:-$HOME/.local/share}/Trash. The data folder may be
// reached through a link of the user's own; the Trash in it may not.
OpenTrash openHomeTrash(const std::string& path) {
  makeFolders(parentOf(path));
  FileDescriptor data(openFolderAt(AT_FDCWD, parentOf(path), 0));
  if (data.get() < 0 || !makeFolderAt(data.get(), nameOf(path))) throw Failure{errno};
  return openParts(path, openOwnFolder(data.get(), nameOf(path), path));
}

// Where the home trash lies on the disk: what its path resolves to but for
// the Trash folder itself, which is not followed should it be a link.
std::string homeTrashLocation(const std::string& homeTrash) {
  return joined(resolvedAllowingMissing(parentOf(homeTrash)), nameOf(homeTrash));
}

// The trash of the mount whose top folder is `topdir`: $topdir/.Trash/$uid
// when the shared .Trash is a real sticky folder and the user's folder in
// it is one of the user's own, otherwise $topdir/.Trash-$uid.
OpenTrash openTopdirTrash(const std::string& topdir) {
  FileDescriptor top(openFolderAt(AT_FDCWD, topdir, 0));
  if (top.get() < 0) throw Failure{errno};
  const std::string uid = std::to_string(::getuid());
  FileDescriptor shared(openFolderAt(top.get(), ".Trash", O_NOFOLLOW));
  struct stat status {};
  if (shared.get() >= 0 && ::fstat(shared.get(), &status) == 0 && (status.st_mode & S_ISVTX) != 0) {
    const std::string own = joined(joined(topdir, ".Trash"), uid);
    std::optional<FileDescriptor> folder;
    try {
      if (makeFolderAt(shared.get(), uid)) folder = openOwnFolder(shared.get(), uid, own);
    } catch (const Failure&) {
      // Not the user's to use: the user's own trash of the mount serves.
    }
    if (folder) return openParts(own, std::move(*folder));
  }
  const std::string name = ".Trash-" + uid;
  // No trash on the item's own mount that the user may make: moving it to
  // the home trash would be a copy across devices, which a trash must never
  // do. Where the volume itself refuses (read-only, full, failing), that is
  // the reason, as it is once a trash is there.
  if (!makeFolderAt(top.get(), name)) {
    throw Failure{errno == EACCES || errno == EPERM ? EXDEV : errno};
  }
  return openParts(joined(topdir, name), openOwnFolder(top.get(), name, joined(topdir, name)));
}

std::size_t utf8Boundary(const std::string& text, std::size_t limit) {
  if (limit >= text.size()) return text.size();
  while (limit > 0 && (static_cast<unsigned char>(text[limit]) & 0xC0) == 0x80) --limit;
  return limit;
}

// The name for the `attempt`th try: the item's own name first, then
// "stem.2.ext", "stem.3.ext", ...; shortened to fit beside ".trashinfo".
std::string entryName(const std::string& name, int attempt) {
  std::string stem = name;
  std::string extension;
  auto dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) {
    stem = name.substr(0, dot);
    extension = name.substr(dot);
  }
  std::string suffix = attempt == 1 ? "" : "." + std::to_string(attempt);
  if (attempt == 1 && name.size() <= kMaxEntryName) return name;
  if (suffix.size() + extension.size() >= kMaxEntryName / 2) {
    stem = name;
    extension.clear();
  }
  std::size_t room = kMaxEntryName - suffix.size() - extension.size();
  return stem.substr(0, utf8Boundary(stem, room)) + suffix + extension;
}

std::string localDeletionDate() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  return text;
}

bool writeAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t count = ::write(fd, text.data() + done, text.size() - done);
    if (count < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(count);
  }
  return true;
}

// When `trash` is one of the trash folders moveIntoTrash puts items in: the
// folder its records' relative paths start from ("" for the home trash,
// whose records are absolute).
std::optional<std::string> recordBase(const std::string& trash) {
  const std::string real = resolvedAllowingMissing(trash);
  if (real == resolvedAllowingMissing(Trash::homeTrashPath())) return std::string();
  const std::string uid = std::to_string(::getuid());
  std::string topdir;
  if (nameOf(real) == ".Trash-" + uid) {
    topdir = parentOf(real);
  } else if (nameOf(real) == uid && nameOf(parentOf(real)) == ".Trash") {
    topdir = parentOf(parentOf(real));
  } else {
    return std::nullopt;
  }
  if (topdirOf(real) != topdir) return std::nullopt;
  return topdir;
}

// The .trashinfo record `name` in the open info/ folder `info` as it was
// read, and which file it was; absent when it is no regular file of a
// record's size or cannot be read.
struct RecordRead {
  std::string text;
  struct stat status;
};

std::optional<RecordRead> readRecord(int info, const std::string& name) {
  FileDescriptor fd(::openat(info, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  RecordRead out{};
  // A record is a few lines; anything else is not one of ours.
  constexpr off_t kMaxRecord = 64 * 1024;
  if (::fstat(fd.get(), &out.status) != 0 || !S_ISREG(out.status.st_mode) ||
      out.status.st_size > kMaxRecord) {
    return std::nullopt;
  }
  out.text.resize(static_cast<std::size_t>(out.status.st_size));
  ssize_t count = ::read(fd.get(), out.text.data(), out.text.size());
  out.text.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
  return out;
}

// The value of the record line that starts with `key`, undecoded.
std::optional<std::string> recordValue(const std::string& text, std::string_view key) {
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (text.compare(start, key.size(), key) == 0) {
      return text.substr(start + key.size(), end - start - key.size());
    }
    start = end + 1;
  }
  return std::nullopt;
}

// The Path= value of the .trashinfo record `name` in the open info/ folder
// `info`, decoded; absent when the record cannot be read or has none.
std::optional<std::string> recordedPath(int info, const std::string& name) {
  auto record = readRecord(info, name);
  if (!record) return std::nullopt;
  auto path = recordValue(record->text, "Path=");
  if (!path) return std::nullopt;
  return percentDecode(*path);
}

// The record that holds a name in a trash's info/ folder, known by its
// identity: a trash is shared with other programs, so a name is given up
// only while it still holds this very record. The record is held open
// until then, so that its inode cannot be given to another file meanwhile.
// The info/ folder, `info`, is held open by the caller as long.
class Claim {
 public:
  Claim(int info, std::string name, int fd, const struct stat& status)
      : info_(info),
        name_(std::move(name)),
        fd_(fd),
        device_(status.st_dev),
        inode_(status.st_ino) {}
  Claim(Claim&& other) noexcept
      : info_(other.info_),
        name_(std::move(other.name_)),
        fd_(std::exchange(other.fd_, -1)),
        device_(other.device_),
        inode_(other.inode_) {}
  Claim(const Claim&) = delete;
  Claim& operator=(const Claim&) = delete;
  Claim& operator=(Claim&&) = delete;
  ~Claim() {
    if (fd_ >= 0) ::close(fd_);
  }

  void giveUp() const {
    struct stat status {};
    if (::fstatat(info_, name_.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        status.st_dev == device_ && status.st_ino == inode_) {
      ::unlinkat(info_, name_.c_str(), 0);
    }
  }

 private:
  int info_;
  std::string name_;
  int fd_;
  dev_t device_;
  ino_t inode_;
};

// Writes `record` to `fd`, the record that holds `name` in the open info/
// folder `info` or is about to, and gives its claim, which keeps `fd`; a
// failed write is thrown with `fd` closed. The copy of the descriptor
// closed here reports what a close can.
Claim writeRecord(int fd, int info, const std::string& name, const std::string& record) {
  struct stat status {};
  bool written = writeAll(fd, record) && ::fstat(fd, &status) == 0;
  int error = errno;
  if (written) {
    int copy = ::dup(fd);
    if (copy < 0 || ::close(copy) != 0) {
      written = false;
      error = errno;
    }
  }
  if (!written) {
    ::close(fd);
    throw Failure{error};
  }
  return Claim(info, name, fd, status);
}

// Claims `name` in the open info/ folder `info` for `record`, or gives
// nothing when the name is held. The record is written unnamed and linked
// in under its name, which fails when the name is taken: no other program
// ever finds a record of ours empty, and a kill leaves none. Where the file
// system has no unnamed files (vfat, exfat, NFS and many FUSE file systems,
// the very media a top-folder trash is for), it is written under a hidden
// name of its own and moved to its name without replacing: still never
// empty under its name, though a kill in between can leave the hidden one,
// which no trash reader takes for a record.
std::optional<Claim> claimName(int info, const std::string& name, const std::string& record) {
  const auto& openUnnamed = Trash::unnamedRecordSeam();
  int fd =
      openUnnamed ? openUnnamed(info) : ::openat(info, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd >= 0) {
    Claim claim = writeRecord(fd, info, name, record);
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, self.c_str(), info, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      return claim;
    }
    if (errno == EEXIST) return std::nullopt;
    // Without /proc an unnamed record cannot be named; the written way works.
    if (errno != ENOENT) throw Failure{errno};
  } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
    throw Failure{errno};
  }
  const std::string hidden = "." + Uuid::random().text() + std::string(kWritingSuffix);
  fd = ::openat(info, hidden.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) throw Failure{errno};
  struct stat made {};
  if (::fstat(fd, &made) != 0) {
    int error = errno;
    ::close(fd);
    ::unlinkat(info, hidden.c_str(), 0);
    throw Failure{error};
  }
  // Held open, the file made keeps its identity for the clean-up below.
  Claim unnamed(info, hidden, ::dup(fd), made);
  const auto& hiddenThere = Trash::hiddenRecordSeam();
  if (hiddenThere) hiddenThere();
  Claim claim = [&] {
    try {
      return writeRecord(fd, info, name, record);
    } catch (const Failure&) {
      unnamed.giveUp();
      throw;
    }
  }();
  if (hiddenThere) hiddenThere();
  int moveError = NoReplaceMove::moveAt(info, hidden, info, name);
  if (moveError == 0) return claim;
  unnamed.giveUp();
  if (moveError == EEXIST) return std::nullopt;
  throw Failure{moveError};
}

// Makes sure the item about to move is still the expected file, judged as
// its volume allows (`numbersKept`).
void checkBeforeMove(const std::string& path, const FileIdentity& expected, bool numbersKept) {
  auto now = identityOfPath(path);
  if (!now) throw Failure{errno};
  if (!expected.stillSameAs(*now, numbersKept)) throw Changed{};
}

std::string moveIntoTrash(const std::string& itemPath, const FileIdentity* expected) {
  struct stat item {};
  if (::lstat(itemPath.c_str(), &item) != 0) throw Failure{errno};
  const std::string name = nameOf(itemPath);
  if (name.empty() || name == "." || name == "..") throw Failure{EINVAL};
  auto real = realLocation(itemPath);
  if (!real) throw Failure{errno};

  const std::string topdir = topdirOf(*real);
  if (*real == topdir) throw Failure{EBUSY};
  const std::string home = Trash::homeTrashPath();
  OpenTrash trash;
  std::string recordedPath;
  if (topdirOf(homeTrashLocation(home)) == topdir) {
    trash = openHomeTrash(home);
    recordedPath = *real;
  } else {
    trash = openTopdirTrash(topdir);
    // Relative to the top folder, so the record stays right wherever the
    // removable medium is mounted next.
    recordedPath = topdir == "/" ? real->substr(1) : real->substr(topdir.size() + 1);
  }
  const std::string files = joined(trash.path, "files");

  // Asked once: the item and its place in the trash lie on one volume.
  const bool numbersKept = expected && keepsInodeNumbersAt(AT_FDCWD, *real);
  // Where numbers are not kept, size and time are all that tell the file
  // checked from another; and some such volumes (fusefat) stamp a file with
  // the time of a rename. There its bytes, read before the check, tell what
  // the time no longer can once it has moved.
  std::optional<ContentHash> bytes;
  if (expected && !numbersKept && S_ISREG(item.st_mode)) {
    try {
      bytes = ContentHashing::sha256(FileURL::fromPath(*real));
    } catch (const SortError&) {
    }
  }
  const std::string record = "[Trash Info]\nPath=" + percentEncodePath(recordedPath) +
                             "\nDeletionDate=" + localDeletionDate() + "\n";
  for (int attempt = 1; attempt <= kMaxNameAttempts; ++attempt) {
    const std::string entry = entryName(name, attempt);
    auto claim = claimName(trash.info.get(), entry + ".trashinfo", record);
    if (!claim) continue;
    const std::string target = joined(files, entry);
    if (expected) {
      try {
        checkBeforeMove(*real, *expected, numbersKept);
      } catch (...) {
        claim->giveUp();
        throw;
      }
    }
    if (Trash::beforeMoveSeam()) Trash::beforeMoveSeam()(*real);
    int moveError = NoReplaceMove::moveAt(AT_FDCWD, *real, trash.files.get(), entry);
    if (moveError == 0) {
      if (!expected) return target;
      // A write or a swap in the instant since the check: the file in the
      // trash is not the one that was checked, so it goes back.
      auto moved = identityInFolder(trash.files.get(), entry);
      if (moved && expected->stillSameAs(*moved, numbersKept, true)) return target;
      if (moved && bytes && moved->size == expected->size &&
          ContentHashing::holds(trash.files.get(), entry, FileURL::fromPath(target), *bytes)) {
        return target;
      }
      if (int backError = NoReplaceMove::moveAt(trash.files.get(), entry, AT_FDCWD, *real)) {
        throw StuckInTrash{target, backError};
      }
      claim->giveUp();
      throw Changed{};
    }
    claim->giveUp();
    // A leftover in files/ without its record: that name is taken, try the
    // next one.
    if (moveError != EEXIST) throw Failure{moveError};
  }
  throw Failure{EEXIST};
}

}  // namespace

std::string Trash::topdirFor(const FileURL& place) {
  return topdirOf(resolvedAllowingMissing(place.path()));
}

std::optional<std::string> Trash::topdirOfTrashed(const FileURL& trashed) {
  const std::string files = parentOf(trashed.path());
  if (nameOf(files) != "files") return std::nullopt;
  const std::string trash = parentOf(files);
  const std::string home = homeTrashPath();
  if (trash == home || trash == homeTrashLocation(home)) {
    return topdirOf(joined(homeTrashLocation(home), "files"));
  }
  const std::string uid = std::to_string(::getuid());
  if (nameOf(trash) == ".Trash-" + uid) return parentOf(trash);
  if (nameOf(trash) == uid && nameOf(parentOf(trash)) == ".Trash") return parentOf(parentOf(trash));
  return std::nullopt;
}

std::string Trash::homeTrashPath() {
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  std::string base =
      dataHome && dataHome[0] == '/' ? std::string(dataHome) : joined(homeFolder(), ".local/share");
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return joined(base, "Trash");
}

namespace {

FileURL sendToTrash(const FileURL& item, const FileIdentity* expected) {
  try {
    std::string location = moveIntoTrash(item.path(), expected);
    struct stat status {};
    bool isFolder = ::lstat(location.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
    return FileURL::fromPath(location, isFolder);
  } catch (const Failure& failure) {
    throw SortError::trashFailed(
        item, failure.text.empty() ? NoReplaceMove::failureText(failure.error) : failure.text);
  } catch (const Changed&) {
    throw SortError::sourceChangedDuringMove(item);
  } catch (const StuckInTrash& stuck) {
    throw SortError::moveFailed(FileURL::fromPath(stuck.location), item,
                                NoReplaceMove::failureText(stuck.error));
  }
}

}  // namespace

FileURL Trash::trashItem(const FileURL& item) {
  return sendToTrash(item, nullptr);
}

FileURL Trash::trashItemIfUnchanged(const FileURL& item, const FileIdentity& expected) {
  return sendToTrash(item, &expected);
}

void Trash::forgetTrashedItem(const FileURL& trashedLocation, const FileURL& originalLocation) {
  const std::string& path = trashedLocation.path();
  const std::string files = parentOf(path);
  if (nameOf(files) != "files") return;
  const std::string trash = parentOf(files);
  auto base = recordBase(trash);
  if (!base) return;
  try {
    const OpenTrash open = openExistingTrash(trash);
    const int filesFolder = open.files.get();
    const int info = open.info.get();
    // The record of an item still in the trash, or of a later item that
    // took the name, is not this one's to drop.
    struct stat status {};
    if (::fstatat(filesFolder, nameOf(path).c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 ||
        errno != ENOENT) {
      return;
    }
    const std::string record = nameOf(path) + ".trashinfo";
    auto recorded = recordedPath(info, record);
    if (!recorded || recorded->empty()) return;
    std::string from = recorded->front() == '/' ? *recorded : joined(*base, *recorded);
    auto original = realLocation(originalLocation.path());
    if (from != original.value_or(resolvedAllowingMissing(originalLocation.path()))) return;
    ::unlinkat(info, record.c_str(), 0);
  } catch (const Failure&) {
  }
}

std::optional<FileURL> Trash::trashedNameOf(const FileURL& item) {
  struct stat file {};
  if (::lstat(item.path().c_str(), &file) != 0 || S_ISDIR(file.st_mode) || file.st_nlink < 2) {
    return std::nullopt;
  }
  auto place = realLocation(item.path());
  if (!place) return std::nullopt;
  for (const FileURL& folder : foldersFor(item)) {
    if (folder.lastPathComponent() != "files") continue;
    const std::string files = folder.path();
    const std::string trash = parentOf(files);
    auto base = recordBase(trash);
    if (!base) continue;
    try {
      // A name found through a link to a folder that only looks like the
      // trash's is none of the trash's.
      const OpenTrash open = openExistingTrash(trash);
      const int listed = ::dup(open.files.get());
      if (listed < 0) continue;
      std::unique_ptr<DIR, int (*)(DIR*)> listing(::fdopendir(listed), ::closedir);
      if (!listing) {
        ::close(listed);
        continue;
      }
      // The listing names each item's inode, so only a name of this file is
      // looked at any closer, however full the trash.
      while (const dirent* entry = ::readdir(listing.get())) {
        if (entry->d_ino != file.st_ino) continue;
        const std::string name = entry->d_name;
        struct stat found {};
        if (::fstatat(open.files.get(), name.c_str(), &found, AT_SYMLINK_NOFOLLOW) != 0 ||
            found.st_dev != file.st_dev || found.st_ino != file.st_ino) {
          continue;
        }
        auto recorded = recordedPath(open.info.get(), name + ".trashinfo");
        if (!recorded || recorded->empty()) continue;
        if ((recorded->front() == '/' ? *recorded : joined(*base, *recorded)) == *place) {
          return FileURL::fromPath(joined(files, name));
        }
      }
    } catch (const Failure&) {
    }
  }
  return std::nullopt;
}

std::vector<FileURL> Trash::foldersFor(const FileURL& item) {
  const std::string topdir = topdirOf(resolvedAllowingMissing(item.path()));
  const std::string homeTrash = homeTrashPath();
  std::vector<std::string> trashes;
  if (topdirOf(homeTrashLocation(homeTrash)) == topdir) {
    trashes.push_back(homeTrash);
  } else {
    const std::string uid = std::to_string(::getuid());
    trashes = {joined(joined(topdir, ".Trash"), uid), joined(topdir, ".Trash-" + uid)};
  }
  // Only a trash that would be used: one that would not changes with no
  // move.
  std::vector<FileURL> out;
  for (const std::string& trash : trashes) {
    const std::string files = joined(trash, "files");
    const std::string info = joined(trash, "info");
    if (isOwnFolder(trash) && isOwnFolder(files) && isOwnFolder(info)) {
      out.push_back(FileURL::fromPath(files, true));
      out.push_back(FileURL::fromPath(info, true));
    }
  }
  return out;
}

bool Trash::contains(const FileURL& item) {
  const std::string real = resolvedAllowingMissing(item.path());
  if (isAtOrBelow(real, resolvedAllowingMissing(homeTrashPath()))) return true;
  const std::string topdir = topdirOf(real);
  if (real == topdir || !isAtOrBelow(real, topdir)) return false;
  const std::string rest = topdir == "/" ? real.substr(1) : real.substr(topdir.size() + 1);
  const std::string first = rest.substr(0, rest.find('/'));
  if (first == ".Trash") return true;
  const std::string prefix = ".Trash-";
  return first.size() > prefix.size() && first.compare(0, prefix.size(), prefix) == 0 &&
         first.find_first_not_of("0123456789", prefix.size()) == std::string::npos;
}

namespace {

// The hidden name claimName writes a record under: "." + an upper-case
// hyphenated UUID + ".writing".
bool isWritingName(const std::string& name) {
  constexpr std::size_t kUuid = 36;
  if (name.size() != 1 + kUuid + kWritingSuffix.size() || name.front() != '.' ||
      !name.ends_with(kWritingSuffix)) {
    return false;
  }
  for (std::size_t i = 0; i < kUuid; ++i) {
    const char c = name[1 + i];
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

// As far as it got, the text of a record that claimName writes.
bool isRecordSoFar(const std::string& text) {
  return text.size() <= kRecordStart.size() ? kRecordStart.starts_with(text)
                                            : text.starts_with(kRecordStart);
}

// The DeletionDate= of a record, read in local time as it was written;
// absent when it has none that reads so.
std::optional<double> deletionDateOf(const std::string& text) {
  auto value = recordValue(text, "DeletionDate=");
  if (!value) return std::nullopt;
  std::tm local{};
  const char* end = ::strptime(value->c_str(), "%Y-%m-%dT%H:%M:%S", &local);
  if (!end || *end != '\0') return std::nullopt;
  local.tm_isdst = -1;
  const std::time_t at = std::mktime(&local);
  if (at == static_cast<std::time_t>(-1)) return std::nullopt;
  return static_cast<double>(at);
}

// Removes the record `name` from the open info/ folder `info` while it is
// still the file `read` was read from. A volume that keeps inode numbers
// tells so by its device and inode. FAT and exFAT through FUSE number a
// file anew whenever the kernel forgets it, as it may at any moment: there
// the record is known by what survives that, its owner, size and
// modification time, and the text read, read again.
void removeRecordIfStill(int info, const std::string& name, const RecordRead& read) {
  if (const auto& seam = Trash::leftoverRecordSeam()) seam(info, name);
  if (keepsInodeNumbersAt(info, name)) {
    struct stat now {};
    if (::fstatat(info, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
        now.st_dev != read.status.st_dev || now.st_ino != read.status.st_ino) {
      return;
    }
  } else {
    const auto again = readRecord(info, name);
    if (!again || again->text != read.text || again->status.st_uid != read.status.st_uid ||
        again->status.st_size != read.status.st_size ||
        again->status.st_mtim.tv_sec != read.status.st_mtim.tv_sec ||
        again->status.st_mtim.tv_nsec != read.status.st_mtim.tv_nsec) {
      return;
    }
  }
  ::unlinkat(info, name.c_str(), 0);
}

}  // namespace

void Trash::clearUnfinishedRecords(const std::vector<FileURL>& items, std::optional<double> since) {
  // Each trash once, with the places of the items it would have taken.
  std::vector<std::pair<std::string, std::vector<std::string>>> trashes;
  for (const FileURL& item : items) {
    const auto real = realLocation(item.path());
    const std::string place = real.value_or(resolvedAllowingMissing(item.path()));
    for (const FileURL& folder : foldersFor(item)) {
      if (folder.lastPathComponent() != "info") continue;
      const std::string trash = parentOf(folder.path());
      auto known = std::find_if(trashes.begin(), trashes.end(),
                                [&](const auto& found) { return found.first == trash; });
      if (known == trashes.end()) known = trashes.insert(trashes.end(), {trash, {}});
      known->second.push_back(place);
    }
  }
  const uid_t user = ::getuid();
  for (const auto& [trash, places] : trashes) {
    auto base = recordBase(trash);
    if (!base) continue;
    try {
      const OpenTrash open = openExistingTrash(trash);
      std::vector<std::string> names;
      {
        const int listed = ::dup(open.info.get());
        if (listed < 0) continue;
        std::unique_ptr<DIR, int (*)(DIR*)> listing(::fdopendir(listed), ::closedir);
        if (!listing) {
          ::close(listed);
          continue;
        }
        while (const dirent* entry = ::readdir(listing.get())) names.emplace_back(entry->d_name);
      }
      for (const std::string& name : names) {
        constexpr std::string_view kRecord = ".trashinfo";
        const bool writing = isWritingName(name);
        if (!writing && (!since || !name.ends_with(kRecord) || name.size() == kRecord.size())) {
          continue;
        }
        struct stat item {};
        if (!writing) {
          // A record whose item is in files/ is a finished move.
          const std::string itemName = name.substr(0, name.size() - kRecord.size());
          if (::fstatat(open.files.get(), itemName.c_str(), &item, AT_SYMLINK_NOFOLLOW) == 0 ||
              errno != ENOENT) {
            continue;
          }
        }
        auto read = readRecord(open.info.get(), name);
        if (!read || read->status.st_uid != user || !isRecordSoFar(read->text)) continue;
        if (!writing) {
          // Ours only when it names a place the run was sending to the
          // trash, and was written since the run began: the record of
          // another program's move of the same place is older.
          auto recorded = recordValue(read->text, "Path=");
          auto date = deletionDateOf(read->text);
          if (!recorded || !date || *date < *since - 2) continue;
          const auto path = percentDecode(*recorded);
          if (!path || path->empty()) continue;
          const std::string from = path->front() == '/' ? *path : joined(*base, *path);
          if (std::find(places.begin(), places.end(), from) == places.end()) continue;
        }
        removeRecordIfStill(open.info.get(), name, *read);
      }
    } catch (const Failure&) {
    }
  }
}

std::function<std::optional<std::string>(const std::string&)>& Trash::mountPointSeam() {
  static std::function<std::optional<std::string>(const std::string&)> seam;
  return seam;
}

std::function<int(int)>& Trash::unnamedRecordSeam() {
  static std::function<int(int)> seam;
  return seam;
}

std::function<void(int, const std::string&)>& Trash::leftoverRecordSeam() {
  static std::function<void(int, const std::string&)> seam;
  return seam;
}

std::function<void()>& Trash::hiddenRecordSeam() {
  static std::function<void()> seam;
  return seam;
}

std::function<void(const std::string&)>& Trash::beforeMoveSeam() {
  static std::function<void(const std::string&)> seam;
  return seam;
}

}  // namespace rozuzed
