/*
 * Runs LiveFileSystem against real folders: a fresh TemporaryFolder under the build tree for each
 * test, /dev/shm as a second volume, and, where the machine allows, a tmpfs or a loop-mounted
 * btrfs. The tests cover listing, snapshots and facts, volumes and folder creation. They also
 * cover moves and copies that never replace what is there, copies that keep times, modes,
 * attributes, ACLs and holes, and the removal of files the engine made or of second names. Volumes
 * with other rules are imitated through seams: static hooks such as setModeSeam or
 * fileSystemTypeSeam, which a test sets just before a call and resets to nullptr after, since
 * every test in the executable shares them. The stat defined in this file lets a test put an item
 * in place between an existence check and the move or copy that follows it.
 */
#include "rozuzed/filesystem/live_file_system.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "rozuzed/filesystem/mount_table.h"
#include "rozuzed/filesystem/no_replace_move.h"
#include "rozuzed/support/text.h"
#include "rozuzed/support/unicode.h"
#include "rozuzed/testing/no_replace_rename_refusal.h"
#include "rozuzed/testing/subprocess.h"
#include "rozuzed/testing/temporary_folder.h"

// The existence check before a move or copy and the move or copy itself are
// two system calls. To put a new item between them the way another process
// could, this test executable supplies its own stat(): after the real call it
// runs a hook armed for one path, once.
namespace {
// Shared between afterExistenceCheckOf, which arms them, and stat, which fires the hook once when
// a stat names exactly this spelling of the path.
std::string armedPath;
// Empty once fired, which is how a test proves afterwards that its race was staged.
std::function<void()> armedHook;
}  // namespace

// Replaces the library's stat for this executable. The real one is found once through RTLD_NEXT
// and kept in a static. The hook runs after the real call, so the caller's result describes the
// path as it was before the hook. errno is restored so that the hook's own system calls cannot
// change the error the caller sees.
extern "C" int stat(const char* path, struct stat* status) noexcept {
  using Real = int (*)(const char*, struct stat*);
  static Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "stat"));
  int result = real(path, status);
  if (armedHook && armedPath == path) {
    int saved = errno;
    // exchange empties armedHook before the hook runs, so a stat made inside the hook does not
    // fire it again.
    std::exchange(armedHook, nullptr)();
    errno = saved;
  }
  return result;
}

namespace rozuzed {
namespace {

using testing::readFile;
using testing::TemporaryFolder;
using testing::writeFile;

// Two folders above the running executable: for an executable at /b/tests/t it gives /b. Test
// folders made there share the build tree's volume, which several tests set against /dev/shm.
std::string buildTree() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path().string();
}

// The error_code form does not throw: a path that is missing or is not a link gives an empty
// string.
std::string linkTarget(const std::string& path) {
  std::error_code error;
  return std::filesystem::read_symlink(path, error).string();
}

// Arms the stat hook for one path, dropping any hook armed earlier.
void afterExistenceCheckOf(const std::string& path, std::function<void()> hook) {
  armedPath = path;
  armedHook = std::move(hook);
}

// Reads an attribute of the item itself, not of a link's target, into a 64 KiB buffer that is then
// cut to the size read. An absent attribute, or any failure, gives nullopt, so an attribute with
// an empty value is told apart from no attribute.
std::optional<std::string> attribute(const std::string& path, const std::string& name) {
  std::string value(65536, '\0');
  ssize_t size = ::lgetxattr(path.c_str(), name.c_str(), value.data(), value.size());
  if (size < 0) return std::nullopt;
  value.resize(static_cast<std::size_t>(size));
  return value;
}

// Follows links; flags 0 creates the attribute or replaces it. Throws runtime_error so that a
// caller can catch it and skip where a volume refuses attributes.
void setAttribute(const std::string& path, const std::string& name, const std::string& value) {
  if (::setxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0) != 0) {
    throw std::runtime_error("cannot set " + name + " on " + path);
  }
}

// A POSIX ACL in the form Linux keeps it as an extended attribute: the mode's
// three classes, one named user with `namedUserPermissions`, and the mask.
std::string aclGranting(uint32_t namedUser, uint16_t namedUserPermissions) {
  std::string bytes;
  auto append = [&](uint32_t value, int size) {
    for (int i = 0; i < size; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  };
  append(2, 4);
  // The id written for the entries that name no user.
  const uint32_t none = 0xFFFFFFFF;
  for (auto [tag, permissions, id] : {std::tuple<uint16_t, uint16_t, uint32_t>{0x01, 6, none},
                                      {0x02, namedUserPermissions, namedUser},
                                      {0x04, 4, none},
                                      {0x10, 6, none},
                                      {0x20, 0, none}}) {
    append(tag, 2);
    append(permissions, 2);
    append(id, 4);
  }
  return bytes;
}

template <typename Body>
SortError thrownBy(Body body) {
  try {
    body();
  } catch (const SortError& error) {
    return error;
  }
  ADD_FAILURE() << "no error";
  return SortError::journalUnavailable("nothing thrown");
}

// Stands in for fstatfs: the item's volume is of the type `type`.
std::function<int(int, struct statfs&)> volumeOfType(unsigned long type) {
  // Ignores the descriptor, clears every field and sets only f_type, then reports success. The
  // code under test sees that type whatever the real volume is.
  return [type](int, struct statfs& info) {
    info = {};
    info.f_type = static_cast<decltype(info.f_type)>(type);
    return 0;
  };
}

// The f_type these tests give to a FUSE volume.
constexpr unsigned long kFuseMagic = 0x65735546;

// Each test gets its own LiveFileSystem and a fresh folder under the build tree. url and path join
// a relative name onto that folder, and url gives no directory mark.
class LiveFileSystemTest : public ::testing::Test {
 protected:
  FileURL url(const std::string& relative) const { return FileURL::fromPath(folder_ / relative); }
  std::string path(const std::string& relative) const { return folder_ / relative; }

  LiveFileSystem fileSystem_;
  TemporaryFolder folder_{buildTree()};
};

TEST_F(LiveFileSystemTest, ListingGivesEveryDirectChildUnderTheFolderAsSpelled) {
  // An empty folder lists nothing rather than failing.
  EXPECT_TRUE(fileSystem_.contentsOfDirectory(folder_.url()).empty());

  writeFile(path("a.txt"), "a");
  writeFile(path(".hidden"), "h");
  ASSERT_EQ(::mkdir(path("sub").c_str(), 0700), 0);
  writeFile(path("sub/inner.txt"), "i");
  ASSERT_EQ(::mkdir(path("Tool.app").c_str(), 0700), 0);
  writeFile(path("Tool.app/Info.plist"), "");
  ASSERT_EQ(::symlink("a.txt", path("link").c_str()), 0);
  // An absolute link to the folder itself: it is listed once as a child and is also used as a
  // folder to list.
  ASSERT_EQ(::symlink(folder_.path().c_str(), path("self").c_str()), 0);

  // Listed through the link with the directory mark, each child must sit under the link's own
  // path, not under the folder the link resolves to.
  for (const FileURL& folder : {folder_.url(), FileURL::fromPath(path("self"), true)}) {
    std::set<std::string> found;
    for (const FileURL& child : fileSystem_.contentsOfDirectory(folder)) {
      EXPECT_EQ(child.deletingLastPathComponent().path(), folder.path());
      found.insert(child.lastPathComponent());
    }
    EXPECT_EQ(found,
              (std::set<std::string>{"a.txt", ".hidden", "sub", "Tool.app", "link", "self"}));
  }
  auto children = fileSystem_.contentsOfDirectory(folder_.url());
  EXPECT_NE(std::find(children.begin(), children.end(),
                      folder_.url().appendingPathComponent("sub", true)),
            children.end())
      << "a folder's URL carries the directory mark";

  writeFile(path("plain"), "");
  // A missing path and a regular file both fail as sourceUnreadable at that URL.
  for (const FileURL& notAFolder : {url("missing"), url("plain")}) {
    SortError error = thrownBy([&] { fileSystem_.contentsOfDirectory(notAFolder); });
    EXPECT_EQ(error.errorCase(), SortError::Case::sourceUnreadable);
    EXPECT_EQ(error.location(), notAFolder);
  }
}

TEST_F(LiveFileSystemTest, SnapshotOfARegularFile) {
  writeFile(path("Holiday.JPG"), "12345");
  // utimensat takes the access time first and the modification time second. The snapshot's date is
  // seconds plus nanoseconds: 1700000000 + 0.123456789.
  const timespec times[2] = {{1'600'000'000, 0}, {1'700'000'000, 123'456'789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path("Holiday.JPG").c_str(), times, 0), 0);

  FileMetadata m = fileSystem_.metadata(url("Holiday.JPG"));
  EXPECT_EQ(m.url, url("Holiday.JPG"));
  EXPECT_EQ(m.name, "Holiday.JPG");
  // The extension comes back in lowercase: JPG gives jpg.
  EXPECT_EQ(m.pathExtension, "jpg");
  EXPECT_EQ(m.size, 5);
  EXPECT_DOUBLE_EQ(m.modificationDate, 1'700'000'000.123456789);
  EXPECT_EQ(m.contentTypeIdentifier, "public.jpeg");
  EXPECT_TRUE(m.isRegularFile);
  EXPECT_FALSE(m.isDirectory || m.isPackage || m.isSymbolicLink || m.isAliasFile || m.isHidden);
  EXPECT_FALSE(m.ubiquitousDownloadingStatus);
  EXPECT_EQ(m.volumeID, fileSystem_.volumeID(folder_.url()));
  // kDistantPast stands for a disk that keeps no birth time; only when one is kept is the date
  // checked to be within ten minutes of now.
  if (m.creationDate != kDistantPast) {
    EXPECT_NEAR(m.creationDate, currentDate(), 600) << "the birth time, when the disk keeps one";
  }

  writeFile(path(".profile"), "");
  writeFile(path("notes.unknownext"), "");
  writeFile(path("README"), "");
  EXPECT_TRUE(fileSystem_.metadata(url(".profile")).isHidden);
  // A leading dot, an unknown extension and no extension at all each fall back to public.data.
  for (const char* name : {".profile", "notes.unknownext", "README"}) {
    EXPECT_EQ(fileSystem_.metadata(url(name)).contentTypeIdentifier, "public.data") << name;
  }
}

TEST_F(LiveFileSystemTest, SnapshotsOfFoldersPackagesAndSpecialFiles) {
  ASSERT_EQ(::mkdir(path("Photos").c_str(), 0700), 0);
  // A folder whose extension marks a package is both a folder and a package, whatever the letter
  // case.
  ASSERT_EQ(::mkdir(path("Game.XCODEPROJ").c_str(), 0700), 0);
  writeFile(path("NotAFolder.app"), "");
  ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0600), 0);

  FileMetadata folder = fileSystem_.metadata(url("Photos"));
  EXPECT_TRUE(folder.isDirectory);
  EXPECT_FALSE(folder.isRegularFile || folder.isPackage);
  EXPECT_EQ(folder.size, 0);
  EXPECT_EQ(folder.contentTypeIdentifier, "public.folder");

  FileMetadata package = fileSystem_.metadata(url("Game.XCODEPROJ"));
  EXPECT_TRUE(package.isDirectory && package.isPackage);
  EXPECT_EQ(package.contentTypeIdentifier, "com.apple.package");

  // The extension alone does not make a package: a regular file named like one stays a plain file.
  FileMetadata file = fileSystem_.metadata(url("NotAFolder.app"));
  EXPECT_TRUE(file.isRegularFile);
  EXPECT_FALSE(file.isPackage);

  FileMetadata pipe = fileSystem_.metadata(url("pipe"));
  EXPECT_FALSE(pipe.isRegularFile || pipe.isDirectory || pipe.isSymbolicLink);
  // A FIFO is neither a file, a folder nor a link, and it has no content type.
  EXPECT_EQ(pipe.contentTypeIdentifier, std::nullopt);
}

