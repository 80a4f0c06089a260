#include "rozuzed/filesystem/trash.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "rozuzed/filesystem/live_file_system.h"
#include "rozuzed/filesystem/mount_table.h"
#include "rozuzed/filesystem/no_replace_move.h"
#include "rozuzed/model/sort_error.h"
#include "rozuzed/support/unicode.h"
#include "rozuzed/support/uuid.h"
#include "rozuzed/testing/mount_namespace.h"
#include "rozuzed/testing/no_replace_rename_refusal.h"
#include "rozuzed/testing/subprocess.h"
#include "rozuzed/testing/temporary_folder.h"

namespace rozuzed {
namespace {

using testing::pathExists;
using testing::readFile;
using testing::ScopedEnvironment;
using testing::TemporaryFolder;
using testing::writeFile;

std::string buildTree() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path().string();
}

std::string resolved(const std::string& path) {
  return std::filesystem::canonical(path).string();
}

struct TrashInfo {
  std::string path;
  std::string deletionDate;
};

// The record beside a trashed item, parsed as a file manager reads it.
std::optional<TrashInfo> infoFor(const FileURL& trashed) {
  std::string trash = trashed.deletingLastPathComponent().deletingLastPathComponent().path();
  auto text = readFile(trash + "/info/" + trashed.lastPathComponent() + ".trashinfo");
  if (!text) return std::nullopt;
  const std::string header = "[Trash Info]\nPath=";
  const std::string dateKey = "\nDeletionDate=";
  auto dateAt = text->find(dateKey);
  bool wellFormed = text->rfind(header, 0) == 0 && dateAt != std::string::npos &&
                    text->size() == dateAt + dateKey.size() + 20 && text->back() == '\n';
  std::string date = wellFormed ? text->substr(dateAt + dateKey.size(), 19) : "";
  // YYYY-MM-DDThh:mm:ss
  for (std::size_t i = 0; i < date.size(); ++i) {
    char expected = i == 4 || i == 7 ? '-' : i == 10 ? 'T' : i == 13 || i == 16 ? ':' : '0';
    if (expected == '0' ? !std::isdigit(static_cast<unsigned char>(date[i]))
                        : date[i] != expected) {
      wellFormed = false;
    }
  }
  if (!wellFormed) {
    ADD_FAILURE() << "malformed record: " << *text;
    return std::nullopt;
  }
  auto path = percentDecode(text->substr(header.size(), dateAt - header.size()));
  return TrashInfo{path.value_or("?"), date};
}

// Every test gets a home trash of its own, under a data folder that does not
// exist yet.
class TrashTest : public ::testing::Test {
 protected:
  TemporaryFolder data_{buildTree()};
  ScopedEnvironment dataHome_{"XDG_DATA_HOME", data_ / "share"};
  TemporaryFolder items_{buildTree()};
  std::string homeTrash_ = data_ / "share/Trash";
};

TEST_F(TrashTest, HomeTrashPathFollowsTheEnvironment) {
  ScopedEnvironment home("HOME", "/home/someone");
  struct Case {
    std::optional<std::string> dataHome;
    const char* trash;
  };
  for (const Case& c : {
           Case{"/data/home", "/data/home/Trash"},
           Case{"/data/home/", "/data/home/Trash"},
           Case{std::nullopt, "/home/someone/.local/share/Trash"},
           Case{"", "/home/someone/.local/share/Trash"},
           Case{"relative/share", "/home/someone/.local/share/Trash"},
       }) {
    ScopedEnvironment dataHome("XDG_DATA_HOME", c.dataHome);
    EXPECT_EQ(Trash::homeTrashPath(), c.trash) << c.dataHome.value_or("(unset)");
  }
}

TEST_F(TrashTest, AnItemOnTheHomeMountGoesToTheHomeTrashWithItsRecord) {
  writeFile(items_ / "Report 2024 ü.pdf", "report");
  FileURL trashed = Trash::trashItem(FileURL::fromPath(items_ / "Report 2024 ü.pdf"));

  EXPECT_EQ(trashed.path(), homeTrash_ + "/files/Report 2024 ü.pdf");
  EXPECT_EQ(readFile(trashed.path()), "report");
  EXPECT_FALSE(pathExists(items_ / "Report 2024 ü.pdf"));
  auto info = infoFor(trashed);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->path, resolved(items_.path()) + "/Report 2024 ü.pdf");
  auto text = readFile(homeTrash_ + "/info/Report 2024 ü.pdf.trashinfo");
  EXPECT_NE(text->find("Path=" + percentEncodePath(info->path) + "\n"), std::string::npos)
      << "the path is percent-encoded";
  struct stat trash {};
  ASSERT_EQ(::stat(homeTrash_.c_str(), &trash), 0);
  EXPECT_EQ(trash.st_mode & 0777, 0700u);
  // What the move changed, to be flushed before a journal relies on it,
  // known from where the item was and from where it went.
  const std::vector<FileURL> changed = {FileURL::fromPath(homeTrash_ + "/files", true),
                                        FileURL::fromPath(homeTrash_ + "/info", true)};
  EXPECT_EQ(Trash::foldersFor(FileURL::fromPath(items_ / "Report 2024 ü.pdf")), changed);
  EXPECT_EQ(Trash::foldersFor(trashed), changed);
}

// Another program sharing the Trash may read a record the moment its name
// appears, so it appears whole: nothing is written in info/ once it is
// there. A watch on info/ hears, in order and as each call makes them, every
// name that appears there and every write to a file in it. A write is heard
// under the name the file had when it was opened (an unnamed file's is one
// of the kernel's making), so no write at all may follow the record's name
// in the call that made it.
TEST_F(TrashTest, ARecordAppearsUnderItsNameOnlyOnceWritten) {
  // The Trash's folders made, and the name "photo.jpg" taken.
  writeFile(items_ / "photo.jpg", "first");
  Trash::trashItem(FileURL::fromPath(items_ / "photo.jpg"));
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watch < 0) GTEST_SKIP() << "no inotify here: " << std::strerror(errno);
  struct Close {
    int fd;
    ~Close() { ::close(fd); }
  } closeWatch{watch};
  ASSERT_GE(::inotify_add_watch(watch, (homeTrash_ + "/info").c_str(),
                                IN_CREATE | IN_MOVED_TO | IN_MODIFY),
            0);
  // What the watch heard since last asked: "+name" for a name that
  // appeared, "~name" for a write.
  auto heard = [watch] {
    std::vector<std::string> out;
    alignas(inotify_event) char buffer[16 * 1024];
    for (ssize_t size; (size = ::read(watch, buffer, sizeof buffer)) > 0;) {
      for (ssize_t at = 0; at < size;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        const std::string name = event->len > 0 ? event->name : "";
        if ((event->mask & (IN_CREATE | IN_MOVED_TO)) != 0) out.push_back("+" + name);
        if ((event->mask & IN_MODIFY) != 0) out.push_back("~" + name);
      }
    }
    return out;
  };

  ASSERT_EQ(::mkdir((items_ / "b").c_str(), 0700), 0);
  writeFile(items_ / "note.txt", "note");
  writeFile(items_ / "b/photo.jpg", "second");
  struct Case {
    const char* what;
    // The item, within the items' folder, and its name in the Trash.
    const char* item;
    const char* trashed;
  };
  for (const Case& c : {Case{"a free name", "note.txt", "note.txt"},
                        Case{"a taken name, then the next", "b/photo.jpg", "photo.2.jpg"}}) {
    SCOPED_TRACE(c.what);
    const FileURL item = FileURL::fromPath(items_ / c.item);
    const std::string record = std::string(c.trashed) + ".trashinfo";
    EXPECT_EQ(Trash::trashItemIfUnchanged(item, *identityOfPath(item.path())).lastPathComponent(),
              c.trashed);
    const std::vector<std::string> events = heard();
    auto named = std::find(events.begin(), events.end(), "+" + record);
    ASSERT_NE(named, events.end()) << "the record never appeared";
    for (auto later = named; later != events.end(); ++later) {
      EXPECT_NE(later->front(), '~') << "written once " << record << " was there: " << *later;
    }
    EXPECT_EQ(infoFor(FileURL::fromPath(homeTrash_ + "/files/" + c.trashed))->path,
              resolved(items_.path()) + "/" + c.item);
  }
}

