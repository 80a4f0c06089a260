#include "rozuzed/recovery/recovery_runner.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>

#include <gtest/gtest.h>

#include "rozuzed/filesystem/content_hashing.h"
#include "rozuzed/filesystem/live_file_system.h"
#include "rozuzed/filesystem/trash.h"
#include "rozuzed/testing/fixed_date_provider.h"
#include "rozuzed/testing/in_memory_file_system.h"
#include "rozuzed/testing/intercepting_file_system.h"
#include "rozuzed/testing/journaled_moves.h"
#include "rozuzed/testing/recording_journal_store.h"
#include "rozuzed/testing/subprocess.h"
#include "rozuzed/testing/temporary_folder.h"

namespace rozuzed {
namespace {

using testing::FixedDateProvider;
using testing::InMemoryFileSystem;
using testing::JournalCall;
using testing::RecordingJournalStore;
using testing::renameIntent;
using testing::reversalOf;
using testing::TemporaryFolder;
using testing::transferIntent;
using Op = InMemoryFileSystem::Operation;
using K = JournalCall::Kind;
using testing::contentsOf;
using testing::kNow;
using testing::kOld;
using testing::url;

// An owner that can never be working any more: it ran in another boot.
const ProcessIdentity kGone{"a boot long past", 4242, 17.5};

class RecoveryRunnerTest : public ::testing::Test {
 protected:
  InMemoryFileSystem fs{{"/ext"}};
  RecordingJournalStore journal;
  FixedDateProvider dates{kNow, 0};
  TemporaryFolder scratch;
  std::unique_ptr<RunLock> lock =
      RunLock::acquire(scratch.url().appendingPathComponent("run.lock"));

  RecoveryOutcome reconcile() {
    RecoveryRunner runner(fs, journal, dates);
    return runner.reconcile(*lock);
  }

  // A run left running, written straight to the store so that only the
  // reconciliation's own journal calls are recorded.
  RunRecord addRun(std::vector<JournalEntry>& entries, RunKind kind = RunKind::apply,
                   ProcessIdentity owner = kGone, Date startedAt = kOld,
                   std::optional<Uuid> reverses = std::nullopt) {
    RunRecord run{.kind = kind,
                  .state = RunState::running,
                  .reversesRunID = reverses,
                  .startedAt = startedAt,
                  .owner = std::move(owner)};
    for (auto& entry : entries) entry.runID = run.id;
    journal.store().beginRun(run, entries);
    return run;
  }

  void put(const FileURL& at, const std::string& contents, Date modified = kOld) {
    fs.addFile(at.path(), {.contents = contents, .modificationDate = modified});
  }

  // Stores a finished apply run of `e`, committed as the run left it, for
  // an undo run to reverse; gives the run's id.
  Uuid addFinishedApply(JournalEntry& e) {
    Uuid applyID = Uuid::random();
    e.runID = applyID;
    e.state = EntryState::committed;
    e.fingerprintAfter = e.fingerprintBefore;
    e.committedAt = kOld;
    e.completedBy = CompletionSource::run;
    journal.store().beginRun(
        RunRecord{.id = applyID, .state = RunState::finished, .startedAt = kOld - 100}, {e});
    return applyID;
  }

  // The intent of an undo that takes the original of `sorted`, a transfer,
  // back out of the Trash.
  static JournalEntry returnFromTheTrash(const JournalEntry& sorted) {
    JournalEntry back = renameIntent("a.txt");
    back.sourceURL = *sorted.trashedSourceURL;
    back.destinationURL = sorted.sourceURL;
    back.reversesEntryID = sorted.id;
    return back;
  }