TEST_F(LiveFileSystemTest, SnapshotOfALinkDescribesTheLinkWhateverItsTarget) {
  writeFile(path("target.pdf"), "pdf");
  ASSERT_EQ(::mkdir(path("folder").c_str(), 0700), 0);
  ASSERT_EQ(::symlink("target.pdf", path("to-file.pdf").c_str()), 0);
  ASSERT_EQ(::symlink("folder", path("to-folder").c_str()), 0);
  ASSERT_EQ(::symlink("missing", path("dangling.pdf").c_str()), 0);
  // A link to another volume; its snapshot still names the volume of the folder that holds the
  // link.
  ASSERT_EQ(::symlink("/dev/shm", path("elsewhere").c_str()), 0);

  for (const char* name : {"to-file.pdf", "to-folder", "dangling.pdf", "elsewhere"}) {
    FileMetadata m = fileSystem_.metadata(url(name));
    EXPECT_TRUE(m.isSymbolicLink) << name;
    // The snapshot describes the link itself, taking no size, dates, type or download sources from
    // what it leads to, whether that is a file, a folder, nothing, or another volume.
    EXPECT_FALSE(m.isRegularFile || m.isDirectory || m.isPackage || m.isHidden) << name;
    EXPECT_EQ(m.size, 0) << name;
    EXPECT_EQ(m.creationDate, kDistantPast) << name;
    EXPECT_EQ(m.modificationDate, kDistantPast) << name;
    EXPECT_EQ(m.contentTypeIdentifier, std::nullopt) << name;
    EXPECT_TRUE(m.whereFroms.empty()) << name;
    EXPECT_EQ(m.volumeID, fileSystem_.volumeID(folder_.url())) << name << ": the link's folder's";
  }
}

TEST_F(LiveFileSystemTest, SnapshotFailures) {
  SortError vanished = thrownBy([&] { fileSystem_.metadata(url("gone.txt")); });
  EXPECT_EQ(vanished.errorCase(), SortError::Case::sourceUnreadable);
  EXPECT_EQ(vanished.location(), url("gone.txt"));
  // underlying carries the system's error text.
  EXPECT_EQ(vanished.underlying(), "No such file or directory");
}

// Whether two ways of taking facts agree: the same snapshot, or the same
// failure.
void expectSameFacts(const std::function<FileMetadata()>& expected,
                     const std::function<FileMetadata()>& actual, const std::string& what) {
  // expected runs once, first. Whether it throws decides the check: either actual must fail the
  // same way, by case, location and error text, or it must give an equal snapshot.
  std::optional<FileMetadata> wanted;
  std::optional<SortError> wantedError;
  try {
    wanted = expected();
  } catch (const SortError& error) {
    wantedError = error;
  }
  if (wantedError) {
    SortError error = thrownBy(actual);
    EXPECT_EQ(error.errorCase(), wantedError->errorCase()) << what;
    EXPECT_EQ(error.location(), wantedError->location()) << what;
    EXPECT_EQ(error.underlying(), wantedError->underlying()) << what;
  } else {
    EXPECT_EQ(actual(), *wanted) << what;
  }
}

TEST_F(LiveFileSystemTest, FactsWithinAFolderAreTheFactsOfEachPath) {
  writeFile(path("Holiday.JPG"), "12345");
  writeFile(path(".hidden"), "");
  writeFile(path("caf\xe9.txt"), "latin-1");
  ASSERT_EQ(::mkdir(path("Photos").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(path("Game.xcodeproj").c_str(), 0700), 0);
  writeFile(path("Photos/inside.png"), "png");
  ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("Holiday.JPG", path("to-file.jpg").c_str()), 0);
  ASSERT_EQ(::symlink("Photos", path("to-folder").c_str()), 0);
  ASSERT_EQ(::symlink("missing", path("dangling.pdf").c_str()), 0);

  // The nine items made directly in the folder; Photos/inside.png is one level down and is not
  // listed.
  std::vector<FileURL> asked = fileSystem_.contentsOfDirectory(folder_.url());
  ASSERT_EQ(asked.size(), 9u);
  // Gone since the listing; and two that the folder does not hold by name.
  for (const char* relative : {"gone.txt", "Photos/inside.png", "to-folder/inside.png"}) {
    asked.push_back(url(relative));
  }
  // Facts taken through the held folder must match facts taken by path for every URL, whether
  // snapshot or failure, even for one gone since the listing or one outside the folder.
  auto within = fileSystem_.factsWithin(folder_.url());
  for (const FileURL& item : asked) {
    expectSameFacts([&] { return fileSystem_.facts(item); }, [&] { return within->facts(item); },
                    item.path());
  }

  // The folder seen through a link to it, and a folder that is not there.
  for (const char* relative : {"to-folder", "nowhere"}) {
    // factsWithin itself does not fail for a folder that is missing; any difference has to show in
    // the facts of each item.
    auto through = fileSystem_.factsWithin(url(relative));
    FileURL item = url(std::string(relative) + "/inside.png");
    expectSameFacts([&] { return fileSystem_.facts(item); }, [&] { return through->facts(item); },
                    item.path());
  }
}

TEST_F(LiveFileSystemTest, AnArrivalIsTheFactsFingerprintAndTheIdentityOfTheItem) {
  writeFile(path("Holiday.JPG"), "12345");
  ASSERT_EQ(::mkdir(path("Photos").c_str(), 0700), 0);
  ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("Holiday.JPG", path("to-file.jpg").c_str()), 0);
  ASSERT_EQ(::symlink("missing", path("dangling.pdf").c_str()), 0);
  // held lasts for the whole loop; arrivalIn reads each name inside that held folder.
  auto held = fileSystem_.holdFolder(folder_.url());

  for (const char* name : {"Holiday.JPG", "Photos", "pipe", "to-file.jpg", "dangling.pdf"}) {
    SCOPED_TRACE(name);
    FileSystem::Arrival arrival = fileSystem_.arrivalIn(*held, name);
    ASSERT_TRUE(arrival.fingerprint);
    // An arrival pairs the fingerprint of the item's facts with its identity; neither may differ
    // from what facts and identity give by path.
    EXPECT_EQ(*arrival.fingerprint, fileSystem_.facts(url(name)).fingerprint());
    EXPECT_EQ(arrival.identity, fileSystem_.identity(url(name)));
  }
  // A name that is not in the folder gives neither a fingerprint nor an identity, rather than an
  // error.
  FileSystem::Arrival gone = fileSystem_.arrivalIn(*held, "gone.txt");
  EXPECT_FALSE(gone.fingerprint);
  EXPECT_FALSE(gone.identity);
}

TEST_F(LiveFileSystemTest, ANameThatIsNotUtf8IsListedButNotDescribed) {
  // The byte 0xE9 on its own is not valid UTF-8.
  const std::string name = "caf\xe9.txt";
  writeFile(path(name), "latin-1");
  auto children = fileSystem_.contentsOfDirectory(folder_.url());
  ASSERT_EQ(children.size(), 1u);
  EXPECT_EQ(children[0].lastPathComponent(), name);
  // The name is kept byte for byte in lastPathComponent, while the URL's string form is still
  // valid UTF-8.
  EXPECT_TRUE(isValidUtf8(children[0].absoluteString()));
  SortError error = thrownBy([&] { fileSystem_.metadata(children[0]); });
  EXPECT_EQ(error.errorCase(), SortError::Case::sourceUnreadable);
  EXPECT_EQ(error.location(), children[0]);
  // Failing to describe the file leaves it as it was.
  EXPECT_EQ(readFile(path(name)), "latin-1");
}

TEST_F(LiveFileSystemTest, ExistenceFollowsLinksAndNeverFails) {
  writeFile(path("file"), "");
  ASSERT_EQ(::mkdir(path("folder").c_str(), 0700), 0);
  ASSERT_EQ(::symlink("file", path("link").c_str()), 0);
  ASSERT_EQ(::symlink("missing", path("dangling").c_str()), 0);
  // A link to itself cannot be resolved; that must count as absent, not as an error.
  ASSERT_EQ(::symlink("loop", path("loop").c_str()), 0);
  for (const char* name : {"file", "folder", "link"})
    EXPECT_TRUE(fileSystem_.fileExists(url(name))) << name;
  // file/below names a path under a regular file, which cannot exist.
  for (const char* name : {"dangling", "loop", "missing", "file/below"}) {
    EXPECT_FALSE(fileSystem_.fileExists(url(name))) << name;
  }
}

TEST_F(LiveFileSystemTest, VolumeIsTheMountPointOfTheRealPath) {
  TemporaryFolder shm("/dev/shm");
  // mountPoint names the mount the path is on: /dev/shm for the tmpfs there, /proc for a file in
  // procfs.
  EXPECT_EQ(fileSystem_.volumeID(shm.url()).mountPoint, "/dev/shm");
  EXPECT_EQ(fileSystem_.volumeID(FileURL::fromPath("/proc/self/status")).mountPoint, "/proc");
  std::string shmFile = shm.path() + "/file.txt";
  // Creates an empty file on /dev/shm; if open fails, close(-1) fails too and the assertion stops
  // the test.
  ASSERT_EQ(::close(::open(shmFile.c_str(), O_CREAT | O_WRONLY, 0644)), 0);
  EXPECT_EQ(fileSystem_.metadata(FileURL::fromPath(shmFile)).volumeID.mountPoint, "/dev/shm");
  EXPECT_EQ(fileSystem_.metadata(folder_.url()).volumeID, fileSystem_.volumeID(folder_.url()));
  ASSERT_EQ(::symlink(shm.path().c_str(), path("shm-link").c_str()), 0);
  // volumeID follows the link: the folder it leads to is on /dev/shm.
  EXPECT_EQ(fileSystem_.volumeID(url("shm-link")).mountPoint, "/dev/shm")
      << "a folder reached through a link is on its target's volume";
  ASSERT_EQ(::symlink("missing", path("dangling").c_str()), 0);
  // A dangling link cannot be followed, so it is placed on the volume of the folder holding it
  // instead of failing.
  EXPECT_EQ(fileSystem_.volumeID(url("dangling")), fileSystem_.volumeID(folder_.url()));

  // A missing path, with no link to fall back on, fails as sourceUnreadable.
  SortError error = thrownBy([&] { fileSystem_.volumeID(url("missing")); });
  EXPECT_EQ(error.errorCase(), SortError::Case::sourceUnreadable);
  EXPECT_EQ(error.location(), url("missing"));
}

