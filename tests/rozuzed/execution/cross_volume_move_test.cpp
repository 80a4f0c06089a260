/*
 * Checks the cross-volume transfer, which copies a file to another volume, verifies the copy,
 * makes it durable and only then sends the original to the Trash, together with the staging names
 * it writes under. Most cases run on an InMemoryFileSystem where "/ext" is a volume of its own.
 * Faults are injected through beforeCall and afterCall hooks matched by operation and path, and
 * each case then checks what the source, the destination and the Trash hold. The live cases run on
 * the real disk with XDG_DATA_HOME pointed into scratch space, so the home Trash is
 * scratch/data/Trash.
 */
#include "rozuzed/execution/cross_volume_move.h"

#include <filesystem>
#include <functional>
#include <set>
#include <tuple>

#include <gtest/gtest.h>

#include "rozuzed/filesystem/content_hashing.h"
#include "rozuzed/testing/in_memory_file_system.h"
#include "rozuzed/testing/intercepting_file_system.h"
#include "rozuzed/testing/subprocess.h"
#include "rozuzed/testing/temporary_folder.h"

namespace rozuzed {
namespace {

using testing::InMemoryFileSystem;
using Op = InMemoryFileSystem::Operation;

// A hundred names must form a set of a hundred, so no name repeats in this run; each must also sit
// directly in the folder given.
TEST(StagingNameTest, IsAHiddenUpperCaseUuidNeverRepeated) {
  auto folder = FileURL::fromPath("/ext/Documents", true);
  std::set<std::string> names;
  for (int i = 0; i < 100; ++i) {
    FileURL staging = newStagingURL(folder);
    EXPECT_EQ(staging.deletingLastPathComponent().path(), "/ext/Documents");
    std::string name = staging.lastPathComponent();
    // The 12-character ".ombrix-tmp-" prefix plus the 36 characters of a UUID's text form make 48.
    ASSERT_EQ(name.size(), 48u);
    EXPECT_TRUE(name.starts_with(".ombrix-tmp-"));
    auto id = Uuid::parse(name.substr(12));
    ASSERT_TRUE(id);
    // Parsing and printing back must give the same text, so the name holds the UUID exactly in the
    // form text() writes.
    EXPECT_EQ(id->text(), name.substr(12));
    names.insert(name);
  }
  EXPECT_EQ(names.size(), 100u);
}

// The transfer on its own: "/src" is on the root volume, "/ext" another.
class StandAloneMoveTest : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }

  // A fresh disk, for the next case of a table.
  void reset() {
    // Replacing the whole file system also drops the hooks and the call log a previous table case
    // left behind.
    fs = InMemoryFileSystem{{"/ext"}};
    // Nine bytes dated 50 are exactly the {9, 50} fingerprint that move() expects by default.
    fs.addFile("/src/a.bin", {.contents = bytes, .modificationDate = 50});
    fs.addFolder("/ext/Documents");
  }

  CrossVolumeMove::Outcome move(const FileFingerprint& expecting = {9, 50}) {
    // A fresh transfer is built for every call, so no state carries over between moves.
    return CrossVolumeMove(fs).run(source, destination, expecting);
  }

  // The calls from the first look at the source to its trip to the Trash.
  std::vector<std::tuple<Op, std::string>> callsUpToTheTrash() const {
    // Stopping at the first trashItem keeps the cleanup calls that may follow out of the
    // comparison.
    std::vector<std::tuple<Op, std::string>> seen;
    for (const auto& call : fs.calls()) {
      seen.emplace_back(call.operation, call.url.path());
      if (call.operation == Op::trashItem) break;
    }
    return seen;
  }

  // Overwritten by reset() in SetUp; the initializer only gives the member a valid starting value.
  InMemoryFileSystem fs{{"/ext"}};
  const std::string bytes = "nine byte";
  const FileURL source = FileURL::fromPath("/src/a.bin");
  const FileURL destination = FileURL::fromPath("/ext/Documents/a.bin");
};