// Where the file system has no unnamed files (vfat, exfat, NFS and many
// FUSE file systems), a record is written under a hidden name of its own
// and moved to its name: it is still written whole, never over the record
// another program claims that name with at that very moment, and the hidden
// file never stays in info/. Also where there is no no-replace rename nor
// hard links, and the name is looked up just before a plain rename.
TEST_F(TrashTest, WithoutUnnamedFilesARecordIsWrittenAsideAndMovedToItsName) {
  struct Case {
    const char* what;
    bool noHardLinks;
    // Another program claims the name as the record is about to take it.
    bool claimedMeanwhile;
  };
  const std::string theirs =
      "[Trash Info]\nPath=/elsewhere/clip.mov\nDeletionDate=2024-01-01T00:00:00\n";
  const std::string info = homeTrash_ + "/info";
  Trash::unnamedRecordSeam() = [](int) {
    errno = EOPNOTSUPP;
    return -1;
  };
  for (const Case& c :
       {Case{"a free name", false, false}, Case{"a name claimed meanwhile", false, true},
        Case{"a free name, no hard links", true, false},
        Case{"a name claimed meanwhile, no hard links", true, true}}) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(homeTrash_);
    std::optional<testing::ScopedNoHardLinks> noLinks;
    if (c.noHardLinks) noLinks.emplace();
    // In place of the no-replace rename, as the file system answers it:
    // the record's move, within info/, and the item's, into files/.
    bool claim = c.claimedMeanwhile;
    NoReplaceMove::renameSeam() = [&](const std::string& from, const std::string& to) {
      const bool record = from.front() != '/';
      if (record && std::exchange(claim, false)) writeFile(info + "/" + to, theirs);
      if (c.noHardLinks) {
        errno = EINVAL;
        return -1;
      }
      return ::renameat2(AT_FDCWD, (record ? info + "/" + from : from).c_str(), AT_FDCWD,
                         ((record ? info : homeTrash_ + "/files") + "/" + to).c_str(),
                         RENAME_NOREPLACE);
    };
    writeFile(items_ / "clip.mov", "mine");

    const FileURL trashed = Trash::trashItem(FileURL::fromPath(items_ / "clip.mov"));
    NoReplaceMove::renameSeam() = nullptr;
    noLinks.reset();

    EXPECT_EQ(trashed.lastPathComponent(), c.claimedMeanwhile ? "clip.2.mov" : "clip.mov");
    EXPECT_EQ(readFile(trashed.path()), "mine");
    EXPECT_EQ(infoFor(trashed)->path, resolved(items_.path()) + "/clip.mov");
    std::vector<std::string> records;
    for (const auto& item : std::filesystem::directory_iterator(info)) {
      records.push_back(item.path().filename());
    }
    std::sort(records.begin(), records.end());
    std::vector<std::string> expected = {"clip.mov.trashinfo"};
    if (c.claimedMeanwhile) expected.insert(expected.begin(), "clip.2.mov.trashinfo");
    EXPECT_EQ(records, expected) << "no hidden file is left";
    if (c.claimedMeanwhile) {
      EXPECT_EQ(readFile(info + "/clip.mov.trashinfo"), theirs);
    }
  }
  Trash::unnamedRecordSeam() = nullptr;
}