// A mount point alone does not name a volume: btrfs subvolumes share one,
// and a rename between them fails.
TEST_F(LiveFileSystemTest, AVolumeIsItsMountTogetherWithTheItemsDevice) {
  TemporaryFolder shm("/dev/shm");
  writeFile(shm / "file.txt", "");
  writeFile(path("file.txt"), "");
  for (const std::string& at : {shm.path(), shm / "file.txt", folder_.path(), path("file.txt")}) {
    SCOPED_TRACE(at);
    struct stat status {};
    ASSERT_EQ(::stat(at.c_str(), &status), 0);
    const FileURL item = FileURL::fromPath(at);
    // device must equal st_dev for folders and files on both volumes, and a snapshot must name the
    // same volume that volumeID does.
    EXPECT_EQ(fileSystem_.volumeID(item).device, status.st_dev);
    EXPECT_EQ(fileSystem_.metadata(item).volumeID, fileSystem_.volumeID(item));
  }
  const VolumeID pool = fileSystem_.volumeID(folder_.url());
  // A made-up volume with the same mount point but the next device number must compare unequal and
  // hash differently, so both fields count in each.
  const VolumeID subvolume{pool.mountPoint, pool.device + 1};
  EXPECT_NE(pool, subvolume);
  EXPECT_NE(std::hash<VolumeID>{}(pool), std::hash<VolumeID>{}(subvolume));
}

// A volume taken away while its folder is held, as a disk pulled out in
// the middle of a scan: the file is still described through the folder,
// but its volume can be named no more, and the snapshot says so rather
// than name a volume the file is not on.
TEST_F(LiveFileSystemTest, ASnapshotNamesNoVolumeWhereNoneCanBeNamed) {
  const std::string top = path("volume");
  ASSERT_EQ(::mkdir(top.c_str(), 0700), 0);
  // A tmpfs mounted over the folder for this test; mounted() is false where mounting is not
  // allowed.
  testing::ScopedTmpfs volume(top);
  if (!volume.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  writeFile(top + "/clip.mov", "movie");
  // Taken before the detach below; the test then expects the file to be read through this, though
  // the path no longer reaches the mount.
  auto within = fileSystem_.factsWithin(FileURL::fromPath(top, true));
  ASSERT_EQ(::umount2(top.c_str(), MNT_DETACH), 0);
  // The mount table may lag a change of the mounts by its poll interval,
  // and opening the folder read it: the unmount is the table's to see only
  // once that interval has gone by.
  std::this_thread::sleep_for(MountTable::pollInterval);

  const FileURL item = FileURL::fromPath(top + "/clip.mov");
  // The file is still read through the held folder: its size comes back as 5.
  const FileMetadata snapshot = within->facts(item);
  EXPECT_EQ(snapshot.size, 5);
  EXPECT_FALSE(snapshot.volumeID.isNamed());
  // Naming the volume later by path fails, as the path now reaches the empty folder that lay under
  // the mount.
  EXPECT_EQ(thrownBy([&] { fileSystem_.volumeOf(snapshot); }),
            SortError::sourceUnreadable(item, "No such file or directory"));
}

// Staged for real where this machine can make a btrfs and mount it in a
// mount namespace of its own: top volume, subvolumes "a" and "b", and a file
// in each volume.
TEST_F(LiveFileSystemTest, BtrfsSubvolumesAreVolumesOfTheirOwnWithTrashesOfTheirOwn) {
  const std::string image = path("btrfs.img");
  const std::string pool = path("pool");
  ASSERT_EQ(::mkdir(pool.c_str(), 0700), 0);
  // Paths are wrapped in single quotes for the inner shell; the whole inner script sits in double
  // quotes for the outer one.
  const std::string probe = "'" + testing::builtProgram("volume_probe") + "'";
  auto in = [&](const std::string& relative) { return "'" + pool + "/" + relative + "'"; };
  // In the new mount namespace the mounts are made private so the loop mount stays inside it. The
  // image is mounted on pool, two subvolumes and a folder in a are made, and a file is placed on
  // the top volume and in a. The probe then runs on four paths, and with --trash on the two files.
  const std::string inNamespace =
      "mount --make-rprivate / && mount -o loop '" + image + "' " + in("") +
      " && btrfs -q subvolume create " + in("a") + " && btrfs -q subvolume create " + in("b") +
      " && mkdir " + in("a/folder") + " && touch " + in("top.txt") + " " + in("a/folder/a.txt") +
      " && " + probe + " " + in("a") + " " + in("a/folder") + " " + in("b") + " " + in(".") +
      " && " + probe + " --trash " + in("top.txt") + " " + in("a/folder/a.txt");
  // A failing step stops the && chain before the probe prints, so empty output means this machine
  // could not stage the volume. XDG_DATA_HOME points the home trash into the test folder.
  auto staged =
      testing::runProcess({"/bin/sh", "-c",
                           "truncate -s 160M '" + image + "' && mkfs.btrfs -q '" + image +
                               "' >/dev/null && exec unshare -m sh -c \"" + inNamespace + "\""},
                          {{"XDG_DATA_HOME", folder_ / "share"}});
  if (staged.standardOutput.empty()) {
    GTEST_SKIP() << "cannot mount a btrfs here: " << staged.standardError;
  }
  const std::string uid = std::to_string(::getuid());
  // Each file is expected in a .Trash-<uid> folder at the top of its own volume: the pool for
  // top.txt, subvolume a for a.txt.
  EXPECT_EQ(staged.standardOutput, "same volume\nother volume\nother volume\n" + pool + "/.Trash-" +
                                       uid + "/files/top.txt\n" + pool + "/a/.Trash-" + uid +
                                       "/files/a.txt\n")
      << "a subvolume is its own volume, even beside another one or below the top one, and "
         "its files go to a trash on it";
}

TEST_F(LiveFileSystemTest, CreatingFolders) {
  // Missing intermediate folders are made too.
  fileSystem_.createDirectory(url("a/b/c"));
  struct stat status {};
  ASSERT_EQ(::stat(path("a/b/c").c_str(), &status), 0);
  EXPECT_TRUE(S_ISDIR(status.st_mode));
  // Asking again for a folder that exists, with or without the directory mark, succeeds.
  fileSystem_.createDirectory(url("a/b/c"));
  fileSystem_.createDirectory(FileURL::fromPath(path("a/b"), true));

  writeFile(path("file"), "keep");
  // A regular file at the path, or a regular file partway along it, fails as
  // destinationNotCreatable and is left alone.
  for (const char* relative : {"file", "file/sub"}) {
    SortError error = thrownBy([&] { fileSystem_.createDirectory(url(relative)); });
    EXPECT_EQ(error.errorCase(), SortError::Case::destinationNotCreatable) << relative;
    EXPECT_EQ(error.location(), url(relative));
  }
  EXPECT_EQ(readFile(path("file")), "keep");
}

TEST_F(LiveFileSystemTest, MovesRenameFilesFoldersAndLinksThemselves) {
  writeFile(path("a.txt"), "a");
  fileSystem_.moveItem(url("a.txt"), url("b.txt"));
  EXPECT_FALSE(testing::pathExists(path("a.txt")));
  EXPECT_EQ(readFile(path("b.txt")), "a");

  ASSERT_EQ(::mkdir(path("dir").c_str(), 0700), 0);
  writeFile(path("dir/inner"), "i");
  fileSystem_.createDirectory(url("into"));
  fileSystem_.moveItem(url("dir"), url("into/dir"));
  EXPECT_EQ(readFile(path("into/dir/inner")), "i");

  ASSERT_EQ(::symlink("b.txt", path("link").c_str()), 0);
  fileSystem_.moveItem(url("link"), url("into/link"));
  // The link moves as a link: its relative target is not rewritten, so into/link now leads to an
  // into/b.txt that does not exist. Only the link's text is checked.
  EXPECT_EQ(linkTarget(path("into/link")), "b.txt");
  EXPECT_EQ(readFile(path("b.txt")), "a");
}

// Whatever occupies the destination, and whenever it got there, a move or a
// copy refuses and leaves both items as they were.
TEST_F(LiveFileSystemTest, MovesAndCopiesNeverReplaceAnything) {
  // occupy puts something at the destination; with raceAfterCheck it runs only from the stat hook,
  // after the engine's check has seen the name free.
  struct Case {
    const char* what;
    std::function<void(const std::string&)> occupy;
    bool raceAfterCheck;
  };
  const std::vector<Case> cases = {
      {"an existing file", [](const std::string& at) { writeFile(at, "theirs"); }, false},
      {"an existing folder", [](const std::string& at) { ::mkdir(at.c_str(), 0700); }, false},
      {"a dangling link", [](const std::string& at) { ::symlink("nowhere", at.c_str()); }, false},
      {"a link to itself", [](const std::string& at) { ::symlink(at.c_str(), at.c_str()); }, false},
      {"a file made after the check", [](const std::string& at) { writeFile(at, "theirs"); }, true},
  };
  // Describes what lies at a path without following links, so a dangling link or a link to itself
  // is seen as the link it is.
  auto snapshot = [](const std::string& at) {
    struct stat status {};
    if (::lstat(at.c_str(), &status) != 0) return std::string("absent");
    if (S_ISLNK(status.st_mode)) return "link to " + linkTarget(at);
    if (S_ISDIR(status.st_mode)) return std::string("folder");
    return "file " + readFile(at).value_or("?");
  };
  // The ways in: a move by path, the same on a volume that refuses the no-replace rename, and on a
  // volume with no hard links; a copy; and the three same kinds of move into a held folder.
  enum class Act {
    move,
    moveWhereRenameMayReplace,
    moveWhereNoLinks,
    copy,
    moveIntoHeld,
    linkIntoHeld,
    noLinksIntoHeld
  };
  for (const Act act : {Act::move, Act::moveWhereRenameMayReplace, Act::moveWhereNoLinks, Act::copy,
                        Act::moveIntoHeld, Act::linkIntoHeld, Act::noLinksIntoHeld}) {
    const bool copying = act == Act::copy;
    const bool intoHeld =
        act == Act::moveIntoHeld || act == Act::linkIntoHeld || act == Act::noLinksIntoHeld;
    for (const Case& c : cases) {
      // Into a held folder the move itself is the only look at the name.
      if (intoHeld && c.raceAfterCheck) continue;
      SCOPED_TRACE(
          std::string(copying                                 ? "copy onto "
                      : act == Act::moveWhereRenameMayReplace ? "link-and-unlink onto "
                      : act == Act::moveWhereNoLinks          ? "checked rename onto "
                      : act == Act::moveIntoHeld              ? "move into a held folder onto "
                      : act == Act::linkIntoHeld    ? "link-and-unlink into a held folder onto "
                      : act == Act::noLinksIntoHeld ? "checked rename into a held folder onto "
                                                    : "move onto ") +
          c.what);
      // The scoped refusals act only while the optionals hold them, so each case starts with the
      // intended volume rules and ends without them.
      std::optional<testing::ScopedNoReplaceRenameRefusal> renameRefused;
      if (act == Act::moveWhereRenameMayReplace || act == Act::linkIntoHeld) {
        renameRefused.emplace();
      }
      std::optional<testing::ScopedNoHardLinks> noLinks;
      if (act == Act::moveWhereNoLinks || act == Act::noLinksIntoHeld) noLinks.emplace();
      TemporaryFolder scratch(buildTree());
      const std::string source = scratch / "ours.txt";
      const std::string destination = scratch / "theirs.txt";
      writeFile(source, "ours");
      if (c.raceAfterCheck) {
        afterExistenceCheckOf(destination, [&] { c.occupy(destination); });
      } else {
        c.occupy(destination);
      }
      // A raced file is not there yet when this is read, so what it will hold is written out here.
      const std::string before = c.raceAfterCheck ? "file theirs" : snapshot(destination);

      SortError error = thrownBy([&] {
        if (copying) {
          fileSystem_.copyItem(FileURL::fromPath(source), FileURL::fromPath(destination));
        } else if (intoHeld) {
          // holdFolder's result lives until the end of the statement, which is long enough for the
          // move.
          fileSystem_.moveInto(FileURL::fromPath(source),
                               *fileSystem_.holdFolder(FileURL::fromPath(scratch.path(), true)),
                               "theirs.txt");
        } else {
          fileSystem_.moveItem(FileURL::fromPath(source), FileURL::fromPath(destination));
        }
      });
      // The hook empties itself as it fires, so a hook still armed means no stat named the
      // destination and the race never happened.
      EXPECT_FALSE(armedHook) << "the race was not staged";
      // Every way in and every occupant must fail as refusedToOverwrite at the destination, with
      // the source unchanged and the destination as it was.
      EXPECT_EQ(error.errorCase(), SortError::Case::refusedToOverwrite);
      EXPECT_EQ(error.location(), FileURL::fromPath(destination));
      EXPECT_EQ(readFile(source), "ours");
      EXPECT_EQ(snapshot(destination), before);
    }
  }
}

// NFS, CIFS and some FUSE file systems cannot rename without replacing:
// there a file moves by a hard link, which never replaces, and an unlink.
TEST_F(LiveFileSystemTest, WhereRenameMayReplaceAFileMovesByALink) {
  testing::ScopedNoReplaceRenameRefusal renameRefused;
  writeFile(path("a.txt"), "a");
  ASSERT_EQ(::symlink("missing", path("dangling").c_str()), 0);
  struct stat before {};
  // lstat before the move gives the inode that must arrive.
  ASSERT_EQ(::lstat(path("a.txt").c_str(), &before), 0);
  fileSystem_.createDirectory(url("into"));

  fileSystem_.moveItem(url("a.txt"), url("into/a.txt"));
  fileSystem_.moveItem(url("dangling"), url("into/dangling"));
  // Each of the two moves tries the no-replace rename once before it links.
  EXPECT_EQ(renameRefused.calls, 2);
  EXPECT_FALSE(testing::pathExists(path("a.txt")));
  EXPECT_FALSE(testing::pathExists(path("dangling")));
  struct stat after {};
  ASSERT_EQ(::lstat(path("into/a.txt").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "the file itself, not a copy";
  // A single link left means the source name was unlinked after the second name was made.
  EXPECT_EQ(after.st_nlink, 1u);
  EXPECT_EQ(readFile(path("into/a.txt")), "a");
  EXPECT_EQ(linkTarget(path("into/dangling")), "missing") << "a link moves as itself";
}

// exFAT and FAT through FUSE have neither a no-replace rename nor hard
// links: there a file moves by a plain rename once its name is seen free,
// through the folders it leaves and enters as they are held. Every rename
// the engine makes goes so: a move, a staging file to its name, into the
// Trash with its record, and back out.
TEST_F(LiveFileSystemTest, WhereThereAreNoHardLinksEitherAFileMovesByARenameOnceItsNameIsFree) {
  // Trash records go under the test folder.
  testing::ScopedEnvironment data{"XDG_DATA_HOME", folder_ / "share"};
  testing::ScopedNoHardLinks noLinks;
  writeFile(path("a.txt"), "a");
  ASSERT_EQ(::symlink("missing", path("dangling").c_str()), 0);
  const FileIdentity before = fileSystem_.identity(url("a.txt"));
  fileSystem_.createDirectory(url("into"));

  fileSystem_.moveItem(url("a.txt"), url("into/a.txt"));
  fileSystem_.moveItem(url("dangling"), url("into/dangling"));
  EXPECT_EQ(noLinks.links, 2) << "each move first tried a link";
  EXPECT_FALSE(testing::pathExists(path("a.txt")));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path("dangling"))));
  EXPECT_EQ(fileSystem_.identity(url("into/a.txt")).inode, before.inode)
      << "the file itself, not a copy";
  EXPECT_EQ(linkTarget(path("into/dangling")), "missing") << "a link moves as itself";

  auto held = fileSystem_.holdFolder(url("into"));
  // A rename within one held folder and a move between two held folders take the same plain-rename
  // path here.
  fileSystem_.renameWithin(*held, "a.txt", "b.txt");
  fileSystem_.moveInto(url("into/b.txt"), *fileSystem_.holdFolder(folder_.url()), "c.txt");
  EXPECT_EQ(readFile(path("c.txt")), "a");

  // trashItem gives the URL the item has in the Trash.
  const FileURL trashed = *fileSystem_.trashItem(url("c.txt"));
  EXPECT_EQ(readFile(trashed.path()), "a");
  EXPECT_FALSE(testing::pathExists(path("c.txt")));
  const std::string record = folder_ / "share/Trash/info/c.txt.trashinfo";
  // The record under info names the place the file came from.
  EXPECT_NE(readFile(record).value_or("").find("Path=" + path("c.txt")), std::string::npos);
  // A trashed file moves back out with a plain move by path.
  fileSystem_.moveItem(trashed, url("c.txt"));
  EXPECT_EQ(readFile(path("c.txt")), "a");
}