TEST_F(StandAloneMoveTest, CopiesVerifiesMakesDurableThenTrashesTheOriginal) {
  auto outcome = move();

  // Exactly one item may reach the Trash, the original; the copy must never go there on success.
  ASSERT_EQ(fs.trashed().size(), 1u);
  EXPECT_EQ(outcome, (CrossVolumeMove::Outcome{.trashedOriginal = fs.trashed()[0],
                                               .hash = ContentHashing::sha256(bytes)}));
  EXPECT_EQ(fs.contents(fs.trashed()[0].path()), bytes);
  EXPECT_EQ(fs.contents(destination.path()), bytes);
  EXPECT_FALSE(fs.exists(source.path()));
  // Straight to the final name; the copy and that name are durable, and the
  // copy checked, before the original goes.
  EXPECT_EQ(callsUpToTheTrash(), (std::vector<std::tuple<Op, std::string>>{
                                     {Op::contentHash, "/src/a.bin"},
                                     {Op::isInTrash, "/ext/Documents"},
                                     {Op::copyItem, "/src/a.bin"},
                                     {Op::identity, "/ext/Documents/a.bin"},
                                     {Op::synchronize, "/ext/Documents/a.bin"},
                                     {Op::identity, "/ext/Documents/a.bin"},
                                     {Op::contentHash, "/ext/Documents/a.bin"},
                                     {Op::synchronize, "/ext/Documents"},
                                     {Op::trashItem, "/src/a.bin"},
                                 }));
}

// The move still counts as done: the original is gone and the copy is in place, only its Trash
// location is unknown.
TEST_F(StandAloneMoveTest, ATrashThatNamesNoLocationLeavesTheOutcomeWithoutOne) {
  fs.reportsTrashLocation = false;
  auto outcome = move();
  EXPECT_EQ(outcome, (CrossVolumeMove::Outcome{.trashedOriginal = std::nullopt,
                                               .hash = ContentHashing::sha256(bytes)}));
  EXPECT_FALSE(fs.exists(source.path()));
  EXPECT_EQ(fs.contents(destination.path()), bytes);
}