  JournalEntry stored(const JournalEntry& entry) {
    for (const auto& candidate : journal.store().entries(entry.runID)) {
      if (candidate.id == entry.id) return candidate;
    }
    ADD_FAILURE() << "no entry " << entry.id.text();
    return {};
  }
};

TEST_F(RecoveryRunnerTest, NothingRunningMeansNothingToRecoverAndNothingWritten) {
  std::vector<JournalEntry> entries{renameIntent("a.txt")};
  RunRecord finished = addRun(entries);
  journal.store().finishRun(finished.id, RunState::finished, kOld, {});

  auto outcome = reconcile();
  EXPECT_EQ(outcome.outcomeCase(), RecoveryOutcome::Case::nothingToRecover);
  EXPECT_FALSE(outcome.blocksNewWork());
  EXPECT_TRUE(journal.calls().empty());
  EXPECT_TRUE(fs.calls().empty());
}

TEST_F(RecoveryRunnerTest, ALiveRunBlocksEveryReconciliation) {
  std::vector<JournalEntry> dead{transferIntent("a.txt")};
  std::vector<JournalEntry> live{renameIntent("b.txt")};
  RunRecord interrupted = addRun(dead, RunKind::apply, kGone, kOld);
  RunRecord working = addRun(live, RunKind::undo, currentProcessIdentity(), kOld + 1);
  put(dead[0].sourceURL, contentsOf("a.txt"));
  put(*dead[0].tempURL, "partial");

  auto outcome = reconcile();
  ASSERT_EQ(outcome.outcomeCase(), RecoveryOutcome::Case::anotherProcessIsRunning);
  EXPECT_TRUE(outcome.blocksNewWork());
  EXPECT_EQ(outcome.run(), working);
  EXPECT_TRUE(journal.calls().empty());
  EXPECT_TRUE(fs.trashed().empty());
  EXPECT_EQ(journal.store().run(interrupted.id)->state, RunState::running);
}

// A caller that runs one operation at a time under the run lock knows that
// a run of its own process still marked running was cut short; another live
// process's run still stops everything.
TEST_F(RecoveryRunnerTest, ARunThisProcessLeftOpenIsSettledOnlyWhenTheCallerKnowsItWasCutShort) {
  using OwnRuns = RecoveryRunner::OwnRuns;
  const ProcessIdentity another = testing::parentProcessIdentity();
  ASSERT_EQ(livenessOf(another), ProcessIdentity::Liveness::anotherProcessAlive);
  struct Case {
    const char* what;
    ProcessIdentity owner;
    OwnRuns ownRuns;
    bool settled;
  };
  const std::vector<Case> cases = {
      {"own run, may be at work", currentProcessIdentity(), OwnRuns::mayBeAtWork, false},
      {"own run, cut short", currentProcessIdentity(), OwnRuns::wereCutShort, true},
      {"another live process's run", another, OwnRuns::wereCutShort, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InMemoryFileSystem disk;
    InMemoryJournalStore store;
    JournalEntry entry = renameIntent("a.txt");
    RunRecord run{.state = RunState::running, .startedAt = kOld, .owner = c.owner};
    entry.runID = run.id;
    store.beginRun(run, {entry});
    disk.addFile(entry.destinationURL.path(),
                 {.contents = contentsOf("a.txt"), .modificationDate = kOld});

    RecoveryOutcome outcome = RecoveryRunner(disk, store, dates).reconcile(*lock, c.ownRuns);

    if (!c.settled) {
      EXPECT_TRUE(outcome.blocksNewWork());
      EXPECT_EQ(outcome.run(), run);
      EXPECT_EQ(store.run(run.id)->state, RunState::running);
      continue;
    }
    ASSERT_EQ(outcome.outcomeCase(), RecoveryOutcome::Case::recovered);
    EXPECT_EQ(store.run(run.id)->state, RunState::recovered);
    EXPECT_EQ(store.entries(run.id).at(0).state, EntryState::committed);
  }
}

// One pending entry, and what lies at its paths when the run is found.
TEST_F(RecoveryRunnerTest, EachPendingEntryIsSettledFromWhatLiesAtItsPaths) {
  const std::string a = contentsOf("a.txt");
  const std::string sameSizeOther = "contents of a.txX";
  ASSERT_EQ(a.size(), sameSizeOther.size());
  enum Where { source = 1, staging = 2, destination = 4 };
  struct Case {
    std::string name;
    bool crossVolume;
    int present;  // which paths hold the file as recorded
    std::function<void(InMemoryFileSystem&, const JournalEntry&)> alsoChange;
    EntryState expected;
    std::optional<std::string> reason;
    std::vector<std::string> trashed;  // paths moved to the Trash, in order
    std::string refuseTrashOf = "";
    // Staging files removed as this engine's own copies of an original
    // still in place, never trashed.
    std::vector<std::string> removed = {};
    bool refuseRemoval = false;
  };
  const auto nothing = [](InMemoryFileSystem&, const JournalEntry&) {};
  const std::string copyRemoved =
      "Could not move the original at /src/a.txt to the Trash: Could not move /src/a.txt to the "
      "Trash: Permission denied \u2014 it was left where it was, and its copy at "
      "/ext/Documents/a.txt was removed";
  const std::vector<Case> cases = {
      {"renamed", false, destination, nothing, EntryState::committed, std::nullopt, {}},
      {"never renamed", false, source, nothing, EntryState::abandoned, std::nullopt, {}},
      {"at both places after a rename",
       false,
       source | destination,
       nothing,
       EntryState::needsAttention,
       "A file matching this one is at both the source and the destination. A rename cannot "
       "produce that, so something else made a copy.",
       {}},
      {"gone, another file of its size at the destination",
       false,
       0,
       [&](InMemoryFileSystem& fs, const JournalEntry& e) {
         fs.addFile(e.destinationURL.path(), {.contents = a, .modificationDate = kOld + 0.002});
       },
       EntryState::needsAttention,
       "The file is gone from the source and a different file now occupies the destination.",
       {}},
      {"gone everywhere",
       false,
       0,
       nothing,
       EntryState::needsAttention,
       "The file is at neither the source nor the destination.",
       {}},
      {"copied and placed, source still there",
       true,
       source | destination,
       nothing,
       EntryState::committed,
       std::nullopt,
       {"/src/a.txt"}},
      // The original stays, so the run's verified copy goes: never two.
      {"copied and placed, the Trash refuses the source",
       true,
       source | destination,
       nothing,
       EntryState::abandoned,
       copyRemoved,
       {},
       "/src/a.txt",
       {"/ext/Documents/a.txt"}},
      {"copied and placed, a staging file remains, the Trash refuses the source",
       true,
       source | staging | destination,
       nothing,
       EntryState::abandoned,
       copyRemoved,
       {},
       "/src/a.txt",
       {"/ext/Documents/.ombrix-tmp-2B1F0C6E-3C1A-4C55-9A33-0E5B8C1D2F40", "/ext/Documents/a.txt"}},
      {"copied and placed, neither the Trash takes the source nor the copy can go",
       true,
       source | destination,
       nothing,
       EntryState::needsAttention,
       "Could not move the original at /src/a.txt to the Trash: Could not move /src/a.txt to the "
       "Trash: Permission denied",
       {},
       "/src/a.txt",
       {},
       true},
      {"copied, not yet placed",
       true,
       source | staging,
       nothing,
       EntryState::abandoned,
       std::nullopt,
       {},
       "",
       {"/ext/Documents/.ombrix-tmp-2B1F0C6E-3C1A-4C55-9A33-0E5B8C1D2F40"}},
      {"partial copy",
       true,
       source,
       [](InMemoryFileSystem& fs, const JournalEntry& e) {
         fs.addFile(e.tempURL->path(), {.contents = "conte"});
       },
       EntryState::abandoned,
       std::nullopt,
       {},
       "",
       {"/ext/Documents/.ombrix-tmp-2B1F0C6E-3C1A-4C55-9A33-0E5B8C1D2F40"}},
      {"partial copy that cannot be removed",
       true,
       source,
       [](InMemoryFileSystem& fs, const JournalEntry& e) {
         fs.addFile(e.tempURL->path(), {.contents = "conte"});
       },
       EntryState::needsAttention,
       "Could not remove the staging file at " +
           std::string("/ext/Documents/.ombrix-tmp-2B1F0C6E-3C1A-4C55-9A33-0E5B8C1D2F40") +
           ": Could not copy .ombrix-tmp-2B1F0C6E-3C1A-4C55-9A33-0E5B8C1D2F40 to " +
           std::string("/ext/Documents/.ombrix-tmp-2B1F0C6E-3C1A-4C55-9A33-0E5B8C1D2F40") +
           ": Permission denied",
       {},
       "",
       {},
       true},
      {"placed while a staging file remains",
       true,
       source | staging | destination,
       nothing,
       EntryState::committed,
       std::nullopt,
       {"/src/a.txt"},
       "",
       {"/ext/Documents/.ombrix-tmp-2B1F0C6E-3C1A-4C55-9A33-0E5B8C1D2F40"}},
      {"placed, the original already in the Trash, a staging file remains",
       true,
       staging | destination,
       nothing,
       EntryState::committed,
       std::nullopt,
       {"/ext/Documents/.ombrix-tmp-2B1F0C6E-3C1A-4C55-9A33-0E5B8C1D2F40"}},
      {"the Trash refuses the staging file",
       true,
       staging | destination,
       nothing,
       EntryState::needsAttention,
       "Could not move the staging file at "
       "/ext/Documents/.ombrix-tmp-2B1F0C6E-3C1A-4C55-9A33-0E5B8C1D2F40 to the Trash: Could not "
       "move /ext/Documents/.ombrix-tmp-2B1F0C6E-3C1A-4C55-9A33-0E5B8C1D2F40 to the Trash: "
       "Permission denied",
       {},
       "/ext/Documents/.ombrix-tmp-2B1F0C6E-3C1A-4C55-9A33-0E5B8C1D2F40"},
      {"another file of its size and date at the destination",
       true,
       source,
       [&](InMemoryFileSystem& fs, const JournalEntry& e) {
         fs.addFile(e.destinationURL.path(), {.contents = sameSizeOther, .modificationDate = kOld});
       },
       EntryState::abandoned,
       std::nullopt,
       {}},
      {"source gone, only a staging copy",
       true,
       staging,
       nothing,
       EntryState::needsAttention,
       "The source is gone and nothing arrived at the destination.",
       {}},
      {"source edited since the intent",
       true,
       destination,
       [&](InMemoryFileSystem& fs, const JournalEntry& e) {
         fs.addFile(e.sourceURL.path(), {.contents = sameSizeOther, .modificationDate = kOld});
       },
       EntryState::needsAttention,
       "The source path now holds a different file than the one this move was for.",
       {}},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs = InMemoryFileSystem(std::vector<std::string>{"/ext"});
    journal.clearCalls();
    // Every case's staging file has one name: the entries an earlier case
    // abandoned no longer name theirs.
    std::vector<Uuid> earlier;
    for (const JournalEntry& given : journal.store().abandonedStaging())
      earlier.push_back(given.id);
    journal.store().forgetStaging(earlier);
    std::vector<JournalEntry> entries{c.crossVolume ? transferIntent("a.txt")
                                                    : renameIntent("a.txt")};
    const JournalEntry& e = entries[0];
    RunRecord run = addRun(entries);
    if (c.present & source) put(e.sourceURL, a);
    if (c.present & staging) put(*e.tempURL, a);
    if (c.present & destination) put(e.destinationURL, a);
    c.alsoChange(fs, e);
    fs.beforeCall = [&](const InMemoryFileSystem::Call& call) {
      if (call.operation == Op::trashItem && call.url.path() == c.refuseTrashOf) {
        throw SortError::trashFailed(call.url, "Permission denied");
      }
      if (call.operation == Op::removeOwnFile && c.refuseRemoval) {
        throw SortError::copyFailed(call.url, call.url, "Permission denied");
      }
    };
    const auto before = fs.allPaths();

    auto outcome = reconcile();

    ASSERT_EQ(outcome.outcomeCase(), RecoveryOutcome::Case::recovered);
    ASSERT_EQ(outcome.reports().size(), 1u);
    const RecoveryReport& report = outcome.reports()[0];
    EXPECT_EQ(report.runID, run.id);
    JournalEntry settled = stored(e);
    EXPECT_EQ(settled.state, c.expected);
    EXPECT_EQ(settled.attentionReason, c.reason);
    std::vector<std::string> trashed;
    for (const auto& call : fs.calls(Op::trashItem)) {
      if (call.url.path() != c.refuseTrashOf) trashed.push_back(call.url.path());
    }
    EXPECT_EQ(trashed, c.trashed);
    for (const auto& path : c.trashed) EXPECT_FALSE(fs.exists(path)) << path;
    std::vector<std::string> removed;
    for (const auto& call : fs.calls(Op::removeOwnFile)) {
      if (!c.refuseRemoval) removed.push_back(call.url.path());
    }
    EXPECT_EQ(removed, c.removed);

    // Nothing but the clean-ups changed the disk.
    auto after = fs.allPaths();
    for (const auto& path : before) {
      bool cleanedUp = std::find(c.trashed.begin(), c.trashed.end(), path) != c.trashed.end() ||
                       std::find(c.removed.begin(), c.removed.end(), path) != c.removed.end();
      EXPECT_EQ(std::find(after.begin(), after.end(), path) != after.end(), !cleanedUp) << path;
    }

    const std::vector<JournalEntry>* list = c.expected == EntryState::committed ? &report.committed
                                            : c.expected == EntryState::abandoned
                                                ? &report.abandoned
                                                : &report.needsAttention;
    EXPECT_EQ(*list, std::vector<JournalEntry>{settled});
    EXPECT_EQ(report.committed.size() + report.abandoned.size() + report.needsAttention.size(), 1u);

    // Only the state and what goes with it change.
    JournalEntry expected = e;
    expected.state = c.expected;
    expected.attentionReason = c.reason;
    if (c.expected == EntryState::committed) {
      expected.committedAt = kNow;
      expected.completedBy = CompletionSource::recovery;
      expected.fingerprintAfter = FileFingerprint{static_cast<int64_t>(a.size()), kOld};
      auto file = fs.identityOf(e.destinationURL.path());
      ASSERT_TRUE(file);
      expected.inodeAfter = FileInode{file->inode};
    }
    EXPECT_EQ(settled, expected);
  }
}

// Judged by its bytes, then no longer that file when it is to go: written
// to, it stays where it is, with the copy beside it, for the user to look
// at; and should no Trash take it then, the copy stays all the same, since
// it may be the one left.
TEST_F(RecoveryRunnerTest, AnOriginalNoLongerAsJudgedKeepsItsCopy) {
  const std::string prefix = "Could not move the original at /src/a.txt to the Trash: ";
  struct Case {
    std::string name;
    std::function<void(const std::string& source)> change;
    std::optional<std::string> refusal;  // the Trash's, when it takes nothing
    std::string reason;
  };
  const auto writtenTo = [&](const std::string& source) { fs.touchWithoutTrace(source); };
  const std::vector<Case> cases = {
      {"written to", writtenTo, std::nullopt,
       prefix + "a.txt changed while it was being moved; it was left where it was"},
      {"written to, no Trash takes it", writtenTo, "Permission denied",
       prefix + "Could not move /src/a.txt to the Trash: Permission denied"},
      {"gone, no Trash takes it", [&](const std::string& source) { fs.remove(source); },
       "No such file", prefix + "Could not move /src/a.txt to the Trash: No such file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs = InMemoryFileSystem(std::vector<std::string>{"/ext"});
    std::vector<JournalEntry> entries{transferIntent("a.txt")};
    addRun(entries);
    const JournalEntry& e = entries[0];
    put(e.sourceURL, contentsOf("a.txt"));
    put(e.destinationURL, contentsOf("a.txt"));
    fs.beforeCall = [&](const InMemoryFileSystem::Call& call) {
      if (call.operation == Op::trashItem && call.url == e.sourceURL) {
        c.change(e.sourceURL.path());
        if (c.refusal) throw SortError::trashFailed(call.url, *c.refusal);
      }
    };

    reconcile();

    JournalEntry settled = stored(e);
    EXPECT_EQ(settled.state, EntryState::needsAttention);
    EXPECT_EQ(settled.attentionReason, c.reason);
    if (fs.exists("/src/a.txt")) {
      EXPECT_EQ(fs.contents("/src/a.txt"), contentsOf("a.txt"));
    }
    EXPECT_EQ(fs.contents("/ext/Documents/a.txt"), contentsOf("a.txt"));
    EXPECT_TRUE(fs.trashed().empty());
    EXPECT_TRUE(fs.calls(Op::removeOwnFile).empty());
  }
}

// A run killed once its copy was in place, off a stick that numbers its
// files anew whenever they are looked up, and a Trash there that takes
// nothing: the original is still the file judged by its size, time and
// bytes, whatever its number now, so it keeps its place and the copy goes,
// as the run itself would have done. Never the file at two places.
TEST_F(RecoveryRunnerTest, AnOriginalThatRenumbersKeepsItsPlaceWhenNoTrashTakesIt) {
  fs = InMemoryFileSystem(std::vector<std::string>{"/ext"});
  fs.numberFilesAtEveryLookup("/ext");
  JournalEntry e = transferIntent("a.txt");
  e.sourceURL = url("/ext/in/a.txt");
  e.destinationURL = url("/src/Documents/a.txt");
  e.tempURL = url("/src/Documents/.ombrix-tmp-2B1F0C6E-3C1A-4C55-9A33-0E5B8C1D2F40");
  std::vector<JournalEntry> entries{e};
  addRun(entries);
  put(e.sourceURL, contentsOf("a.txt"));
  put(e.destinationURL, contentsOf("a.txt"));
  fs.beforeCall = [&](const InMemoryFileSystem::Call& call) {
    if (call.operation == Op::trashItem && call.url == e.sourceURL) {
      throw SortError::trashFailed(call.url, "Read-only file system");
    }
  };

  reconcile();

  EXPECT_EQ(stored(entries[0]).state, EntryState::abandoned);
  EXPECT_EQ(fs.contents("/ext/in/a.txt"), contentsOf("a.txt"));
  EXPECT_FALSE(fs.exists("/src/Documents/a.txt")) << "the file is at two places";
}

// Some volumes that do not keep inode numbers (fusefat) stamp a file with
// the time of every rename, so a move on such a volume, killed before it
// was journaled, leaves its file at the destination under a time nobody
// recorded. Where the source name no longer holds the file, a file of its
// size stamped no earlier than the intent is the one the rename took
// there; anything else keeps its entry for the user's attention, and a
// volume that keeps inode numbers keeps a renamed file's time too.
TEST_F(RecoveryRunnerTest, AMoveWhoseVolumeStampedItsFileAsItWasRenamedIsDone) {
  constexpr Date kIntent = kNow - 60;
  const std::string a = contentsOf("a.txt");
  const std::string gone =
      "The file is gone from the source and a different file now occupies the destination.";
  struct Case {
    std::string name;
    std::string volume;
    bool sourceThere;
    std::string atDestination;
    Date stamped;
    EntryState expected;
    std::optional<std::string> reason;
  };
  const std::vector<Case> cases = {
      {"stamped as it was renamed", "/ext", false, a, kIntent + 1, EntryState::committed,
       std::nullopt},
      // FAT keeps times to two seconds, rounded down.
      {"stamped in the two seconds of its intent", "/ext", false, a, kIntent - 1.5,
       EntryState::committed, std::nullopt},
      {"another file of its size, older than the intent", "/ext", false, "contents of a.txX",
       kIntent - 30, EntryState::needsAttention, gone},
      {"another file of another size", "/ext", false, a + "!", kIntent + 1,
       EntryState::needsAttention, gone},
      {"another file of its size while the source is still there", "/ext", true,
       "contents of a.txX", kIntent + 1, EntryState::abandoned, std::nullopt},
      {"on a volume that keeps inode numbers", "/src", false, a, kIntent + 1,
       EntryState::needsAttention, gone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs = InMemoryFileSystem(std::vector<std::string>{"/ext"});
    fs.numberFilesPerMount("/ext");
    JournalEntry e = renameIntent("a.txt");
    e.sourceURL = url(c.volume + "/in/a.txt");
    e.destinationURL = url(c.volume + "/Documents/a.txt");
    e.intentAt = kIntent;
    std::vector<JournalEntry> entries{e};
    addRun(entries);
    if (c.sourceThere) put(e.sourceURL, a);
    put(e.destinationURL, c.atDestination, c.stamped);

    reconcile();

    const JournalEntry settled = stored(entries[0]);
    EXPECT_EQ(settled.state, c.expected);
    EXPECT_EQ(settled.attentionReason, c.reason);
    if (c.expected == EntryState::committed) {
      // So that an undo finds the file as it lies now.
      EXPECT_EQ(settled.fingerprintAfter,
                (FileFingerprint{static_cast<int64_t>(a.size()), c.stamped}));
    }
    EXPECT_EQ(fs.contents(e.destinationURL.path()), c.atDestination) << "nothing is touched";
    EXPECT_EQ(fs.exists(e.sourceURL.path()), c.sourceThere);
  }
}

TEST_F(RecoveryRunnerTest, OnlyPendingEntriesAreSettledAndTheRunIsMarkedRecovered) {
  JournalEntry committed = renameIntent("a.txt", 0);
  committed.state = EntryState::committed;
  committed.committedAt = kOld;
  committed.completedBy = CompletionSource::run;
  JournalEntry abandoned = renameIntent("b.txt", 1);
  abandoned.state = EntryState::abandoned;
  abandoned.attentionReason = "Could not move b.txt";
  JournalEntry attention = renameIntent("c.txt", 2);
  attention.state = EntryState::needsAttention;
  attention.attentionReason = "Earlier";
  JournalEntry pending = renameIntent("d.txt", 3);
  std::vector<JournalEntry> entries{committed, abandoned, attention, pending};
  RunRecord run = addRun(entries);
  put(entries[3].sourceURL, contentsOf("d.txt"));

  auto outcome = reconcile();

  ASSERT_EQ(outcome.reports().size(), 1u);
  const RecoveryReport& report = outcome.reports()[0];
  EXPECT_EQ(report.runKind, RunKind::apply);
  EXPECT_EQ(report.interruptedAt, kOld);
  EXPECT_EQ(report.committed, std::vector<JournalEntry>{entries[0]});
  EXPECT_EQ(report.needsAttention, std::vector<JournalEntry>{entries[2]});
  ASSERT_EQ(report.abandoned.size(), 1u);
  EXPECT_EQ(report.abandoned[0].id, entries[3].id);
  EXPECT_TRUE(report.canUndo());
  EXPECT_FALSE(report.isClean());

  auto writes = journal.calls();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].kind, K::applyRecovery);
  EXPECT_EQ(writes[0].completed, report.abandoned);
  EXPECT_EQ(stored(entries[1]), entries[1]);
  auto header = journal.store().run(run.id);
  EXPECT_EQ(header->state, RunState::recovered);
  EXPECT_EQ(header->finishedAt, kNow);
  EXPECT_TRUE(journal.store().runs(RunState::running).empty());

  // A run found running once is never found again.
  journal.clearCalls();
  EXPECT_EQ(reconcile().outcomeCase(), RecoveryOutcome::Case::nothingToRecover);
  EXPECT_TRUE(journal.calls().empty());
}

TEST_F(RecoveryRunnerTest, TheUntouchedCountHoldsEveryPlannedFileStillAtItsSource) {
  // The snapshot plans seven files; the run journaled intents for only the
  // first five before it died.
  JournalEntry committed = renameIntent("a.txt", 0);
  committed.state = EntryState::committed;
  committed.committedAt = kOld;
  committed.completedBy = CompletionSource::run;
  JournalEntry failed = renameIntent("b.txt", 1);
  failed.state = EntryState::abandoned;
  failed.attentionReason = "Could not move b.txt";
  JournalEntry attention = renameIntent("c.txt", 2);
  attention.state = EntryState::needsAttention;
  JournalEntry pendingInPlace = renameIntent("d.txt", 3);
  JournalEntry pendingMoved = renameIntent("e.txt", 4);
  std::vector<JournalEntry> entries{committed, failed, attention, pendingInPlace, pendingMoved};
  RunRecord run{
      .kind = RunKind::apply,
      .state = RunState::running,
      .startedAt = kOld,
      .owner = kGone,
      .appliedPlan = AppliedPlan{.planID = Uuid::random(), .sourceDirectory = url("/src")}};
  int64_t sequence = 0;
  // "A.TXT" differs from "a.txt" only in case: a file of its own.
  for (const char* name :
       {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt", "f.txt", "g.txt", "A.TXT"}) {
    run.appliedPlan->moves.push_back({.id = Uuid::random(),
                                      .planSequence = sequence++,
                                      .source = url(std::string("/src/") + name),
                                      .destination = url(std::string("/src/Documents/") + name),
                                      .ruleID = "rule"});
  }
  for (auto& entry : entries) entry.runID = run.id;
  journal.store().beginRun(run, entries);
  for (const char* name : {"b.txt", "c.txt", "d.txt", "f.txt", "A.TXT"}) {
    put(url(std::string("/src/") + name), contentsOf(name));
  }
  put(url("/src/Documents/a.txt"), contentsOf("a.txt"));
  put(url("/src/Documents/e.txt"), contentsOf("e.txt"));
  // g.txt was deleted by someone before the run reached it.

  auto outcome = reconcile();

  ASSERT_EQ(outcome.reports().size(), 1u);
  const RecoveryReport& report = outcome.reports()[0];
  EXPECT_EQ(report.committed.size(), 2u);
  EXPECT_EQ(report.abandoned.size(), 1u);
  EXPECT_EQ(report.needsAttention.size(), 1u);
  // b.txt (failed earlier), d.txt (abandoned now), f.txt and A.TXT (never
  // reached): still where they were. c.txt needs attention, g.txt is gone.
  EXPECT_EQ(report.untouchedCount, 4);

  // An undo run was to move what the run it reverses still holds in force.
  const Uuid applyID = Uuid::random();
  std::vector<JournalEntry> sorted;
  for (const char* name : {"p.txt", "q.txt", "r.txt", "s.txt", "t.txt"}) {
    JournalEntry entry = renameIntent(name, static_cast<int64_t>(sorted.size()));
    entry.runID = applyID;
    entry.state = EntryState::committed;
    entry.committedAt = kOld;
    entry.completedBy = CompletionSource::run;
    sorted.push_back(entry);
  }
  sorted[4].undoneAt = kOld;  // t.txt went back in an earlier undo
  journal.store().beginRun(
      RunRecord{.id = applyID, .state = RunState::finished, .startedAt = kOld - 100}, sorted);
  // The undo reached p.txt, put back before it died, and q.txt, not yet.
  std::vector<JournalEntry> undo;
  for (const JournalEntry& entry : {sorted[0], sorted[1]}) undo.push_back(reversalOf(entry));
  undo[0].state = EntryState::committed;
  undo[0].committedAt = kOld;
  undo[0].completedBy = CompletionSource::run;
  addRun(undo, RunKind::undo, kGone, kOld, applyID);
  put(sorted[0].sourceURL, contentsOf("p.txt"));
  put(sorted[1].destinationURL, contentsOf("q.txt"));
  put(sorted[2].destinationURL, contentsOf("r.txt"));
  put(sorted[4].sourceURL, contentsOf("t.txt"));
  // s.txt was deleted from where the sort had put it.

  auto again = reconcile();
  ASSERT_EQ(again.reports().size(), 1u);
  EXPECT_EQ(again.reports()[0].abandoned.size(), 1u);
  // q.txt, abandoned now, and r.txt, never reached.
  EXPECT_EQ(again.reports()[0].untouchedCount, 2);
}

TEST_F(RecoveryRunnerTest, ARunWithNothingPendingStillLeavesTheRunningState) {
  JournalEntry done = renameIntent("a.txt");
  done.state = EntryState::committed;
  done.committedAt = kOld;
  done.completedBy = CompletionSource::run;
  std::vector<JournalEntry> entries{done};
  std::vector<JournalEntry> none;
  RunRecord first = addRun(entries, RunKind::apply, kGone, kOld);
  RunRecord second = addRun(none, RunKind::apply, kGone, kOld - 10);

  auto outcome = reconcile();

  ASSERT_EQ(outcome.reports().size(), 2u);
  EXPECT_EQ(outcome.reports()[0].runID, second.id);
  EXPECT_EQ(outcome.reports()[1].runID, first.id);
  EXPECT_EQ(outcome.reports()[1].committed, entries);
  EXPECT_TRUE(outcome.reports()[0].committed.empty());
  EXPECT_FALSE(outcome.reports()[0].canUndo());
  EXPECT_TRUE(outcome.reports()[0].isClean());
  for (const auto& call : journal.calls()) {
    EXPECT_EQ(call.kind, K::applyRecovery);
    EXPECT_TRUE(call.completed.empty());
  }
  EXPECT_EQ(journal.store().run(first.id)->state, RunState::recovered);
  EXPECT_EQ(journal.store().run(second.id)->state, RunState::recovered);
}

TEST_F(RecoveryRunnerTest, AnInterruptedUndoMarksTheEntriesItPutBack) {
  Uuid applyID = Uuid::random();
  std::vector<JournalEntry> reversed{renameIntent("a.txt", 0), renameIntent("b.txt", 1),
                                     renameIntent("c.txt", 2), renameIntent("d.txt", 3)};
  for (auto& e : reversed) {
    e.runID = applyID;
    e.state = EntryState::committed;
    e.committedAt = kOld;
    e.completedBy = CompletionSource::run;
  }
  journal.store().beginRun(
      RunRecord{.id = applyID, .state = RunState::finished, .startedAt = kOld - 100}, reversed);

  // Each undo entry moves a file from the apply's destination back.
  std::vector<JournalEntry> undo;
  for (const auto& e : reversed) undo.push_back(reversalOf(e));
  // d was put back and committed before the interruption.
  undo[3].state = EntryState::committed;
  undo[3].committedAt = kOld;
  undo[3].completedBy = CompletionSource::run;
  addRun(undo, RunKind::undo, kGone, kOld, applyID);
  put(undo[0].destinationURL, contentsOf("a.txt"));  // back
  put(undo[1].destinationURL, contentsOf("b.txt"));  // back
  put(undo[2].sourceURL, contentsOf("c.txt"));       // not yet

  auto outcome = reconcile();

  ASSERT_EQ(outcome.reports().size(), 1u);
  EXPECT_EQ(outcome.reports()[0].runKind, RunKind::undo);
  auto marks = journal.calls(K::markUndone);
  ASSERT_EQ(marks.size(), 1u);
  EXPECT_EQ(marks[0].ids, (std::vector<Uuid>{reversed[0].id, reversed[1].id}));
  // Marked before the run is written: a crash between the two leaves the
  // run to settle again, never restored files listed as still moved.
  std::vector<K> writes;
  for (const auto& call : journal.calls()) writes.push_back(call.kind);
  EXPECT_EQ(writes, (std::vector<K>{K::markUndone, K::applyRecovery}));
  EXPECT_TRUE(stored(reversed[2]).isUndoable());
}

// An undo killed once its file was back, before it removed the folders the
// sort had made: settling it removes those that are empty, as the undo
// would have, and leaves the one the user has put a file in since.
TEST_F(RecoveryRunnerTest, AnUndoCutShortOnceItsFilesWereBackLeavesNoEmptyFolderOfTheSort) {
  Uuid applyID = Uuid::random();
  JournalEntry sorted = renameIntent("a.txt");
  sorted.runID = applyID;
  sorted.state = EntryState::committed;
  sorted.committedAt = kOld;
  sorted.completedBy = CompletionSource::run;
  journal.store().beginRun(
      RunRecord{.id = applyID, .state = RunState::finished, .startedAt = kOld - 100}, {sorted},
      {FileURL::fromPath("/src/Documents", true), FileURL::fromPath("/src/Images", true)});
  std::vector<JournalEntry> back{reversalOf(sorted)};
  addRun(back, RunKind::undo, kGone, kOld, applyID);
  put(sorted.sourceURL, contentsOf("a.txt"));
  fs.addFolder("/src/Documents");
  fs.addFile("/src/Images/mine.jpg");

  reconcile();

  EXPECT_EQ(stored(back[0]).state, EntryState::committed);
  EXPECT_FALSE(fs.exists("/src/Documents"));
  EXPECT_TRUE(fs.exists("/src/Images/mine.jpg"));
}

// The undo of an undo, killed once its file was back where the sort had put
// it: settling it puts the sort's entry back in force, so that the sort's
// own undo returns that file too.
TEST_F(RecoveryRunnerTest, AnInterruptedUndoOfAnUndoPutsTheSortsEntryBackInForce) {
  Uuid applyID = Uuid::random();
  JournalEntry sorted = renameIntent("a.txt");
  sorted.runID = applyID;
  sorted.state = EntryState::committed;
  sorted.committedAt = kOld;
  sorted.completedBy = CompletionSource::run;
  sorted.undoneAt = kOld + 1;
  journal.store().beginRun(
      RunRecord{.id = applyID, .state = RunState::finished, .startedAt = kOld - 100}, {sorted});
  Uuid firstUndoID = Uuid::random();
  JournalEntry back = sorted;
  back.id = Uuid::random();
  back.runID = firstUndoID;
  back.undoneAt.reset();
  back.sourceURL = sorted.destinationURL;
  back.destinationURL = sorted.sourceURL;
  back.reversesEntryID = sorted.id;
  journal.store().beginRun(RunRecord{.id = firstUndoID,
                                     .kind = RunKind::undo,
                                     .state = RunState::recovered,
                                     .reversesRunID = applyID,
                                     .startedAt = kOld - 50},
                           {back});

  std::vector<JournalEntry> again{reversalOf(back)};
  addRun(again, RunKind::undo, kGone, kOld, firstUndoID);
  put(sorted.destinationURL, contentsOf("a.txt"));  // where the sort had put it

  reconcile();

  EXPECT_EQ(stored(again[0]).state, EntryState::committed);
  EXPECT_TRUE(stored(back).undoneAt);
  EXPECT_TRUE(stored(sorted).isUndoable());
  std::vector<K> writes;
  for (const auto& call : journal.calls()) writes.push_back(call.kind);
  EXPECT_EQ(writes, (std::vector<K>{K::markUndone, K::clearUndone, K::applyRecovery}));
}

// An undo that took a file back out of the Trash and died before the copy
// at the apply's destination went to the Trash. Should the copy stay, the
// file goes back into the Trash: never at two places outside it.
TEST_F(RecoveryRunnerTest, AReturnFromTheTrashIsFinishedByTrashingTheCopyLeftBehind) {
  struct Case {
    std::string name;
    std::string atDestination;  // "" for nothing
    bool refuse = false;
    EntryState expected;
    bool copyTrashed;
    // What the Trash holds under the name the file had there; "" for nothing.
    std::string inTrash = "";
    std::string reason = "";
  };
  const std::string a = contentsOf("a.txt");
  // Same size and time as the file: only its bytes differ.
  const std::string lookAlike(a.size(), '?');
  const std::string refused =
      "Could not move the copy at /ext/Documents/a.txt to the Trash: Could not move "
      "/ext/Documents/a.txt to the Trash: Permission denied";
  const std::vector<Case> cases = {
      {"the copy is still there", a, false, EntryState::committed, true},
      {"the copy is already gone", "", false, EntryState::committed, false},
      {"another file took its place", "someone else's", false, EntryState::committed, false},
      {"the Trash refuses the copy", a, true, EntryState::abandoned, false, "",
       refused + " \u2014 the file taken back out of the Trash was put back there"},
      {"the Trash refuses the copy, and a later item took the file's name there", a, true,
       EntryState::needsAttention, false, "another item",
       refused + " \u2014 and the file put back at /src/a.txt could not return to the Trash "
                 "either (Could not move /src/a.txt to the Trash: Permission denied), so it is at "
                 "both places"},
      {"a later item took its name in the Trash", a, false, EntryState::committed, true,
       "another item"},
      {"a look-alike took its name in the Trash", a, false, EntryState::committed, true, lookAlike},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs = InMemoryFileSystem(std::vector<std::string>{"/ext"});
    journal.clearCalls();
    JournalEntry e = transferIntent("a.txt");
    e.trashedSourceURL = url("/.Trash/files/a.txt");
    Uuid applyID = addFinishedApply(e);

    JournalEntry u = returnFromTheTrash(e);
    std::vector<JournalEntry> undo{u};
    addRun(undo, RunKind::undo, kGone, kOld, applyID);
    put(e.sourceURL, a);
    fs.addFolder("/.Trash/files");
    if (!c.atDestination.empty()) put(e.destinationURL, c.atDestination);
    if (!c.inTrash.empty()) put(u.sourceURL, c.inTrash);
    fs.beforeCall = [&](const InMemoryFileSystem::Call& call) {
      if (c.refuse && call.operation == Op::trashItem) {
        throw SortError::trashFailed(call.url, "Permission denied");
      }
    };

    reconcile();

    JournalEntry settled = stored(undo[0]);
    EXPECT_EQ(settled.state, c.expected);
    EXPECT_EQ(settled.attentionReason.value_or(""), c.reason);
    EXPECT_EQ(fs.exists("/ext/.Trash/files/a.txt"), c.copyTrashed);
    EXPECT_EQ(fs.exists(e.destinationURL.path()), !c.atDestination.empty() && !c.copyTrashed);
    const bool putBack = c.expected == EntryState::abandoned;
    if (putBack) {
      EXPECT_FALSE(fs.exists(e.sourceURL.path()));
      EXPECT_EQ(fs.contents(u.sourceURL.path()), a) << "back in its place in the Trash";
    } else {
      EXPECT_EQ(fs.contents(e.sourceURL.path()), a);
    }
    if (!c.inTrash.empty()) {
      EXPECT_EQ(fs.contents(u.sourceURL.path()), c.inTrash) << "the later item stays";
    }
    EXPECT_EQ(stored(e).undoneAt.has_value(), c.expected == EntryState::committed);
    // The Trash's record goes once the file is out of the Trash for good,
    // or when the Trash is to take it anew; a file back in its old place
    // keeps it.
    auto forgotten = fs.calls(Op::forgetTrashedItem);
    ASSERT_EQ(forgotten.size(), putBack ? 0u : 1u);
    if (!putBack) {
      EXPECT_EQ(forgotten[0].url, u.sourceURL);
      EXPECT_EQ(forgotten[0].destination, u.destinationURL);
    }
  }
}

// A rename that a power cut kept half leaves one file under both the name
// it left and the name it went to. The rename happened: the name it left
// goes, the file stays under the other, and the entry goes on as a finished
// step does. Anything else under both names stays as it is.
TEST_F(RecoveryRunnerTest, EveryRenameAPowerCutKeptHalfIsFinished) {
  const std::string a = contentsOf("a.txt");
  const std::string staging = "/ext/Documents/.ombrix-tmp-2B1F0C6E-3C1A-4C55-9A33-0E5B8C1D2F40";
  // A move on one volume, done, its source kept as a second name.
  auto moveKeptHalf = [&] {
    std::vector<JournalEntry> run{renameIntent("a.txt")};
    addRun(run);
    put(run[0].destinationURL, a);
    fs.addSecondName(run[0].sourceURL.path(), run[0].destinationURL.path());
    return run[0];
  };
  // A transfer whose copy went from its staging name to its final one, the
  // staging name kept; its original still in place or not.
  auto placementKeptHalf = [&](bool originalThere) {
    std::vector<JournalEntry> run{transferIntent("a.txt")};
    addRun(run);
    if (originalThere) put(run[0].sourceURL, a);
    put(run[0].destinationURL, a);
    fs.addSecondName(staging, run[0].destinationURL.path());
    return run[0];
  };
  struct Case {
    std::string name;
    // Lays out the disk and the run; gives the pending entry.
    std::function<JournalEntry()> stage;
    EntryState expected;
    // The name the rename left, which goes when it is finished, and where
    // the file stays.
    std::string left;
    std::string kept;
    std::vector<std::string> trashed = {};
    std::optional<std::string> reason = std::nullopt;
    bool refuseRemoval = false;
  };
  const std::vector<Case> cases = {
      {"the move on one volume", moveKeptHalf, EntryState::committed, "/src/a.txt",
       "/src/Documents/a.txt"},
      {"undo's move back",
       [&] {
         JournalEntry sorted = renameIntent("a.txt");
         Uuid applyID = addFinishedApply(sorted);
         std::vector<JournalEntry> run{reversalOf(sorted)};
         addRun(run, RunKind::undo, kGone, kOld, applyID);
         put(sorted.sourceURL, a);
         fs.addSecondName(sorted.destinationURL.path(), sorted.sourceURL.path());
         return run[0];
       },
       EntryState::committed, "/src/Documents/a.txt", "/src/a.txt"},
      // It goes on as the undo would: the copy the sort left goes.
      {"a return from the Trash",
       [&] {
         JournalEntry sorted = transferIntent("a.txt");
         sorted.trashedSourceURL = url("/.Trash/files/a.txt");
         Uuid applyID = addFinishedApply(sorted);
         std::vector<JournalEntry> run{returnFromTheTrash(sorted)};
         addRun(run, RunKind::undo, kGone, kOld, applyID);
         put(sorted.sourceURL, a);
         fs.addSecondName("/.Trash/files/a.txt", sorted.sourceURL.path());
         put(sorted.destinationURL, a);
         return run[0];
       },
       EntryState::committed,
       "/.Trash/files/a.txt",
       "/src/a.txt",
       {"/ext/Documents/a.txt"}},
      {"an original into the Trash",
       [&] {
         std::vector<JournalEntry> run{transferIntent("a.txt")};
         addRun(run);
         put(run[0].sourceURL, a);
         put(run[0].destinationURL, a);
         fs.addSecondNameInTrash(run[0].sourceURL.path());
         return run[0];
       },
       EntryState::committed, "/src/a.txt", "/.Trash/files/a.txt"},
      {"the copy undo left behind into the Trash",
       [&] {
         JournalEntry sorted = transferIntent("a.txt");
         Uuid applyID = addFinishedApply(sorted);
         JournalEntry back = reversalOf(sorted);
         back.tempURL = url("/src/.ombrix-tmp-7C9E6679-7425-40DE-944B-E07FC1F90AE7");
         std::vector<JournalEntry> run{back};
         addRun(run, RunKind::undo, kGone, kOld, applyID);
         put(sorted.sourceURL, a);
         put(sorted.destinationURL, a);
         fs.addSecondNameInTrash(sorted.destinationURL.path());
         return run[0];
       },
       EntryState::committed, "/ext/Documents/a.txt", "/ext/.Trash/files/a.txt"},
      // The original goes on to the Trash.
      {"a staging file to its final name",
       [&] { return placementKeptHalf(true); },
       EntryState::committed,
       staging,
       "/ext/Documents/a.txt",
       {"/src/a.txt"}},
      {"a staging file to its final name, the original gone since",
       [&] { return placementKeptHalf(false); }, EntryState::committed, staging,
       "/ext/Documents/a.txt"},
      {"the name it left cannot go",
       moveKeptHalf,
       EntryState::needsAttention,
       "/src/a.txt",
       "/src/Documents/a.txt",
       {},
       "The file is both at /src/a.txt and at /src/Documents/a.txt, as two names of one file, "
       "and the name at /src/a.txt could not be removed: Could not copy a.txt to /src/a.txt: "
       "Permission denied",
       true},
      {"one file under both names, edited since",
       [&] {
         JournalEntry e = moveKeptHalf();
         fs.setModificationDate(e.sourceURL.path(), kOld + 60);
         return e;
       },
       EntryState::needsAttention,
       "/src/a.txt",
       "/src/Documents/a.txt",
       {},
       "The source path now holds a different file than the one this move was for."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs = InMemoryFileSystem(std::vector<std::string>{"/ext"});
    journal.clearCalls();
    const JournalEntry e = c.stage();
    const auto file = fs.identityOf(c.kept);
    ASSERT_TRUE(file);
    fs.beforeCall = [&](const InMemoryFileSystem::Call& call) {
      if (call.operation == Op::removeSecondName && c.refuseRemoval) {
        throw SortError::copyFailed(call.url, call.url, "Permission denied");
      }
    };

    reconcile();

    JournalEntry settled = stored(e);
    EXPECT_EQ(settled.state, c.expected);
    EXPECT_EQ(settled.attentionReason, c.reason);
    EXPECT_EQ(fs.exists(c.left), c.expected != EntryState::committed) << c.left;
    // Where it stays it is the file it was, bytes and all.
    EXPECT_EQ(fs.identityOf(c.kept).value_or(FileIdentity{}).inode, file->inode);
    EXPECT_EQ(fs.contents(c.kept), a);
    std::vector<std::string> trashed;
    for (const auto& call : fs.calls(Op::trashItem)) trashed.push_back(call.url.path());
    EXPECT_EQ(trashed, c.trashed);
    EXPECT_TRUE(fs.calls(Op::removeOwnFile).empty());
    if (c.expected == EntryState::committed) {
      EXPECT_EQ(settled.completedBy, CompletionSource::recovery);
    }
  }
}

// A run whose files lie on a volume that stopped answering is left running
// for a later reconciliation, as its volume is asked nothing: asking would
// hold up every sort and undo, on any volume. Runs elsewhere are settled as
// ever, and the run waiting is settled once its volume answers again.
TEST_F(RecoveryRunnerTest, ARunOnAVolumeThatDoesNotAnswerWaitsForIt) {
  struct Case {
    std::string name;
    RunKind kind;
    // The entry of the run left running; for an undo, it reverses a
    // finished apply of the same move.
    JournalEntry entry;
  };
  JournalEntry onto = transferIntent("a.txt");
  JournalEntry sortedOnto = transferIntent("a.txt");
  JournalEntry offOf = renameIntent("a.txt");
  offOf.strategy = MoveStrategy::crossVolumeCopyVerifyTrash;
  offOf.sourceURL = url("/ext/in/a.txt");
  offOf.destinationURL = url("/src/Documents/a.txt");
  offOf.tempURL = url("/src/Documents/.ombrix-tmp-2B1F0C6E-3C1A-4C55-9A33-0E5B8C1D2F40");
  offOf.sourceHash = ContentHashing::sha256(contentsOf("a.txt"));
  const std::vector<Case> cases = {
      {"copied onto it", RunKind::apply, onto},
      {"copied off it", RunKind::apply, offOf},
      {"an undo of a copy onto it", RunKind::undo, sortedOnto},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InMemoryFileSystem disk{{"/ext"}};
    InMemoryJournalStore store;
    JournalEntry e = c.entry;
    std::optional<Uuid> reverses;
    if (c.kind == RunKind::undo) {
      JournalEntry sorted = e;
      sorted.id = Uuid::random();
      sorted.state = EntryState::committed;
      sorted.fingerprintAfter = sorted.fingerprintBefore;
      sorted.committedAt = kOld;
      sorted.completedBy = CompletionSource::run;
      sorted.tempURL.reset();
      RunRecord apply{.state = RunState::finished, .startedAt = kOld - 100};
      sorted.runID = apply.id;
      store.beginRun(apply, {sorted});
      reverses = apply.id;
      e = reversalOf(sorted);
      e.strategy = MoveStrategy::crossVolumeCopyVerifyTrash;
      e.tempURL = url("/src/.ombrix-tmp-2B1F0C6E-3C1A-4C55-9A33-0E5B8C1D2F40");
      disk.addFile(sorted.destinationURL.path(),
                   {.contents = contentsOf("a.txt"), .modificationDate = kOld});
    } else {
      disk.addFile(e.sourceURL.path(), {.contents = contentsOf("a.txt"), .modificationDate = kOld});
      disk.addFile(e.tempURL->path(), {.contents = "a.t", .modificationDate = kOld});
    }
    RunRecord waiting{.kind = c.kind,
                      .state = RunState::running,
                      .reversesRunID = reverses,
                      .startedAt = kOld,
                      .owner = kGone};
    e.runID = waiting.id;
    store.beginRun(waiting, {e});
    // A run of the other volume, settled meanwhile.
    JournalEntry here = renameIntent("b.txt");
    RunRecord elsewhere{.state = RunState::running, .startedAt = kOld + 1, .owner = kGone};
    here.runID = elsewhere.id;
    store.beginRun(elsewhere, {here});
    disk.addFile(here.destinationURL.path(),
                 {.contents = contentsOf("b.txt"), .modificationDate = kOld});
    disk.stopAnswering("/ext");
    auto reconcileNow = [&] { return RecoveryRunner(disk, store, dates).reconcile(*lock); };

    auto outcome = reconcileNow();
    EXPECT_EQ(disk.callsToStalled(), 0);
    ASSERT_EQ(outcome.outcomeCase(), RecoveryOutcome::Case::recovered);
    ASSERT_EQ(outcome.reports().size(), 1u);
    EXPECT_EQ(outcome.reports()[0].runID, elsewhere.id);
    ASSERT_EQ(outcome.waiting().size(), 1u);
    EXPECT_EQ(outcome.waiting()[0].runID, waiting.id);
    EXPECT_EQ(outcome.waiting()[0].absence.kind, VolumeAbsence::Kind::silent);
    EXPECT_TRUE(outcome.waiting()[0].absence.volume.starts_with("/ext"));
    EXPECT_EQ(store.run(waiting.id)->state, RunState::running);
    EXPECT_EQ(store.entries(waiting.id).at(0).state, EntryState::pending);

    disk.answerAgain("/ext");
    outcome = reconcileNow();
    ASSERT_EQ(outcome.outcomeCase(), RecoveryOutcome::Case::recovered);
    ASSERT_EQ(outcome.reports().size(), 1u);
    EXPECT_EQ(outcome.reports()[0].runID, waiting.id);
    EXPECT_EQ(store.run(waiting.id)->state, RunState::recovered);
    EXPECT_NE(store.entries(waiting.id).at(0).state, EntryState::pending);
  }
}

// Settling a run looks at more than its pending entries: the files an
// apply run was to move (counted as untouched), and the files of the run
// an undo run reverses. Where those lie on a volume that does not answer,
// the run waits too, although none of its own entries touch it.
TEST_F(RecoveryRunnerTest, ARunWithNothingPendingWaitsForTheVolumesItWouldStillLookAt) {
  struct Case {
    std::string name;
    RunKind kind;
  };
  for (const Case& c : std::vector<Case>{{"an apply cut short before its first entry", RunKind::apply},
                                         {"an undo cut short before its first entry",
                                          RunKind::undo}}) {
    SCOPED_TRACE(c.name);
    InMemoryFileSystem disk{{"/ext"}};
    InMemoryJournalStore store;
    RunRecord waiting{.kind = c.kind, .state = RunState::running, .startedAt = kOld,
                      .owner = kGone};
    if (c.kind == RunKind::apply) {
      waiting.sourceDirectory = url("/ext/in");
      waiting.appliedPlan = AppliedPlan{.planID = waiting.id,
                                        .sourceDirectory = url("/ext/in"),
                                        .moves = {{.source = url("/ext/in/a.txt"),
                                                   .destination = url("/src/Documents/a.txt")}}};
    } else {
      JournalEntry sorted = transferIntent("a.txt");
      sorted.state = EntryState::committed;
      sorted.tempURL.reset();
      RunRecord apply{.state = RunState::finished, .startedAt = kOld - 100};
      sorted.runID = apply.id;
      store.beginRun(apply, {sorted});
      waiting.reversesRunID = apply.id;
    }
    store.beginRun(waiting, {});
    disk.addFile("/ext/in/a.txt", {.contents = contentsOf("a.txt"), .modificationDate = kOld});
    disk.addFile("/ext/Documents/a.txt", {.contents = contentsOf("a.txt"), .modificationDate = kOld});
    disk.stopAnswering("/ext");

    RecoveryOutcome outcome = RecoveryRunner(disk, store, dates).reconcile(*lock);
    EXPECT_EQ(disk.callsToStalled(), 0);
    EXPECT_EQ(outcome.outcomeCase(), RecoveryOutcome::Case::nothingToRecover);
    EXPECT_EQ(outcome.waiting().size(), 1u);
    EXPECT_EQ(store.run(waiting.id)->state, RunState::running);

    disk.answerAgain("/ext");
    outcome = RecoveryRunner(disk, store, dates).reconcile(*lock);
    ASSERT_EQ(outcome.outcomeCase(), RecoveryOutcome::Case::recovered);
    EXPECT_EQ(outcome.reports().at(0).untouchedCount, 1);
  }
}

// A copy onto a volume that stopped answering, cut short once it was in
// place (the original still in /src): later work moved the file on while
// the run waited. However the two settle, the file ends once outside the
// Trash and the journal says where.
TEST_F(RecoveryRunnerTest, WorkDoneWhileARunWaitedDecidesWhereItsFileIs) {
  enum class Later { renamedAway, copiedBesideTheCopy, movedAndUndone, unsettled, anotherFile };
  struct Case {
    std::string name;
    Later later;
    EntryState expected;
    // Whether the waiting run's copy at /ext/Documents/a.txt stays.
    bool copyStays;
  };
  const std::vector<Case> cases = {
      {"moved to another folder of its volume", Later::renamedAway, EntryState::abandoned, false},
      {"copied onto the same volume under another name", Later::copiedBesideTheCopy,
       EntryState::abandoned, false},
      {"moved away, and that move undone", Later::movedAndUndone, EntryState::abandoned, false},
      {"moved by a run cut short itself", Later::unsettled, EntryState::needsAttention, true},
      {"another file of the same name moved after the original went to the Trash",
       Later::anotherFile, EntryState::committed, true},
  };
  const std::string contents = contentsOf("a.txt");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InMemoryFileSystem disk{{"/ext"}};
    InMemoryJournalStore store;
    JournalEntry waitingEntry = transferIntent("a.txt");
    waitingEntry.tempURL.reset();
    RunRecord waiting{.state = RunState::running, .startedAt = kOld, .owner = kGone};
    waitingEntry.runID = waiting.id;
    store.beginRun(waiting, {waitingEntry});
    disk.addFile("/ext/Documents/a.txt", {.contents = contents, .modificationDate = kOld});

    // The later run, as it left the disk and the journal.
    JournalEntry later = renameIntent("a.txt");
    later.intentAt = kOld + 10;
    later.destinationURL = url("/src/Archive/a.txt");
    std::string settledAt = "/src/Archive/a.txt";
    switch (c.later) {
      case Later::renamedAway:
        disk.addFile(settledAt, {.contents = contents, .modificationDate = kOld});
        break;
      case Later::copiedBesideTheCopy:
        later = transferIntent("a.txt");
        later.intentAt = kOld + 10;
        later.destinationURL = url("/ext/Documents/a 2.txt");
        settledAt = later.destinationURL.path();
        disk.addFile(settledAt, {.contents = contents, .modificationDate = kOld});
        break;
      case Later::movedAndUndone:
        later.undoneAt = kOld + 20;
        settledAt = "/src/a.txt";
        disk.addFile(settledAt, {.contents = contents, .modificationDate = kOld});
        break;
      case Later::unsettled:
        disk.addFile(settledAt, {.contents = contents, .modificationDate = kOld});
        break;
      case Later::anotherFile:
        // The original went to the Trash before the run stopped; a new file
        // took its name and was sorted.
        later.fingerprintBefore = {3, kOld + 5};
        disk.addFile(settledAt, {.contents = "new", .modificationDate = kOld + 5});
        settledAt = "/ext/Documents/a.txt";
        break;
    }
    const bool unsettled = c.later == Later::unsettled;
    later.state = unsettled ? EntryState::pending : EntryState::committed;
    // An unsettled later run is one cut short too, met by the same
    // reconciliation just after the waiting run.
    RunRecord laterRun{.state = unsettled ? RunState::running : RunState::finished,
                       .startedAt = kOld + 10,
                       .owner = kGone};
    later.runID = laterRun.id;
    store.beginRun(laterRun, {later});

    if (!unsettled) {
      disk.stopAnswering("/ext");
      RecoveryOutcome outcome = RecoveryRunner(disk, store, dates).reconcile(*lock);
      EXPECT_EQ(outcome.outcomeCase(), RecoveryOutcome::Case::nothingToRecover);
      ASSERT_EQ(outcome.waiting().size(), 1u) << "nothing to recover while a run waits";
      EXPECT_EQ(outcome.waiting()[0].runID, waiting.id);
      EXPECT_EQ(store.entries(waiting.id).at(0).state, EntryState::pending);
      disk.answerAgain("/ext");
    }
    RecoveryRunner(disk, store, dates).reconcile(*lock);
    const JournalEntry settled = store.entries(waiting.id).at(0);
    EXPECT_EQ(settled.state, c.expected) << settled.attentionReason.value_or("");
    EXPECT_EQ(disk.exists("/ext/Documents/a.txt"), c.copyStays);
    EXPECT_EQ(disk.contents(settledAt), contents);
    // Once outside the Trash, but where a later move is itself unsettled.
    if (!unsettled) {
      int copies = 0;
      for (const std::string& path : disk.allPaths()) {
        if (path.find("/.Trash/") == std::string::npos && disk.contents(path) == contents) {
          ++copies;
        }
      }
      EXPECT_EQ(copies, 1);
    }
  }
}

// The run's record of its volumes tells a stick away, or another stick at
// its place, from the one it used: nothing is settled from what lies there
// until the stick is back.
TEST_F(RecoveryRunnerTest, ARunWaitsWhileAVolumeItUsedIsAwayOrAnotherStandsInItsPlace) {
  enum class Gone { leftEmpty, removed, anotherInPlace };
  struct Case {
    std::string name;
    Gone gone;
    bool ontoTheStick;
    VolumeAbsence::Kind kind;
  };
  const std::vector<Case> cases = {
      {"onto it, its mount point left empty", Gone::leftEmpty, true, VolumeAbsence::Kind::away},
      {"onto it, its mount point gone", Gone::removed, true, VolumeAbsence::Kind::away},
      {"onto it, another stick in its place", Gone::anotherInPlace, true,
       VolumeAbsence::Kind::replaced},
      {"off it, its mount point left empty", Gone::leftEmpty, false, VolumeAbsence::Kind::away},
      {"off it, another stick in its place", Gone::anotherInPlace, false,
       VolumeAbsence::Kind::replaced},
  };
  const std::string contents = contentsOf("a.txt");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InMemoryFileSystem disk{{"/media/stick"}};
    InMemoryJournalStore store;
    // Cut short once its copy was in place, the original still there.
    JournalEntry e = transferIntent("a.txt");
    e.tempURL.reset();
    if (c.ontoTheStick) {
      e.destinationURL = url("/media/stick/Documents/a.txt");
    } else {
      e.sourceURL = url("/media/stick/in/a.txt");
      e.destinationURL = url("/src/Documents/a.txt");
    }
    RunRecord run{.state = RunState::running,
                  .sourceDirectory = e.sourceURL.deletingLastPathComponent(),
                  .startedAt = kOld,
                  .owner = kGone};
    e.runID = run.id;
    store.beginRun(run, {e});
    disk.addFile(e.sourceURL.path(), {.contents = contents, .modificationDate = kOld});
    disk.addFile(e.destinationURL.path(), {.contents = contents, .modificationDate = kOld});
    store.recordVolumes(run.id, RunVolumes::survey(disk, {e.sourceURL.deletingLastPathComponent(),
                                                          e.destinationURL.deletingLastPathComponent()}));
    switch (c.gone) {
      case Gone::leftEmpty:
        disk.unmount("/media/stick");
        break;
      case Gone::removed:
        disk.unmount("/media/stick", false);
        break;
      case Gone::anotherInPlace:
        disk.mountAnotherInPlace("/media/stick");
        // The other stick holds a folder of the same name.
        disk.addFolder(e.sourceURL.deletingLastPathComponent().path());
        disk.addFolder(e.destinationURL.deletingLastPathComponent().path());
        break;
    }
    const std::vector<std::string> before = disk.allPaths();
    auto reconcileNow = [&] { return RecoveryRunner(disk, store, dates).reconcile(*lock); };

    RecoveryOutcome outcome = reconcileNow();
    EXPECT_EQ(outcome.outcomeCase(), RecoveryOutcome::Case::nothingToRecover);
    ASSERT_EQ(outcome.waiting().size(), 1u);
    EXPECT_EQ(outcome.waiting()[0].absence.kind, c.kind);
    EXPECT_EQ(outcome.waiting()[0].absence.volume, "/media/stick");
    EXPECT_EQ(disk.allPaths(), before) << "something was moved or made";
    EXPECT_TRUE(disk.trashed().empty());
    EXPECT_EQ(store.run(run.id)->state, RunState::running);

    disk.mountBack("/media/stick");
    outcome = reconcileNow();
    ASSERT_EQ(outcome.outcomeCase(), RecoveryOutcome::Case::recovered);
    EXPECT_TRUE(outcome.waiting().empty());
    EXPECT_EQ(store.entries(run.id).at(0).state, EntryState::committed);
    EXPECT_FALSE(disk.exists(e.sourceURL.path())) << "the original was left beside its copy";
    EXPECT_EQ(disk.contents(e.destinationURL.path()), contents);
  }
}

TEST_F(RecoveryRunnerTest, AStagingFileOnAStickIsRememberedWhileAnotherStickStandsInItsPlace) {
  InMemoryFileSystem disk{{"/ext"}};
  InMemoryJournalStore store;
  JournalEntry e = transferIntent("a.txt");
  e.state = EntryState::abandoned;
  RunRecord run{.state = RunState::finished, .startedAt = kOld, .owner = kGone};
  e.runID = run.id;
  store.beginRun(run, {e});
  disk.addFile(e.sourceURL.path(), {.contents = contentsOf("a.txt"), .modificationDate = kOld});
  disk.addFile(e.tempURL->path(), {.contents = "a.t", .modificationDate = kOld});
  store.recordVolumes(run.id, RunVolumes::survey(disk, {url("/src"), url("/ext/Documents")}));
  disk.mountAnotherInPlace("/ext");
  disk.addFolder("/ext/Documents");
  auto reconcileNow = [&] { return RecoveryRunner(disk, store, dates).reconcile(*lock); };

  reconcileNow();
  EXPECT_TRUE(store.entries(run.id).at(0).tempURL) << "forgotten from the other stick";

  disk.mountBack("/ext");
  reconcileNow();
  EXPECT_FALSE(disk.exists(e.tempURL->path()));
  EXPECT_FALSE(store.entries(run.id).at(0).tempURL);
}

TEST_F(RecoveryRunnerTest, ARunWhoseJournalWriteFailedIsSettledAlikeNextTime) {
  std::vector<JournalEntry> entries{transferIntent("a.txt", 0), transferIntent("b.txt", 1)};
  RunRecord run = addRun(entries);
  put(entries[0].sourceURL, contentsOf("a.txt"));
  put(entries[0].destinationURL, contentsOf("a.txt"));
  put(entries[1].sourceURL, contentsOf("b.txt"));
  put(*entries[1].tempURL, "cont");
  journal.beforeWrite = [](const JournalCall&) {
    throw SortError::journalUnavailable("database is locked");
  };
  EXPECT_THROW(reconcile(), SortError);
  EXPECT_EQ(journal.store().run(run.id)->state, RunState::running);
  EXPECT_FALSE(fs.exists("/src/a.txt"));

  journal.beforeWrite = nullptr;
  auto outcome = reconcile();

  ASSERT_EQ(outcome.reports().size(), 1u);
  EXPECT_EQ(stored(entries[0]).state, EntryState::committed);
  EXPECT_EQ(stored(entries[1]).state, EntryState::abandoned);
  EXPECT_EQ(fs.contents("/src/b.txt"), contentsOf("b.txt"));
  EXPECT_EQ(fs.contents("/ext/Documents/a.txt"), contentsOf("a.txt"));
}

// The same decisions on real files: what the disk reports for sizes, times
// and contents.
// A copy given up whose staging file could not be removed (its volume went
// away in the middle of the copy) is named by its abandoned entry: it goes
// at the next reconciliation where its volume is back, at whatever stage the
// copy stopped, and is forgotten; a folder or a link there is not ours and
// stays, forgotten too; one whose volume is away, or does not answer, is
// looked for again next time, and the volume that does not answer is asked
// nothing.
TEST_F(RecoveryRunnerTest, AStagingFileLeftBehindGoesOnceItsVolumeIsBackWhileItIsOurs) {
  const Date runEnd = kOld + 60;
  enum class Fate { removed, trashed, kept, remembered };
  enum class Kind { file, folder, link };
  struct Case {
    std::string name;
    // The staging file's bytes and time; absent: none there.
    std::optional<std::string> contents;
    Date modified;
    Fate fate;
    bool originalThere = true;
    bool folderThere = true;
    Kind kind = Kind::file;
    bool answers = true;
  };
  const std::string whole = contentsOf("a.txt");
  const std::string part = whole.substr(0, 5);
  const std::vector<Case> cases = {
      {"a copy cut short during the run", part, kOld + 5, Fate::removed},
      {"a whole copy, the original's time", whole, kOld, Fate::removed},
      {"a whole copy, the original gone since", whole, kOld, Fate::trashed, false},
      {"a copy cut short, the original gone since", part, kOld + 5, Fate::removed, false},
      {"nothing left", std::nullopt, kOld, Fate::kept},
      {"larger than the original", whole + "more", kOld + 5, Fate::removed},
      {"larger than the original, the original gone since", whole + "more", kOld + 5, Fate::trashed,
       false},
      {"cut short after the original's older time was set on it", part, kOld - 100, Fate::removed},
      {"written after the run", part, runEnd + 100, Fate::removed},
      {"of the whole size, other bytes", std::string(whole.size(), 'x'), kOld - 100, Fate::removed},
      {"a folder", "", kOld, Fate::kept, true, true, Kind::folder},
      {"a link", "", kOld, Fate::kept, true, true, Kind::link},
      {"its volume away", std::nullopt, kOld, Fate::remembered, true, false},
      {"its volume not answering", part, kOld + 5, Fate::remembered, true, true, Kind::file, false},
  };
  // A volume that numbers its files anew at every lookup (exFAT through FUSE
  // once the kernel forgets them) changes no fate.
  for (const bool renumbers : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name + (renumbers ? ", numbered anew at every lookup" : ""));
      InMemoryFileSystem disk{{"/ext"}};
      if (renumbers) disk.numberFilesAtEveryLookup("/ext");
      InMemoryJournalStore store;
      JournalEntry e = transferIntent("a.txt");
      e.state = EntryState::abandoned;
      e.attentionReason = "Transport endpoint is not connected";
      RunRecord run{.state = RunState::running, .startedAt = kOld, .owner = kGone};
      e.runID = run.id;
      store.beginRun(run, {e});
      store.finishRun(run.id, RunState::finished, runEnd, {});
      if (c.originalThere) {
        disk.addFile(e.sourceURL.path(), {.contents = whole, .modificationDate = kOld});
      }
      if (c.folderThere) disk.addFolder("/ext/Documents");
      if (c.contents) {
        switch (c.kind) {
          case Kind::file:
            disk.addFile(e.tempURL->path(),
                         {.contents = *c.contents, .modificationDate = c.modified});
            break;
          case Kind::folder:
            disk.addFolder(e.tempURL->path());
            break;
          case Kind::link:
            disk.addSymbolicLink(e.tempURL->path(), e.sourceURL.path());
            break;
        }
      }
      if (!c.answers) disk.stopAnswering("/ext");
      auto reconcileNow = [&] { return RecoveryRunner(disk, store, dates).reconcile(*lock); };

      EXPECT_EQ(reconcileNow().outcomeCase(), RecoveryOutcome::Case::nothingToRecover);
      EXPECT_EQ(disk.callsToStalled(), 0);
      const bool there = c.contents && (c.fate == Fate::kept || !c.answers);
      EXPECT_EQ(disk.exists(e.tempURL->path()), there);
      if (there && c.kind == Kind::file) {
        EXPECT_EQ(disk.contents(e.tempURL->path()), c.contents);
      }
      EXPECT_EQ(disk.trashed().size(), c.fate == Fate::trashed ? 1u : 0u)
          << "only a whole copy that may be the one left is kept in the Trash";
      if (c.originalThere) {
        EXPECT_EQ(disk.contents(e.sourceURL.path()), whole);
      }
      const JournalEntry after = store.entries(run.id).at(0);
      EXPECT_EQ(after.tempURL.has_value(), c.fate == Fate::remembered);
      EXPECT_EQ(after.state, EntryState::abandoned);

      // Forgotten once settled, it is looked for no more.
      if (c.fate != Fate::remembered) {
        disk.clearCalls();
        reconcileNow();
        EXPECT_TRUE(disk.calls().empty());
      }
      // Once its volume answers again, it goes.
      if (!c.answers) {
        disk.answerAgain("/ext");
        reconcileNow();
        EXPECT_FALSE(disk.exists(e.tempURL->path()));
        EXPECT_FALSE(store.entries(run.id).at(0).tempURL.has_value());
      }
    }
  }
}

TEST(RecoveryRunnerLiveTest, SettlesAnInterruptedRunOnRealFiles) {
  TemporaryFolder scratch;
  testing::ScopedEnvironment data{"XDG_DATA_HOME", scratch / "data"};
  std::string user = scratch / "user";
  std::string sorted = user + "/Documents";
  std::filesystem::create_directories(sorted);
  const Date mtime = 1'650'000'000.123456;

  auto entry = [&](const std::string& name, MoveStrategy strategy, int64_t sequence) {
    std::string contents = contentsOf(name);
    JournalEntry e{.planSequence = sequence,
                   .strategy = strategy,
                   .sourceURL = url(user + "/" + name),
                   .destinationURL = url(sorted + "/" + name),
                   .fingerprintBefore = {static_cast<int64_t>(contents.size()), mtime},
                   .matchedRuleID = "rule",
                   .intentAt = kOld};
    if (strategy == MoveStrategy::crossVolumeCopyVerifyTrash) {
      e.tempURL = url(sorted + "/.ombrix-tmp-" + Uuid::random().text());
      e.sourceHash = ContentHashing::sha256(contents);
    }
    return e;
  };
  std::vector<JournalEntry> entries{
      entry("renamed.txt", MoveStrategy::sameVolumeMove, 0),
      entry("halfcopied.txt", MoveStrategy::crossVolumeCopyVerifyTrash, 1),
      entry("placed.txt", MoveStrategy::crossVolumeCopyVerifyTrash, 2)};
  testing::writeFile(sorted + "/renamed.txt", contentsOf("renamed.txt"), mtime);
  testing::writeFile(user + "/halfcopied.txt", contentsOf("halfcopied.txt"), mtime);
  testing::writeFile(entries[1].tempURL->path(), "conte");
  testing::writeFile(user + "/placed.txt", contentsOf("placed.txt"), mtime);
  testing::writeFile(sorted + "/placed.txt", contentsOf("placed.txt"));  // a copy's own time
  // The Trash is shared: another program has reserved names there that the
  // run's files would take, and is still writing their records, which are
  // empty with no item yet; it has an item of its own of another name.
  const std::string trash = scratch / "data/Trash";
  std::filesystem::create_directories(trash + "/info");
  std::filesystem::create_directories(trash + "/files");
  testing::writeFile(trash + "/info/placed.txt.trashinfo", "");
  testing::writeFile(trash + "/info/halfcopied.txt.trashinfo", "");
  testing::writeFile(trash + "/info/renamed.txt.trashinfo", "");
  testing::writeFile(trash + "/files/renamed.txt", "older");

  InMemoryJournalStore journal;
  RunRecord run{.state = RunState::running, .startedAt = kOld, .owner = kGone};
  for (auto& e : entries) e.runID = run.id;
  journal.beginRun(run, entries);
  LiveFileSystem fileSystem;
  auto lock = RunLock::acquire(scratch.url().appendingPathComponent("run.lock"));
  RecoveryRunner(fileSystem, journal).reconcile(*lock);

  auto settled = journal.entries(run.id);
  ASSERT_EQ(settled.size(), 3u);
  EXPECT_EQ(settled[0].state, EntryState::committed);
  EXPECT_TRUE(settled[0].fingerprintAfter->matches(entries[0].fingerprintBefore));
  EXPECT_EQ(settled[1].state, EntryState::abandoned);
  EXPECT_EQ(settled[2].state, EntryState::committed);
  EXPECT_EQ(testing::readFile(user + "/halfcopied.txt"), contentsOf("halfcopied.txt"));
  EXPECT_EQ(testing::readFile(sorted + "/placed.txt"), contentsOf("placed.txt"));
  EXPECT_FALSE(testing::pathExists(user + "/placed.txt"));
  // Nothing but the user's own files is left beside them; the rest is in
  // the Trash, each with its record.
  std::vector<std::string> left;
  for (const auto& item : std::filesystem::directory_iterator(sorted)) {
    left.push_back(item.path().filename());
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"placed.txt", "renamed.txt"}));
  // The original that was copied in full goes to the Trash under the next
  // free name, with a record of its own; the half copy of the original
  // still in place is only removed. The other program's records and item
  // are as it left them.
  EXPECT_EQ(testing::readFile(trash + "/files/placed.2.txt"), contentsOf("placed.txt"));
  const std::string record = testing::readFile(trash + "/info/placed.2.txt.trashinfo").value_or("");
  EXPECT_TRUE(record.starts_with("[Trash Info]\nPath=")) << record;
  EXPECT_NE(record.find("/placed.txt\n"), std::string::npos) << record;
  EXPECT_FALSE(testing::pathExists(trash + "/files/" + entries[1].tempURL->lastPathComponent()));
  for (const char* held : {"placed.txt", "halfcopied.txt", "renamed.txt"}) {
    EXPECT_EQ(testing::readFile(trash + "/info/" + held + ".trashinfo"), "") << held;
  }
  EXPECT_EQ(testing::readFile(trash + "/files/renamed.txt"), "older");
  std::vector<std::string> inTrash;
  for (const auto& item : std::filesystem::directory_iterator(trash + "/files")) {
    inTrash.push_back(item.path().filename());
  }
  std::sort(inTrash.begin(), inTrash.end());
  EXPECT_EQ(inTrash, (std::vector<std::string>{"placed.2.txt", "renamed.txt"}));
}