// EPERM from a link is also what a volume that has hard links answers
// where the kernel's link protection refuses a file the user does not own:
// only on a volume found to have none does a move fall back to the plain
// rename; elsewhere it fails with that error and nothing moves.
TEST_F(LiveFileSystemTest, ARefusedLinkFallsBackToARenameOnlyWhereTheVolumeHasNoLinks) {
  struct Case {
    std::string name;
    bool volumeHasLinks;
  };
  // In the first case the probe's link succeeds, so the volume is judged to have links, and the
  // refused link of the file stands as the failure. In the second, every link fails, the probe's
  // included, so the move falls back to a rename.
  for (const Case& c : {Case{"a volume with hard links", true}, Case{"one without", false}}) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(path("into"));
    std::filesystem::remove_all(path("a.txt"));
    testing::ScopedNoReplaceRenameRefusal renameRefused;
    int probes = 0;
    // Replaces the engine's link call. The probe's names are relative to into, and every link
    // except a succeeding probe fails with EPERM.
    NoReplaceMove::linkSeam() = [&](const std::string& from, const std::string& to) {
      if (testing::isLinkProbe(from)) {
        ++probes;
        // The probe's own second name, made as the kernel would make it.
        if (c.volumeHasLinks)
          return ::link(path("into/" + from).c_str(), path("into/" + to).c_str());
      }
      errno = EPERM;
      return -1;
    };
    writeFile(path("a.txt"), "a");
    fileSystem_.createDirectory(url("into"));

    if (c.volumeHasLinks) {
      // The move fails with the link's own error text, and nothing moves.
      EXPECT_EQ(thrownBy([&] { fileSystem_.moveItem(url("a.txt"), url("into/a.txt")); }),
                SortError::moveFailed(url("a.txt"), url("into/a.txt"), "Operation not permitted"));
      EXPECT_EQ(readFile(path("a.txt")), "a");
      EXPECT_FALSE(testing::pathExists(path("into/a.txt")));
    } else {
      fileSystem_.moveItem(url("a.txt"), url("into/a.txt"));
      EXPECT_FALSE(testing::pathExists(path("a.txt")));
      EXPECT_EQ(readFile(path("into/a.txt")), "a");
    }
    // Reset here, since the seam would otherwise stay set for every later test.
    NoReplaceMove::linkSeam() = nullptr;
    // The volume is probed exactly once per case, and the probe's files are gone afterwards.
    EXPECT_EQ(probes, 1);
    for (const auto& entry : std::filesystem::directory_iterator(path("into"))) {
      EXPECT_FALSE(testing::isLinkProbe(entry.path().filename())) << "the probe leaves nothing";
    }
  }
}

TEST_F(LiveFileSystemTest, WhereRenameMayReplaceAFolderStays) {
  // The folder move below must be refused with the same text under both volume rules.
  for (const bool linksToo : {false, true}) {
    SCOPED_TRACE(linksToo ? "no hard links either" : "hard links offered");
    std::optional<testing::ScopedNoReplaceRenameRefusal> renameRefused;
    std::optional<testing::ScopedNoHardLinks> noLinks;
    if (linksToo) {
      noLinks.emplace();
    } else {
      renameRefused.emplace();
    }
    std::filesystem::remove_all(path("album"));
    ASSERT_EQ(::mkdir(path("album").c_str(), 0700), 0);
    writeFile(path("album/photo.jpg"), "jpeg");
    fileSystem_.createDirectory(url("into"));

    // A folder cannot be moved by a link, so on these volumes it is refused outright, with this
    // text as underlying.
    EXPECT_EQ(thrownBy([&] { fileSystem_.moveItem(url("album"), url("into/album")); }),
              SortError::moveFailed(url("album"), url("into/album"),
                                    "This file system cannot move a folder without the risk of "
                                    "replacing another item"));
    EXPECT_EQ(thrownBy([&] { fileSystem_.moveItem(url("album"), url("album/album")); }),
              SortError::moveFailed(url("album"), url("album/album"), "Invalid argument"))
        << "a folder moved into itself is refused as the kernel refuses it";
    EXPECT_EQ(readFile(path("album/photo.jpg")), "jpeg");
    EXPECT_FALSE(testing::pathExists(path("into/album")));
    EXPECT_FALSE(testing::pathExists(path("album/album")));
  }
}