// Whatever goes wrong, the original keeps its place and at most one copy of
// the file is left outside the Trash.
TEST_F(StandAloneMoveTest, EveryFailureLeavesOneCopyOutsideTheTrash) {
  // hashMismatch takes bare digests, so only the sha256 member of the hash result is kept.
  const auto hashOf = [](const std::string& text) { return ContentHashing::sha256(text).sha256; };
  // The defaults describe the usual outcome of a failure: the original untouched, nothing at the
  // destination and an empty Trash. Each case overrides only what differs from that.
  struct Case {
    const char* what;
    std::function<void(InMemoryFileSystem&)> fault;
    SortError error;
    FileFingerprint expecting = {9, 50};
    // What each place holds afterwards.
    std::optional<std::string> atSource = "nine byte";
    std::optional<std::string> atDestination = std::nullopt;
    std::vector<std::string> inTrash = {};
  };
  const FileURL src = source;
  const FileURL dst = destination;
  // onCall runs an action when a call matches both operation and path; failing throws the given
  // error instead. Either one can be set as the beforeCall or the afterCall hook.
  const auto onCall = [](Op op, const std::string& path, std::function<void()> then) {
    return [op, path, then](const InMemoryFileSystem::Call& call) {
      if (call.operation == op && call.url.path() == path) then();
    };
  };
  const auto failing = [](Op op, const std::string& path, SortError error) {
    return [op, path, error](const InMemoryFileSystem::Call& call) {
      if (call.operation == op && call.url.path() == path) throw error;
    };
  };
  // In the case that expects {8, 50}, sizeMismatch(8, 9) shows the copy is measured against the
  // caller's expected size, not only against the source as it was hashed.
  const std::vector<Case> cases = {
      {.what = "destination name taken",
       .fault = [](auto& f) { f.addFile("/ext/Documents/a.bin", {.contents = "squatter"}); },
       .error = SortError::refusedToOverwrite(dst),
       .atDestination = "squatter"},
      {.what = "copy fails part-way",
       .fault =
           [&](auto& f) {
             // The copy fails before any byte is written, so the destination stays empty and the
             // original untouched.
             f.beforeCall = failing(Op::copyItem, "/src/a.bin",
                                    SortError::copyFailed(src, dst, "No space left on device"));
           },
       .error = SortError::copyFailed(src, dst, "No space left on device")},
      {.what = "copy cannot be flushed",
       .fault =
           [&](auto& f) {
             // The flush error is thrown naming the copy twice, yet the move reports it as
             // copyFailed(src, dst), so the caller always sees which file was being moved.
             f.beforeCall = failing(Op::synchronize, dst.path(),
                                    SortError::copyFailed(dst, dst, "Input/output error"));
           },
       .error = SortError::copyFailed(src, dst, "Input/output error")},
      {.what = "copy one byte short",
       .fault =
           [&](auto& f) {
             // Cutting the copy to 8 bytes gives sizeMismatch(9, 8): expected size first, then
             // what was found.
             f.afterCall = onCall(Op::copyItem, "/src/a.bin",
                                  [&f] { f.setContents("/ext/Documents/a.bin", "nine byt"); });
           },
       .error =
           SortError::copyVerificationFailed(src, dst, VerificationFailure::sizeMismatch(9, 8))},
      {.what = "source no longer the size the caller expects",
       .fault = [](auto&) {},
       .error =
           SortError::copyVerificationFailed(src, dst, VerificationFailure::sizeMismatch(8, 9)),
       .expecting = {8, 50}},
      {.what = "copy of the right size with other bytes",
       .fault =
           [&](auto& f) {
             // Same size, different bytes: only the hash comparison can catch this, and it reports
             // the expected digest before the found one.
             f.afterCall = onCall(Op::copyItem, "/src/a.bin",
                                  [&f] { f.setContents("/ext/Documents/a.bin", "NINE BYTE"); });
           },
       .error = SortError::copyVerificationFailed(
           src, dst, VerificationFailure::hashMismatch(hashOf("nine byte"), hashOf("NINE BYTE")))},
      {.what = "source rewritten between its digest and its copy",
       .fault =
           [&](auto& f) {
             // The source changes after its digest was taken but before it is copied, so the copy
             // differs from that digest. The source keeps its new bytes.
             f.beforeCall = onCall(Op::copyItem, "/src/a.bin",
                                   [&f] { f.setContents("/src/a.bin", "NINE BYTE"); });
           },
       .error = SortError::copyVerificationFailed(
           src, dst, VerificationFailure::hashMismatch(hashOf("nine byte"), hashOf("NINE BYTE"))),
       .atSource = "NINE BYTE"},
      {.what = "folder cannot be flushed once the copy is in it",
       .fault =
           [&](auto& f) {
             // As with the file's own flush, a failure to flush the folder is reported against the
             // source and destination rather than the folder.
             f.beforeCall = failing(
                 Op::synchronize, "/ext/Documents",
                 SortError::copyFailed(FileURL::fromPath("/ext/Documents"),
                                       FileURL::fromPath("/ext/Documents"), "Input/output error"));
           },
       .error = SortError::copyFailed(src, dst, "Input/output error")},
      // Two copies would double the file at every later sort.
      {.what = "Trash refuses the original",
       .fault =
           [&](auto& f) {
             // The error text is extended to say the original stayed and the verified copy was
             // removed, leaving one copy outside the Trash.
             f.beforeCall = failing(Op::trashItem, "/src/a.bin",
                                    SortError::trashFailed(src, "Permission denied"));
           },
       .error = SortError::trashFailed(src,
                                       "Permission denied \u2014 it was left where it was, and "
                                       "its copy at /ext/Documents/a.bin was removed")},
      // The user's newest bytes stay out of the Trash; the stale copy goes.
      {.what = "original edited once it was copied",
       .fault =
           [&](auto& f) {
             // The edit comes after the copy, so the copy is stale. It is what lands in the Trash,
             // and the edited source stays in place.
             f.afterCall = onCall(Op::copyItem, "/src/a.bin",
                                  [&f] { f.setContents("/src/a.bin", "nine bytes and more"); });
           },
       .error = SortError::sourceChangedDuringMove(src),
       .atSource = "nine bytes and more",
       .inTrash = {"nine byte"}},
      // Another program took the original away: the copy is the one left.
      {.what = "original gone before it could go to the Trash",
       .fault =
           [&](auto& f) {
             // With the original already gone, removing the copy would lose the file, so the copy
             // is kept and the message says so.
             f.beforeCall = onCall(Op::trashItem, "/src/a.bin", [&f] { f.remove("/src/a.bin"); });
           },
       .error = SortError::trashFailed(src,
                                       "No such file or directory \u2014 it is no longer at "
                                       "/src/a.bin, and its copy at /ext/Documents/a.bin was kept"),
       .atSource = std::nullopt,
       .atDestination = "nine byte"},
  };

  // Each case starts from a fresh disk, then its fault is installed before the move runs.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    reset();
    c.fault(fs);
    try {
      move(c.expecting);
      // Every case is a failure, so a move that returns counts as an error in the test.
      ADD_FAILURE() << "the move went through";
    } catch (const SortError& error) {
      EXPECT_EQ(error, c.error);
      // Comparing the description as well pins down the exact message the user will read.
      EXPECT_EQ(error.errorDescription(), c.error.errorDescription());
    }
    // Hooks are cleared before the checks so that no case's fault outlives its own move.
    fs.beforeCall = nullptr;
    fs.afterCall = nullptr;
    EXPECT_EQ(fs.contents(source.path()), c.atSource);
    EXPECT_EQ(fs.contents(destination.path()), c.atDestination);
    std::vector<std::string> trashed;
    // Trash items are read at the paths the Trash reports for them, so the check is by content and
    // not by name.
    for (const auto& item : fs.trashed()) trashed.push_back(*fs.contents(item.path()));
    EXPECT_EQ(trashed, c.inTrash);
  }
}

