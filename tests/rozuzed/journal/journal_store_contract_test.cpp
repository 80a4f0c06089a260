// One suite run against both stores, so that the database and the fallback
// in memory cannot drift apart.
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "rozuzed/journal/in_memory_journal_store.h"
#include "rozuzed/journal/sqlite_journal_store.h"
#include "rozuzed/testing/temporary_folder.h"

namespace rozuzed {
namespace {

// Serves as both the JournalStore and the PlanStore from one object, so runs begun through one
// reference and plans saved through the other share state; the pruning test depends on plans
// seeing which runs name them.
struct InMemoryStore {
  InMemoryJournalStore store;
  JournalStore& journal() { return store; }
  PlanStore& plans() { return store; }
};

// A real database file in a folder of its own.
struct SqliteStore {
  // Declared before the store, so it is constructed first and the store's path can be built from
  // it. Members are destroyed in reverse order, so the store goes before the folder.
  testing::TemporaryFolder folder;
  SQLiteJournalStore store{FileURL::fromPath(folder / "journal/rozuzed.sqlite")};
  JournalStore& journal() { return store; }
  PlanStore& plans() { return store; }
};

const FileURL kFolder = FileURL::fromPath("/home/u/Downloads", true);

// Leaves the id to the RunRecord default. The tests rely on each call giving its own id, since two
// runs with equal start times must both be listed.
RunRecord applyRun(Date startedAt) {
  return RunRecord{
      .kind = RunKind::apply,
      .state = RunState::running,
      .sourceDirectory = kFolder,
      .startedAt = startedAt,
      .owner = {"boot", 4242, 17.25},
  };
}

// Derives every varying field from planSequence so entries differ. For example, sequence 2 gives
// source f2, destination f2, fingerprint {2, 1002} and intentAt 2002. Without a state argument the
// entry is pending.
JournalEntry entryOf(const RunRecord& run, int64_t planSequence,
                     EntryState state = EntryState::pending) {
  JournalEntry entry{
      .runID = run.id,
      .planSequence = planSequence,
      .state = state,
      .sourceURL = FileURL::fromPath("/home/u/Downloads/f" + std::to_string(planSequence)),
      .destinationURL = FileURL::fromPath("/home/u/Documents/f" + std::to_string(planSequence)),
      .fingerprintBefore = {planSequence, 1000.0 + static_cast<double>(planSequence)},
      .matchedRuleID = "documents",
      .intentAt = 2000.0 + static_cast<double>(planSequence),
  };
  // Only committed entries get a commit time and completion source, so round trips of other states
  // check that these fields stay absent.
  if (state == EntryState::committed) {
    entry.committedAt = 3000;
    entry.completedBy = CompletionSource::run;
  }
  // Both abandoned and needsAttention entries carry a reason; entriesNeedingAttention and
  // clearAttention tests depend on it being set here.
  if (state == EntryState::abandoned || state == EntryState::needsAttention) {
    entry.attentionReason = "reason " + std::to_string(planSequence);
  }
  return entry;
}

// Runs every TYPED_TEST below once per store type, so both stores must satisfy the same
// expectations.
template <class Store>
class JournalStoreContractTest : public ::testing::Test {
 protected:
  // Declared before the two references so it is constructed before they bind to it.
  Store backing;
  JournalStore& journal = backing.journal();
  PlanStore& plans = backing.plans();
};

using Stores = ::testing::Types<InMemoryStore, SqliteStore>;
// Gives each instantiation a readable suffix in test names. The index is ignored, and any type
// other than InMemoryStore is called Sqlite.
class StoreNames {
 public:
  template <class T>
  static std::string GetName(int) {
    return std::is_same_v<T, InMemoryStore> ? "InMemory" : "Sqlite";
  }
};
TYPED_TEST_SUITE(JournalStoreContractTest, Stores, StoreNames);

// Each field written must read back equal, including optional ones, odd text and extreme numbers.
TYPED_TEST(JournalStoreContractTest, RecordsReadBackEqualToWhatWasWritten) {
  SortPlan plan{.createdAt = 10, .sourceDirectory = kFolder, .ruleSetHash = "hash"};
  plan.moves.push_back(PlannedMove{.planSequence = 4,
                                   .source = FileURL::fromPath("/home/u/Downloads/a b.pdf"),
                                   .destinationDirectory = FileURL::fromPath("/docs", true),
                                   .destinationURL = FileURL::fromPath("/docs/a b.pdf"),
                                   .matchedRuleID = "r"});
  // The literal has more digits than a double keeps. The check is that whatever double results
  // comes back exactly, not rounded by storage.
  RunRecord run = applyRun(1700000000.123456789);
  run.id = plan.id;
  run.planID = plan.id;
  run.finishedAt = 1700000001.5;
  run.appliedPlan = AppliedPlan::from(plan);
  // An empty boot string and a negative process id and time check that the owner is stored as
  // given, with no validation.
  RunRecord undo{
      .kind = RunKind::undo, .reversesRunID = run.id, .startedAt = 0.1, .owner = {"", -7, -0.5}};

  // Fills every optional field so none is lost in storage.
  JournalEntry full = entryOf(run, 1, EntryState::committed);
  full.strategy = MoveStrategy::crossVolumeCopyVerifyTrash;
  full.tempURL = FileURL::fromPath("/docs/.ombrix-tmp-1");
  full.trashedSourceURL = FileURL::fromPath("/home/u/.local/share/Trash/files/f1");
  full.sourceHash = ContentHash{std::string(64, 'a')};
  full.fingerprintAfter = FileFingerprint{-3, 1e-7};
  full.reversesEntryID = Uuid::random();
  full.undoneAt = 4000.000001;
  full.completedBy = CompletionSource::recovery;
  // A newline and quotes check that text is kept byte for byte.
  full.attentionReason = "kept\nas \"is\"";
  JournalEntry bare = entryOf(run, 2);

  this->journal.beginRun(run, {full, bare});
  this->journal.beginRun(undo, {});

  EXPECT_EQ(this->journal.run(run.id), run);
  EXPECT_EQ(this->journal.run(undo.id), undo);
  EXPECT_FALSE(this->journal.run(Uuid::random()));
  RunRecord withoutSnapshot = run;
  withoutSnapshot.appliedPlan.reset();
  // runWithoutSnapshot differs from run only by dropping appliedPlan; an undo run, which has none,
  // reads the same either way.
  EXPECT_EQ(this->journal.runWithoutSnapshot(run.id), withoutSnapshot);
  EXPECT_EQ(this->journal.runWithoutSnapshot(undo.id), undo);
  EXPECT_FALSE(this->journal.runWithoutSnapshot(Uuid::random()));
  EXPECT_EQ(this->journal.entries(run.id), (std::vector<JournalEntry>{full, bare}));
}

// A second write with a known id overwrites the record rather than merging or duplicating it.
TYPED_TEST(JournalStoreContractTest, WritesReplaceWholeRecordsById) {
  RunRecord run = applyRun(5);
  JournalEntry first = entryOf(run, 0);
  this->journal.beginRun(run, {first, entryOf(run, 1)});

  RunRecord replaced = run;
  // A field cleared in the replacement must read back absent, which a merge would not do.
  replaced.sourceDirectory.reset();
  replaced.owner.processID = 1;
  JournalEntry committed = entryOf(run, 0, EntryState::committed);
  committed.id = first.id;
  committed.fingerprintAfter = FileFingerprint{1, 2};
  this->journal.beginRun(replaced, {committed});
  EXPECT_EQ(this->journal.run(run.id), replaced);
  EXPECT_EQ(this->journal.entries(run.id).front(), committed);

  // Every writing operation replaces an entry whole.
  JournalEntry abandoned = entryOf(run, 0, EntryState::abandoned);
  abandoned.id = first.id;
  this->journal.commit({abandoned}, {});
  EXPECT_EQ(this->journal.entries(run.id).front(), abandoned);
  JournalEntry amended = first;
  amended.destinationURL = FileURL::fromPath("/home/u/Documents/f0 2");
  this->journal.amendIntent(amended);
  EXPECT_EQ(this->journal.entries(run.id).front(), amended);
  this->journal.finishRun(run.id, RunState::finished, 9, {committed});
  EXPECT_EQ(this->journal.entries(run.id).front(), committed);
  this->journal.applyRecovery(run.id, {abandoned}, 10);
  EXPECT_EQ(this->journal.entries(run.id).front(), abandoned);
  // Still two entries: all those writes hit the existing id.
  EXPECT_EQ(this->journal.entries(run.id).size(), 2u);

  // An entry that was never written is added.
  JournalEntry fresh = entryOf(run, 7);
  // With planSequence 7 the new entry sorts after sequences 0 and 1, hence back().
  this->journal.amendIntent(fresh);
  EXPECT_EQ(this->journal.entries(run.id).back(), fresh);
}

// An id in both lists ends up as its intent, because intents are written after completed entries
// and replace them.
TYPED_TEST(JournalStoreContractTest, CommitWritesCompletedThenIntents) {
  RunRecord run = applyRun(5);
  JournalEntry intent = entryOf(run, 0);
  this->journal.beginRun(run, {intent});
  // Empty lists are accepted and change nothing.
  this->journal.commit({}, {});

  JournalEntry done = entryOf(run, 0, EntryState::committed);
  done.id = intent.id;
  JournalEntry next = entryOf(run, 1);
  JournalEntry both = entryOf(run, 2, EntryState::committed);
  JournalEntry bothAsIntent = entryOf(run, 2);
  bothAsIntent.id = both.id;
  this->journal.commit({done, both}, {next, bothAsIntent});
  EXPECT_EQ(this->journal.entries(run.id), (std::vector<JournalEntry>{done, next, bothAsIntent}));
}

// finishRun overwrites an existing finishedAt: 6 becomes 8.
TYPED_TEST(JournalStoreContractTest, FinishRunSetsStateAndReplacesTheFinishTime) {
  RunRecord run = applyRun(5);
  run.finishedAt = 6;
  this->journal.beginRun(run, {});
  JournalEntry last = entryOf(run, 0, EntryState::committed);
  this->journal.finishRun(run.id, RunState::finished, 8, {last});
  auto finished = this->journal.run(run.id);
  ASSERT_TRUE(finished);
  EXPECT_EQ(finished->state, RunState::finished);
  EXPECT_EQ(finished->finishedAt, 8);
  EXPECT_EQ(this->journal.entries(run.id), std::vector<JournalEntry>{last});

  // No run with this id: the entries are written, no run appears.
  Uuid missing = Uuid::random();
  JournalEntry orphan = entryOf(run, 1);
  orphan.runID = missing;
  // The entries are written even though there is no run with that id; no run record is created.
  this->journal.finishRun(missing, RunState::finished, 8, {orphan});
  EXPECT_FALSE(this->journal.run(missing));
  EXPECT_EQ(this->journal.entries(missing), std::vector<JournalEntry>{orphan});
}

// applyRecovery sets the state to recovered but fills finishedAt only when it is absent: the open
// run gets 50, the closed one keeps 3.
TYPED_TEST(JournalStoreContractTest, ApplyRecoveryKeepsAnEarlierFinishTime) {
  RunRecord open = applyRun(1);
  RunRecord closed = applyRun(2);
  closed.finishedAt = 3;
  this->journal.beginRun(open, {});
  this->journal.beginRun(closed, {});

  this->journal.applyRecovery(open.id, {}, 50);
  this->journal.applyRecovery(closed.id, {entryOf(closed, 0, EntryState::abandoned)}, 50);
  EXPECT_EQ(this->journal.run(open.id)->state, RunState::recovered);
  EXPECT_EQ(this->journal.run(open.id)->finishedAt, 50);
  EXPECT_EQ(this->journal.run(closed.id)->state, RunState::recovered);
  EXPECT_EQ(this->journal.run(closed.id)->finishedAt, 3);
  EXPECT_EQ(this->journal.entries(closed.id).size(), 1u);

  Uuid missing = Uuid::random();
  JournalEntry orphan = entryOf(open, 0);
  orphan.runID = missing;
  // As with finishRun, entries of an unknown run are stored without creating a run.
  this->journal.applyRecovery(missing, {orphan}, 50);
  EXPECT_FALSE(this->journal.run(missing));
  EXPECT_EQ(this->journal.entries(missing).size(), 1u);
}

// Each call touches only its own field of the matching entries.
TYPED_TEST(JournalStoreContractTest, MarkUndoneAndClearAttentionChangeOneFieldOnly) {
  RunRecord run = applyRun(1);
  JournalEntry a = entryOf(run, 0, EntryState::committed);
  JournalEntry b = entryOf(run, 1, EntryState::committed);
  b.undoneAt = 1;
  JournalEntry c = entryOf(run, 2, EntryState::needsAttention);
  this->journal.beginRun(run, {a, b, c});

  // Empty id lists are accepted and do nothing.
  this->journal.markUndone({}, 99);
  this->journal.clearAttention({});
  // Duplicates and unknown ids are ignored. The existing undoneAt of 1 on b is overwritten with
  // 99.
  this->journal.markUndone({a.id, a.id, b.id, Uuid::random()}, 99);
  this->journal.clearAttention({c.id, c.id, Uuid::random()});

  a.undoneAt = 99;
  b.undoneAt = 99;
  c.attentionReason.reset();
  EXPECT_EQ(this->journal.entries(run.id), (std::vector<JournalEntry>{a, b, c}));
  EXPECT_EQ(this->journal.entriesNeedingAttention(), std::vector<JournalEntry>{c});

  // More ids than SQLite takes in one statement.
  std::vector<Uuid> many(40'000);
  for (Uuid& id : many) id = Uuid::random();
  // c goes last, so it is only reached after the first 40,000 unknown ids; the call must not stop
  // or fail partway through.
  many.push_back(c.id);
  this->journal.markUndone(many, 100);
  this->journal.clearAttention(many);
  c.undoneAt = 100;
  EXPECT_EQ(this->journal.entries(run.id).back(), c);

  // An undo that is itself undone puts its entries back in force.
  this->journal.clearUndone({});
  this->journal.clearUndone({a.id, a.id, Uuid::random()});
  a.undoneAt.reset();
  EXPECT_EQ(this->journal.entries(run.id), (std::vector<JournalEntry>{a, b, c}));
  EXPECT_TRUE(this->journal.entries(run.id).front().isUndoable());
}

// A staging path stays named by an abandoned entry until it is forgotten;
// no other entry's is ever listed or taken away.
TYPED_TEST(JournalStoreContractTest, AbandonedStagingIsListedUntilForgotten) {
  RunRecord run = applyRun(1);
  // Builds an entry with a staging path on another volume; the random suffix keeps each path
  // distinct.
  auto staged = [&](int64_t sequence, EntryState state, Date intentAt) {
    JournalEntry e = entryOf(run, sequence, state);
    e.strategy = MoveStrategy::crossVolumeCopyVerifyTrash;
    e.tempURL = FileURL::fromPath("/media/stick/Documents/.ombrix-tmp-" + Uuid::random().text());
    e.intentAt = intentAt;
    return e;
  };
  JournalEntry later = staged(0, EntryState::abandoned, 50);
  JournalEntry earlier = staged(1, EntryState::abandoned, 40);
  JournalEntry pending = staged(2, EntryState::pending, 10);
  JournalEntry sameVolume = entryOf(run, 3, EntryState::abandoned);
  this->journal.beginRun(run, {later, earlier, pending, sameVolume});

  // Only abandoned entries with a staging path are listed, ordered by intentAt ascending: earlier
  // (40) before later (50). Entries that are pending or have no staging path are excluded.
  EXPECT_EQ(this->journal.abandonedStaging(), (std::vector<JournalEntry>{earlier, later}));
  this->journal.forgetStaging({});
  // Only the abandoned entry loses its tempURL. The pending entry named here keeps its own, as the
  // full list below shows.
  this->journal.forgetStaging({earlier.id, pending.id, Uuid::random()});
  earlier.tempURL.reset();
  EXPECT_EQ(this->journal.abandonedStaging(), std::vector<JournalEntry>{later});
  EXPECT_EQ(this->journal.entries(run.id),
            (std::vector<JournalEntry>{later, earlier, pending, sameVolume}));
}

// Folders accumulate per run across beginRun and commit, in first-recorded order, with repeats
// dropped: documents, recorded twice, appears once.
TYPED_TEST(JournalStoreContractTest, ARunsCreatedFoldersAreKeptOnceInTheOrderRecorded) {
  RunRecord run = applyRun(1);
  RunRecord other = applyRun(2);
  const FileURL documents = FileURL::fromPath("/home/u/Downloads/Documents", true);
  const FileURL inner = FileURL::fromPath("/home/u/Downloads/Documents/2024", true);
  const FileURL images = FileURL::fromPath("/home/u/Downloads/Images", true);
  JournalEntry entry = entryOf(run, 0);
  // This value is above the largest signed 64-bit integer, the widest SQLite integer, so the round
  // trip checks it survives storage.
  entry.inodeAfter = FileInode{0xFFFF'FFFF'FFFF'FFFFull};

  this->journal.beginRun(run, {}, {documents, inner});
  // The third argument pairs a run id with folders to add to that run.
  this->journal.commit({}, {entry}, {run.id, {images, documents}});
  this->journal.commit({}, {}, {other.id, {images}});
  this->journal.commit({}, {}, {run.id, {}});

  EXPECT_EQ(this->journal.createdFolders(run.id), (std::vector<FileURL>{documents, inner, images}));
  EXPECT_EQ(this->journal.createdFolders(other.id), std::vector<FileURL>{images});
  EXPECT_TRUE(this->journal.createdFolders(Uuid::random()).empty());
  EXPECT_EQ(this->journal.entries(run.id), std::vector<JournalEntry>{entry});
}

// A volume is keyed per run by its folder. A later record for the same folder with another
// identity is ignored, so stick keeps its first identity.
TYPED_TEST(JournalStoreContractTest, ARunsVolumesAreKeptOncePerFolderAsFirstRecorded) {
  RunRecord run = applyRun(1);
  RunRecord other = applyRun(2);
  const RunVolume inbox{FileURL::fromPath("/home/u/inbox", true), "/home", "uuid:ab12:/"};
  const RunVolume stick{FileURL::fromPath("/home/u/Stick/Data", true), "/media/u/STICK",
                        "uuid:9C3F-11D0:/"};
  RunVolume stickLater = stick;
  stickLater.identity = "uuid:0000-0000:/";
  // An empty identity is still stored and listed.
  const RunVolume unnamed{FileURL::fromPath("/run/share", true), "/run/share", ""};

  this->journal.recordVolumes(run.id, {inbox, stick});
  this->journal.recordVolumes(run.id, {stickLater, unnamed});
  // The other run's record is separate, so it keeps stickLater's identity.
  this->journal.recordVolumes(other.id, {stickLater});
  this->journal.recordVolumes(run.id, {});

  EXPECT_EQ(this->journal.volumes(run.id), (std::vector<RunVolume>{inbox, stick, unnamed}));
  EXPECT_EQ(this->journal.volumes(other.id), std::vector<RunVolume>{stickLater});
  EXPECT_TRUE(this->journal.volumes(Uuid::random()).empty());
}

// Returns entries of any run with exactly that source path and intentAt strictly after the given
// time. With 50 both match, with 100 only the later, with 200 none.
TYPED_TEST(JournalStoreContractTest, EntriesLeavingAPathAreThoseOfEveryRunIntendedSince) {
  RunRecord first = applyRun(1);
  RunRecord second = applyRun(2);
  JournalEntry early = entryOf(first, 0);
  early.intentAt = 100;
  JournalEntry later = entryOf(second, 0);
  later.sourceURL = early.sourceURL;
  later.intentAt = 200;
  JournalEntry elsewhere = entryOf(second, 1);
  elsewhere.intentAt = 300;
  JournalEntry otherCase = entryOf(second, 2);
  // A path that only extends the source is not a match.
  otherCase.sourceURL = FileURL::fromPath(early.sourceURL.path() + "X");
  otherCase.intentAt = 400;
  this->journal.beginRun(first, {early});
  this->journal.beginRun(second, {later, elsewhere, otherCase});

  EXPECT_EQ(this->journal.entriesLeaving(early.sourceURL, 50),
            (std::vector<JournalEntry>{early, later}));
  EXPECT_EQ(this->journal.entriesLeaving(early.sourceURL, 100), std::vector<JournalEntry>{later});
  EXPECT_TRUE(this->journal.entriesLeaving(early.sourceURL, 200).empty());
}

// Runs of a state come by startedAt ascending, entries of a run by planSequence ascending
// (negatives first), and entries needing attention by intentAt descending.
TYPED_TEST(JournalStoreContractTest, ListsComeInTheirOrder) {
  RunRecord late = applyRun(30);
  RunRecord early = applyRun(10);
  RunRecord done = applyRun(20);
  done.state = RunState::finished;
  this->journal.beginRun(late, {entryOf(late, 5), entryOf(late, -1), entryOf(late, 2)});
  this->journal.beginRun(early, {});
  this->journal.beginRun(done, {});

  EXPECT_EQ(this->journal.runs(RunState::running), (std::vector<RunRecord>{early, late}));
  EXPECT_EQ(this->journal.runs(RunState::finished), std::vector<RunRecord>{done});
  EXPECT_TRUE(this->journal.runs(RunState::legacy).empty());

  std::vector<int64_t> sequences;
  for (const auto& e : this->journal.entries(late.id)) sequences.push_back(e.planSequence);
  EXPECT_EQ(sequences, (std::vector<int64_t>{-1, 2, 5}));
  EXPECT_TRUE(this->journal.entries(Uuid::random()).empty());

  JournalEntry older = entryOf(early, 0, EntryState::needsAttention);
  older.intentAt = 100;
  JournalEntry newer = entryOf(done, 0, EntryState::needsAttention);
  newer.intentAt = 200;
  // The abandoned entry has a reason but is not listed as needing attention; only the state
  // counts.
  this->journal.commit({older, entryOf(early, 1, EntryState::abandoned)}, {newer});
  EXPECT_EQ(this->journal.entriesNeedingAttention(), (std::vector<JournalEntry>{newer, older}));
}

// Only apply runs are listed, newest start first, with counts taken from their entries.
TYPED_TEST(JournalStoreContractTest, RecentBatchesSummarizeApplyRunsNewestFirst) {
  RunRecord first = applyRun(10);
  RunRecord second = applyRun(20);
  second.state = RunState::recovered;
  RunRecord empty = applyRun(30);
  RunRecord undo = applyRun(40);
  undo.kind = RunKind::undo;

  JournalEntry undone = entryOf(first, 0, EntryState::committed);
  undone.undoneAt = 11;
  JournalEntry abandonedButUndone = entryOf(first, 3, EntryState::abandoned);
  abandonedButUndone.undoneAt = 12;
  // moveCount 2 counts the two committed entries, one already undone. undoneCount 2 counts every
  // entry with undoneAt, whatever its state. needsAttentionCount 1 counts the needsAttention
  // entry. The pending entry counts nowhere.
  this->journal.beginRun(first, {undone, entryOf(first, 1, EntryState::committed),
                                 entryOf(first, 2, EntryState::needsAttention), abandonedButUndone,
                                 entryOf(first, 4)});
  this->journal.beginRun(second, {entryOf(second, 0, EntryState::abandoned)});
  this->journal.beginRun(empty, {});
  // The undo run has a committed entry but is still excluded from the list.
  this->journal.beginRun(undo, {entryOf(undo, 0, EntryState::committed)});

  auto batches = this->journal.recentBatches(50);
  ASSERT_EQ(batches.size(), 3u);
  EXPECT_EQ(batches[0], (BatchSummary{.id = empty.id,
                                      .kind = RunKind::apply,
                                      .state = RunState::running,
                                      .performedAt = 30,
                                      .sourceDirectory = kFolder}));
  EXPECT_EQ(batches[1], (BatchSummary{.id = second.id,
                                      .kind = RunKind::apply,
                                      .state = RunState::recovered,
                                      .performedAt = 20,
                                      .sourceDirectory = kFolder}));
  EXPECT_EQ(batches[2], (BatchSummary{.id = first.id,
                                      .kind = RunKind::apply,
                                      .state = RunState::running,
                                      .performedAt = 10,
                                      .sourceDirectory = kFolder,
                                      .moveCount = 2,
                                      .undoneCount = 2,
                                      .needsAttentionCount = 1}));
  EXPECT_EQ(this->journal.recentBatches(1).size(), 1u);
  EXPECT_EQ(this->journal.recentBatches(1).front().id, empty.id);
  // A limit of zero or below gives an empty list, not an error.
  EXPECT_TRUE(this->journal.recentBatches(0).empty());
  EXPECT_TRUE(this->journal.recentBatches(-1).empty());
}

// Equal start times must not make one run hide another; only the counts are checked, not their
// order.
TYPED_TEST(JournalStoreContractTest, RunsWithEqualStartTimesAreAllListed) {
  RunRecord a = applyRun(10);
  RunRecord b = applyRun(10);
  this->journal.beginRun(a, {});
  this->journal.beginRun(b, {});
  EXPECT_EQ(this->journal.recentBatches(5).size(), 2u);
  EXPECT_EQ(this->journal.runs(RunState::running).size(), 2u);
}

// recentPlans orders by createdAt, newest first, and cuts at the limit.
TYPED_TEST(JournalStoreContractTest, PlansAreKeptByIdNewestFirst) {
  SortPlan older{.createdAt = 1, .sourceDirectory = kFolder, .ruleSetHash = "x"};
  SortPlan newer{.createdAt = 2, .sourceDirectory = FileURL::fromPath("/other", true)};
  newer.skipped.push_back(SkippedFile{FileURL::fromPath("/other/.hidden"), SkipReason::isHidden()});
  this->plans.save(older);
  this->plans.save(newer);
  EXPECT_EQ(this->plans.plan(older.id), older);
  EXPECT_FALSE(this->plans.plan(Uuid::random()));
  EXPECT_EQ(this->plans.recentPlans(10), (std::vector<SortPlan>{newer, older}));
  EXPECT_EQ(this->plans.recentPlans(1), std::vector<SortPlan>{newer});
  EXPECT_TRUE(this->plans.recentPlans(0).empty());
  EXPECT_TRUE(this->plans.recentPlans(-1).empty());

  // Saving under the same id replaces the plan; createdAt 3 moves it to the front.
  older.ruleSetHash = "y";
  older.createdAt = 3;
  this->plans.save(older);
  EXPECT_EQ(this->plans.plan(older.id), older);
  EXPECT_EQ(this->plans.recentPlans(10), (std::vector<SortPlan>{older, newer}));
}

// After each save, plans named by a run are kept, plus the five newest unnamed plans and the plan
// just saved.
TYPED_TEST(JournalStoreContractTest, SavingPrunesPlansNoRunNamesBeyondTheNewestFew) {
  static_assert(PlanStore::kUnreferencedPlansKept == 5, "the times below assume five");
  auto save = [&](Date createdAt) {
    SortPlan plan{.createdAt = createdAt, .sourceDirectory = kFolder};
    this->plans.save(plan);
    return plan.id;
  };
  auto savedTimes = [&] {
    std::vector<Date> times;
    for (const SortPlan& plan : this->plans.recentPlans(100)) times.push_back(plan.createdAt);
    return times;
  };
  // The two oldest plans are named by runs: one applied, one under way.
  RunRecord applied = applyRun(100);
  applied.planID = save(1);
  applied.state = RunState::finished;
  RunRecord running = applyRun(101);
  running.planID = save(2);
  this->journal.beginRun(applied, {});
  this->journal.beginRun(running, {});

  // Seven unnamed plans, 10 to 16. The five newest, 16 to 12, survive, and the named plans 2 and 1
  // stay whatever their age.
  for (Date t = 10; t <= 16; ++t) save(t);
  EXPECT_EQ(savedTimes(), (std::vector<Date>{16, 15, 14, 13, 12, 2, 1}));

  // The plan just saved stays, even when it is older than the rest.
  save(0);
  EXPECT_EQ(savedTimes(), (std::vector<Date>{16, 15, 14, 13, 12, 2, 1, 0}));
  // Plan 0 stayed only as the one just saved. Now 20, 16, 15, 14 and 13 are the five newest
  // unnamed, so 12 and 0 go.
  save(20);
  EXPECT_EQ(savedTimes(), (std::vector<Date>{20, 16, 15, 14, 13, 2, 1}));
}

// Interleaved writes and reads from four threads must lose no entry: 4 × 10 distinct sequences
// give 40 entries.
TYPED_TEST(JournalStoreContractTest, CallsFromSeveralThreadsAreSerialized) {
  RunRecord run = applyRun(1);
  this->journal.beginRun(run, {});
  constexpr int kThreads = 4;
  constexpr int kWrites = 10;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kWrites; ++i) {
        // t * kWrites + i keeps every sequence distinct across threads, so no write replaces
        // another.
        this->journal.commit({}, {entryOf(run, t * kWrites + i)});
        this->journal.recentBatches(5);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(this->journal.entries(run.id).size(), static_cast<std::size_t>(kThreads * kWrites));
}

// In memory, a run without a source folder takes it from its saved plan. Batches come newest
// first: fromPlan (3) gets kFolder; a plan never saved or no plan gives none.
TEST(InMemoryJournalStoreTest, ABatchWithoutAFolderTakesTheSavedPlans) {
  InMemoryJournalStore store;
  SortPlan plan{.sourceDirectory = kFolder};
  store.save(plan);
  RunRecord fromPlan{.planID = plan.id, .startedAt = 3};
  RunRecord unsaved{.planID = Uuid::random(), .startedAt = 2};
  RunRecord none{.startedAt = 1};
  for (const auto& run : {fromPlan, unsaved, none}) store.beginRun(run, {});
  auto batches = store.recentBatches(10);
  ASSERT_EQ(batches.size(), 3u);
  EXPECT_EQ(batches[0].sourceDirectory, kFolder);
  EXPECT_FALSE(batches[1].sourceDirectory);
  EXPECT_FALSE(batches[2].sourceDirectory);
}

// The in-memory store returns a plan with an unknown version unchanged.
TEST(InMemoryJournalStoreTest, PlansComeBackWithoutAnyVersionCheck) {
  InMemoryJournalStore store;
  SortPlan future{.version = 9};
  store.save(future);
  EXPECT_EQ(store.plan(future.id), future);
}

// Every call to shared() returns the same non-null instance.
TEST(InMemoryJournalStoreTest, SharedIsOneInstance) {
  EXPECT_EQ(InMemoryJournalStore::shared().get(), InMemoryJournalStore::shared().get());
  EXPECT_NE(InMemoryJournalStore::shared(), nullptr);
}

}  // namespace
}  // namespace rozuzed