TEST_F(LiveFileSystemTest, AMoveAcrossMountsFailsAndLeavesTheSourceInPlace) {
  TemporaryFolder shm("/dev/shm");
  // Where /dev/shm is on the same volume, the move would succeed and the test has nothing to show.
  if (fileSystem_.volumeID(shm.url()) == fileSystem_.volumeID(folder_.url())) {
    GTEST_SKIP() << "/dev/shm and the build tree share one mount";
  }
  writeFile(path("file"), "data");
  SortError error =
      thrownBy([&] { fileSystem_.moveItem(url("file"), FileURL::fromPath(shm / "file")); });
  EXPECT_EQ(error.errorCase(), SortError::Case::moveFailed);
  EXPECT_EQ(error.source(), url("file"));
  EXPECT_EQ(error.destination(), FileURL::fromPath(shm / "file"));
  // On EXDEV the move fails without turning into a copy: the source stays and nothing appears at
  // the destination.
  EXPECT_EQ(error.underlying(), "Invalid cross-device link");
  EXPECT_EQ(readFile(path("file")), "data");
  EXPECT_FALSE(testing::pathExists(shm / "file"));

  // A missing source also fails as moveFailed.
  SortError missing = thrownBy([&] { fileSystem_.moveItem(url("missing"), url("elsewhere")); });
  EXPECT_EQ(missing.errorCase(), SortError::Case::moveFailed);
}

TEST_F(LiveFileSystemTest, ACopyKeepsContentsModeAndTimesToTheNanosecond) {
  TemporaryFolder shm("/dev/shm");
  // 3 MiB of data plus a short tail, copied and compared whole.
  writeFile(path("report.pdf"), std::string(3 << 20, 'x') + "end");
  ASSERT_EQ(::chmod(path("report.pdf").c_str(), 0640), 0);
  const timespec times[2] = {{1'600'000'000, 5}, {1'650'000'000, 987'654'321}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path("report.pdf").c_str(), times, 0), 0);

  // Once on the same volume and once across to /dev/shm.
  for (const std::string& destination : {path("copy.pdf"), shm / "copy.pdf"}) {
    SCOPED_TRACE(destination);
    fileSystem_.copyItem(url("report.pdf"), FileURL::fromPath(destination));
    EXPECT_EQ(readFile(destination), readFile(path("report.pdf")));
    struct stat copy {};
    ASSERT_EQ(::stat(destination.c_str(), &copy), 0);
    // Only the permission bits, 07777, are compared; the file-type bits are masked off.
    EXPECT_EQ(copy.st_mode & 07777, 0640u);
    EXPECT_EQ(copy.st_mtim.tv_sec, 1'650'000'000);
    EXPECT_EQ(copy.st_mtim.tv_nsec, 987'654'321);
    // Equal fingerprints tie the copy's snapshot to the source's.
    EXPECT_EQ(fileSystem_.metadata(FileURL::fromPath(destination)).fingerprint(),
              fileSystem_.metadata(url("report.pdf")).fingerprint());
  }
}

// A file the engine made is removed only as that file: another program may
// put its own file under the name at any moment after the engine looked,
// and that one must survive. Both ways in, by path and through a held
// folder.
TEST_F(LiveFileSystemTest, RemovingOwnFileRemovesNothingElse) {
  // The name the file is set aside under while it is checked; a file already under that name makes
  // the removal refuse.
  const std::string aside = ".ombrix-tmp-00000000-0000-4000-8000-000000000000";
  struct Case {
    std::string name;
    std::function<void()> stage;  // just before the file goes
    std::optional<SortError::Case> error;
    std::string left;  // what is under the name afterwards; empty: nothing
  };
  const std::vector<Case> cases = {
      {"left alone", nullptr, std::nullopt, ""},
      {"replaced as it is about to go",
       [&] {
         std::filesystem::remove(path("copy.pdf"));
         writeFile(path("copy.pdf"), "the user's own");
       },
       SortError::Case::sourceChangedDuringMove, "the user's own"},
      {"its hidden name taken", [&] { writeFile(path(aside), "other"); },
       SortError::Case::refusedToOverwrite, "ours"},
  };
  for (bool held : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name + (held ? ", in a held folder" : ", by path"));
      // Clears the hidden name the previous case may have left.
      std::filesystem::remove(path(aside));
      writeFile(path("copy.pdf"), "ours");
      const FileIdentity made = fileSystem_.identity(url("copy.pdf"));
      // ownFileCheckedSeam runs once the file has been checked, just before it goes; nullptr runs
      // nothing.
      LiveFileSystem::ownFileCheckedSeam() = c.stage;
      std::optional<SortError::Case> error;
      try {
        if (held) {
          fileSystem_.removeOwnFileIn(*fileSystem_.holdFolder(folder_.url()), "copy.pdf", made,
                                      aside);
        } else {
          fileSystem_.removeOwnFile(url("copy.pdf"), made, aside);
        }
      } catch (const SortError& failure) {
        error = failure.errorCase();
        EXPECT_EQ(failure.location(), url("copy.pdf"));
      }
      LiveFileSystem::ownFileCheckedSeam() = nullptr;

      EXPECT_EQ(error, c.error);
      if (c.left.empty()) {
        EXPECT_FALSE(std::filesystem::exists(path("copy.pdf")));
      } else {
        EXPECT_EQ(readFile(path("copy.pdf")), c.left);
      }
      // Nothing is left under the hidden name but what was there before.
      EXPECT_EQ(std::filesystem::exists(path(aside)),
                c.error == SortError::Case::refusedToOverwrite);
    }
  }
}

// A rename that a power cut kept half leaves one file under two names. The
// name that goes is only ever a second name of that very file: never the
// one name of a file reached by two paths, never another file put in its
// place, never what a link leads to. Both ways in, by path and through a
// held folder.
TEST_F(LiveFileSystemTest, ASecondNameGoesOnlyWhileTheFileKeepsItsOther) {
  const std::string aside = ".ombrix-tmp-00000000-0000-4000-8000-000000000000";
  struct Case {
    std::string name;
    // Lays out "kept.pdf" and what lies at the name that is to go; gives
    // that name, relative to the folder.
    std::function<std::string()> stage;
    bool twoNames;
    std::function<void()> justBefore = nullptr;
    std::string leftUnderTheName = "";
  };
  const std::vector<Case> cases = {
      {"two names of one file",
       [&] {
         EXPECT_EQ(::link(path("kept.pdf").c_str(), path("left.pdf").c_str()), 0);
         return std::string("left.pdf");
       },
       true},
      // Two paths of one name: set aside, the other path names nothing.
      {"one name by another path, the file linked elsewhere too",
       [&] {
         // third.pdf gives the file a link count of two, so the count alone cannot show that
         // alias/kept.pdf is kept.pdf itself.
         EXPECT_EQ(::link(path("kept.pdf").c_str(), path("third.pdf").c_str()), 0);
         // alias leads back to the folder, so alias/kept.pdf reaches the same entry as kept.pdf.
         std::filesystem::create_directory_symlink(".", path("alias"));
         return std::string("alias/kept.pdf");
       },
       true, nullptr, "ours"},
      {"another file alike",
       [&] {
         // The same bytes under another inode: alike is not the same file.
         writeFile(path("left.pdf"), "ours");
         return std::string("left.pdf");
       },
       false, nullptr, "ours"},
      {"another file alike, which has two names of its own",
       [&] {
         writeFile(path("left.pdf"), "ours");
         EXPECT_EQ(::link(path("left.pdf").c_str(), path("third.pdf").c_str()), 0);
         return std::string("left.pdf");
       },
       false, nullptr, "ours"},
      {"a link to the file",
       [&] {
         // A link to the file is not a name of it, even though following the link reaches the
         // file.
         std::filesystem::create_symlink("kept.pdf", path("left.pdf"));
         return std::string("left.pdf");
       },
       false},
      {"replaced as it is about to go",
       [&] {
         EXPECT_EQ(::link(path("kept.pdf").c_str(), path("left.pdf").c_str()), 0);
         return std::string("left.pdf");
       },
       true,
       [&] {
         std::filesystem::remove(path("left.pdf"));
         writeFile(path("left.pdf"), "the user's own");
       },
       "the user's own"},
  };
  for (bool held : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name + (held ? ", in a held folder" : ", by path"));
      // Clears what any earlier case left, the alias link included; remove takes a link, not its
      // target.
      for (const char* name : {"kept.pdf", "left.pdf", "third.pdf", "alias"}) {
        std::filesystem::remove(path(name));
      }
      writeFile(path("kept.pdf"), "ours");
      const std::string name = c.stage();
      const FileIdentity file = fileSystem_.identity(url("kept.pdf"));
      // oneFileUnderBoth gives the shared identity only when both paths reach one file. It says
      // yes in the alias case too, where the removal itself must then refuse.
      const std::optional<FileIdentity> both =
          fileSystem_.oneFileUnderBoth(url(name), url("kept.pdf"));
      EXPECT_EQ(both.has_value(), c.twoNames);
      if (both) {
        EXPECT_EQ(both->inode, file.inode);
        EXPECT_EQ(both->device, file.device);
      }

      LiveFileSystem::ownFileCheckedSeam() = c.justBefore;
      std::optional<SortError::Case> error;
      try {
        if (held) {
          const FileURL whole = url(name);
          fileSystem_.removeSecondNameIn(*fileSystem_.holdFolder(whole.deletingLastPathComponent()),
                                         whole.lastPathComponent(), url("kept.pdf"), file, aside);
        } else {
          fileSystem_.removeSecondName(url(name), url("kept.pdf"), file, aside);
        }
      } catch (const SortError& failure) {
        error = failure.errorCase();
      }
      LiveFileSystem::ownFileCheckedSeam() = nullptr;

      // Only a true second name left untouched goes; every other case fails as
      // sourceChangedDuringMove, and in all of them kept.pdf keeps its bytes and inode.
      const bool removed = c.twoNames && !c.justBefore && c.leftUnderTheName.empty();
      EXPECT_EQ(error,
                removed ? std::nullopt : std::optional(SortError::Case::sourceChangedDuringMove));
      EXPECT_EQ(readFile(path("kept.pdf")), "ours");
      EXPECT_EQ(fileSystem_.identity(url("kept.pdf")).inode, file.inode);
      if (removed) {
        // symlink_status, so that a link left behind still counts as something there.
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path(name))));
      } else if (!c.leftUnderTheName.empty()) {
        EXPECT_EQ(readFile(path(name)), c.leftUnderTheName);
      }
      EXPECT_FALSE(std::filesystem::exists(path(aside)));
    }
  }
}