// What a run cut short by a kill, or a copy whose volume went away, leaves
// of its own goes at the next launch: a staging file that could not be
// removed, records still being written in a Trash, and a record whose file
// never went in. What another program keeps in the folder or the shared
// Trash, however alike, stays as it is.
TEST(RecoveryRunnerLiveTest, WhatARunLeftOfItsOwnGoesAtTheNextLaunchAndNothingElse) {
  TemporaryFolder scratch;
  testing::ScopedEnvironment data{"XDG_DATA_HOME", scratch / "data"};
  const std::string user = std::filesystem::canonical(scratch.path()).string() + "/user";
  const std::string sorted = user + "/Documents";
  std::filesystem::create_directories(sorted);
  const Date now = static_cast<Date>(std::time(nullptr));
  auto dated = [](std::time_t at) {
    std::tm local{};
    ::localtime_r(&at, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return std::string(text);
  };
  auto record = [&](const std::string& path, std::time_t at) {
    return "[Trash Info]\nPath=" + path + "\nDeletionDate=" + dated(at) + "\n";
  };

  // A finished sort whose copy of b.txt was given up as its volume went
  // away, leaving part of it; and one whose staging name holds another
  // program's file now.
  auto givenUp = [&](const std::string& name, const std::string& staging) {
    JournalEntry e{.state = EntryState::abandoned,
                   .strategy = MoveStrategy::crossVolumeCopyVerifyTrash,
                   .sourceURL = url(user + "/" + name),
                   .destinationURL = url(sorted + "/" + name),
                   .tempURL = url(sorted + "/" + staging),
                   .fingerprintBefore = {static_cast<int64_t>(contentsOf(name).size()), now - 20},
                   .sourceHash = ContentHashing::sha256(contentsOf(name)),
                   .matchedRuleID = "rule",
                   .intentAt = now - 10,
                   .attentionReason = "Transport endpoint is not connected"};
    testing::writeFile(user + "/" + name, contentsOf(name), now - 20);
    return e;
  };
  std::vector<JournalEntry> finished{givenUp("b.txt", ".ombrix-tmp-" + Uuid::random().text()),
                                     givenUp("c.txt", ".ombrix-tmp-" + Uuid::random().text())};
  testing::writeFile(finished[0].tempURL->path(), contentsOf("b.txt").substr(0, 4));
  // A file at a staging path is the run's, however far its copy got; a
  // folder there never is.
  std::filesystem::create_directories(finished[1].tempURL->path());
  testing::writeFile(finished[1].tempURL->path() + "/theirs", "another program's", now - 100'000);
  InMemoryJournalStore journal;
  RunRecord sort{.state = RunState::finished, .startedAt = now - 10, .owner = kGone};
  for (auto& e : finished) e.runID = sort.id;
  journal.beginRun(sort, finished);
  journal.finishRun(sort.id, RunState::finished, now + 30, {});

  // A run killed as a.txt was on its way into the Trash.
  testing::writeFile(user + "/a.txt", contentsOf("a.txt"), now - 20);
  JournalEntry pending{
      .strategy = MoveStrategy::sameVolumeMove,
      .sourceURL = url(user + "/a.txt"),
      .destinationURL = url(sorted + "/a.txt"),
      .fingerprintBefore = {static_cast<int64_t>(contentsOf("a.txt").size()), now - 20},
      .matchedRuleID = "rule",
      .intentAt = now - 5};
  RunRecord killed{.state = RunState::running, .startedAt = now - 5, .owner = kGone};
  pending.runID = killed.id;
  journal.beginRun(killed, {pending});

  const std::string trash = scratch / "data/Trash";
  std::filesystem::create_directories(trash + "/files");
  std::filesystem::create_directories(trash + "/info");
  auto hidden = [](bool upper) {
    std::string id = Uuid::random().text();
    if (!upper) std::transform(id.begin(), id.end(), id.begin(), ::tolower);
    return "." + id + ".writing";
  };
  const std::vector<std::pair<std::string, std::string>> ours{
      {hidden(true), "[Trash Info]\nPa"},
      {hidden(true), ""},
      {"a.txt.trashinfo", record(user + "/a.txt", now - 3)},
  };
  const std::vector<std::pair<std::string, std::string>> theirs{
      {hidden(true), "not a record at all"},
      {hidden(false), record(user + "/a.txt", now - 3)},
      {"a.2.txt.trashinfo", record(user + "/a.txt", now - 100'000)},
      {"d.txt.trashinfo", record(user + "/d.txt", now - 3)},
      {"a.3.txt.trashinfo", record(user + "/a.txt", now - 3)},
  };
  for (const auto& [name, text] : ours) testing::writeFile(trash + "/info/" + name, text);
  for (const auto& [name, text] : theirs) testing::writeFile(trash + "/info/" + name, text);
  testing::writeFile(trash + "/files/a.3.txt", "in the Trash");

  LiveFileSystem fileSystem;
  auto lock = RunLock::acquire(scratch.url().appendingPathComponent("run.lock"));
  RecoveryRunner(fileSystem, journal).reconcile(*lock);

  EXPECT_EQ(journal.entries(killed.id).at(0).state, EntryState::abandoned);
  EXPECT_EQ(testing::readFile(user + "/a.txt"), contentsOf("a.txt"));
  EXPECT_FALSE(testing::pathExists(finished[0].tempURL->path()));
  EXPECT_EQ(testing::readFile(finished[1].tempURL->path() + "/theirs"), "another program's");
  EXPECT_EQ(testing::readFile(user + "/b.txt"), contentsOf("b.txt"));
  for (const JournalEntry& e : journal.entries(sort.id)) EXPECT_FALSE(e.tempURL) << "forgotten";
  std::vector<std::string> left;
  for (const auto& item : std::filesystem::directory_iterator(sorted)) {
    left.push_back(item.path().filename());
  }
  EXPECT_EQ(left, std::vector<std::string>{finished[1].tempURL->lastPathComponent()});
  for (const auto& [name, text] : ours) {
    EXPECT_FALSE(testing::pathExists(trash + "/info/" + name)) << name;
  }
  for (const auto& [name, text] : theirs) {
    EXPECT_EQ(testing::readFile(trash + "/info/" + name), text) << name;
  }
  EXPECT_EQ(testing::readFile(trash + "/files/a.3.txt"), "in the Trash");
}

// Killed with the copy in place and the original not yet in the Trash,
// which now takes nothing: the original stays, and the copy goes without a
// trace, so a later sort does not make a second one beside it.
TEST(RecoveryRunnerLiveTest, AnOriginalNoTrashTakesKeepsItsPlaceAndTheCopyGoes) {
  TemporaryFolder scratch;
  testing::ScopedEnvironment data{"XDG_DATA_HOME", scratch / "data"};
  const std::string user = scratch / "user";
  const std::string sorted = user + "/Documents";
  std::filesystem::create_directories(sorted);
  const Date mtime = 1'650'000'000.25;
  const std::string a = contentsOf("a.pdf");
  testing::writeFile(user + "/a.pdf", a, mtime);
  testing::writeFile(sorted + "/a.pdf", a);
  JournalEntry e{.strategy = MoveStrategy::crossVolumeCopyVerifyTrash,
                 .sourceURL = url(user + "/a.pdf"),
                 .destinationURL = url(sorted + "/a.pdf"),
                 .tempURL = url(sorted + "/.ombrix-tmp-" + Uuid::random().text()),
                 .fingerprintBefore = {static_cast<int64_t>(a.size()), mtime},
                 .sourceHash = ContentHashing::sha256(a),
                 .matchedRuleID = "rule",
                 .intentAt = kOld};
  InMemoryJournalStore journal;
  RunRecord run{.state = RunState::running, .startedAt = kOld, .owner = kGone};
  e.runID = run.id;
  journal.beginRun(run, {e});
  testing::InterceptingFileSystem noTrash;
  noTrash.beforeTrash = [](const FileURL& item) {
    throw SortError::trashFailed(item, "No space left on device");
  };
  auto lock = RunLock::acquire(scratch.url().appendingPathComponent("run.lock"));

  RecoveryRunner(noTrash, journal).reconcile(*lock);

  JournalEntry settled = journal.entries(run.id).at(0);
  EXPECT_EQ(settled.state, EntryState::abandoned);
  EXPECT_EQ(settled.attentionReason, "Could not move the original at " + user +
                                         "/a.pdf to the Trash: Could not move " + user +
                                         "/a.pdf to the Trash: No space left on device \u2014 it "
                                         "was left where it was, and its copy at " +
                                         sorted + "/a.pdf was removed");
  EXPECT_EQ(testing::readFile(user + "/a.pdf"), a);
  EXPECT_TRUE(std::filesystem::is_empty(sorted));
}

// Journals a cross-volume sort of `user`/a.txt whose original went to the
// Trash at `trashed`, and an undo of it that died once the file was back but
// before it said so, then reconciles; gives the undo's entry.
JournalEntry reconcileAReturnCutShort(InMemoryJournalStore& journal, const TemporaryFolder& scratch,
                                      const std::string& user, const std::string& a, Date mtime,
                                      const FileURL& trashed) {
  JournalEntry e{.state = EntryState::committed,
                 .strategy = MoveStrategy::crossVolumeCopyVerifyTrash,
                 .sourceURL = url(user + "/a.txt"),
                 .destinationURL = url(scratch / "sorted/a.txt"),
                 .trashedSourceURL = trashed,
                 .fingerprintBefore = {static_cast<int64_t>(a.size()), mtime},
                 .sourceHash = ContentHashing::sha256(a),
                 .fingerprintAfter = FileFingerprint{static_cast<int64_t>(a.size()), mtime},
                 .matchedRuleID = "rule",
                 .intentAt = kOld,
                 .committedAt = kOld,
                 .completedBy = CompletionSource::run};
  RunRecord applied{.state = RunState::finished, .startedAt = kOld};
  e.runID = applied.id;
  journal.beginRun(applied, {e});
  JournalEntry u{.strategy = MoveStrategy::sameVolumeMove,
                 .sourceURL = trashed,
                 .destinationURL = e.sourceURL,
                 .fingerprintBefore = e.fingerprintBefore,
                 .matchedRuleID = "rule",
                 .reversesEntryID = e.id,
                 .intentAt = kOld};
  RunRecord undo{.kind = RunKind::undo,
                 .state = RunState::running,
                 .reversesRunID = applied.id,
                 .startedAt = kOld,
                 .owner = kGone};
  u.runID = undo.id;
  journal.beginRun(undo, {u});

  LiveFileSystem fileSystem;
  auto lock = RunLock::acquire(scratch.url().appendingPathComponent("run.lock"));
  RecoveryRunner(fileSystem, journal).reconcile(*lock);
  return u;
}

// An undo that died once its file was out of the Trash but before it
// dropped the file's Trash record: recovery drops that record, and only it.
TEST(RecoveryRunnerLiveTest, FinishesAReturnFromTheTrashOnRealFiles) {
  TemporaryFolder scratch;
  testing::ScopedEnvironment data{"XDG_DATA_HOME", scratch / "data"};
  const std::string user = scratch / "user";
  std::filesystem::create_directories(user + "/elsewhere");
  std::filesystem::create_directories(scratch / "sorted");
  const Date mtime = 1'650'000'000.5;
  const std::string a = contentsOf("a.txt");
  testing::writeFile(user + "/a.txt", a, mtime);
  testing::writeFile(scratch / "sorted/a.txt", a, mtime);
  FileURL trashed = Trash::trashItem(url(user + "/a.txt"));
  const std::string trash = scratch / "data/Trash";
  ASSERT_EQ(::rename(trashed.path().c_str(), (user + "/a.txt").c_str()), 0);
  // Another a.txt of the user's, in the Trash under another name.
  testing::writeFile(user + "/elsewhere/a.txt", "another", mtime);
  FileURL other = Trash::trashItem(url(user + "/elsewhere/a.txt"));
  ASSERT_NE(other, trashed);

  InMemoryJournalStore journal;
  const JournalEntry u = reconcileAReturnCutShort(journal, scratch, user, a, mtime, trashed);

  EXPECT_EQ(journal.entries(u.runID).at(0).state, EntryState::committed);
  EXPECT_EQ(testing::readFile(user + "/a.txt"), a);
  // What the Trash holds: the other a.txt and the copy the run left behind,
  // each with its record; no record of the file that left.
  std::multiset<std::string> recorded;
  for (const auto& record : std::filesystem::directory_iterator(trash + "/info")) {
    std::string text = testing::readFile(record.path()).value_or("");
    auto start = text.find("Path=") + 5;
    recorded.insert(text.substr(start, text.find('\n', start) - start));
  }
  const std::string real = std::filesystem::canonical(scratch.path()).string();
  EXPECT_EQ(recorded,
            (std::multiset<std::string>{real + "/user/elsewhere/a.txt", real + "/sorted/a.txt"}));
  EXPECT_EQ(testing::readFile(other.path()), "another");
  EXPECT_FALSE(testing::pathExists(scratch / "sorted/a.txt"));
}

// The Trash is shared with other programs. An undo died once its file was
// back and the Trash's record of it dropped; since then another program has
// sent a file of the same name, size and time to the Trash, where it took
// that name, and is still writing the record of a second file under the
// next one. Recovery settles the return and sends the copy left behind to
// the Trash, and leaves every item and record of the other program as it
// was.
TEST(RecoveryRunnerLiveTest, AReturnFromTheTrashLeavesWhatAnotherProgramKeepsThere) {
  TemporaryFolder scratch;
  testing::ScopedEnvironment data{"XDG_DATA_HOME", scratch / "data"};
  const std::string user = scratch / "user";
  std::filesystem::create_directories(user + "/elsewhere");
  std::filesystem::create_directories(scratch / "sorted");
  const Date mtime = 1'650'000'000.5;
  const std::string a = contentsOf("a.txt");
  testing::writeFile(user + "/a.txt", a, mtime);
  testing::writeFile(scratch / "sorted/a.txt", a, mtime);
  FileURL trashed = Trash::trashItem(url(user + "/a.txt"));
  const std::string trash = scratch / "data/Trash";
  ASSERT_EQ(::rename(trashed.path().c_str(), (user + "/a.txt").c_str()), 0);
  Trash::forgetTrashedItem(trashed, url(user + "/a.txt"));
  testing::writeFile(user + "/elsewhere/a.txt", std::string(a.size(), 'x'), mtime);
  ASSERT_EQ(Trash::trashItem(url(user + "/elsewhere/a.txt")), trashed);
  testing::writeFile(trash + "/info/a.2.txt.trashinfo", "");
  struct Kept {
    std::string path;
    ino_t inode;
    std::string contents;
  };
  std::vector<Kept> theirs;
  for (const std::string& path :
       {trashed.path(), trash + "/info/a.txt.trashinfo", trash + "/info/a.2.txt.trashinfo"}) {
    struct stat status {};
    ASSERT_EQ(::lstat(path.c_str(), &status), 0) << path;
    theirs.push_back({path, status.st_ino, testing::readFile(path).value_or("?")});
  }

  InMemoryJournalStore journal;
  const JournalEntry u = reconcileAReturnCutShort(journal, scratch, user, a, mtime, trashed);

  EXPECT_EQ(journal.entries(u.runID).at(0).state, EntryState::committed);
  EXPECT_EQ(testing::readFile(user + "/a.txt"), a);
  for (const Kept& kept : theirs) {
    struct stat status {};
    EXPECT_TRUE(::lstat(kept.path.c_str(), &status) == 0 && status.st_ino == kept.inode &&
                testing::readFile(kept.path) == kept.contents)
        << "the other program's " << kept.path << " was removed, replaced or changed";
  }
  EXPECT_EQ(testing::readFile(trash + "/files/a.3.txt"), a) << "the copy left behind";
  EXPECT_FALSE(testing::pathExists(scratch / "sorted/a.txt"));
}

}  // namespace
}  // namespace rozuzed
