/*
 * Tests GrantedFolder, which pairs a folder URL with its bookmark and counts platform starts so
 * that each counted start gets a matching stop. They also test ScopedAccess, which starts that
 * access before running a body. Tests that pass a FakeBookmarks check the counts and refusals. The
 * rest use the live platform on temporary folders: they round-trip bookmarks and damage bytes of a
 * good one to check each is rejected. They also check when a resolved bookmark counts as stale,
 * which depends on the inode and not the device number.
 */
#include "sortappkit/folder_access/granted_folder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <tuple>
#include <vector>

#include "rozuzed/testing/temporary_folder.h"
#include "sortappkit/app_error.h"
#include "sortappkit/fake_bookmarks.h"
#include "sortappkit/folder_access/scoped_access.h"

namespace sortappkit {
namespace {

using rozuzed::FileURL;
using rozuzed::testing::TemporaryFolder;
using sortappkit::testing::FakeBookmarks;

// create_directories does not fail on an existing folder, so calling this twice for one name is
// harmless.
std::string makeFolder(const TemporaryFolder& temp, const std::string& name) {
  std::filesystem::create_directories(temp / name);
  return temp / name;
}

TEST(GrantedFolderTest, CountsEveryStartAndReleasesThemAll) {
  auto platform = std::make_shared<FakeBookmarks>();
  // The trailing slash and directory flag still give the last path component, "Inbox", as the
  // display name, and construction starts no access.
  GrantedFolder folder(FileURL::fromPath("/srv/Inbox/", true), "data", platform);
  EXPECT_FALSE(folder.isActive());
  EXPECT_EQ(folder.displayName(), "Inbox");

  folder.stopAccessing();
  EXPECT_EQ(platform->stops, 0) << "stopping at count 0 must not reach the platform";

  EXPECT_TRUE(folder.startAccessing());
  EXPECT_TRUE(folder.startAccessing());
  EXPECT_TRUE(folder.isActive());
  // releaseAll sends one platform stop for each counted start, so two starts give two stops; the
  // second releaseAll then finds the count at zero and sends none.
  folder.releaseAll();
  EXPECT_EQ(platform->stops, 2);
  EXPECT_FALSE(folder.isActive());
  folder.releaseAll();
  EXPECT_EQ(platform->stops, 2);

  EXPECT_TRUE(folder.startAccessing());
  folder.stopAccessing();
  EXPECT_EQ(platform->stops, 3);
  EXPECT_FALSE(folder.isActive());

  platform->refuseAccess = true;
  // The fake still bumps its starts counter on a refused call; only the folder leaves it
  // uncounted.
  EXPECT_FALSE(folder.startAccessing());
  EXPECT_FALSE(folder.isActive());
  folder.releaseAll();
  EXPECT_EQ(platform->stops, 3) << "a refused start is not counted";
}

TEST(GrantedFolderTest, BookmarkRoundTripsToTheSameFolder) {
  TemporaryFolder temp;
  // The space and the non-ASCII letter check that the path bytes survive the bookmark unchanged.
  const std::string path = makeFolder(temp, "Down loads ü");
  const std::string bookmark = GrantedFolder::makeBookmark(FileURL::fromPath(path));

  auto resolved = GrantedFolder::resolve(bookmark);
  EXPECT_FALSE(resolved.isStale);
  EXPECT_EQ(resolved.folder->url().path(), path);
  EXPECT_TRUE(resolved.folder->url().hasDirectoryPath());
  EXPECT_EQ(resolved.folder->bookmark(), bookmark);
  EXPECT_EQ(resolved.folder->displayName(), "Down loads ü");
  EXPECT_FALSE(resolved.folder->isActive()) << "resolving starts no access";
  EXPECT_TRUE(resolved.folder->startAccessing());
  // Releasing balances the single start so no access outlives the test.
  resolved.folder->releaseAll();
}

TEST(GrantedFolderTest, MakingABookmarkOfNoFolderFails) {
  TemporaryFolder temp;
  rozuzed::testing::writeFile(temp / "file.txt", "x");
  // A missing path and a regular file are both refused, each with the platform's own reason kept
  // in underlying().
  for (const std::string relative : {"missing", "file.txt"}) {
    SCOPED_TRACE(relative);
    try {
      GrantedFolder::makeBookmark(FileURL::fromPath(temp / relative));
      FAIL() << "expected bookmarkNotCreated";
    } catch (const AppError& error) {
      EXPECT_EQ(error.errorCase(), AppError::Case::bookmarkNotCreated);
      EXPECT_EQ(error.folder(), FileURL::fromPath(temp / relative));
      EXPECT_FALSE(error.underlying().empty());
      EXPECT_EQ(error.errorDescription(),
                "Could not remember access to " + relative + ": " + error.underlying());
    }
  }
}

TEST(GrantedFolderTest, ABookmarkThatCannotBeResolvedIsUnreadable) {
  TemporaryFolder temp;
  const std::string gone = makeFolder(temp, "gone");
  const std::string goneBookmark = GrantedFolder::makeBookmark(FileURL::fromPath(gone));
  // Removing the folder after bookmarking leaves a well-formed bookmark whose folder no longer
  // exists.
  std::filesystem::remove(gone);
  const std::string good = GrantedFolder::makeBookmark(temp.url());

  // Each copy changes one byte of a good bookmark; the case label says which check the edit should
  // trip.
  std::string wrongVersion = good;
  wrongVersion[4] = 2;
  std::string wrongLength = good;
  wrongLength[21] = static_cast<char>(wrongLength[21] + 1);
  std::string relativePath = good;
  relativePath[25] = 'x';

  const std::vector<std::pair<const char*, std::string>> cases = {
      {"empty", ""},
      {"not ours", "bookmark"},
      {"wrong version", wrongVersion},
      {"truncated header", good.substr(0, 20)},
      {"truncated path", good.substr(0, good.size() - 1)},
      {"trailing bytes", good + "x"},
      {"length mismatch", wrongLength},
      {"relative path", relativePath},
      {"folder gone", goneBookmark},
  };
  // Every input, from the empty string to the removed folder, must raise bookmarkUnreadable rather
  // than any other case or exception type.
  for (const auto& [label, data] : cases) {
    SCOPED_TRACE(label);
    try {
      GrantedFolder::resolve(data);
      FAIL() << "expected bookmarkUnreadable";
    } catch (const AppError& error) {
      EXPECT_EQ(error.errorCase(), AppError::Case::bookmarkUnreadable);
      EXPECT_FALSE(error.text().empty());
    }
  }

  rozuzed::testing::writeFile(gone, "now a file");
  // Only the exception type is checked here, not its case.
  EXPECT_THROW(GrantedFolder::resolve(goneBookmark), AppError) << "a file where the folder was";
}

TEST(GrantedFolderTest, AReplacedFolderIsStaleAndGetsAFreshBookmark) {
  TemporaryFolder temp;
  const std::string path = makeFolder(temp, "Inbox");
  const std::string old = GrantedFolder::makeBookmark(FileURL::fromPath(path));
  // The old folder stays on disk so its inode cannot be reused by the new one.
  std::filesystem::rename(path, temp / "Inbox-old");
  makeFolder(temp, "Inbox");

  auto resolved = GrantedFolder::resolve(old);
  // The old bookmark still resolves to the same path, but resolving it produces a fresh bookmark
  // that is itself not stale.
  EXPECT_TRUE(resolved.isStale);
  EXPECT_EQ(resolved.folder->url().path(), path);
  EXPECT_NE(resolved.folder->bookmark(), old);
  EXPECT_FALSE(GrantedFolder::resolve(resolved.folder->bookmark()).isStale);

  auto platform = std::make_shared<FakeBookmarks>();
  // The fake turns on refuseBookmarks once its own resolve returns, so the refreshing bookmarkData
  // call throws BookmarkFailure. The folder then keeps the old bookmark.
  platform->refuseBookmarksAfterResolving = true;
  auto kept = GrantedFolder::resolve(old, platform);
  EXPECT_TRUE(kept.isStale) << "a failed refresh is no error and still reports staleness";
  EXPECT_EQ(kept.folder->bookmark(), old);
}

// A mount hands device numbers out anew (a disk plugged in again, an image
// on another loop device, sometimes a reboot), so a bookmark made before it
// holds another device number for the very same folder: only another
// folder at the path makes it stale.
TEST(GrantedFolderTest, OnlyAnotherFolderAtThePathMakesABookmarkStale) {
  TemporaryFolder temp;
  const std::string path = makeFolder(temp, "Inbox");
  const std::string made = GrantedFolder::makeBookmark(FileURL::fromPath(path));
  // stat supplies the folder's real device and inode numbers to write into the bookmark.
  struct stat status {};
  ASSERT_EQ(::stat(path.c_str(), &status), 0);
  // The bookmark with the eight bytes at `at` holding `value`: the device
  // number's place is 5, the inode's 13.
  auto holding = [&](std::size_t at, uint64_t value) {
    std::string out = made;
    // Writes the value least significant byte first: 0x0102 puts 0x02 at `at`, 0x01 at `at + 1`
    // and zero in the six bytes after.
    for (std::size_t i = 0; i < 8; ++i) out[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
  };
  // Only the inode case expects staleness; every case must still resolve to the same path.
  const std::vector<std::tuple<const char*, std::string, bool>> cases = {
      {"as made", made, false},
      {"made before, with the device number", holding(5, status.st_dev), false},
      {"made on an earlier mount", holding(5, status.st_dev + 1), false},
      {"of another folder", holding(13, status.st_ino + 1), true},
  };
  for (const auto& [label, bookmark, stale] : cases) {
    SCOPED_TRACE(label);
    auto resolved = GrantedFolder::resolve(bookmark);
    EXPECT_EQ(resolved.isStale, stale);
    EXPECT_EQ(resolved.folder->url().path(), path);
  }
}

TEST(GrantedFolderTest, LiveAccessNeedsTheFolderToBeThere) {
  TemporaryFolder temp;
  const std::string path = makeFolder(temp, "Inbox");
  // With no platform argument, start succeeds while the folder exists and fails once it is
  // removed, leaving the folder inactive.
  GrantedFolder folder(FileURL::fromPath(path, true), "");
  EXPECT_TRUE(folder.startAccessing());
  folder.releaseAll();
  std::filesystem::remove(path);
  EXPECT_FALSE(folder.startAccessing());
  EXPECT_FALSE(folder.isActive());
}

TEST(ScopedAccessTest, StartsAccessOnlyWhenTheFolderIsInactiveAndKeepsIt) {
  auto platform = std::make_shared<FakeBookmarks>();
  auto folder =
      std::make_shared<GrantedFolder>(FileURL::fromPath("/srv/Inbox/", true), "", platform);
  ScopedAccess access(folder);
  int runs = 0;

  // The URL handed to withAccess need not lie inside the folder; whether access starts depends
  // only on the folder being inactive.
  access.withAccess(FileURL::fromPath("/elsewhere/entirely"), [&] { ++runs; });
  EXPECT_EQ(platform->starts, 1);
  EXPECT_TRUE(folder->isActive()) << "access stays started after the body";

  access.withAccess(FileURL::fromPath("/srv/Inbox/a.txt"), [&] { ++runs; });
  EXPECT_EQ(platform->starts, 1) << "an active folder is not started again";
  EXPECT_EQ(runs, 2);

  // After releaseAll the folder is inactive again, so the next withAccess must start it a second
  // time.
  folder->releaseAll();
  EXPECT_THROW(access.withAccess(folder->url(), [] { throw std::runtime_error("body"); }),
               std::runtime_error);
  EXPECT_EQ(platform->starts, 2);
  EXPECT_TRUE(folder->isActive()) << "a failing body leaves access started";
  // Balances the start from the failing body so the fake's stop count settles.
  folder->releaseAll();
}

TEST(ScopedAccessTest, RefusedAccessThrowsWithoutRunningTheBody) {
  auto platform = std::make_shared<FakeBookmarks>();
  platform->refuseAccess = true;
  auto folder =
      std::make_shared<GrantedFolder>(FileURL::fromPath("/srv/Inbox/", true), "", platform);
  bool ran = false;
  try {
    ScopedAccess(folder).withAccess(FileURL::fromPath("/other"), [&] { ran = true; });
    FAIL() << "expected folderAccessLost";
  } catch (const AppError& error) {
    // The error names the folder's URL, not the URL passed to withAccess.
    EXPECT_EQ(error, AppError::folderAccessLost(folder->url()));
  }
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace sortappkit
