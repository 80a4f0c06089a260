/*
 * Checks ContentHashing's SHA-256 digests, given as lowercase hex in the sha256 field, for bytes
 * in memory and for files. A file's digest is compared with the in-memory digest of the same bytes
 * at sizes around ContentHashing::chunkSize, and a link is followed to its target. Whatever cannot
 * be read as a regular file must throw a SortError of case hashUnreadable: a missing path, a
 * folder, a dangling link, a file its reader may not open, or a FIFO. That error names the URL and
 * carries the system's error text.
 */
#include "rozuzed/filesystem/content_hashing.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>

#include "rozuzed/model/sort_error.h"
#include "rozuzed/testing/subprocess.h"
#include "rozuzed/testing/temporary_folder.h"

namespace rozuzed {
namespace {

using testing::TemporaryFolder;
using testing::writeFile;

// The digest expected for zero bytes, used both for an empty view and for an empty file.
constexpr const char* kEmptyDigest =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

TEST(ContentHashingTest, KnownDigestsInLowerCaseHex) {
  EXPECT_EQ(ContentHashing::sha256(std::string_view()).sha256, kEmptyDigest);
  EXPECT_EQ(ContentHashing::sha256("abc").sha256,
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The explicit length 3 keeps the leading zero byte in the view; a view built from the literal
  // alone would stop at it and hash nothing.
  EXPECT_EQ(ContentHashing::sha256(std::string_view("\0\x0f\xff", 3)).sha256,
            "f93ef79d15d554b48372f11fc4f92b2e760a7dd72e5881a472f2bc7f783555d2")
      << "the digest of three bytes, not of a C string cut at the NUL";
}

TEST(ContentHashingTest, FileDigestMatchesTheInMemoryDigestAroundChunkBoundaries) {
  TemporaryFolder folder;
  // Zero, one, one short of a chunk, exactly a chunk, one past it, and three whole chunks plus a
  // 17-byte tail. A read loop that drops or repeats a partial last chunk gives a different digest
  // on at least one of these.
  constexpr std::size_t chunk = ContentHashing::chunkSize;
  for (std::size_t size :
       {std::size_t{0}, std::size_t{1}, chunk - 1, chunk, chunk + 1, 3 * chunk + 17}) {
    std::string bytes(size, '\0');
    // Each byte depends on its index and on the size, so every file differs: for size 1 the only
    // byte is (0 * 131 + 1) % 251 = 1.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + size) % 251);
    std::string path = folder / ("file-" + std::to_string(size));
    writeFile(path, bytes);
    EXPECT_EQ(ContentHashing::sha256(FileURL::fromPath(path)),
              ContentHashing::sha256(std::string_view(bytes)))
        << size << " bytes";
  }
  // An empty file must hash to the same value as empty memory.
  EXPECT_EQ(ContentHashing::sha256(FileURL::fromPath(folder / "file-0")).sha256, kEmptyDigest);
}

TEST(ContentHashingTest, FollowsALinkToTheFile) {
  TemporaryFolder folder;
  writeFile(folder / "target", "contents");
  ASSERT_EQ(::symlink((folder / "target").c_str(), (folder / "link").c_str()), 0);
  EXPECT_EQ(ContentHashing::sha256(FileURL::fromPath(folder / "link")),
            ContentHashing::sha256("contents"));
}

// Hashing must throw; a return means the URL was hashed and the test fails. An exception of any
// type other than SortError escapes and fails the test too.
void expectUnreadable(const FileURL& url, const std::string& underlying) {
  try {
    ContentHashing::sha256(url);
    ADD_FAILURE() << "hashed " << url.path();
  } catch (const SortError& error) {
    EXPECT_EQ(error.errorCase(), SortError::Case::hashUnreadable);
    EXPECT_EQ(error.location(), url);
    // underlying is the system's error text, compared word for word.
    EXPECT_EQ(error.underlying(), underlying);
  }
}

TEST(ContentHashingTest, WhatCannotBeReadAsAFileIsUnreadable) {
  TemporaryFolder folder;
  expectUnreadable(FileURL::fromPath(folder / "missing"), "No such file or directory");
  // A folder opens but cannot be read as a file.
  expectUnreadable(folder.url(), "Is a directory");
  ASSERT_EQ(::symlink((folder / "missing").c_str(), (folder / "dangling").c_str()), 0);
  // A dangling link is followed, so the error reports the missing target rather than describing
  // the link.
  expectUnreadable(FileURL::fromPath(folder / "dangling"), "No such file or directory");
}

// Root reads every file, so the reader is a child that permissions bind.
TEST(ContentHashingTest, AFileItsReaderMayNotOpenIsUnreadable) {
  TemporaryFolder folder;
  // Under root the child may drop to an unprivileged user, who then has to own the folder to
  // create the file in it.
  if (::geteuid() == 0) {
    testing::UnprivilegedUser user = testing::unprivilegedUser();
    ASSERT_EQ(::chown(folder.path().c_str(), user.uid, user.gid), 0);
  }
  const FileURL secret = FileURL::fromPath(folder / "private");
  auto answer = testing::inUnprivilegedChild([&]() -> std::string {
    // The child writes the file itself and so owns it; mode 0 then takes away even the owner's
    // permission to read.
    writeFile(secret.path(), "secret");
    ::chmod(secret.path().c_str(), 0);
    try {
      return "hashed " + ContentHashing::sha256(secret).sha256;
    } catch (const SortError& error) {
      return error.errorDescription();
    }
  });
  // An empty answer means the child could not run without privileges.
  if (!answer) GTEST_SKIP() << "cannot give up root's privileges here";
  // Compared through errorDescription, since only a string comes back from the child.
  EXPECT_EQ(*answer, SortError::hashUnreadable(secret, "Permission denied").errorDescription());
}

// Rather than give the hash a time to fail in, the test waits for whichever
// comes first: the hash ending, or its thread asleep in the FIFO's open
// waiting for a writer, which the kernel names as the thread's wait channel.
TEST(ContentHashingTest, AFifoFailsAtOnceInsteadOfWaitingForAWriter) {
  TemporaryFolder folder;
  std::string fifo = folder / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Atomic because the main thread polls them while the hashing thread writes them; a hasher of 0
  // means the thread has not yet recorded its id.
  std::atomic<pid_t> hasher = 0;
  std::atomic<bool> done = false;
  std::thread hashing([&] {
    hasher = ::gettid();
    expectUnreadable(FileURL::fromPath(fifo), "Not a regular file");
    done = true;
  });
  // Reads the hashing thread's wait channel from /proc; before the thread has recorded its id
  // there is nothing to read.
  auto waitingForAWriter = [&] {
    if (hasher == 0) return false;
    std::ifstream channel("/proc/self/task/" + std::to_string(hasher) + "/wchan");
    std::string name;
    std::getline(channel, name);
    // Either the kernel's name for the wait in a FIFO's open, or any channel whose name contains
    // fifo, counts as blocked.
    return name == "wait_for_partner" || name.find("fifo") != std::string::npos;
  };
  bool blocked = false;
  while (!done && !(blocked = waitingForAWriter())) std::this_thread::yield();
  if (blocked) {
    ADD_FAILURE() << "hashing a FIFO waited for a writer";
    // The blocked reader sees the end of the stream, so the test can end.
    int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
  }
  hashing.join();
}

}  // namespace
}  // namespace rozuzed