TEST_F(TrashTest, ATakenNameGetsANumberAndNothingIsReplaced) {
  ASSERT_EQ(::mkdir((items_ / "a").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((items_ / "b").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((items_ / "c").c_str(), 0700), 0);
  writeFile(items_ / "a/photo.jpg", "first");
  writeFile(items_ / "b/photo.jpg", "second");
  writeFile(items_ / "c/photo.jpg", "third");

  FileURL first = Trash::trashItem(FileURL::fromPath(items_ / "a/photo.jpg"));
  // A leftover without its record still holds its name.
  writeFile(homeTrash_ + "/files/photo.2.jpg", "leftover");
  FileURL second = Trash::trashItem(FileURL::fromPath(items_ / "b/photo.jpg"));
  FileURL third = Trash::trashItem(FileURL::fromPath(items_ / "c/photo.jpg"));

  EXPECT_EQ(first.lastPathComponent(), "photo.jpg");
  EXPECT_EQ(second.lastPathComponent(), "photo.3.jpg");
  EXPECT_EQ(third.lastPathComponent(), "photo.4.jpg");
  EXPECT_EQ(readFile(first.path()), "first");
  EXPECT_EQ(readFile(second.path()), "second");
  EXPECT_EQ(readFile(third.path()), "third");
  EXPECT_EQ(readFile(homeTrash_ + "/files/photo.2.jpg"), "leftover");
  EXPECT_FALSE(pathExists(homeTrash_ + "/info/photo.2.jpg.trashinfo"));
  EXPECT_EQ(infoFor(second)->path, resolved(items_ / "b") + "/photo.jpg");
}

TEST_F(TrashTest, FoldersLinksAndLongNames) {
  ASSERT_EQ(::mkdir((items_ / "album").c_str(), 0700), 0);
  writeFile(items_ / "album/inside", "i");
  writeFile(items_ / "target", "t");
  ASSERT_EQ(::symlink("target", (items_ / "link").c_str()), 0);
  // 254 bytes: too long to have ".trashinfo" appended.
  std::string validLong = "a";
  for (int i = 0; i < 124; ++i) validLong += "é";
  validLong += ".text";
  writeFile(items_ / validLong, "long");

  FileURL folder = Trash::trashItem(FileURL::fromPath(items_ / "album"));
  EXPECT_TRUE(folder.hasDirectoryPath());
  EXPECT_EQ(readFile(folder.path() + "/inside"), "i");

  FileURL link = Trash::trashItem(FileURL::fromPath(items_ / "link"));
  EXPECT_EQ(std::filesystem::read_symlink(link.path()), "target");
  EXPECT_EQ(readFile(items_ / "target"), "t");

  FileURL trashedLong = Trash::trashItem(FileURL::fromPath(items_ / validLong));
  EXPECT_LE(trashedLong.lastPathComponent().size() + 10, 255u);
  EXPECT_TRUE(isValidUtf8(trashedLong.lastPathComponent())) << "shortened between characters";
  EXPECT_EQ(trashedLong.pathExtension(), "text");
  EXPECT_EQ(readFile(trashedLong.path()), "long");
  EXPECT_EQ(infoFor(trashedLong)->path, resolved(items_.path()) + "/" + validLong);
}

TEST_F(TrashTest, AnItemOnAnotherMountGoesToThatMountsOwnTrash) {
  TemporaryFolder shm("/dev/shm");
  if (MountTable::shared().mountPoint(resolved(shm.path())) ==
      MountTable::shared().mountPoint(resolved(data_.path()))) {
    GTEST_SKIP() << "/dev/shm and the home trash share one mount";
  }
  writeFile(shm / "clip.mov", "movie");
  const std::string trash = "/dev/shm/.Trash-" + std::to_string(::getuid());
  // Other tests and programs share this Trash; only one made here is new.
  struct stat before {};
  const bool existed = ::lstat(trash.c_str(), &before) == 0;
  FileURL trashed = Trash::trashItem(FileURL::fromPath(shm / "clip.mov"));

  EXPECT_EQ(trashed.deletingLastPathComponent().path(), trash + "/files");
  EXPECT_EQ(readFile(trashed.path()), "movie");
  EXPECT_FALSE(pathExists(shm / "clip.mov"));
  auto info = infoFor(trashed);
  ASSERT_TRUE(info);
  EXPECT_EQ("/dev/shm/" + info->path, resolved(shm.path()) + "/clip.mov")
      << "relative to the mount's top folder";
  struct stat status {};
  ASSERT_EQ(::lstat(trash.c_str(), &status), 0);
  EXPECT_TRUE(S_ISDIR(status.st_mode));
  EXPECT_EQ(status.st_mode & 0777, existed ? before.st_mode & 0777 : 0700u);
  EXPECT_FALSE(pathExists(homeTrash_)) << "nothing went to the home trash";

  // The shared trash folder stays; only this test's entry goes.
  std::filesystem::remove(trashed.path());
  std::filesystem::remove(trash + "/info/" + trashed.lastPathComponent() + ".trashinfo");
}

// A mount of its own, laid out in a scratch folder: the mount table is told
// that everything inside `topdir` lies on a mount whose top folder it is.
class TrashOnAMountTest : public TrashTest {
 protected:
  TrashOnAMountTest() {
    Trash::mountPointSeam() = [top = topdir_](const std::string& real) {
      return isAtOrBelow(real, top) ? std::optional<std::string>(top) : std::nullopt;
    };
  }
  ~TrashOnAMountTest() override { Trash::mountPointSeam() = nullptr; }

  // Trashes a file of the mount and checks that it went to `trash` (relative
  // to the top folder) with a record relative to it, and that taking it back
  // drops the record; with `trash` empty, that it was refused and stayed.
  void expectTrashedTo(const std::string& trash) {
    std::filesystem::create_directories(topdir_ + "/Movies");
    const FileURL item = FileURL::fromPath(topdir_ + "/Movies/clip.mov");
    writeFile(item.path(), "movie");
    if (trash.empty()) {
      try {
        Trash::trashItem(item);
        ADD_FAILURE() << "trashed";
      } catch (const SortError& error) {
        EXPECT_EQ(error.errorCase(), SortError::Case::trashFailed);
      }
      EXPECT_EQ(readFile(item.path()), "movie");
      EXPECT_FALSE(pathExists(topdir_ + "/elsewhere/files"));
    } else {
      FileURL trashed = Trash::trashItem(item);
      EXPECT_EQ(trashed.path(), topdir_ + "/" + trash + "/files/clip.mov");
      EXPECT_EQ(readFile(trashed.path()), "movie");
      EXPECT_EQ(infoFor(trashed)->path, "Movies/clip.mov") << "relative to the top folder";
      struct stat status {};
      EXPECT_EQ(::lstat((topdir_ + "/" + trash).c_str(), &status), 0);
      EXPECT_TRUE(S_ISDIR(status.st_mode));
      EXPECT_EQ(status.st_uid, ::getuid());
      EXPECT_EQ(status.st_mode & 0777, 0700u);
      EXPECT_TRUE(Trash::contains(trashed));
      // The folders the move changed, to be flushed before a journal relies
      // on it, known from where the item was and from where it went.
      const std::vector<FileURL> changed = {
          FileURL::fromPath(topdir_ + "/" + trash + "/files", true),
          FileURL::fromPath(topdir_ + "/" + trash + "/info", true)};
      EXPECT_EQ(Trash::foldersFor(item), changed);
      EXPECT_EQ(Trash::foldersFor(trashed), changed);

      EXPECT_EQ(::rename(trashed.path().c_str(), item.path().c_str()), 0);
      Trash::forgetTrashedItem(trashed, item);
      EXPECT_FALSE(pathExists(topdir_ + "/" + trash + "/info/clip.mov.trashinfo"));
    }
    EXPECT_FALSE(pathExists(homeTrash_)) << "nothing went to the home trash";
    std::filesystem::remove(item.path());
  }

  TemporaryFolder mount_{buildTree()};
  std::string topdir_ = resolved(mount_.path());
  std::string uid_ = std::to_string(::getuid());
};

TEST_F(TrashOnAMountTest, AnItemGoesToItsMountsTrashButNeverThroughALink) {
  auto folder = [](const std::string& at, mode_t mode) {
    std::filesystem::create_directories(at);
    ASSERT_EQ(::chmod(at.c_str(), mode), 0);
  };
  auto link = [](const std::string& target, const std::string& at) {
    ASSERT_EQ(::symlink(target.c_str(), at.c_str()), 0);
  };
  struct Case {
    std::string what;
    std::function<void(const std::string& topdir)> layOut;
    std::string trash;
  };
  const std::vector<Case> cases = {
      {"no trash folder yet", [](const std::string&) {}, ".Trash-" + uid_},
      {"a shared sticky .Trash", [&](const std::string& top) { folder(top + "/.Trash", 01777); },
       ".Trash/" + uid_},
      {"a shared .Trash without the sticky bit",
       [&](const std::string& top) { folder(top + "/.Trash", 0777); }, ".Trash-" + uid_},
      {"a .Trash that is a link to a sticky folder",
       [&](const std::string& top) {
         folder(top + "/elsewhere", 01777);
         link("elsewhere", top + "/.Trash");
       },
       ".Trash-" + uid_},
      {"a link in the shared .Trash where this user's folder belongs",
       [&](const std::string& top) {
         folder(top + "/.Trash", 01777);
         folder(top + "/elsewhere", 0700);
         link("../elsewhere", top + "/.Trash/" + uid_);
       },
       ".Trash-" + uid_},
      {"a .Trash-$uid that is a link",
       [&](const std::string& top) {
         folder(top + "/elsewhere", 0700);
         link("elsewhere", top + "/.Trash-" + uid_);
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string& laidOut :
         {std::string(".Trash"), ".Trash-" + uid_, std::string("elsewhere")}) {
      std::filesystem::remove_all(topdir_ + "/" + laidOut);
    }
    c.layOut(topdir_);
    expectTrashedTo(c.trash);
  }
}

// A trash is used only through real folders of the user's own: whatever
// goes into a trash goes wherever its folders lead. Each shape is a trash
// that is right but for one folder, `part` ("" for the trash folder
// itself): a link to an ordinary folder of the same volume, or another
// user's folder.
class AWrongTrashTest : public TrashOnAMountTest {
 protected:
  struct Shape {
    std::string trash;
    std::string part;
    // A folder on the trash's volume, for the item and for where links lead.
    std::string items;
  };

  std::vector<Shape> shapes() const {
    std::vector<Shape> out;
    for (const char* part : {"", "files", "info"}) {
      out.push_back({homeTrash_, part, items_.path()});
      out.push_back({topdir_ + "/.Trash-" + uid_, part, topdir_});
    }
    // A link or another user's folder in the shared .Trash in place of this
    // user's trash only sends the item to .Trash-$uid instead.
    for (const char* part : {"files", "info"}) {
      out.push_back({topdir_ + "/.Trash/" + uid_, part, topdir_});
    }
    return out;
  }

  // Lays out the shape, with `part` a link to an ordinary folder or, with
  // `owner`, a folder of that user's. Expects a record where a link leads
  // to be kept; an item of the trash's volume refused with `why`, leaving
  // nothing in any trash folder or where a link leads; and no folder of
  // that trash named for a flush.
  void expectRefused(const Shape& shape, std::optional<testing::UnprivilegedUser> owner,
                     const std::string& why) {
    const std::string wrong = shape.part.empty() ? shape.trash : shape.trash + "/" + shape.part;
    SCOPED_TRACE(wrong);
    const std::string elsewhere = shape.items + "/elsewhere";
    for (const std::string& laidOut :
         {homeTrash_, topdir_ + "/.Trash", topdir_ + "/.Trash-" + uid_, elsewhere}) {
      std::filesystem::remove_all(laidOut);
    }
    std::filesystem::create_directories(std::filesystem::path(shape.trash).parent_path());
    if (shape.trash.find("/.Trash/") != std::string::npos) {
      ASSERT_EQ(::chmod((topdir_ + "/.Trash").c_str(), 01777), 0);
    }
    if (owner) {
      std::filesystem::create_directories(shape.trash + "/files");
      std::filesystem::create_directories(shape.trash + "/info");
      ASSERT_EQ(::chown(wrong.c_str(), owner->uid, owner->gid), 0);
    } else if (shape.part.empty()) {
      // Laid out like a trash, so that a trash that follows the link finds
      // everything it needs there.
      std::filesystem::create_directories(elsewhere + "/files");
      std::filesystem::create_directories(elsewhere + "/info");
      ASSERT_EQ(::symlink(elsewhere.c_str(), wrong.c_str()), 0);
    } else {
      std::filesystem::create_directories(shape.trash);
      std::filesystem::create_directories(shape.trash +
                                          (shape.part == "files" ? "/info" : "/files"));
      std::filesystem::create_directories(elsewhere);
      ASSERT_EQ(::symlink(elsewhere.c_str(), wrong.c_str()), 0);
    }

    const FileURL item = FileURL::fromPath(shape.items + "/clip.mov");
    // A record where a link leads names the item, yet is no record of this
    // trash's: taking the item back drops nothing there.
    if (!owner && shape.part != "files") {
      const std::string record =
          elsewhere + (shape.part.empty() ? "/info" : "") + "/clip.mov.trashinfo";
      const std::string recorded =
          shape.trash == homeTrash_ ? resolved(shape.items) + "/clip.mov" : "clip.mov";
      writeFile(record, "[Trash Info]\nPath=" + percentEncodePath(recorded) +
                            "\nDeletionDate=2024-01-01T00:00:00\n");
      Trash::forgetTrashedItem(FileURL::fromPath(shape.trash + "/files/clip.mov"), item);
      EXPECT_TRUE(pathExists(record)) << "dropped through the link";
      std::filesystem::remove(record);
    }

    writeFile(item.path(), "movie");
    try {
      Trash::trashItem(item);
      ADD_FAILURE() << "trashed";
    } catch (const SortError& error) {
      EXPECT_EQ(error, SortError::trashFailed(item, "The Trash folder " + wrong + why));
    }
    EXPECT_EQ(readFile(item.path()), "movie");
    for (const std::string& folder : {shape.trash, elsewhere}) {
      if (!pathExists(folder)) continue;
      for (const auto& found : std::filesystem::recursive_directory_iterator(
               folder, std::filesystem::directory_options::follow_directory_symlink)) {
        EXPECT_TRUE(found.is_directory()) << found.path() << " was put there";
      }
    }
    EXPECT_EQ(Trash::foldersFor(item), std::vector<FileURL>());
    std::filesystem::remove(item.path());
  }
};

TEST_F(AWrongTrashTest, ATrashReachedThroughALinkIsRefused) {
  for (const Shape& shape : shapes()) {
    expectRefused(shape, std::nullopt,
                  " is a symbolic link, and a Trash is never used through one");
  }
}

TEST_F(AWrongTrashTest, AnotherUsersTrashIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another user";
  for (const Shape& shape : shapes()) {
    expectRefused(shape, testing::unprivilegedUser(), " belongs to another user");
  }
}

// Where the mount gives every folder the same mode (vfat and exfat show
// 0755), a trash of the user's own is still used: only a link or an owner
// makes it unusable.
TEST_F(TrashOnAMountTest, ATrashWhoseModeTheMountFixesIsUsed) {
  const std::string own = topdir_ + "/.Trash-" + uid_;
  for (const std::string& folder : {own, own + "/files", own + "/info"}) {
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  }
  const FileURL item = FileURL::fromPath(topdir_ + "/clip.mov");
  writeFile(item.path(), "movie");
  FileURL trashed = Trash::trashItem(item);
  EXPECT_EQ(trashed.path(), own + "/files/clip.mov");
  EXPECT_EQ(readFile(trashed.path()), "movie");
  EXPECT_EQ(infoFor(trashed)->path, "clip.mov");
}

// Where the file system cannot rename without replacing, a file goes into
// the Trash, and back out of it, by a hard link; a folder stays.
TEST_F(TrashTest, WhereRenameMayReplaceAFileGoesByALinkAndAFolderStays) {
  testing::ScopedNoReplaceRenameRefusal renameRefused;
  writeFile(items_ / "note.txt", "note");
  struct stat before {};
  ASSERT_EQ(::lstat((items_ / "note.txt").c_str(), &before), 0);
  FileURL trashed = Trash::trashItem(FileURL::fromPath(items_ / "note.txt"));
  EXPECT_EQ(trashed.path(), homeTrash_ + "/files/note.txt");
  struct stat after {};
  ASSERT_EQ(::lstat(trashed.path().c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_nlink, 1u);
  EXPECT_FALSE(pathExists(items_ / "note.txt"));
  EXPECT_EQ(infoFor(trashed)->path, resolved(items_.path()) + "/note.txt");

  // A leftover without its record holds its name: the link is refused and
  // the next name taken.
  writeFile(homeTrash_ + "/files/other.txt", "leftover");
  writeFile(items_ / "other.txt", "other");
  EXPECT_EQ(Trash::trashItem(FileURL::fromPath(items_ / "other.txt")).lastPathComponent(),
            "other.2.txt");
  EXPECT_EQ(readFile(homeTrash_ + "/files/other.txt"), "leftover");

  ASSERT_EQ(::mkdir((items_ / "album").c_str(), 0700), 0);
  writeFile(items_ / "album/photo.jpg", "jpeg");
  try {
    Trash::trashItem(FileURL::fromPath(items_ / "album"));
    ADD_FAILURE() << "trashed a folder";
  } catch (const SortError& error) {
    EXPECT_EQ(error, SortError::trashFailed(FileURL::fromPath(items_ / "album"),
                                            "This file system cannot move a folder without the "
                                            "risk of replacing another item"));
  }
  EXPECT_EQ(readFile(items_ / "album/photo.jpg"), "jpeg");
  EXPECT_FALSE(pathExists(homeTrash_ + "/info/album.trashinfo"));

  // Edited in the instant before it went: it comes back the same way.
  writeFile(items_ / "draft.txt", "draft");
  const FileURL draft = FileURL::fromPath(items_ / "draft.txt");
  Trash::beforeMoveSeam() = [](const std::string& path) {
    std::ofstream(path, std::ios::app) << "!";
  };
  try {
    Trash::trashItemIfUnchanged(draft, *identityOfPath(draft.path()));
    ADD_FAILURE() << "a changed item went to the Trash";
  } catch (const SortError& error) {
    EXPECT_EQ(error, SortError::sourceChangedDuringMove(draft));
  }
  Trash::beforeMoveSeam() = nullptr;
  EXPECT_EQ(readFile(draft.path()), "draft!");
  EXPECT_FALSE(pathExists(homeTrash_ + "/files/draft.txt"));
  EXPECT_FALSE(pathExists(homeTrash_ + "/info/draft.txt.trashinfo"));
  EXPECT_GT(renameRefused.calls, 0);
}

TEST_F(TrashTest, FailureNamesTheItem) {
  FileURL missing = FileURL::fromPath(items_ / "missing");
  try {
    Trash::trashItem(missing);
    ADD_FAILURE() << "trashed a missing item";
  } catch (const SortError& error) {
    EXPECT_EQ(error.errorCase(), SortError::Case::trashFailed);
    EXPECT_EQ(error.location(), missing);
    EXPECT_EQ(error.underlying(), "No such file or directory");
  }
}

TEST_F(TrashTest, OnlyTheReturnOfThatItemDropsItsRecord) {
  LiveFileSystem fileSystem;
  const FileURL original = FileURL::fromPath(items_ / "letter.odt");
  writeFile(original.path(), "letter");
  FileURL trashed = *fileSystem.trashItem(original);
  const std::string record = homeTrash_ + "/info/letter.odt.trashinfo";
  ASSERT_TRUE(pathExists(record));

  fileSystem.forgetTrashedItem(trashed, original);
  EXPECT_TRUE(pathExists(record)) << "the item is still in the Trash";

  fileSystem.moveItem(trashed, original);
  EXPECT_TRUE(pathExists(record)) << "a move removes nothing else";

  fileSystem.forgetTrashedItem(trashed, FileURL::fromPath(items_ / "other.odt"));
  EXPECT_TRUE(pathExists(record)) << "the record names another place";

  fileSystem.forgetTrashedItem(trashed, original);
  EXPECT_FALSE(pathExists(record));
  EXPECT_EQ(readFile(original.path()), "letter");

  // A later item of the same name takes the name in the Trash; its record
  // is its own.
  ASSERT_EQ(::mkdir((items_ / "later").c_str(), 0700), 0);
  writeFile(items_ / "later/letter.odt", "later");
  ASSERT_EQ(fileSystem.trashItem(FileURL::fromPath(items_ / "later/letter.odt")), trashed);
  fileSystem.forgetTrashedItem(trashed, original);
  EXPECT_TRUE(pathExists(record));
}

TEST_F(TrashTest, AReturnFromAMountsTrashDropsItsRelativeRecord) {
  TemporaryFolder shm("/dev/shm");
  if (MountTable::shared().mountPoint(resolved(shm.path())) ==
      MountTable::shared().mountPoint(resolved(data_.path()))) {
    GTEST_SKIP() << "/dev/shm and the home trash share one mount";
  }
  LiveFileSystem fileSystem;
  const FileURL original = FileURL::fromPath(shm / ("clip-" + Uuid::random().text() + ".mov"));
  writeFile(original.path(), "movie");
  FileURL trashed = *fileSystem.trashItem(original);
  const std::string record =
      trashed.deletingLastPathComponent().deletingLastPathComponent().path() + "/info/" +
      trashed.lastPathComponent() + ".trashinfo";
  ASSERT_TRUE(pathExists(record));

  fileSystem.moveItem(trashed, original);
  fileSystem.forgetTrashedItem(trashed, original);
  EXPECT_FALSE(pathExists(record));
  EXPECT_EQ(readFile(original.path()), "movie");
}

// Folders laid out like a Trash that are not one: not at the top of a
// mount, and not the home trash. Moving their files out leaves every file
// of theirs where it is.
TEST_F(TrashTest, AFolderThatOnlyLooksLikeATrashKeepsItsFiles) {
  LiveFileSystem fileSystem;
  const std::string uid = std::to_string(::getuid());
  for (const std::string& trash : {std::string("x"), ".Trash-" + uid, ".Trash/" + uid}) {
    SCOPED_TRACE(trash);
    std::filesystem::create_directories(items_ / (trash + "/files"));
    std::filesystem::create_directories(items_ / (trash + "/info"));
    writeFile(items_ / (trash + "/files/a"), "a");
    writeFile(items_ / (trash + "/info/a.trashinfo"), "mine");
    fileSystem.moveItem(FileURL::fromPath(items_ / (trash + "/files/a")),
                        FileURL::fromPath(items_ / "a"));
    EXPECT_EQ(readFile(items_ / (trash + "/info/a.trashinfo")), "mine");
    std::filesystem::remove(items_ / "a");
  }
}

TEST_F(TrashTest, TrashFoldersAreKnownWhereverTheyLie) {
  const std::string uid = std::to_string(::getuid());
  std::filesystem::create_directories(homeTrash_ + "/files");
  ASSERT_EQ(::symlink(homeTrash_.c_str(), (items_ / "trash-link").c_str()), 0);
  struct Case {
    std::string path;
    bool inTrash;
  };
  std::vector<Case> cases = {
      {homeTrash_, true},
      {homeTrash_ + "/files/album/photo.jpg", true},
      {items_ / "trash-link/files", true},
      {homeTrash_ + "-not", false},
      {data_ / "share", false},
      {items_.path(), false},
      {items_ / (".Trash-" + uid + "/files"), false},
  };
  if (MountTable::shared().mountPoint("/dev/shm") == "/dev/shm") {
    for (const std::string& trash :
         {".Trash-" + uid, ".Trash-" + uid + "/files/a", std::string(".Trash-0"),
          std::string(".Trash"), ".Trash/" + uid + "/files"}) {
      cases.push_back({"/dev/shm/" + trash, true});
    }
    for (const char* other : {".Trash-x", ".Trashy", "Trash-1000", "folder/.Trash-1000"}) {
      cases.push_back({std::string("/dev/shm/") + other, false});
    }
  }
  for (const auto& c : cases) {
    EXPECT_EQ(Trash::contains(FileURL::fromPath(c.path, true)), c.inTrash) << c.path;
  }
}

// The volume a trashed item came from is read from its place in the Trash
// alone, so that an undo names it while it is away: the top folder above
// either form of a mount's own Trash, and the volume of the home Trash.
TEST_F(TrashTest, TheVolumeOfATrashedItemIsReadFromItsPlace) {
  const std::string uid = std::to_string(::getuid());
  const std::string away = items_ / "away";
  struct Case {
    std::string trashed;
    std::optional<std::string> topdir;
  };
  const std::vector<Case> cases = {
      {away + "/.Trash-" + uid + "/files/clip.mov", away},
      {away + "/.Trash/" + uid + "/files/clip.mov", away},
      {"/.Trash-" + uid + "/files/clip.mov", "/"},
      {"/.Trash/" + uid + "/files/clip.mov", "/"},
      {homeTrash_ + "/files/clip.mov", Trash::topdirFor(FileURL::fromPath(homeTrash_, true))},
      {away + "/.Trash-" + uid + "/info/clip.mov.trashinfo", std::nullopt},
      {away + "/.Trash-" + uid + "/files/album/photo.jpg", std::nullopt},
      {away + "/.Trash/files/clip.mov", std::nullopt},
      {away + "/Movies/files/clip.mov", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Trash::topdirOfTrashed(FileURL::fromPath(c.trashed)), c.topdir) << c.trashed;
  }
}

// A bind mount shows the Trash under a path that says nothing of it: only
// the device and inode of a folder above tell, for a folder asked about by
// its path, for one not made yet, and for one held.
TEST_F(TrashTest, AFolderBelowABindMountOfTheTrashLiesInIt) {
  std::filesystem::create_directories(homeTrash_ + "/files/album/2024");
  std::filesystem::create_directories(items_ / "mounted");
  std::filesystem::create_directories(items_ / "elsewhere/album/2024");
  if (::system(
          ("mount --bind '" + homeTrash_ + "' '" + items_ / "mounted" + "' 2>/dev/null").c_str()) !=
      0) {
    GTEST_SKIP() << "cannot bind-mount a folder here";
  }
  struct Unmount {
    std::string at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{items_ / "mounted"};
  LiveFileSystem fileSystem;
  struct Case {
    std::string folder;
    bool inTrash;
  };
  const std::vector<Case> cases = {
      {items_ / "mounted/files/album/2024", true},
      {items_ / "elsewhere/album/2024", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    const FileURL folder = FileURL::fromPath(c.folder, true);
    EXPECT_EQ(fileSystem.isInTrash(folder), c.inTrash);
    EXPECT_EQ(fileSystem.isInTrash(folder.appendingPathComponent("not made yet", true)), c.inTrash);
    EXPECT_EQ(fileSystem.isHeldInTrash(*fileSystem.holdFolder(folder)), c.inTrash);
  }
}

// A volume's own Trash can be reached by ways that say nothing of it: a
// bind mount of its files/ folder elsewhere, another mount of the same file
// system, or a mount on a folder inside it, which is a volume of its own
// further down the way. The folders on each of those ways lie in the Trash
// all the same; a folder beside the Trash does not.
TEST_F(TrashTest, AFolderReachedThroughOtherMountsOfTheVolumeLiesInItsTrash) {
  if (auto reason = testing::stayInPrivateMountNamespace()) GTEST_SKIP() << *reason;
  const std::string stick = items_ / "stick";
  std::filesystem::create_directories(stick);
  struct Unmount {
    std::vector<std::string> points;
    ~Unmount() {
      for (auto point = points.rbegin(); point != points.rend(); ++point) {
        ::umount2(point->c_str(), MNT_DETACH);
      }
    }
  } mounted;
  auto mount = [&](const std::string& what, const std::string& at, const char* type,
                   unsigned long flags) {
    std::filesystem::create_directories(at);
    if (::mount(what.c_str(), at.c_str(), type, flags, nullptr) != 0) return false;
    mounted.points.push_back(at);
    return true;
  };
  if (!mount("tmpfs", stick, "tmpfs", 0)) GTEST_SKIP() << "cannot mount a tmpfs here";
  const std::string trash = stick + "/.Trash-" + std::to_string(::getuid());
  std::filesystem::create_directories(trash + "/files/album/2024");
  std::filesystem::create_directories(trash + "/info");
  std::filesystem::create_directories(stick + "/Documents");
  std::filesystem::create_directories(items_ / "plain");
  ASSERT_TRUE(mount(trash + "/files", items_ / "shown", nullptr, MS_BIND));
  ASSERT_TRUE(mount(stick, items_ / "again", nullptr, MS_BIND));
  ASSERT_TRUE(mount(items_ / "plain", trash + "/files/album/2024", nullptr, MS_BIND));

  LiveFileSystem fileSystem;
  struct Case {
    std::string folder;
    bool inTrash;
  };
  const std::vector<Case> cases = {
      {items_ / "shown/album", true},
      {items_ / ("again/.Trash-" + std::to_string(::getuid()) + "/files/album"), true},
      {trash + "/files/album/2024", true},
      {stick + "/Documents", false},
      {items_ / "again/Documents", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    const FileURL folder = FileURL::fromPath(c.folder, true);
    EXPECT_EQ(fileSystem.isInTrash(folder), c.inTrash);
    EXPECT_EQ(fileSystem.isInTrash(folder.appendingPathComponent("not made yet", true)), c.inTrash);
    EXPECT_EQ(fileSystem.isHeldInTrash(*fileSystem.holdFolder(folder)), c.inTrash);
    // The same through the check a scan makes once for many folders.
    EXPECT_EQ(fileSystem.trashCheck()->contains(folder), c.inTrash);
  }
}

TEST_F(TrashTest, AnItemGoesOnlyWhileItIsStillTheFileExpected) {
  const FileURL item = FileURL::fromPath(items_ / "draft.txt");
  auto identity = [&] { return *identityOfPath(item.path()); };
  auto expectLeftAlone = [&](const std::string& contents) {
    try {
      Trash::trashItemIfUnchanged(item, identity());
      ADD_FAILURE() << "a changed item went to the Trash";
    } catch (const SortError& error) {
      EXPECT_EQ(error, SortError::sourceChangedDuringMove(item));
    }
    EXPECT_EQ(readFile(item.path()), contents);
    EXPECT_TRUE(std::filesystem::is_empty(homeTrash_ + "/files"));
    EXPECT_TRUE(std::filesystem::is_empty(homeTrash_ + "/info")) << "its record is gone again";
  };

  writeFile(item.path(), "draft", 1'600'000'000);
  FileIdentity unchanged = identity();
  FileURL trashed = Trash::trashItemIfUnchanged(item, unchanged);
  EXPECT_EQ(readFile(trashed.path()), "draft");
  ASSERT_EQ(::rename(trashed.path().c_str(), item.path().c_str()), 0);
  std::filesystem::remove(homeTrash_ + "/info/draft.txt.trashinfo");

  // Edited since its identity was taken.
  std::ofstream(item.path(), std::ios::app) << "!";
  try {
    Trash::trashItemIfUnchanged(item, unchanged);
    ADD_FAILURE() << "an edited item went to the Trash";
  } catch (const SortError& error) {
    EXPECT_EQ(error, SortError::sourceChangedDuringMove(item));
  }
  EXPECT_EQ(readFile(item.path()), "draft!");
  EXPECT_TRUE(std::filesystem::is_empty(homeTrash_ + "/info"));

  // Edited in the very instant before the move, where no check can see: it
  // comes back from the Trash.
  Trash::beforeMoveSeam() = [](const std::string& path) {
    std::ofstream(path, std::ios::app) << " and more";
  };
  expectLeftAlone("draft! and more");
  // Swapped for another file in that instant: the one moved comes back.
  Trash::beforeMoveSeam() = [](const std::string& path) {
    std::filesystem::rename(path, path + ".old");
    writeFile(path, "another", 1'600'000'000);
  };
  expectLeftAlone("another");
  Trash::beforeMoveSeam() = nullptr;
  EXPECT_EQ(readFile(item.path() + ".old"), "draft! and more");
}

// A Trash is shared with other programs. Once something has dropped the
// record that reserved a name here, another program can take that name with
// a record of its own; a move that then gives the name up again drops only
// its own record, never the other program's.
TEST_F(TrashTest, AGivenUpNameKeepsTheRecordAnotherProgramMadeForIt) {
  struct Case {
    const char* what;
    // Whether the other program's item took the name in files/ too, or the
    // item here changed in that instant and came back.
    bool itemTookTheName;
  };
  const std::string theirs =
      "[Trash Info]\nPath=/elsewhere/clip.mov\nDeletionDate=2024-01-01T00:00:00\n";
  for (const Case& c :
       {Case{"its item took the name", true}, Case{"the item here changed and came back", false}}) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(homeTrash_);
    const FileURL item = FileURL::fromPath(items_ / "clip.mov");
    writeFile(item.path(), "mine", 1'600'000'000);
    const FileIdentity identity = *identityOfPath(item.path());
    const std::string record = homeTrash_ + "/info/clip.mov.trashinfo";
    bool once = true;
    Trash::beforeMoveSeam() = [&](const std::string& path) {
      if (!std::exchange(once, false)) return;
      std::filesystem::remove(record);
      writeFile(record, theirs);
      if (c.itemTookTheName) {
        writeFile(homeTrash_ + "/files/clip.mov", "theirs");
      } else {
        std::ofstream(path, std::ios::app) << " edited";
      }
    };
    std::optional<FileURL> trashed;
    try {
      trashed = Trash::trashItemIfUnchanged(item, identity);
    } catch (const SortError& error) {
      EXPECT_FALSE(c.itemTookTheName) << error.what();
    }
    Trash::beforeMoveSeam() = nullptr;

    EXPECT_EQ(readFile(record), theirs);
    if (c.itemTookTheName) {
      EXPECT_EQ(readFile(homeTrash_ + "/files/clip.mov"), "theirs");
      ASSERT_TRUE(trashed);
      EXPECT_EQ(trashed->lastPathComponent(), "clip.2.mov");
      EXPECT_EQ(readFile(trashed->path()), "mine");
      EXPECT_EQ(infoFor(*trashed)->path, resolved(items_.path()) + "/clip.mov");
    } else {
      EXPECT_FALSE(trashed);
      EXPECT_EQ(readFile(item.path()), "mine edited");
      EXPECT_TRUE(std::filesystem::is_empty(homeTrash_ + "/files"));
    }
  }
}

// Stands in for fstatfs: every volume is of the type `type`.
std::function<int(int, struct statfs&)> volumeOfType(unsigned long type) {
  return [type](int, struct statfs& info) {
    info = {};
    info.f_type = static_cast<decltype(info.f_type)>(type);
    return 0;
  };
}

constexpr unsigned long kFuseMagic = 0x65735546;

// The time of day as a record's DeletionDate is written, in the zone in
// force: seconds since 1970 in local time.
std::string localDate(std::time_t at) {
  std::tm local{};
  ::localtime_r(&at, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  return text;
}

// Puts in place of `path` a file of `contents` with the modification time
// `path` has now: a new inode under the same name, in one rename.
void replaceKeepingTime(const std::string& path, const std::string& contents) {
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  writeFile(path + ".new", contents);
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, (path + ".new").c_str(), times, 0), 0);
  ASSERT_EQ(::rename((path + ".new").c_str(), path.c_str()), 0);
}

// What a move into the Trash cut short leaves of ours is removed at the
// next launch while it is still ours. FAT and exFAT through FUSE number a
// file anew whenever the kernel forgets it, as a cache drop makes it do at
// any moment: there a record known by its inode number would stay for
// good, so it is known by its text, size and time. Another program's file
// in its place stays on every volume; a new file under its name, alike in
// every byte and time, is another file only where numbers are kept.
TEST_F(TrashTest, ALeftoverRecordOfOursGoesThoughItsVolumeNumbersItAnew) {
  const std::string item = resolved(items_.path()) + "/a.txt";
  writeFile(item, "a");
  const std::string whole =
      "[Trash Info]\nPath=" + item + "\nDeletionDate=" + localDate(std::time(nullptr)) + "\n";
  struct Leftover {
    const char* what;
    std::string name;
    std::string text;
  };
  auto hidden = [] { return "." + Uuid::random().text() + ".writing"; };
  const std::vector<Leftover> leftovers = {
      {"a hidden record not yet written to", hidden(), ""},
      {"a hidden record written part-way", hidden(), "[Trash Info]\nPa"},
      {"a hidden record written whole", hidden(), whole},
      {"a record whose item never went in", "a.txt.trashinfo", whole},
  };
  struct Change {
    const char* what;
    // Done to the record in the instant before it is looked at again.
    std::function<void(const std::string& path, const std::string& text)> make;
    bool goesWhereNumbersAreKept;
    bool goesWhereTheyAreNot;
  };
  const std::vector<Change> changes = {
      {"none", [](const std::string&, const std::string&) {}, true, true},
      {"numbered anew",
       [](const std::string& path, const std::string& text) { replaceKeepingTime(path, text); },
       false, true},
      // Of its size where it has any: an empty file is all an empty one is.
      {"another program's file of its size and time in its place",
       [](const std::string& path, const std::string& text) {
         replaceKeepingTime(path, std::string(std::max<std::size_t>(text.size(), 1), 'x'));
       },
       false, false},
  };
  for (const unsigned long type : {static_cast<unsigned long>(EXT4_SUPER_MAGIC), kFuseMagic}) {
    for (const Change& change : changes) {
      for (const Leftover& leftover : leftovers) {
        SCOPED_TRACE(std::string(type == kFuseMagic ? "a FUSE volume" : "ext4") + ", " +
                     change.what + ", " + leftover.what);
        std::filesystem::remove_all(homeTrash_);
        std::filesystem::create_directories(homeTrash_ + "/files");
        std::filesystem::create_directories(homeTrash_ + "/info");
        const std::string record = homeTrash_ + "/info/" + leftover.name;
        writeFile(record, leftover.text);
        Trash::leftoverRecordSeam() = [&](int, const std::string& name) {
          if (name == leftover.name) change.make(record, leftover.text);
        };
        fileSystemTypeSeam() = volumeOfType(type);
        Trash::clearUnfinishedRecords({FileURL::fromPath(item)}, std::time(nullptr) - 10);
        fileSystemTypeSeam() = nullptr;
        Trash::leftoverRecordSeam() = nullptr;
        EXPECT_EQ(!pathExists(record),
                  type == kFuseMagic ? change.goesWhereTheyAreNot : change.goesWhereNumbersAreKept);
      }
    }
  }
  EXPECT_EQ(readFile(item), "a");
}

// Sets the time zone of the process while it lives.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    if (const char* previous = std::getenv("TZ")) previous_ = previous;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~ScopedTimeZone() {
    if (previous_) {
      ::setenv("TZ", previous_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<std::string> previous_;
};

// A record's DeletionDate is local time, as file managers write and read
// it. Read back in the zone it was written in, the record a move of ours
// left as it was killed is known as written since the run began, and
// another program's record of the same place, three hours older, is not:
// west of Greenwich as east of it.
TEST_F(TrashTest, ARecordsDeletionDateIsReadInTheZoneItWasWrittenIn) {
  struct Killed {};
  for (const char* zone : {"XST5", "XET-5"}) {
    SCOPED_TRACE(zone);
    ScopedTimeZone inZone(zone);
    std::filesystem::remove_all(homeTrash_);
    const FileURL item = FileURL::fromPath(resolved(items_.path()) + "/a.txt");
    writeFile(item.path(), "a");
    Trash::beforeMoveSeam() = [](const std::string&) { throw Killed{}; };
    EXPECT_THROW(Trash::trashItem(item), Killed);
    Trash::beforeMoveSeam() = nullptr;
    const std::string ours = homeTrash_ + "/info/a.txt.trashinfo";
    ASSERT_TRUE(pathExists(ours)) << "the move was killed with its record in place";
    const std::string theirs = homeTrash_ + "/info/a.2.txt.trashinfo";
    const std::string older = "[Trash Info]\nPath=" + item.path() +
                              "\nDeletionDate=" + localDate(std::time(nullptr) - 3 * 3600) + "\n";
    writeFile(theirs, older);

    Trash::clearUnfinishedRecords({item}, std::time(nullptr) - 10);
    EXPECT_FALSE(pathExists(ours));
    EXPECT_EQ(readFile(theirs), older);
    EXPECT_EQ(readFile(item.path()), "a");
  }
}

// fusefat stamps a file with the time of a rename, so on such a volume,
// where size and time are all that tell a file, every move into the Trash
// would look like an edit in its very instant and come back. The bytes
// tell instead: the file checked goes; one edited in that instant, its
// size kept, still comes back.
TEST_F(TrashTest, AMoveThatStampsTheTimeStillTrashesTheFileChecked) {
  const std::string files = homeTrash_ + "/files/";
  NoReplaceMove::renameSeam() = [&](const std::string& from, const std::string& to) {
    const std::string source = from.starts_with('/') ? from : files + from;
    const std::string target = to.starts_with('/') ? to : files + to;
    if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
      return -1;
    }
    return ::utimensat(AT_FDCWD, target.c_str(), nullptr, 0);
  };
  fileSystemTypeSeam() = volumeOfType(kFuseMagic);
  struct Case {
    const char* what;
    std::function<void(const std::string& path)> inTheInstant;
    bool goes;
  };
  const std::vector<Case> cases = {
      {"unchanged", [](const std::string&) {}, true},
      {"edited, its size kept",
       [](const std::string& path) { std::ofstream(path, std::ios::in | std::ios::out) << "D"; },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(homeTrash_);
    const FileURL item = FileURL::fromPath(items_ / "draft.txt");
    writeFile(item.path(), "draft", 1'600'000'000);
    const FileIdentity expected = *identityOfPath(item.path());
    Trash::beforeMoveSeam() = c.inTheInstant;
    std::optional<FileURL> trashed;
    try {
      trashed = Trash::trashItemIfUnchanged(item, expected);
    } catch (const SortError& error) {
      EXPECT_EQ(error, SortError::sourceChangedDuringMove(item));
    }
    Trash::beforeMoveSeam() = nullptr;
    EXPECT_EQ(trashed.has_value(), c.goes);
    EXPECT_EQ(pathExists(item.path()), !c.goes);
    EXPECT_EQ(std::filesystem::is_empty(homeTrash_ + "/files"), !c.goes);
  }
  fileSystemTypeSeam() = nullptr;
  NoReplaceMove::renameSeam() = nullptr;
}

}  // namespace
}  // namespace rozuzed