// A move into the Trash that a power cut kept half: the Trash holds the
// file, recorded as having come from its place, and its name there is
// still the file's too.
TEST_F(LiveFileSystemTest, TheTrashedNameOfAFileIsTheTrashItemRecordedFromItsPlace) {
  testing::ScopedEnvironment data{"XDG_DATA_HOME", folder_ / "share"};
  writeFile(path("letter.odt"), "letter");
  const FileURL trashed = *fileSystem_.trashItem(url("letter.odt"));
  EXPECT_EQ(fileSystem_.trashedNameOf(url("letter.odt")), std::nullopt) << "nothing there";

  // A second name of the trashed file back at its old place, as a half-done move leaves it.
  ASSERT_EQ(::link(trashed.path().c_str(), path("letter.odt").c_str()), 0);
  EXPECT_EQ(fileSystem_.trashedNameOf(url("letter.odt")), trashed);

  // A name of it whose place the record does not name.
  ASSERT_EQ(::link(trashed.path().c_str(), path("other.odt").c_str()), 0);
  EXPECT_EQ(fileSystem_.trashedNameOf(url("other.odt")), std::nullopt);

  // Another file at the place the record names.
  fileSystem_.removeSecondName(url("letter.odt"), trashed, fileSystem_.identity(trashed),
                               ".ombrix-tmp-00000000-0000-4000-8000-000000000000");
  // removeSecondName took away the name at the old place while the trashed name kept the file; a
  // new file there is not the trashed one.
  writeFile(path("letter.odt"), "letter");
  EXPECT_EQ(fileSystem_.trashedNameOf(url("letter.odt")), std::nullopt);
}

// Crash tests stop a copy partway through its seam: it is called after each
// piece, and the copy goes on from where it was, on one volume or across two.
TEST_F(LiveFileSystemTest, AWatchedCopyGoesInPiecesAndStaysWhole) {
  // Five whole pieces plus a 7-byte tail: the seam fires six times, seeing 1, 2, 3, 4 and 5
  // pieces, then 5 pieces plus 7 bytes.
  const std::size_t piece = LiveFileSystem::copyPieceSize;
  const std::string bytes = std::string(5 * piece, 'x') + "seven!!";
  writeFile(path("large.bin"), bytes);
  TemporaryFolder shm("/dev/shm");
  for (const std::string& destination : {path("copy.bin"), shm / "copy.bin"}) {
    SCOPED_TRACE(destination);
    std::vector<std::uintmax_t> written;
    // Records the destination's size each time a piece has been written.
    LiveFileSystem::copyPieceSeam() = [&] {
      written.push_back(std::filesystem::file_size(destination));
    };
    fileSystem_.copyItem(url("large.bin"), FileURL::fromPath(destination));
    LiveFileSystem::copyPieceSeam() = nullptr;

    EXPECT_EQ(readFile(destination), bytes);
    ASSERT_EQ(written.size(), 6u);
    for (std::size_t at = 0; at < written.size(); ++at) {
      // For the last, at = 5: min(6 * piece, 5 * piece + 7) = 5 * piece + 7.
      EXPECT_EQ(written[at], std::min((at + 1) * piece, bytes.size())) << "piece " << at + 1;
    }
  }
}

// A disk image or a virtual machine's drive is mostly holes: a copy that
// wrote them out would fill the destination's volume with zeros.
TEST_F(LiveFileSystemTest, ACopyOfASparseFileKeepsItsHoles) {
  TemporaryFolder shm("/dev/shm");
  // 64 MiB, with data only at offset 0 and at 32 MiB.
  constexpr off_t kSize = 64 << 20;
  const std::string source = path("disk.img");
  {
    int fd = ::open(source.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "head", 4, 0), 4);
    ASSERT_EQ(::pwrite(fd, "middle", 6, kSize / 2), 6);
    // Ends in a hole: only the size says where the file ends.
    ASSERT_EQ(::ftruncate(fd, kSize), 0);
    ::close(fd);
  }
  struct stat original {};
  ASSERT_EQ(::stat(source.c_str(), &original), 0);
  // st_blocks counts 512-byte units; a volume that allocated the whole size keeps no holes, and
  // the test could not tell the difference.
  if (original.st_blocks * 512 >= kSize) GTEST_SKIP() << "this file system keeps no holes";

  for (const std::string& destination : {path("copy.img"), shm / "copy.img"}) {
    SCOPED_TRACE(destination);
    fileSystem_.copyItem(url("disk.img"), FileURL::fromPath(destination));
    struct stat copy {};
    ASSERT_EQ(::stat(destination.c_str(), &copy), 0);
    EXPECT_EQ(copy.st_size, kSize);
    // Room for the two blocks of data, whatever size each volume's blocks are.
    EXPECT_LE(copy.st_blocks * 512, 2 << 20);
    // Equal hashes show that the holes read back as zeros and that both pieces of data sit where
    // they were.
    EXPECT_EQ(fileSystem_.contentHash(FileURL::fromPath(destination)),
              fileSystem_.contentHash(url("disk.img")));
  }
}

// Download sources and every other user.* attribute travel with a file to
// another volume, as they do with a rename.
TEST_F(LiveFileSystemTest, ACopyKeepsTheUserAttributesOnAnyVolume) {
  TemporaryFolder shm("/dev/shm");
  writeFile(shm / "probe", "");
  writeFile(path("probe"), "");
  // Probes both volumes, since a copy cannot be expected to keep attributes a volume refuses
  // outright.
  if (::setxattr((shm / "probe").c_str(), "user.probe", "1", 1, 0) != 0 ||
      ::setxattr(path("probe").c_str(), "user.probe", "1", 1, 0) != 0) {
    GTEST_SKIP() << "the build tree or /dev/shm keeps no user attributes here";
  }
  const std::map<std::string, std::string> attributes = {
      {"user.xdg.origin.url", "https://example.org/paper.pdf"},
      {"user.xdg.referrer.url", "https://example.org/"},
      {"user.empty", ""},
      {"user.large", std::string(3000, 'v')},
  };
  writeFile(path("paper.pdf"), "pdf");
  for (const auto& [name, value] : attributes) setAttribute(path("paper.pdf"), name, value);
  ASSERT_EQ(::mkdir(path("album").c_str(), 0700), 0);
  writeFile(path("album/photo.jpg"), "jpeg");
  setAttribute(path("album"), "user.tag", "holiday");
  setAttribute(path("album/photo.jpg"), "user.xdg.origin.url", "https://example.org/photo.jpg");

  for (const std::string& into : {path("copies"), shm / "copies"}) {
    SCOPED_TRACE(into);
    ASSERT_EQ(::mkdir(into.c_str(), 0700), 0);
    fileSystem_.copyItem(url("paper.pdf"), FileURL::fromPath(into + "/paper.pdf"));
    for (const auto& [name, value] : attributes) {
      EXPECT_EQ(attribute(into + "/paper.pdf", name), value) << name;
    }
    // whereFroms reads the origin and then the referrer from the copy's attributes.
    EXPECT_EQ(fileSystem_.metadata(FileURL::fromPath(into + "/paper.pdf")).whereFroms,
              (std::vector<std::string>{"https://example.org/paper.pdf", "https://example.org/"}));

    // A folder's own attributes and those of the files inside it are copied too.
    fileSystem_.copyItem(url("album"), FileURL::fromPath(into + "/album"));
    EXPECT_EQ(attribute(into + "/album", "user.tag"), "holiday");
    EXPECT_EQ(attribute(into + "/album/photo.jpg", "user.xdg.origin.url"),
              "https://example.org/photo.jpg");
  }
}