// On a volume that numbers its files anew (FAT, exFAT), a copy of ours is
// known by its size and time, which another file can share: a copy given up
// is removed only while it still holds the bytes it was checked with, and a
// file alike in size and time but not in its bytes goes to the Trash rather.
TEST_F(StandAloneMoveTest, ACopyGivenUpIsRemovedOnlyWhileItHoldsItsBytes) {
  // replacedBy set means some other file of the same size and time now sits at the destination
  // when the copy is given up.
  struct Case {
    const char* what;
    std::optional<std::string> replacedBy;
    std::string fate;
    std::vector<std::string> inTrash;
  };
  const std::vector<Case> cases = {
      {"the copy as it was checked", std::nullopt, "was removed", {}},
      {"other bytes of its size and time", "NINE BYTE", "went to the Trash", {"NINE BYTE"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset();
    // Files on "/ext" now get new numbers per mount, so identity cannot tell the copy apart from a
    // look-alike and only its bytes can.
    fs.numberFilesPerMount("/ext");
    fs.beforeCall = [&](const InMemoryFileSystem::Call& call) {
      // Only the source's trip to the Trash is stopped. The optional swap happens just before, so
      // it catches the copy after it was verified.
      if (call.operation != Op::trashItem || call.url != source) return;
      if (c.replacedBy) fs.setContents(destination.path(), *c.replacedBy);
      throw SortError::trashFailed(source, "Permission denied");
    };
    try {
      move();
      ADD_FAILURE() << "the move went through";
    } catch (const SortError& error) {
      // Whichever fate the case has, the destination name is emptied. What differs is whether its
      // content was deleted or sent to the Trash.
      EXPECT_EQ(error, SortError::trashFailed(source,
                                              "Permission denied \u2014 it was left where it "
                                              "was, and its copy at " +
                                                  destination.path() + " " + c.fate));
    }
    fs.beforeCall = nullptr;
    EXPECT_EQ(fs.contents(source.path()), bytes);
    EXPECT_FALSE(fs.exists(destination.path()));
    std::vector<std::string> trashed;
    for (const auto& item : fs.trashed()) trashed.push_back(*fs.contents(item.path()));
    EXPECT_EQ(trashed, c.inTrash);
  }
}

// A copy that fails, or cannot be flushed, is told by the file and the name
// it was to take, never by the hidden staging file it was written to.
TEST(StagingCopyTest, AFailedCopyNamesTheFileAndItsDestination) {
  const FileURL source = FileURL::fromPath("/src/a.bin");
  // The staging name is generated here so the hook below can recognise flushes of that exact file.
  const FileURL staging = newStagingURL(FileURL::fromPath("/ext/Documents", true));
  const FileURL destination = FileURL::fromPath("/ext/Documents/a.bin");
  struct Case {
    const char* what;
    Op failing;
    std::string underlying;
  };
  const std::vector<Case> cases = {
      {"the copy", Op::copyItem, "Function not implemented"},
      {"its flush", Op::synchronize, "Input/output error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InMemoryFileSystem fs{{"/ext"}};
    fs.addFile(source.path(), {.contents = "nine byte"});
    fs.addFolder("/ext/Documents");
    // copyItem is reported against the source, but synchronize against the staging file. Both
    // throw errors that name the staging file as the target.
    fs.beforeCall = [&](const InMemoryFileSystem::Call& call) {
      if (call.operation == c.failing &&
          call.url == (c.failing == Op::copyItem ? source : staging)) {
        // The thrown error names the hidden staging file; the test expects the transfer to rename
        // it to the destination the user knows.
        throw SortError::copyFailed(call.url, staging, c.underlying);
      }
    };
    // The transfer is given the destination folder as held, rather than being left to resolve the
    // folder by its path.
    CrossVolumeMove transfer(fs, fs.holdFolder(FileURL::fromPath("/ext/Documents", true)));
    try {
      transfer.copyToStaging(source, staging, destination);
      ADD_FAILURE() << "the copy went through";
    } catch (const SortError& error) {
      EXPECT_EQ(error, SortError::copyFailed(source, destination, c.underlying));
      EXPECT_EQ(error.errorDescription(),
                "Could not copy a.bin to /ext/Documents/a.bin: " + c.underlying);
    }
    fs.beforeCall = nullptr;
    // Whichever step fails, the partly written staging file must not remain.
    EXPECT_FALSE(fs.exists(staging.path()));
    EXPECT_EQ(fs.contents(source.path()), "nine byte");
  }
}

// The copy gone before it could be read back: nothing of it is left to send
// to the Trash, and trying to is no further failure.
TEST_F(StandAloneMoveTest, ACopyGoneBeforeItsCheckIsDestinationMissing) {
  fs.afterCall = [&](const InMemoryFileSystem::Call& call) {
    // Removing the copy right after its flush leaves nothing for the identity and hash checks that
    // follow.
    if (call.operation == Op::synchronize && call.url == destination) fs.remove(destination.path());
  };
  try {
    move();
    FAIL() << "the move went through";
  } catch (const SortError& error) {
    EXPECT_EQ(error, SortError::copyVerificationFailed(source, destination,
                                                       VerificationFailure::destinationMissing()));
  }
  EXPECT_EQ(fs.contents(source.path()), bytes);
  EXPECT_FALSE(fs.exists(destination.path()));
  // The Trash receives nothing, because nothing is left at the destination to send.
  EXPECT_TRUE(fs.trashed().empty());
  bool triedTheTrash = false;
  // A trash attempt on the destination is still expected; its failure must not replace the
  // verification error.
  for (const auto& call : fs.calls(Op::trashItem)) triedTheTrash |= call.url == destination;
  EXPECT_TRUE(triedTheTrash);
}

// What cannot be hashed is not copied: a missing source, or a folder.
TEST_F(StandAloneMoveTest, ASourceThatCannotBeHashedCopiesNothing) {
  // Neither a missing path nor a folder can be hashed. Hashing comes first, so no copy is
  // attempted.
  for (const std::string& path : {std::string("/src/missing.bin"), std::string("/src")}) {
    SCOPED_TRACE(path);
    // The disk is not reset between paths, so only the call log is cleared to keep copyItem counts
    // per path.
    fs.clearCalls();
    const FileURL from = FileURL::fromPath(path);
    try {
      CrossVolumeMove(fs).run(from, destination, {9, 50});
      ADD_FAILURE() << "the move went through";
    } catch (const SortError& error) {
      EXPECT_EQ(error.errorCase(), SortError::Case::hashUnreadable);
    }
    EXPECT_TRUE(fs.calls(Op::copyItem).empty());
    EXPECT_EQ(fs.contents(source.path()), bytes);
  }
}

// A file put into a Trash's folder by hand has no record there: it could
// not be restored, nor would anyone look for it there.
TEST_F(StandAloneMoveTest, NothingIsCopiedIntoATrash) {
  struct Case {
    const char* what;
    std::string folder;
  };
  const std::vector<Case> cases = {
      {"by its path", "/ext/.Trash/files"},
      // Only the folder held shows it, as a link swapped in after a look at
      // the path would.
      {"through a link", "/ext/Documents"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    reset();
    // /ext/Documents becomes a link into a Trash's files folder, so both cases end up at the same
    // place.
    fs.remove("/ext/Documents");
    fs.addFolder("/ext/.Trash/files");
    fs.addSymbolicLink("/ext/Documents", "/ext/.Trash/files");
    const FileURL folder = FileURL::fromPath(c.folder, true);
    try {
      CrossVolumeMove(fs).run(source, folder.appendingPathComponent("a.bin"), {9, 50});
      ADD_FAILURE() << "the move went through";
    } catch (const SortError& error) {
      // The error names the folder as it was given, even when the Trash was reached through a
      // link.
      EXPECT_EQ(error, SortError::destinationInTrash(folder));
    }
    EXPECT_TRUE(fs.calls(Op::copyItem).empty());
    // Nothing may appear in the Trash folder, whether by the direct path or through the link.
    EXPECT_FALSE(fs.exists("/ext/.Trash/files/a.bin"));
    EXPECT_EQ(fs.contents(source.path()), bytes);
  }
}

// On the real disk, where the copy goes in through the folder as held and a
// copy given up is removed only while it is the very file made.
class StandAloneMoveLiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(scratch / "out");
    // Nine bytes again, so the size checks below can be traced the same way as in the in-memory
    // cases.
    testing::writeFile(source.path(), "nine byte");
  }

  CrossVolumeMove::Outcome move() {
    // The expected fingerprint is read from the real file, so it holds whatever time the disk
    // recorded.
    return CrossVolumeMove(fileSystem)
        .run(source, destination, fileSystem.metadata(source).fingerprint());
  }

  // Scratch space on the build tree's volume, its home Trash there too.
  testing::TemporaryFolder scratch{testing::buildTreeFolder()};
  // Points the home Trash into scratch space, so trashFiles below is where trashed originals land.
  testing::ScopedEnvironment data{"XDG_DATA_HOME", scratch / "data"};
  testing::InterceptingFileSystem fileSystem;
  const FileURL source = FileURL::fromPath(scratch / "a.bin");
  const FileURL destination = FileURL::fromPath(scratch / "out/a.bin");
  const std::string trashFiles = scratch / "data/Trash/files";
};

TEST_F(StandAloneMoveLiveTest, MovesTheFileAndTheOriginalGoesToTheTrash) {
  auto outcome = move();
  EXPECT_EQ(outcome.hash, ContentHashing::sha256("nine byte"));
  ASSERT_TRUE(outcome.trashedOriginal);
  // The original keeps its name inside the home Trash's files folder.
  EXPECT_EQ(outcome.trashedOriginal->path(), trashFiles + "/a.bin");
  EXPECT_EQ(testing::readFile(trashFiles + "/a.bin"), "nine byte");
  EXPECT_EQ(testing::readFile(destination.path()), "nine byte");
  EXPECT_FALSE(testing::pathExists(source.path()));
}

// A dangling link counts as taken: copying through it would write wherever
// it leads.
TEST_F(StandAloneMoveLiveTest, WhatIsAtTheDestinationIsNeverReplaced) {
  struct Case {
    const char* what;
    std::function<void()> occupy;
  };
  const std::vector<Case> cases = {
      {"a file", [&] { testing::writeFile(destination.path(), "someone else's"); }},
      {"a dangling link",
       [&] { std::filesystem::create_symlink(scratch / "nowhere", destination.path()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears what the previous case left at the destination; on a link this removes the link
    // itself.
    std::filesystem::remove(destination.path());
    c.occupy();
    // symlink_status does not follow links, so a dangling link reads as a link and not as nothing
    // at all.
    const auto before = std::filesystem::symlink_status(destination.path()).type();
    try {
      move();
      ADD_FAILURE() << "the move went through";
    } catch (const SortError& error) {
      EXPECT_EQ(error, SortError::refusedToOverwrite(destination));
    }
    EXPECT_EQ(std::filesystem::symlink_status(destination.path()).type(), before);
    // If the copy had gone through the dangling link, it would have created "nowhere".
    EXPECT_FALSE(testing::pathExists(scratch / "nowhere"));
    EXPECT_EQ(testing::readFile(source.path()), "nine byte");
    // Nothing was sent to the Trash, so the Trash folder was never even created.
    EXPECT_FALSE(testing::pathExists(trashFiles));
  }
}

TEST_F(StandAloneMoveLiveTest, ACopyThatFailsItsCheckIsRemovedAndTheOriginalStays) {
  fileSystem.afterCopy = [](const FileURL&, const FileURL& copy) {
    // Cutting the copy to 4 bytes after it is written gives sizeMismatch(9, 4).
    std::filesystem::resize_file(copy.path(), 4);
  };
  try {
    move();
    ADD_FAILURE() << "the move went through";
  } catch (const SortError& error) {
    EXPECT_EQ(error, SortError::copyVerificationFailed(source, destination,
                                                       VerificationFailure::sizeMismatch(9, 4)));
  }
  EXPECT_EQ(testing::readFile(source.path()), "nine byte");
  // The folder is empty: no failed copy and no staging file remains.
  EXPECT_TRUE(std::filesystem::is_empty(scratch / "out"));
  // The failed copy is deleted rather than sent to the Trash, so no Trash folder is created.
  EXPECT_FALSE(testing::pathExists(trashFiles));
}

}  // namespace
}  // namespace rozuzed