// The ACL's named user stands for anyone besides the owner.
TEST_F(LiveFileSystemTest, ACopyKeepsItsPosixACLsAndTakesNoneFromItsNewFolder) {
  TemporaryFolder shm("/dev/shm");
  const std::string access = "system.posix_acl_access";
  const std::string inherited = "system.posix_acl_default";
  writeFile(path("shared.txt"), "shared");
  writeFile(path("private.txt"), "private");
  ASSERT_EQ(::chmod(path("private.txt").c_str(), 0600), 0);
  ASSERT_EQ(::mkdir(path("album").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((shm / "open").c_str(), 0700), 0);
  // The same ACL becomes the access ACL of shared.txt and the default ACL of the destination
  // folder open.
  const std::string granting = aclGranting(65534, 4);
  if (::setxattr(path("shared.txt").c_str(), access.c_str(), granting.data(), granting.size(), 0) !=
          0 ||
      ::setxattr((shm / "open").c_str(), inherited.c_str(), granting.data(), granting.size(), 0) !=
          0) {
    GTEST_SKIP() << "the build tree or /dev/shm keeps no POSIX ACLs here";
  }
  setAttribute(path("album"), access, granting);
  setAttribute(path("album"), inherited, granting);
  // inside.txt takes album's default ACL as it is made, and its access ACL is then removed, so it
  // enters album's copy without one.
  writeFile(path("album/inside.txt"), "inside");
  ASSERT_EQ(::chmod(path("album/inside.txt").c_str(), 0600), 0);
  ::removexattr(path("album/inside.txt").c_str(), access.c_str());

  auto mode = [](const std::string& at) {
    struct stat status {};
    return ::lstat(at.c_str(), &status) == 0 ? status.st_mode & 07777 : 0u;
  };
  for (const char* name : {"shared.txt", "private.txt", "album", "album/inside.txt"}) {
    SCOPED_TRACE(name);
    // inside.txt arrives with album's copy and is only checked here.
    if (std::string(name) != "album/inside.txt") {
      fileSystem_.copyItem(url(name), FileURL::fromPath(shm / "open/" + name));
    }
    const std::string copy = shm / "open/" + name;
    // Both ACLs, or their absence, and the permission bits must match the source exactly.
    EXPECT_EQ(attribute(copy, access), attribute(path(name), access));
    EXPECT_EQ(attribute(copy, inherited), attribute(path(name), inherited));
    EXPECT_EQ(mode(copy), mode(path(name)));
  }
  EXPECT_EQ(attribute(shm / "open/private.txt", access), std::nullopt)
      << "the folder's default ACL would have let another user in";
}

// Whatever attribute the destination refuses, the file itself arrives.
TEST_F(LiveFileSystemTest, ADestinationThatRefusesAnAttributeStillGetsTheFile) {
  writeFile(path("paper.pdf"), "pdf", 1'650'000'000.25);
  ASSERT_EQ(::chmod(path("paper.pdf").c_str(), 0640), 0);
  const std::map<std::string, std::string> attributes = {
      {"user.xdg.origin.url", "https://example.org/paper.pdf"},
      {"user.xdg.referrer.url", "https://example.org/"},
      {"user.large", std::string(3000, 'v')},
  };
  // Skips where the build tree refuses any of these attributes.
  try {
    for (const auto& [name, value] : attributes) setAttribute(path("paper.pdf"), name, value);
  } catch (const std::runtime_error& error) {
    GTEST_SKIP() << error.what();
  }
  struct Case {
    const char* what;
    std::map<std::string, int> refused;
  };
  for (const Case& c : {
           Case{"a value too large for it", {{"user.large", E2BIG}}},
           Case{"a name it does not allow", {{"user.xdg.referrer.url", EPERM}}},
           Case{"no room left for attributes", {{"user.xdg.origin.url", ENOSPC}}},
           Case{"no attributes at all",
                {{"user.xdg.origin.url", ENOTSUP},
                 {"user.xdg.referrer.url", ENOTSUP},
                 {"user.large", ENOTSUP}}},
       }) {
    SCOPED_TRACE(c.what);
    // Refuses the chosen names with the chosen errno and sets every other attribute for real.
    LiveFileSystem::setAttributeSeam() = [&](int fd, const char* name, const void* value,
                                             std::size_t size) {
      auto refusal = c.refused.find(name);
      if (refusal == c.refused.end()) return ::fsetxattr(fd, name, value, size, 0);
      errno = refusal->second;
      return -1;
    };
    TemporaryFolder into(buildTree());
    const FileURL copy = FileURL::fromPath(into / "paper.pdf");
    fileSystem_.copyItem(url("paper.pdf"), copy);
    LiveFileSystem::setAttributeSeam() = nullptr;

    EXPECT_EQ(readFile(copy.path()), "pdf");
    // Contents, fingerprint and mode arrive whatever was refused; only the refused attributes are
    // missing.
    EXPECT_EQ(fileSystem_.metadata(copy).fingerprint(),
              fileSystem_.metadata(url("paper.pdf")).fingerprint());
    struct stat status {};
    ASSERT_EQ(::stat(copy.path().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    for (const auto& [name, value] : attributes) {
      EXPECT_EQ(attribute(copy.path(), name),
                c.refused.count(name) ? std::nullopt : std::optional<std::string>(value))
          << name;
    }
  }
}

// FAT cannot hold most of a mode and refuses a chmod that needs it (EPERM);
// a FUSE driver without the call answers ENOSYS; other file systems have no
// such field at all. The copy arrives whole without them, as the desktop's
// own copy does; any other failure to set them fails the copy and leaves
// nothing behind.
TEST_F(LiveFileSystemTest, AModeOrTimesTheDestinationCannotHoldAreGivenUp) {
  writeFile(path("paper.pdf"), "pdf", 1'650'000'000.25);
  ASSERT_EQ(::chmod(path("paper.pdf").c_str(), 0640), 0);
  ASSERT_EQ(::mkdir(path("album").c_str(), 0750), 0);
  writeFile(path("album/photo.jpg"), "jpeg", 1'650'000'000.5);
  struct Case {
    const char* what;
    int error;
    bool given;
  };
  // ENOSYS, EPERM, EOPNOTSUPP and EINVAL mean the volume cannot hold the field, so it is given up;
  // EIO and ENOSPC fail the copy.
  const std::vector<Case> cases = {
      {"no such call (a FUSE driver)", ENOSYS, true},
      {"not permitted (FAT)", EPERM, true},
      {"not supported", EOPNOTSUPP, true},
      {"invalid for the volume", EINVAL, true},
      {"an input/output error", EIO, false},
      {"no room left", ENOSPC, false},
  };
  for (const bool mode : {true, false}) {
    for (const char* source : {"paper.pdf", "album"}) {
      for (const Case& c : cases) {
        SCOPED_TRACE(std::string(mode ? "mode: " : "times: ") + source + ", " + c.what);
        // Takes any arguments, so one lambda stands in for both seams.
        auto refuse = [&c](auto...) {
          errno = c.error;
          return -1;
        };
        if (mode) {
          LiveFileSystem::setModeSeam() = refuse;
        } else {
          LiveFileSystem::setTimesSeam() = refuse;
        }
        // Removed first so that each case copies afresh.
        std::filesystem::remove_all(path("copy"));
        std::optional<SortError> error;
        try {
          fileSystem_.copyItem(url(source), url("copy"));
        } catch (const SortError& failure) {
          error = failure;
        }
        LiveFileSystem::setModeSeam() = nullptr;
        LiveFileSystem::setTimesSeam() = nullptr;

        if (!c.given) {
          // The error text is errnoDescription's for that errno, and the part-way copy is gone.
          EXPECT_EQ(error,
                    SortError::copyFailed(url(source), url("copy"), errnoDescription(c.error)));
          EXPECT_FALSE(testing::pathExists(path("copy")));
          continue;
        }
        ASSERT_FALSE(error) << error->what();
        const std::string file = std::string(source) == "album" ? "copy/photo.jpg" : "copy";
        const std::string original = std::string(source) == "album" ? "album/photo.jpg" : source;
        EXPECT_EQ(readFile(path(file)), readFile(path(original)));
        struct stat copy {};
        ASSERT_EQ(::stat(path("copy").c_str(), &copy), 0);
        // A mode refused leaves the copy's own: private, as it was made.
        const bool folder = std::string(source) == "album";
        // With the mode refused, the copy keeps the private mode it was made with, 0700 for a
        // folder and 0600 for a file; with the times refused, the source's 0750 or 0640 arrives.
        EXPECT_EQ(copy.st_mode & 07777, mode ? (folder ? 0700u : 0600u) : (folder ? 0750u : 0640u));
        // The fingerprints agree only when the times arrived, that is, when it was the mode that
        // was refused.
        EXPECT_EQ(fileSystem_.metadata(url(file)).fingerprint() ==
                      fileSystem_.metadata(url(original)).fingerprint(),
                  mode);
      }
    }
  }
}

TEST_F(LiveFileSystemTest, ACopyOfAFolderTakesEverythingAndKeepsLinksAsLinks) {
  ASSERT_EQ(::mkdir(path("album").c_str(), 0750), 0);
  ASSERT_EQ(::mkdir(path("album/nested").c_str(), 0700), 0);
  writeFile(path("album/nested/photo.jpg"), "jpeg");
  writeFile(path("album/.hidden"), "h");
  // A relative link that leads out of the folder; copied as a link, its text stays ../outside.
  ASSERT_EQ(::symlink("../outside", path("album/link").c_str()), 0);

  fileSystem_.copyItem(url("album"), url("copy"));
  EXPECT_EQ(readFile(path("copy/nested/photo.jpg")), "jpeg");
  EXPECT_EQ(readFile(path("copy/.hidden")), "h");
  EXPECT_EQ(linkTarget(path("copy/link")), "../outside");
  struct stat folder {};
  ASSERT_EQ(::stat(path("copy").c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 07777, 0750u);
  EXPECT_EQ(readFile(path("album/nested/photo.jpg")), "jpeg");
}

TEST_F(LiveFileSystemTest, CopyFailures) {
  ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0600), 0);
  // A missing item and a FIFO both fail as copyFailed, naming both URLs, with nothing left at the
  // destination.
  for (const char* name : {"missing", "pipe"}) {
    SortError error = thrownBy([&] { fileSystem_.copyItem(url(name), url("copy")); });
    EXPECT_EQ(error.errorCase(), SortError::Case::copyFailed) << name;
    EXPECT_EQ(error.source(), url(name));
    EXPECT_EQ(error.destination(), url("copy"));
    EXPECT_FALSE(testing::pathExists(path("copy")));
  }
}

TEST_F(LiveFileSystemTest, ACopyThatFailsPartWayLeavesNothingBehind) {
  const std::string bytes(3 << 20, 'b');
  writeFile(path("big.bin"), bytes);
  ASSERT_EQ(::mkdir(path("album").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(path("album/nested").c_str(), 0700), 0);
  writeFile(path("album/a.txt"), "a");
  writeFile(path("album/nested/big.bin"), bytes);
  // For the folder, whatever was copied before the failure must go along with the rest.
  for (const char* source : {"big.bin", "album"}) {
    SCOPED_TRACE(source);
    SortError error = thrownBy([&] {
      // Limits the files this process writes to 1 MiB, so the copy fails part-way with File too
      // large; the limit ends with the lambda, before the checks run.
      testing::ScopedFileSizeLimit fullVolume(1 << 20);
      fileSystem_.copyItem(url(source), url("copy"));
    });
    EXPECT_EQ(error, SortError::copyFailed(url(source), url("copy"), "File too large"));
    EXPECT_FALSE(testing::pathExists(path("copy")));
  }
  EXPECT_EQ(readFile(path("big.bin")), bytes);
  EXPECT_EQ(readFile(path("album/nested/big.bin")), bytes);
}

// What a copy that fails takes back is only what it made. On a volume that
// keeps inode numbers a file is known by them: another program's file put
// in the place of the part-way copy, alike in kind, size and time, stays.
// Only where numbers are not kept (exFAT through FUSE numbers the part-way
// copy anew as its descriptor closes) do kind, size and time tell.
TEST_F(LiveFileSystemTest, ACopyThatFailsTakesBackALookAlikeOnlyWhereNumbersAreNotKept) {
  const std::string bytes(3 << 20, 'b');
  writeFile(path("big.bin"), bytes);
  for (const unsigned long type : {static_cast<unsigned long>(EXT4_SUPER_MAGIC), kFuseMagic}) {
    const bool numbersKept = type == EXT4_SUPER_MAGIC;
    SCOPED_TRACE(numbersKept ? "ext4" : "a FUSE volume");
    std::filesystem::remove(path("copy"));
    // In the instant before the part-way copy is taken back, another file,
    // a copy of it, takes its name.
    LiveFileSystem::copyFailedSeam() = [&] {
      std::filesystem::copy_file(path("copy"), path("look-alike"));
      ASSERT_EQ(::rename(path("look-alike").c_str(), path("copy").c_str()), 0);
    };
    // The destination's volume reports as ext4 in one pass and as FUSE in the other.
    fileSystemTypeSeam() = volumeOfType(type);
    SortError error = thrownBy([&] {
      testing::ScopedFileSizeLimit fullVolume(1 << 20);
      fileSystem_.copyItem(url("big.bin"), url("copy"));
    });
    fileSystemTypeSeam() = nullptr;
    LiveFileSystem::copyFailedSeam() = nullptr;
    EXPECT_EQ(error, SortError::copyFailed(url("big.bin"), url("copy"), "File too large"));
    // The look-alike is kept only where inode numbers tell files apart; in the FUSE pass it is
    // taken back.
    EXPECT_EQ(testing::pathExists(path("copy")), numbersKept);
  }
  EXPECT_EQ(readFile(path("big.bin")), bytes);
}

TEST_F(LiveFileSystemTest, IdentityOfAnItemAndOfTheSourceACopyOpened) {
  writeFile(path("file"), "data", 1'600'000'000.5);
  ASSERT_EQ(::symlink("file", path("link").c_str()), 0);
  struct stat status {};
  ASSERT_EQ(::stat(path("file").c_str(), &status), 0);

  FileIdentity identity = fileSystem_.identity(url("file"));
  EXPECT_EQ(identity.device, status.st_dev);
  EXPECT_EQ(identity.inode, status.st_ino);
  EXPECT_EQ(identity.size, 4);
  // The time is in nanoseconds: 1600000000.5 s is 1600000000500000000.
  EXPECT_EQ(identity.modificationTime, 1'600'000'000'500'000'000);
  EXPECT_NE(fileSystem_.identity(url("link")).inode, status.st_ino) << "a link is not followed";
  // copyItem returns the identity of the source it opened, equal to the one taken by path before.
  EXPECT_EQ(fileSystem_.copyItem(url("file"), url("copy")), identity);
  EXPECT_NE(fileSystem_.identity(url("copy")).inode, identity.inode);
  EXPECT_EQ(thrownBy([&] { fileSystem_.identity(url("missing")); }),
            SortError::sourceUnreadable(url("missing"), "No such file or directory"));
}

TEST_F(LiveFileSystemTest, SynchronizingAFileOrFolder) {
  writeFile(path("file"), "x");
  fileSystem_.synchronize(url("file"));
  fileSystem_.synchronize(folder_.url());
  SortError error = thrownBy([&] { fileSystem_.synchronize(url("missing")); });
  // Failing to synchronize a missing path is reported as copyFailed at that location.
  EXPECT_EQ(error.errorCase(), SortError::Case::copyFailed);
  EXPECT_EQ(error.location(), url("missing"));
}

TEST_F(LiveFileSystemTest, HashingPassesThrough) {
  writeFile(path("file"), "abc");
  // The same lowercase hex digest that ContentHashing gives for these bytes.
  EXPECT_EQ(fileSystem_.contentHash(url("file")).sha256,
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(thrownBy([&] { fileSystem_.contentHash(url("missing")); }).errorCase(),
            SortError::Case::hashUnreadable);
}

// Whether a volume keeps inode numbers is judged by its type; whatever
// cannot be judged counts as a volume that does not.
TEST_F(LiveFileSystemTest, OnlyAVolumeOfAKnownTypeKeepsInodeNumbers) {
  writeFile(path("file"), "x");
  struct Case {
    std::string name;
    std::string item;
    std::function<int(int, struct statfs&)> fstatfs;
    bool keeps;
  };
  // Only ext4 and tmpfs keep numbers; an unknown type, a path that cannot be opened and a failing
  // fstatfs all count as not keeping them.
  const std::vector<Case> cases = {
      {"ext4", "file", volumeOfType(EXT4_SUPER_MAGIC), true},
      {"tmpfs", "file", volumeOfType(TMPFS_MAGIC), true},
      {"exFAT", "file", volumeOfType(0x2011BAB0), false},
      {"FUSE", "file", volumeOfType(kFuseMagic), false},
      {"a type not known", "file", volumeOfType(0x12345678), false},
      {"a missing item", "missing", volumeOfType(EXT4_SUPER_MAGIC), false},
      {"a failing fstatfs", "file",
       [](int, struct statfs&) {
         errno = EIO;
         return -1;
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fileSystemTypeSeam() = c.fstatfs;
    EXPECT_EQ(fileSystem_.keepsInodeNumbers(url(c.item)), c.keeps);
    fileSystemTypeSeam() = nullptr;
  }
}

// A volume that renumbers its files (exFAT through FUSE, once the kernel
// forgets one) shows the same file under another inode number and
// status-change time: there the size and time tell which file it is, and
// only a volume that keeps its numbers is judged by them too. The same
// bytes under a new inode stand in for that, against an edit.
TEST_F(LiveFileSystemTest, OnAVolumeThatRenumbersItsFilesSizeAndTimeTellTheFile) {
  testing::ScopedEnvironment data{"XDG_DATA_HOME", folder_ / "share"};
  const std::string aside = ".ombrix-tmp-00000000-0000-4000-8000-000000000000";
  constexpr double kTime = 1'600'000'000.25;
  struct Change {
    std::string name;
    std::function<void()> make;
    bool sameFile;
  };
  const std::vector<Change> changes = {
      {"read in again under another number",
       [&] {
         // The same bytes and time under a fresh inode, renamed into place.
         writeFile(path("again"), "ours", kTime);
         ASSERT_EQ(::rename(path("again").c_str(), path("copy.pdf").c_str()), 0);
       },
       true},
      {"edited", [&] { writeFile(path("copy.pdf"), "ours", kTime + 1); }, false},
  };
  for (const unsigned long type : {static_cast<unsigned long>(EXT4_SUPER_MAGIC), kFuseMagic}) {
    const bool renumbers = type == kFuseMagic;
    for (const Change& change : changes) {
      for (const bool trashing : {false, true}) {
        SCOPED_TRACE(change.name + (renumbers ? ", renumbering volume" : ", ext4") +
                     (trashing ? ", to the Trash" : ", removed"));
        std::filesystem::remove_all(folder_ / "share");
        writeFile(path("copy.pdf"), "ours", kTime);
        const FileIdentity made = fileSystem_.identity(url("copy.pdf"));
        change.make();
        // Guards the staging: the file read in again has a new inode, while the edited one keeps
        // its own.
        ASSERT_NE(fileSystem_.identity(url("copy.pdf")).inode == made.inode, change.sameFile);
        fileSystemTypeSeam() = volumeOfType(type);
        std::optional<SortError> error;
        try {
          if (trashing) {
            fileSystem_.trashItemIfUnchanged(url("copy.pdf"), made);
          } else {
            fileSystem_.removeOwnFile(url("copy.pdf"), made, aside);
          }
        } catch (const SortError& failure) {
          error = failure;
        }
        fileSystemTypeSeam() = nullptr;

        // Only on the renumbering volume does the file read in again count as ours; ext4 also
        // judges by inode, and an edit changes the time on both.
        const bool taken = renumbers && change.sameFile;
        if (taken) {
          EXPECT_FALSE(error) << error->what();
        } else {
          EXPECT_EQ(error, SortError::sourceChangedDuringMove(url("copy.pdf")));
        }
        EXPECT_EQ(std::filesystem::exists(path("copy.pdf")), !taken);
        // A file taken to the Trash lands under share/Trash/files, a removed one leaves nothing,
        // and the aside name is empty in every case.
        EXPECT_EQ(std::filesystem::exists(folder_ / "share/Trash/files/copy.pdf"),
                  taken && trashing);
        EXPECT_FALSE(std::filesystem::exists(path(aside)));
      }
    }
  }
}

// fusefat stamps a file with the time of a rename, so on such a volume,
// where size and time are all that tell a file, the very rename that sets a
// file of ours aside would make it look edited, and it would stay for good.
// Its bytes tell instead: the file checked goes; one edited or replaced in
// the instant before, its size kept, stays under its name. Both ways in,
// by path and through a held folder.
TEST_F(LiveFileSystemTest, AFileOfOursGoesThoughSettingItAsideStampsItsTime) {
  const std::string aside = ".ombrix-tmp-00000000-0000-4000-8000-000000000000";
  // Every no-replace rename also stamps its target with the current time; names without a leading
  // slash are taken relative to the test folder.
  NoReplaceMove::renameSeam() = [&](const std::string& from, const std::string& to) {
    const std::string source = from.starts_with('/') ? from : path(from);
    const std::string target = to.starts_with('/') ? to : path(to);
    if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
      return -1;
    }
    // utimensat with null times sets both times to now.
    return ::utimensat(AT_FDCWD, target.c_str(), nullptr, 0);
  };
  // The volume counts as FUSE for the whole test, so size and time alone would judge the file.
  fileSystemTypeSeam() = volumeOfType(kFuseMagic);
  struct Case {
    const char* what;
    // Just before the file is set aside.
    std::function<void()> inTheInstant;
    std::string left;  // what is under the name afterwards; empty: nothing
  };
  const std::vector<Case> cases = {
      {"unchanged", nullptr, ""},
      {"edited, its size kept",
       [&] { std::ofstream(path("copy.pdf"), std::ios::in | std::ios::out) << "O"; }, "Ours"},
      {"replaced by a file of its size",
       [&] {
         // your is four bytes, as ours is.
         writeFile(path("theirs"), "your");
         ASSERT_EQ(::rename(path("theirs").c_str(), path("copy.pdf").c_str()), 0);
       },
       "your"},
  };
  for (bool held : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (held ? ", in a held folder" : ", by path"));
      // A fixed whole-second time, so an unchanged file matches the identity taken next.
      writeFile(path("copy.pdf"), "ours", 1'600'000'000);
      const FileIdentity made = fileSystem_.identity(url("copy.pdf"));
      LiveFileSystem::ownFileCheckedSeam() = c.inTheInstant;
      std::optional<SortError> error;
      try {
        if (held) {
          fileSystem_.removeOwnFileIn(*fileSystem_.holdFolder(folder_.url()), "copy.pdf", made,
                                      aside);
        } else {
          fileSystem_.removeOwnFile(url("copy.pdf"), made, aside);
        }
      } catch (const SortError& failure) {
        error = failure;
      }
      LiveFileSystem::ownFileCheckedSeam() = nullptr;

      if (c.left.empty()) {
        EXPECT_FALSE(error) << error->what();
        EXPECT_FALSE(std::filesystem::exists(path("copy.pdf")));
      } else {
        EXPECT_EQ(error, SortError::sourceChangedDuringMove(url("copy.pdf")));
        EXPECT_EQ(readFile(path("copy.pdf")), c.left);
      }
      EXPECT_FALSE(std::filesystem::exists(path(aside)));
    }
  }
  // Reset once every case has run, as these seams would otherwise outlive the test.
  fileSystemTypeSeam() = nullptr;
  NoReplaceMove::renameSeam() = nullptr;
}

}  // namespace
}  // namespace rozuzed
