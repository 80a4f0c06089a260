/*
 * Tests the executor that carries out a sort plan against an in-memory file system, a recording
 * journal store, a recording access hook and a fixed date provider. Each test builds planned moves
 * with addMove, wraps them in a plan with makePlan and runs them through apply. It then inspects
 * the report, the journal's calls and stored rows, the file system's recorded calls and what is
 * left on its disk. journalShape reduces each journal call to its count of completed entries and
 * of intents, and the batching rules are checked through that shape. CrossVolumeTransferTest
 * narrows this to one move onto the second volume and checks its copy, verify, rename and trash
 * sequence and how each failure is cleaned up.
 */
#include "rozuzed/execution/executor.h"

#include <map>
#include <set>
#include <stdexcept>
#include <stop_token>

#include <gtest/gtest.h>

#include "rozuzed/filesystem/content_hashing.h"
#include "rozuzed/journal/process_identity.h"
#include "rozuzed/testing/fixed_date_provider.h"
#include "rozuzed/testing/in_memory_file_system.h"
#include "rozuzed/testing/journaled_moves.h"
#include "rozuzed/testing/recording_access.h"
#include "rozuzed/testing/recording_journal_store.h"

namespace rozuzed {
namespace {

using testing::FixedDateProvider;
using testing::InMemoryFileSystem;
using testing::JournalCall;
using testing::RecordingAccess;
using testing::RecordingJournalStore;
using Op = InMemoryFileSystem::Operation;
using testing::kNow;
using testing::kOld;

// Shared fixture: every test gets fresh fakes, and the helpers below read and write these members,
// so a test that rebuilds fs or clears the journal's calls changes what later helper calls see.
class ExecutorTest : public ::testing::Test {
 protected:
  // "/" holds the scanned folder "/src"; "/ext" is a second volume.
  InMemoryFileSystem fs{{"/ext"}};
  RecordingJournalStore journal;
  RecordingAccess access;
  // The dates advance between readings, as the later checks that finishedAt and committedAt come
  // strictly after kNow and intentAt rely on.
  FixedDateProvider dates{kNow, 0.5};
  // Every progress report of every apply in a test, in order; it is never cleared by apply, so
  // tests that apply twice clear it themselves.
  std::vector<ExecutionProgress> progress;
  // Shared by every apply; a test can request a stop before the run or from inside the progress
  // callback.
  std::stop_source stop;

  // A file "/src/<name>" that a rule sends to `folder`.
  PlannedMove addMove(const std::string& name, const std::string& folder = "/src/Documents",
                      std::optional<MoveStrategy> planned = std::nullopt) {
    // The contents depend only on the name, so a test that replaces fs can add the same file again
    // and its planned fingerprint still matches; for "a.txt" they are 17 bytes long.
    std::string contents = "contents of " + name;
    fs.addFile("/src/" + name, {.contents = contents, .modificationDate = kOld});
    auto destination = FileURL::fromPath(folder, true);
    // When no strategy is forced, a folder under /ext, the second volume, gets the cross-volume
    // copy and any other folder the same-volume move; tests that force the opposite one check that
    // the executor decides again.
    MoveStrategy strategy =
        planned.value_or(folder.starts_with("/ext") ? MoveStrategy::crossVolumeCopyVerifyTrash
                                                    : MoveStrategy::sameVolumeMove);
    // The sequence grows by one per call and is never reset, so moves made for different cases of
    // a table keep distinct sequences.
    return PlannedMove{.planSequence = static_cast<int64_t>(nextSequence++),
                       .source = FileURL::fromPath("/src/" + name),
                       .destinationDirectory = destination,
                       .destinationURL = destination.appendingPathComponent(name),
                       .matchedRuleID = "rule-" + name,
                       .matchedRuleName = "Rule",
                       .fingerprint = {static_cast<int64_t>(contents.size()), kOld},
                       .strategy = strategy};
  }

  SortPlan makePlan(std::vector<PlannedMove> moves) {
    // The plan is dated 100 before kNow; the source directory is the scanned folder "/src".
    return SortPlan{.createdAt = kNow - 100,
                    .sourceDirectory = FileURL::fromPath("/src", true),
                    .ruleSetHash = "hash",
                    .moves = std::move(moves)};
  }

  // A new Executor is built for each call over the fixture's shared fakes, so one apply affects
  // the next only through the file system, the journal store and the access record.
  ExecutionReport apply(const SortPlan& plan, const Executor::Options& options = {}) {
    Executor executor(fs, journal, access, dates);
    return executor.apply(
        plan, options, [&](const ExecutionProgress& p) { progress.push_back(p); },
        stop.get_token());
  }

  // Each journal call becomes its kind with a pair of counts, completed entries first and intents
  // second; for example {commit, {32, 6}} records 32 finished entries and writes 6 new intents in
  // one write.
  std::vector<std::pair<JournalCall::Kind, std::pair<size_t, size_t>>> journalShape() const {
    std::vector<std::pair<JournalCall::Kind, std::pair<size_t, size_t>>> out;
    for (const auto& call : journal.calls()) {
      out.push_back({call.kind, {call.completed.size(), call.intents.size()}});
    }
    return out;
  }

  // Returns the first stored entry of the run for that source, or nullopt when no intent for it
  // ever reached the store.
  std::optional<JournalEntry> storedEntry(const Uuid& runID, const FileURL& source) {
    for (const auto& entry : journal.store().entries(runID)) {
      if (entry.sourceURL == source) return entry;
    }
    return std::nullopt;
  }

  size_t nextSequence = 0;
};

// An empty plan still produces a begin and a finish in the journal and a single progress report of
// 0 of 0 with no current file.
TEST_F(ExecutorTest, APlanWithoutMovesIsBegunAndFinished) {
  auto plan = makePlan({});
  auto report = apply(plan);

  EXPECT_EQ(report.runID, plan.id);
  EXPECT_TRUE(report.isCompleteSuccess());
  EXPECT_TRUE(report.completed.empty());
  using K = JournalCall::Kind;
  // Neither call carries entries: with no moves there are no intents to write and no outcomes to
  // record.
  EXPECT_EQ(journalShape(),
            (decltype(journalShape()){{K::beginRun, {0, 0}}, {K::finishRun, {0, 0}}}));
  auto run = journal.store().run(plan.id);
  ASSERT_TRUE(run);
  EXPECT_EQ(run->state, RunState::finished);
  EXPECT_EQ(progress, (std::vector<ExecutionProgress>{{0, 0, std::nullopt}}));
}

TEST_F(ExecutorTest, TheRunHeaderDescribesThePlanAndThisProcess) {
  auto plan = makePlan({addMove("a.txt"), addMove("b.txt")});
  apply(plan);

  // The header is read from the first journal call, as it was when begun: running, with no finish
  // time; the stored run afterwards shows the finish.
  const auto& begun = journal.calls().front();
  ASSERT_EQ(begun.kind, JournalCall::Kind::beginRun);
  const RunRecord& run = *begun.run;
  EXPECT_EQ(run.id, plan.id);
  EXPECT_EQ(run.planID, plan.id);
  EXPECT_EQ(run.kind, RunKind::apply);
  EXPECT_EQ(run.state, RunState::running);
  EXPECT_FALSE(run.reversesRunID);
  EXPECT_EQ(run.sourceDirectory, plan.sourceDirectory);
  EXPECT_EQ(run.startedAt, kNow);
  EXPECT_FALSE(run.finishedAt);
  EXPECT_EQ(run.owner.processID, currentProcessIdentity().processID);
  EXPECT_EQ(run.appliedPlan, AppliedPlan::from(plan));

  auto stored = journal.store().run(plan.id);
  EXPECT_EQ(stored->state, RunState::finished);
  // Because the dates advance, the finish time is strictly later than the start time of kNow.
  EXPECT_GT(*stored->finishedAt, kNow);
}

// A file's facts are read once before its move and once after; making a
// folder and reading its volume is work of the run, not of each file, and
// no name is looked for in a folder the run made itself.
TEST_F(ExecutorTest, EachFileIsReadOnceBeforeAndOnceAfterItsMoveAndEachFolderOncePerRun) {
  // Forty-two moves are spread round-robin over three folders, fourteen each; only /src/Kept is
  // made to exist before the run, the other two are created by it.
  const std::vector<std::string> folders = {"/src/Documents", "/src/Notes/Old", "/src/Kept"};
  std::vector<PlannedMove> moves;
  for (int i = 0; i < 42; ++i) {
    moves.push_back(addMove("f" + std::to_string(i) + ".txt", folders[i % 3]));
  }
  // The same plan is run with and without revalidation; either way each file must be read exactly
  // once before and once after its move.
  for (bool revalidate : {true, false}) {
    SCOPED_TRACE(revalidate ? "revalidated" : "not revalidated");
    // Replacing fs drops the files addMove created along with the recorded calls, so Kept is added
    // first and then every source again, with the contents and date its fingerprint expects.
    fs = InMemoryFileSystem{{"/ext"}};
    fs.addFolder("/src/Kept");
    for (const auto& move : moves) {
      fs.addFile(move.source.path(), {.contents = "contents of " + move.source.lastPathComponent(),
                                      .modificationDate = kOld});
    }
    auto report = apply(makePlan(moves), {.revalidateSources = revalidate});
    ASSERT_EQ(report.completed.size(), moves.size());

    std::map<std::string, int> reads, lookups;
    for (const auto& call : fs.calls(Op::metadata)) ++reads[call.url.path()];
    for (const auto& call : fs.calls(Op::fileExists)) ++lookups[call.url.path()];
    for (const auto& move : moves) {
      EXPECT_EQ(reads[move.source.path()], 1) << move.source.path();
      EXPECT_EQ(reads[move.destinationURL.path()], 1) << move.destinationURL.path();
      const bool kept = move.destinationDirectory.path() == "/src/Kept";
      // A destination name is looked up only in Kept, the folder that already existed; folders the
      // run made itself get no lookup at all.
      EXPECT_EQ(lookups[move.destinationURL.path()], kept ? 1 : 0) << move.destinationURL.path();
    }
    // 42 sources plus 42 destinations give 84 distinct paths, and each was read once, so no other
    // path was read for its facts.
    EXPECT_EQ(reads.size(), 2 * moves.size());
    std::multiset<std::string> volumes, made;
    for (const auto& call : fs.calls(Op::volumeID)) volumes.insert(call.url.path());
    for (const auto& call : fs.calls(Op::createDirectory)) made.insert(call.url.path());
    // Each of the three folders appears once among the volume queries and once among the directory
    // creations, Kept included, however many files go into it; sources never have their volume
    // queried on their own.
    const std::multiset<std::string> once(folders.begin(), folders.end());
    EXPECT_EQ(volumes, once) << "a source's volume is in its facts";
    EXPECT_EQ(made, once);
    // Same-volume moves are never hashed, with or without revalidation.
    EXPECT_TRUE(fs.calls(Op::contentHash).empty());
  }
}

// A source whose facts could name no volume has its volume asked for again
// before its way of moving is chosen: named now, it moves as its volumes
// say, never copied for want of a name; not named, its move fails and the
// file stays.
TEST_F(ExecutorTest, ASourceWhoseVolumeCannotBeNamedIsAskedForItAgain) {
  // Neither source's facts carry a volume, so each must be asked for again; the query for b throws
  // as if its device were gone.
  auto plan = makePlan({addMove("a.txt"), addMove("b.txt")});
  fs.snapshotsWithoutVolume = {"/src/a.txt", "/src/b.txt"};
  fs.beforeCall = [](const InMemoryFileSystem::Call& call) {
    if (call.operation == Op::volumeID && call.url.path() == "/src/b.txt") {
      throw SortError::sourceUnreadable(call.url, "No such device");
    }
  };
  auto report = apply(plan);

  ASSERT_EQ(report.completed.size(), 1u);
  EXPECT_EQ(report.completed[0].sourceURL.path(), "/src/a.txt");
  // a's volume was named on the second query, so it moved as a same-volume rename and no copy was
  // made for want of a volume.
  EXPECT_EQ(report.completed[0].strategy, MoveStrategy::sameVolumeMove);
  EXPECT_TRUE(fs.calls(Op::copyItem).empty());
  ASSERT_EQ(report.failures.size(), 1u);
  EXPECT_EQ(report.failures[0].error,
            SortError::sourceUnreadable(FileURL::fromPath("/src/b.txt"), "No such device"));
  // b's query failed, so it is reported as unreadable with the thrown error and its file is left
  // in place with its contents.
  EXPECT_EQ(fs.contents("/src/b.txt"), "contents of b.txt");
}

TEST_F(ExecutorTest, SameVolumeMovesAreJournaledThirtyTwoAtATime) {
  std::vector<PlannedMove> moves;
  // Seventy same-volume moves with the default batch size.
  for (int i = 0; i < 70; ++i) moves.push_back(addMove("f" + std::to_string(i) + ".txt"));
  auto plan = makePlan(moves);
  auto report = apply(plan);

  using K = JournalCall::Kind;
  // The batches are 32, 32 and 6: begin writes the first 32 intents, each commit records the
  // previous batch's outcomes together with the next batch's intents, and finish records the last
  // 6 outcomes, so four journal writes cover seventy files.
  EXPECT_EQ(journalShape(), (decltype(journalShape()){{K::beginRun, {0, 32}},
                                                      {K::commit, {32, 32}},
                                                      {K::commit, {32, 6}},
                                                      {K::finishRun, {6, 0}}}));
  EXPECT_EQ(report.completed.size(), 70u);
  for (size_t i = 0; i < moves.size(); ++i) {
    EXPECT_EQ(report.completed[i].sourceURL, moves[i].source);
    // Each intent's id sorts after the one before, so the journal's index of
    // ids grows at its end rather than at a page of it for every entry.
    if (i > 0) {
      EXPECT_LT(report.completed[i - 1].id.text(), report.completed[i].id.text());
    }
    EXPECT_FALSE(fs.exists(moves[i].source.path()));
    EXPECT_TRUE(fs.exists(moves[i].destinationURL.path()));
  }
  auto stored = journal.store().entries(plan.id);
  ASSERT_EQ(stored.size(), 70u);
  // Every intent was committed, none left pending, and the stored entries number exactly one per
  // move.
  for (const auto& entry : stored) EXPECT_EQ(entry.state, EntryState::committed);
}

TEST_F(ExecutorTest, CrossVolumeMovesGetABatchOfTheirOwn) {
  struct Case {
    std::vector<MoveStrategy> planned;
    int64_t batchSize;
    std::vector<size_t> sizes;
  };
  const auto S = MoveStrategy::sameVolumeMove;
  const auto C = MoveStrategy::crossVolumeCopyVerifyTrash;
  // A cross-volume move always forms a batch of its own and cuts the batch before it; for {S, S,
  // C, S, S, S} at size 2 the batches are {S, S}, {C}, {S, S}, {S}, giving sizes 2, 1, 2, 1. An
  // empty plan yields no batches.
  const std::vector<Case> cases = {
      {{S, C, S, S}, 32, {1, 1, 2}},         {{C, C}, 32, {1, 1}}, {{S, S, S, S, S}, 2, {2, 2, 1}},
      {{S, S, C, S, S, S}, 2, {2, 1, 2, 1}}, {{S, S}, 1, {1, 1}},  {{}, 32, {}},
  };
  for (const auto& c : cases) {
    std::vector<PlannedMove> moves;
    // Only the strategy decides batching, so default-built moves are enough here.
    for (auto strategy : c.planned) moves.push_back(PlannedMove{.strategy = strategy});
    std::vector<size_t> sizes;
    for (const auto& batch : Executor::batches(moves, c.batchSize)) sizes.push_back(batch.size());
    EXPECT_EQ(sizes, c.sizes);
  }
}

TEST_F(ExecutorTest, EachBatchsIntentsTravelWithThePreviousOutcomes) {
  // The move to /ext/Documents crosses volumes, so the batches are {a}, {b}, {c, d}.
  auto plan = makePlan(
      {addMove("a.txt"), addMove("b.bin", "/ext/Documents"), addMove("c.txt"), addMove("d.txt")});
  auto report = apply(plan);
  EXPECT_TRUE(report.isCompleteSuccess());

  using K = JournalCall::Kind;
  // Each commit records the previous batch's outcome and the next batch's intents: one and one,
  // then one and two, and finish takes the last two outcomes.
  EXPECT_EQ(journalShape(), (decltype(journalShape()){{K::beginRun, {0, 1}},
                                                      {K::commit, {1, 1}},
                                                      {K::commit, {1, 2}},
                                                      {K::finishRun, {2, 0}}}));
}

TEST_F(ExecutorTest, ABatchSizeBelowOneCountsAsOne) {
  auto plan = makePlan({addMove("a.txt"), addMove("b.txt")});
  // With a batch size of zero every move is a batch of one: two moves give a begin with one
  // intent, a commit of one and one, and a finish of one.
  apply(plan, {.batchSize = 0});
  using K = JournalCall::Kind;
  EXPECT_EQ(journalShape(),
            (decltype(journalShape()){
                {K::beginRun, {0, 1}}, {K::commit, {1, 1}}, {K::finishRun, {1, 0}}}));
}

TEST_F(ExecutorTest, AnIntentIsDurableBeforeItsFileIsTouched) {
  auto plan = makePlan({addMove("a.txt"), addMove("b.txt"), addMove("c.bin", "/ext/Documents")});
  int checked = 0;
  // The hook runs before each move or copy out of /src and requires that the store already holds a
  // pending entry for that file; checked reaching 3 shows it ran for all three, the cross-volume
  // copy included.
  fs.beforeCall = [&](const InMemoryFileSystem::Call& call) {
    if (call.operation != Op::moveItem && call.operation != Op::copyItem) return;
    if (!call.url.path().starts_with("/src/")) return;
    auto entry = storedEntry(plan.id, call.url);
    ASSERT_TRUE(entry) << call.url.path();
    EXPECT_EQ(entry->state, EntryState::pending);
    ++checked;
  };
  apply(plan);
  EXPECT_EQ(checked, 3);
}

TEST_F(ExecutorTest, CommittedEntriesRecordTheOutcome) {
  auto move = addMove("a.txt");
  auto plan = makePlan({move});
  auto report = apply(plan);

  ASSERT_EQ(report.completed.size(), 1u);
  // A same-volume entry has no staging file, no trashed source and no hash, and its fingerprint
  // after the move equals the one before.
  const auto& entry = report.completed[0];
  EXPECT_EQ(entry.runID, plan.id);
  EXPECT_EQ(entry.planSequence, move.planSequence);
  EXPECT_EQ(entry.state, EntryState::committed);
  EXPECT_EQ(entry.strategy, MoveStrategy::sameVolumeMove);
  EXPECT_EQ(entry.sourceURL, move.source);
  EXPECT_EQ(entry.destinationURL, move.destinationURL);
  EXPECT_FALSE(entry.tempURL);
  EXPECT_FALSE(entry.trashedSourceURL);
  EXPECT_EQ(entry.fingerprintBefore, move.fingerprint);
  EXPECT_FALSE(entry.sourceHash);
  EXPECT_EQ(entry.fingerprintAfter, move.fingerprint);
  EXPECT_EQ(entry.matchedRuleID, "rule-a.txt");
  EXPECT_FALSE(entry.reversesEntryID);
  EXPECT_FALSE(entry.undoneAt);
  EXPECT_EQ(entry.completedBy, CompletionSource::run);
  // committedAt is strictly later than intentAt because the dates advance between the two writes.
  EXPECT_GT(*entry.committedAt, entry.intentAt);
  EXPECT_FALSE(entry.attentionReason);
  // The entry returned in the report is the same as the one stored, with no further change after
  // the commit.
  EXPECT_EQ(journal.store().entries(plan.id), std::vector<JournalEntry>{entry});
  // The access hook is asked once per move, for the source only.
  EXPECT_EQ(access.urls, std::vector<FileURL>{move.source});
}

TEST_F(ExecutorTest, TheNameIsChosenAgainAtIntentTime) {
  auto move = addMove("a.txt");
  // The planned name was free at planning; it is not any more.
  fs.addFile("/src/Documents/a.txt", {.contents = "someone else's"});
  auto report = apply(makePlan({move}));
  ASSERT_EQ(report.completed.size(), 1u);
  // The next free name inserts " 2" before the extension, and the file that took the planned name
  // keeps its own contents.
  EXPECT_EQ(report.completed[0].destinationURL.path(), "/src/Documents/a 2.txt");
  EXPECT_EQ(fs.contents("/src/Documents/a.txt"), "someone else's");
  EXPECT_EQ(fs.contents("/src/Documents/a 2.txt"), "contents of a.txt");
}

TEST_F(ExecutorTest, TheStrategyIsDecidedAgainAtIntentTime) {
  // Planned as a rename, but the destination is on another volume now, and
  // the other way round.
  auto crossing = addMove("a.bin", "/ext/Documents", MoveStrategy::sameVolumeMove);
  auto staying = addMove("b.txt", "/src/Documents", MoveStrategy::crossVolumeCopyVerifyTrash);
  auto plan = makePlan({crossing, staying});
  auto report = apply(plan);
  ASSERT_TRUE(report.isCompleteSuccess());
  ASSERT_EQ(report.completed.size(), 2u);

  const auto& crossed = report.completed[0];
  EXPECT_EQ(crossed.strategy, MoveStrategy::crossVolumeCopyVerifyTrash);
  ASSERT_TRUE(crossed.tempURL);
  EXPECT_EQ(crossed.tempURL->deletingLastPathComponent().path(), "/ext/Documents");
  std::string staging = crossed.tempURL->lastPathComponent();
  // The staging name is a 12-character prefix followed by 36 characters of UUID text, 48 in all,
  // and it sits in the destination folder itself.
  EXPECT_EQ(staging.size(), 48u);
  EXPECT_TRUE(staging.starts_with(".ombrix-tmp-"));
  // The remainder after the prefix must parse as a UUID and print back unchanged, so it is in the
  // UUID's own text form.
  auto uuid = Uuid::parse(staging.substr(12));
  ASSERT_TRUE(uuid);
  EXPECT_EQ(uuid->text(), staging.substr(12));
  // A cross-volume entry records the SHA-256 of the source's contents; the same-volume one below
  // records none.
  EXPECT_EQ(crossed.sourceHash, ContentHashing::sha256(std::string("contents of a.bin")));
  EXPECT_EQ(fs.contents("/ext/Documents/a.bin"), "contents of a.bin");
  EXPECT_FALSE(fs.exists("/src/a.bin"));

  EXPECT_EQ(report.completed[1].strategy, MoveStrategy::sameVolumeMove);
  EXPECT_FALSE(report.completed[1].tempURL);
  EXPECT_FALSE(report.completed[1].sourceHash);
}

TEST_F(ExecutorTest, RevalidationSkipsWhatChangedSincePlanning) {
  struct Case {
    const char* what;
    std::function<void(InMemoryFileSystem&)> change;
    std::optional<SkipReason::Case> withChecks;
    // What happens with revalidateSources false: moved, or failed.
    bool movesWithoutChecks;
  };
  const std::string path = "/src/a.txt";
  // withChecks is the skip reason expected when revalidation is on, and nullopt means the file
  // moves; movesWithoutChecks says whether it moves or fails when revalidation is off.
  const std::vector<Case> cases = {
      {"unchanged", [](auto&) {}, std::nullopt, true},
      {"deleted", [&](auto& f) { f.remove(path); }, SkipReason::Case::vanishedSincePlanning, false},
      {"grown", [&](auto& f) { f.setContents(path, "contents of a.txt, longer"); },
       SkipReason::Case::changedSincePlanning, true},
      {"touched less than 1 ms later",
       [&](auto& f) { f.setModificationDate(path, kOld + 0.0009765625); }, std::nullopt, true},
      {"touched more than 1 ms later",
       [&](auto& f) { f.setModificationDate(path, kOld + 0.001953125); },
       SkipReason::Case::changedSincePlanning, true},
  };
  for (bool checks : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (checks ? " with checks" : " without checks"));
      // Each case starts from a fresh file system and an empty call record, and addMove recreates
      // the source so the change acts on a file that matches its plan.
      fs = InMemoryFileSystem{{"/ext"}};
      journal.clearCalls();
      auto move = addMove("a.txt");
      c.change(fs);
      auto report = apply(makePlan({move}), {.revalidateSources = checks});

      // A file is skipped only when revalidation is on and the case names a reason; without checks
      // a deleted source fails as unreadable and every other case moves.
      bool skipped = checks && c.withChecks.has_value();
      if (skipped) {
        ASSERT_EQ(report.skipped.size(), 1u);
        EXPECT_EQ(report.skipped[0].url, move.source);
        EXPECT_EQ(report.skipped[0].reason.reasonCase(), *c.withChecks);
        EXPECT_TRUE(report.completed.empty());
        EXPECT_TRUE(report.failures.empty());
        // A skipped move gets no intent: the begin call of this single-batch run writes none.
        EXPECT_TRUE(journal.calls(JournalCall::Kind::beginRun)[0].intents.empty());
      } else if (checks || c.movesWithoutChecks) {
        EXPECT_TRUE(report.skipped.empty());
        EXPECT_EQ(report.completed.size(), 1u);
      } else {
        EXPECT_TRUE(report.skipped.empty());
        ASSERT_EQ(report.failures.size(), 1u);
        EXPECT_EQ(report.failures[0].error.errorCase(), SortError::Case::sourceUnreadable);
      }
    }
  }
}

TEST_F(ExecutorTest, RevalidationAppliesTheSafetyGateNow) {
  auto move = addMove("a.txt");
  // Written to within the in-flight window of the time the gate judges by,
  // with a fingerprint that still matches the plan.
  fs.setModificationDate("/src/a.txt", kNow - 5);
  // The planned fingerprint is moved to the same time, so the fingerprint comparison passes and
  // only the gate can hold the file back.
  move.fingerprint.modificationDate = kNow - 5;
  auto report = apply(makePlan({move}));
  ASSERT_EQ(report.skipped.size(), 1u);
  EXPECT_EQ(report.skipped[0].reason.reasonCase(), SkipReason::Case::recentlyModified);

  journal.clearCalls();
  progress.clear();
  // With revalidation off the gate is not applied and the recently written file moves.
  report = apply(makePlan({move}), {.revalidateSources = false});
  EXPECT_EQ(report.completed.size(), 1u);
}

TEST_F(ExecutorTest, AFullySkippedBatchStillMakesItsJournalWrite) {
  auto a = addMove("a.txt");
  auto b = addMove("b.txt");
  auto c = addMove("c.txt");
  fs.remove("/src/a.txt");
  fs.remove("/src/b.txt");
  // At batch size 2 the batches are {a, b} and {c}; a and b were deleted, so the whole first batch
  // is skipped.
  auto report = apply(makePlan({a, b, c}), {.batchSize = 2});
  EXPECT_EQ(report.skipped.size(), 2u);
  using K = JournalCall::Kind;
  // The begin still happens with no intents, and the commit records nothing finished from the
  // first batch along with c's intent.
  EXPECT_EQ(journalShape(),
            (decltype(journalShape()){
                {K::beginRun, {0, 0}}, {K::commit, {0, 1}}, {K::finishRun, {1, 0}}}));
}

TEST_F(ExecutorTest, ProgressCountsOperationsNotSkips) {
  auto a = addMove("a.txt");
  auto b = addMove("b.txt");
  auto c = addMove("c.txt");
  fs.remove("/src/b.txt");
  apply(makePlan({a, b, c}));
  // The skipped b is never reported as the current file and does not advance the count, so c is
  // reported at 1 of 3; the final report still reaches 3 of 3.
  EXPECT_EQ(progress, (std::vector<ExecutionProgress>{
                          {0, 3, a.source}, {1, 3, c.source}, {3, 3, std::nullopt}}));
}

TEST_F(ExecutorTest, AFailedIntentBecomesAFailureWithoutAnEntry) {
  auto a = addMove("a.txt", "/src/Blocked/Documents");
  auto b = addMove("b.txt");
  // A plain file sits where a folder of the destination path must be made, so the destination
  // cannot be created.
  fs.addFile("/src/Blocked", {.contents = "a file where a folder should be"});
  auto plan = makePlan({a, b});
  auto report = apply(plan);

  ASSERT_EQ(report.failures.size(), 1u);
  EXPECT_EQ(report.failures[0].move, a);
  EXPECT_EQ(report.failures[0].error.errorCase(), SortError::Case::destinationNotCreatable);
  ASSERT_EQ(report.completed.size(), 1u);
  EXPECT_EQ(report.completed[0].sourceURL, b.source);
  // The failure carries the planned move as it was, and since the intent itself failed no entry is
  // stored and the file stays; b in the same batch still moves.
  EXPECT_FALSE(storedEntry(plan.id, a.source));
  EXPECT_TRUE(fs.exists("/src/a.txt"));
}

// The path of the destination folder says nothing of a Trash, but the
// folder held for the move lies in one, as when a link is swapped in after
// the look at the path: the file stays where it is.
TEST_F(ExecutorTest, AFolderThatLiesInATrashOnlyAsHeldTakesNothingIn) {
  // /src/Documents is a link into a folder inside a Trash, so the destination path looks ordinary
  // while the folder actually reached lies in the Trash.
  fs.addFolder("/.Trash/files");
  fs.addSymbolicLink("/src/Documents", "/.Trash/files");
  auto a = addMove("a.txt");
  auto plan = makePlan({a});
  auto report = apply(plan);

  ASSERT_EQ(report.failures.size(), 1u);
  EXPECT_EQ(report.failures[0].error, SortError::destinationInTrash(a.destinationDirectory));
  EXPECT_FALSE(storedEntry(plan.id, a.source));
  EXPECT_TRUE(fs.exists("/src/a.txt"));
  EXPECT_FALSE(fs.exists("/.Trash/files/a.txt"));
}

TEST_F(ExecutorTest, AFailedOperationIsAbandonedAndTheOthersGoOn) {
  auto a = addMove("a.txt");
  auto b = addMove("b.txt");
  auto c = addMove("c.txt");
  fs.beforeCall = [&](const InMemoryFileSystem::Call& call) {
    if (call.operation == Op::moveItem && call.url == b.source) {
      // Only b's rename throws; a and c are untouched by the hook.
      throw SortError::moveFailed(call.url, *call.destination, "Permission denied");
    }
  };
  auto plan = makePlan({a, b, c});
  auto report = apply(plan);

  ASSERT_EQ(report.failures.size(), 1u);
  EXPECT_EQ(report.failures[0].move, b);
  EXPECT_EQ(report.failures[0].error,
            SortError::moveFailed(b.source, b.destinationURL, "Permission denied"));
  EXPECT_EQ(report.completed.size(), 2u);
  auto entry = storedEntry(plan.id, b.source);
  ASSERT_TRUE(entry);
  // b's intent was written before the failed rename, so it stays as an abandoned entry whose
  // attention reason is the error's description, with no commit time, no completer and no
  // fingerprint after.
  EXPECT_EQ(entry->state, EntryState::abandoned);
  EXPECT_EQ(entry->attentionReason, report.failures[0].error.errorDescription());
  EXPECT_FALSE(entry->committedAt);
  EXPECT_FALSE(entry->completedBy);
  EXPECT_FALSE(entry->fingerprintAfter);
  // A failure of one file does not fail the run: it is still finished.
  EXPECT_EQ(journal.store().run(plan.id)->state, RunState::finished);
}

TEST_F(ExecutorTest, ATakenNameIsRetriedUnderTheNextFreeName) {
  auto a = addMove("a.txt");
  int refusals = 0;
  fs.beforeCall = [&](const InMemoryFileSystem::Call& call) {
    // Only the first rename finds its destination taken, by a file planted just before it; the
    // retry goes through.
    if (call.operation == Op::moveItem && refusals == 0) {
      ++refusals;
      fs.addFile(call.destination->path(), {.contents = "raced in"});
    }
  };
  auto plan = makePlan({a});
  auto report = apply(plan);

  ASSERT_EQ(report.completed.size(), 1u);
  EXPECT_EQ(report.completed[0].destinationURL.path(), "/src/Documents/a 2.txt");
  // One amendIntent records the new name while the entry is still pending, before the retried
  // rename, so the journal never lags behind the name actually used.
  auto amended = journal.calls(JournalCall::Kind::amendIntent);
  ASSERT_EQ(amended.size(), 1u);
  EXPECT_EQ(amended[0].completed[0].destinationURL.path(), "/src/Documents/a 2.txt");
  EXPECT_EQ(amended[0].completed[0].state, EntryState::pending);
  EXPECT_EQ(fs.contents("/src/Documents/a.txt"), "raced in");
  EXPECT_EQ(fs.contents("/src/Documents/a 2.txt"), "contents of a.txt");
  // The retry does not ask the access hook again: one request for the one file.
  EXPECT_EQ(access.urls.size(), 1u);
}

TEST_F(ExecutorTest, CollisionRetriesBoundTheAttempts) {
  struct Case {
    int64_t retries;
    size_t attempts;
  };
  // Each case pairs collisionRetries with the expected renames: r retries give r + 1 attempts, and
  // zero or a negative count gives one.
  for (const auto& c : std::vector<Case>{{5, 6}, {2, 3}, {0, 1}, {-4, 1}}) {
    SCOPED_TRACE(c.retries);
    fs = InMemoryFileSystem{{"/ext"}};
    journal.clearCalls();
    auto a = addMove("a.txt");
    fs.beforeCall = [&](const InMemoryFileSystem::Call& call) {
      // Every rename finds its destination taken, so the retries run out.
      if (call.operation == Op::moveItem) fs.addFile(call.destination->path(), {});
    };
    auto plan = makePlan({a});
    auto report = apply(plan, {.collisionRetries = c.retries});

    auto moves = fs.calls(Op::moveItem);
    ASSERT_EQ(moves.size(), c.attempts);
    // Each retry beyond the first attempt is preceded by one amendIntent.
    EXPECT_EQ(journal.calls(JournalCall::Kind::amendIntent).size(), c.attempts - 1);
    ASSERT_EQ(report.failures.size(), 1u);
    // The failure names the last name tried, which is also the abandoned entry's destination, and
    // the source keeps its contents.
    EXPECT_EQ(report.failures[0].error, SortError::refusedToOverwrite(*moves.back().destination));
    auto entry = storedEntry(plan.id, a.source);
    EXPECT_EQ(entry->state, EntryState::abandoned);
    EXPECT_EQ(entry->destinationURL, *moves.back().destination);
    EXPECT_EQ(fs.contents("/src/a.txt"), "contents of a.txt");
  }
}

TEST_F(ExecutorTest, StoppingOnErrorEndsTheBatchAtOnceAndLeavesTheRestPending) {
  auto a = addMove("a.txt");
  auto b = addMove("b.txt");
  auto c = addMove("c.txt");
  auto d = addMove("d.txt");
  fs.beforeCall = [&](const InMemoryFileSystem::Call& call) {
    if (call.operation == Op::moveItem && call.url == b.source) {
      throw SortError::moveFailed(call.url, *call.destination, "Permission denied");
    }
  };
  auto plan = makePlan({a, b, c, d});
  // At batch size 3 the batches are {a, b, c} and {d}; b's rename fails and the run stops there.
  auto report = apply(plan, {.continueOnError = false, .batchSize = 3});

  EXPECT_EQ(report.completed.size(), 1u);
  EXPECT_EQ(report.failures.size(), 1u);
  // c's intent was written with its batch but never acted on, so it stays pending; d's batch was
  // never begun, so d has no entry at all.
  EXPECT_EQ(storedEntry(plan.id, c.source)->state, EntryState::pending);
  EXPECT_FALSE(storedEntry(plan.id, d.source));
  EXPECT_TRUE(fs.exists("/src/c.txt"));
  EXPECT_TRUE(fs.exists("/src/d.txt"));
  EXPECT_EQ(journal.store().run(plan.id)->state, RunState::finished);
  // The last progress report still shows 4 of 4 with no current file, though two files were
  // neither moved nor failed.
  EXPECT_EQ(progress.back(), (ExecutionProgress{4, 4, std::nullopt}));
}

TEST_F(ExecutorTest, StoppingOnErrorAfterAFailedIntentFinishesItsBatch) {
  auto a = addMove("a.txt", "/src/Blocked/Documents");
  auto b = addMove("b.txt");
  auto c = addMove("c.txt");
  fs.addFile("/src/Blocked", {});
  auto plan = makePlan({a, b, c});
  // At batch size 2 the batches are {a, b} and {c}; a's intent fails, yet b in the same batch
  // still moves, and only then does the run stop, before c gets an intent.
  auto report = apply(plan, {.continueOnError = false, .batchSize = 2});

  EXPECT_EQ(report.failures.size(), 1u);
  ASSERT_EQ(report.completed.size(), 1u);
  EXPECT_EQ(report.completed[0].sourceURL, b.source);
  EXPECT_FALSE(storedEntry(plan.id, c.source));
  EXPECT_TRUE(fs.exists("/src/c.txt"));
}

TEST_F(ExecutorTest, CancellationIsPolledBeforeEachBatchAndOperation) {
  auto a = addMove("a.txt");
  auto b = addMove("b.txt");
  auto c = addMove("c.txt");
  auto plan = makePlan({a, b, c});
  Executor executor(fs, journal, access, dates);
  auto report = executor.apply(
      plan, {},
      [&](const ExecutionProgress& p) {
        progress.push_back(p);
        // The stop is requested while b is being reported; b still completes, and c, whose intent
        // was written in the same batch, is left pending.
        if (p.currentFile == b.source) stop.request_stop();
      },
      stop.get_token());

  EXPECT_EQ(report.completed.size(), 2u);
  EXPECT_EQ(storedEntry(plan.id, c.source)->state, EntryState::pending);
  EXPECT_EQ(journal.store().run(plan.id)->state, RunState::finished);
  // Even after a stop the final progress report shows all three counted with no current file.
  EXPECT_EQ(progress.back(), (ExecutionProgress{3, 3, std::nullopt}));
}

TEST_F(ExecutorTest, CancelledBeforeTheFirstBatchTheRunIsStillRecorded) {
  auto plan = makePlan({addMove("a.txt")});
  // The stop is requested before apply is called.
  stop.request_stop();
  auto report = apply(plan);
  EXPECT_TRUE(report.completed.empty());
  using K = JournalCall::Kind;
  // The run is still begun and finished, but with no intents and no outcomes, and the file stays
  // where it is.
  EXPECT_EQ(journalShape(),
            (decltype(journalShape()){{K::beginRun, {0, 0}}, {K::finishRun, {0, 0}}}));
  EXPECT_TRUE(fs.exists("/src/a.txt"));
  // A single report of 1 of 1 with no current file, though nothing was done.
  EXPECT_EQ(progress, (std::vector<ExecutionProgress>{{1, 1, std::nullopt}}));
}

TEST_F(ExecutorTest, APlanIsAppliedOnlyOnce) {
  auto plan = makePlan({addMove("a.txt")});
  apply(plan);
  auto entriesBefore = journal.store().entries(plan.id);
  auto runBefore = journal.store().run(plan.id);
  journal.clearCalls();
  // The source is put back so that a second apply would have a file to move if it went ahead.
  fs.addFile("/src/a.txt", {.contents = "contents of a.txt", .modificationDate = kOld});
  fs.clearCalls();

  // The second apply of one plan throws journalUnavailable with this description before any write.
  try {
    apply(plan);
    FAIL() << "a second apply of one plan went through";
  } catch (const SortError& error) {
    EXPECT_EQ(error.errorCase(), SortError::Case::journalUnavailable);
    EXPECT_EQ(error.errorDescription(), "Journal unavailable: plan " + plan.id.text() +
                                            " was already applied; scan the folder again");
  }
  // Neither the journal nor the file system was touched, and the stored run and entries are
  // unchanged.
  EXPECT_TRUE(journal.calls().empty());
  EXPECT_TRUE(fs.calls(Op::moveItem).empty());
  EXPECT_EQ(journal.store().entries(plan.id), entriesBefore);
  EXPECT_EQ(journal.store().run(plan.id), runBefore);
}

TEST_F(ExecutorTest, AJournalFailureEndsTheApplyAndLeavesTheRunRunning) {
  auto a = addMove("a.txt");
  auto b = addMove("b.txt");
  auto plan = makePlan({a, b});
  // Every commit throws; at batch size 1 the first commit would carry a's outcome and b's intent.
  journal.beforeWrite = [](const JournalCall& call) {
    if (call.kind == JournalCall::Kind::commit)
      throw SortError::journalUnavailable("disk I/O error");
  };
  EXPECT_THROW(apply(plan, {.batchSize = 1}), SortError);

  // The finish was never written, so the run remains running.
  EXPECT_EQ(journal.store().run(plan.id)->state, RunState::running);
  // The first file moved; its outcome never reached the journal.
  EXPECT_EQ(storedEntry(plan.id, a.source)->state, EntryState::pending);
  EXPECT_FALSE(storedEntry(plan.id, b.source));
  EXPECT_TRUE(fs.exists("/src/b.txt"));
  // Only a was reported; the apply ended before b's turn.
  EXPECT_EQ(progress, (std::vector<ExecutionProgress>{{0, 2, a.source}}));
}

TEST_F(ExecutorTest, AFailedBeginTouchesNoFile) {
  auto plan = makePlan({addMove("a.txt")});
  // Every write throws, the begin included.
  journal.beforeWrite = [](const JournalCall&) {
    throw SortError::journalUnavailable("database is locked");
  };
  EXPECT_THROW(apply(plan), SortError);
  // No run was stored, no file was moved and no progress was reported.
  EXPECT_FALSE(journal.store().run(plan.id));
  EXPECT_TRUE(fs.calls(Op::moveItem).empty());
  EXPECT_TRUE(progress.empty());
}

TEST_F(ExecutorTest, AnErrorThatIsNotTheEnginesEndsTheApply) {
  auto a = addMove("a.txt");
  auto b = addMove("b.txt");
  auto plan = makePlan({a, b});
  // The access hook throws for b; apply rethrows it as a std::runtime_error instead of recording
  // it as a failure.
  access.failOn = b.source;
  EXPECT_THROW(apply(plan), std::runtime_error);
  EXPECT_EQ(journal.store().run(plan.id)->state, RunState::running);
  // b's intent was stored before the hook threw, so it stays pending, the run stays running and
  // the file stays in place.
  EXPECT_EQ(storedEntry(plan.id, b.source)->state, EntryState::pending);
  EXPECT_TRUE(fs.exists("/src/b.txt"));
}

// Cross-volume transfers, judged by what they leave on the (simulated) disk.
class CrossVolumeTransferTest : public ExecutorTest {
 protected:
  // Every test in this suite starts from reset, with one move of a.bin onto the second volume.
  void SetUp() override { reset(); }

  // A fresh disk, journal and move, for the next case of a table.
  void reset() {
    // A fresh disk, with no calls recorded and no hooks, so cases of a table cannot leak faults
    // into each other.
    fs = InMemoryFileSystem{{"/ext"}};
    journal.clearCalls();
    move = addMove("a.bin", "/ext/Documents");
    plan = makePlan({move});
  }

  // What must hold after any failed transfer: the source untouched and no
  // copy or staging file left outside the Trash.
  void expectNothingLeftBehind() {
    // The source must be untouched; anything left under /ext/Documents must be the squatter, which
    // only the name-taken case plants.
    EXPECT_EQ(fs.contents("/src/a.bin"), "contents of a.bin");
    for (const auto& path : fs.allPaths()) {
      if (path.starts_with("/ext/Documents/")) {
        EXPECT_EQ(fs.contents(path), "squatter") << path;
      }
    }
  }

  // Reads the staging URL from the stored entry and dereferences it, so call it only once the
  // intent holding it has been stored.
  FileURL stagingOf(const SortPlan& p) { return *storedEntry(p.id, move.source)->tempURL; }

  PlannedMove move;
  SortPlan plan;
};

TEST_F(CrossVolumeTransferTest, CopiesVerifiesFlushesRenamesThenTrashesTheSource) {
  auto report = apply(plan);
  ASSERT_TRUE(report.isCompleteSuccess());
  ASSERT_EQ(report.completed.size(), 1u);
  const auto& entry = report.completed[0];
  FileURL staging = *entry.tempURL;
  FileURL folder = FileURL::fromPath("/ext/Documents");

  // The copy goes to a staging file, which is checked, flushed, checked again and hashed before it
  // is renamed into place; the renamed file is checked, the folder holding it flushed, and only
  // then is the source trashed.
  std::vector<std::tuple<Op, std::string, std::string>> expected = {
      {Op::copyItem, "/src/a.bin", staging.path()},
      {Op::identity, staging.path(), ""},
      {Op::synchronize, staging.path(), ""},
      {Op::identity, staging.path(), ""},
      {Op::contentHash, staging.path(), ""},
      {Op::moveItem, staging.path(), "/ext/Documents/a.bin"},
      // The copy as it was put there: only that may be taken back.
      {Op::identity, "/ext/Documents/a.bin", ""},
      {Op::synchronize, "/ext/Documents", ""},
      // The run made "/ext/Documents": its name is made durable too.
      {Op::synchronize, "/ext", ""},
      {Op::trashItem, "/src/a.bin", ""},
  };
  std::vector<std::tuple<Op, std::string, std::string>> seen;
  // Calls before the copy are intent-time reads and are skipped; recording stops at the trash of
  // the source.
  bool started = false;
  for (const auto& call : fs.calls()) {
    if (call.operation == Op::copyItem) started = true;
    if (!started) continue;
    seen.emplace_back(call.operation, call.url.path(),
                      call.destination ? call.destination->path() : "");
    if (call.operation == Op::trashItem) break;
  }
  EXPECT_EQ(seen, expected);

  EXPECT_EQ(fs.contents("/ext/Documents/a.bin"), "contents of a.bin");
  EXPECT_FALSE(fs.exists("/src/a.bin"));
  EXPECT_FALSE(fs.exists(staging.path()));
  ASSERT_EQ(fs.trashed().size(), 1u);
  // The entry records where the Trash put the source, and the trashed file keeps its contents.
  EXPECT_EQ(entry.trashedSourceURL, fs.trashed()[0]);
  EXPECT_EQ(fs.contents(fs.trashed()[0].path()), "contents of a.bin");
  // The fingerprint after the move has the source's size.
  EXPECT_EQ(entry.fingerprintAfter->size, move.fingerprint.size);
  EXPECT_EQ(storedEntry(plan.id, move.source), entry);
}

// A folder the run made holds the only copy outside the Trash once the
// source is there: its own name must survive a power cut by then.
TEST_F(CrossVolumeTransferTest, FoldersTheRunMadeAreDurableBeforeASourceGoesToTheTrash) {
  // /ext/Old exists before the run; /ext/New and /ext/New/Deeper are created by it.
  fs.addFolder("/ext/Old");
  auto a = addMove("a2.bin", "/ext/New/Deeper");
  auto c = addMove("c2.bin", "/ext/New/Deeper");
  auto b = addMove("b2.bin", "/ext/Old");
  auto report = apply(makePlan({a, c, b}));
  ASSERT_TRUE(report.isCompleteSuccess());

  // The first file into /ext/New/Deeper flushes that folder and then /ext and /ext/New, the
  // folders holding names the run made; the second flushes only Deeper, and the file into the
  // existing Old flushes only Old. After each trash, /src and the Trash folder are flushed.
  std::vector<std::string> order;
  for (const auto& call : fs.calls()) {
    const std::string path = call.url.path();
    // Flushes of staging files are left out of the order checked here.
    if (call.operation == Op::synchronize && path.find("/.ombrix-tmp-") == std::string::npos) {
      order.push_back("sync " + path);
    }
    if (call.operation == Op::trashItem) order.push_back("trash " + path);
  }
  // Each source's leaving, from its folder and into the Trash, is durable
  // before the journal records the move.
  EXPECT_EQ(order, (std::vector<std::string>{
                       "sync /ext/New/Deeper", "sync /ext", "sync /ext/New", "trash /src/a2.bin",
                       "sync /src", "sync /.Trash/files", "sync /ext/New/Deeper",
                       "trash /src/c2.bin", "sync /src", "sync /.Trash/files",  //
                       "sync /ext/Old", "trash /src/b2.bin", "sync /src", "sync /.Trash/files"}));
}

TEST_F(CrossVolumeTransferTest, ATrashWithoutALocationLeavesTheTrashedSourceAbsent) {
  // The Trash reports no location for the trashed source.
  fs.reportsTrashLocation = false;
  auto report = apply(plan);
  ASSERT_EQ(report.completed.size(), 1u);
  // The entry has no trashed location, yet the source is gone and the move counts as completed.
  EXPECT_FALSE(report.completed[0].trashedSourceURL);
  EXPECT_FALSE(fs.exists("/src/a.bin"));
}

TEST_F(CrossVolumeTransferTest, EveryFailureLeavesTheSourceAndOnlyTrashBehind) {
  const std::string content = "contents of a.bin";
  // The hash of the original contents, which every verification compares against.
  const auto sourceHash = ContentHashing::sha256(content).sha256;
  struct Case {
    const char* what;
    // Installs the fault; gets the staging URL (known once the intent is made).
    std::function<void(InMemoryFileSystem&, const std::function<FileURL()>& staging)> fault;
    std::function<SortError(const FileURL& staging)> error;
  };
  const FileURL source = FileURL::fromPath("/src/a.bin");
  const FileURL destination = FileURL::fromPath("/ext/Documents/a.bin");
  const std::vector<Case> cases = {
      {"copy one byte short",
       [&](auto& f, auto staging) {
         // After the copy the staging file loses one byte, so verification fails on size: 17
         // expected, 16 found.
         f.afterCall = [&f, staging, content](const InMemoryFileSystem::Call& call) {
           if (call.operation == Op::copyItem) f.setContents(staging().path(), content.substr(1));
         };
       },
       [&](const FileURL& staging) {
         return SortError::copyVerificationFailed(
             source, staging,
             VerificationFailure::sizeMismatch(static_cast<int64_t>(content.size()),
                                               static_cast<int64_t>(content.size() - 1)));
       }},
      {"copy of the right size with other bytes",
       [&](auto& f, auto staging) {
         // The staging file has the same 17 bytes in length but other bytes, so only the hash
         // tells them apart.
         f.afterCall = [&f, staging](const InMemoryFileSystem::Call& call) {
           if (call.operation == Op::copyItem) f.setContents(staging().path(), "CONTENTS OF A.BIN");
         };
       },
       [&](const FileURL& staging) {
         return SortError::copyVerificationFailed(
             source, staging,
             VerificationFailure::hashMismatch(
                 sourceHash, ContentHashing::sha256(std::string("CONTENTS OF A.BIN")).sha256));
       }},
      {"source changed after its intent",
       [&](auto& f, auto) {
         // The source is rewritten just before the copy, so the copy carries the new bytes and its
         // hash differs from the original contents' hash.
         f.beforeCall = [&f](const InMemoryFileSystem::Call& call) {
           if (call.operation == Op::copyItem) f.setContents("/src/a.bin", "CONTENTS OF A.BIN");
         };
       },
       [&](const FileURL& staging) {
         return SortError::copyVerificationFailed(
             source, staging,
             VerificationFailure::hashMismatch(
                 sourceHash, ContentHashing::sha256(std::string("CONTENTS OF A.BIN")).sha256));
       }},
      {"copy fails part-way",
       [&](auto& f, auto) {
         // The file system takes back what a failed copy wrote.
         f.beforeCall = [](const InMemoryFileSystem::Call& call) {
           if (call.operation == Op::copyItem) {
             throw SortError::copyFailed(call.url, *call.destination, "No space left on device");
           }
         };
       },
       // Told by the name the file was to take, not by its hidden copy.
       [&](const FileURL&) {
         return SortError::copyFailed(source, destination, "No space left on device");
       }},
      {"staging file cannot be flushed",
       [&](auto& f, auto staging) {
         // Flushing the staging file fails; the error is reported against the source and the
         // destination, not the staging file.
         f.beforeCall = [staging](const InMemoryFileSystem::Call& call) {
           if (call.operation == Op::synchronize && call.url == staging()) {
             throw SortError::copyFailed(call.url, call.url, "Input/output error");
           }
         };
       },
       [&](const FileURL&) {
         return SortError::copyFailed(source, destination, "Input/output error");
       }},
      {"name taken before the rename",
       [&](auto& f, auto) {
         // A file takes the destination name just before the rename; with no retries allowed this
         // ends in refusedToOverwrite.
         f.beforeCall = [&f](const InMemoryFileSystem::Call& call) {
           if (call.operation == Op::moveItem)
             f.addFile(call.destination->path(), {.contents = "squatter"});
         };
       },
       [&](const FileURL&) { return SortError::refusedToOverwrite(destination); }},
      {"folder cannot be flushed after the rename",
       [&](auto& f, auto) {
         f.beforeCall = [](const InMemoryFileSystem::Call& call) {
           // The rename succeeded but flushing the destination folder fails, so the renamed copy
           // must be taken back.
           if (call.operation == Op::synchronize && call.url.path() == "/ext/Documents") {
             throw SortError::copyFailed(call.url, call.url, "Input/output error");
           }
         };
       },
       [&](const FileURL&) {
         return SortError::copyFailed(source, destination, "Input/output error");
       }},
      {"folder made for the copy cannot be made durable",
       [&](auto& f, auto) {
         f.beforeCall = [](const InMemoryFileSystem::Call& call) {
           // The run created /ext/Documents, so /ext is flushed as well, and that flush fails
           // here.
           if (call.operation == Op::synchronize && call.url.path() == "/ext") {
             throw SortError::copyFailed(call.url, call.url, "Input/output error");
           }
         };
       },
       [&](const FileURL&) {
         return SortError::copyFailed(source, destination, "Input/output error");
       }},
      {"Trash refuses the source",
       [&](auto& f, auto) {
         // The Trash refuses the source after the copy was put in place.
         f.beforeCall = [](const InMemoryFileSystem::Call& call) {
           if (call.operation == Op::trashItem && call.url.path() == "/src/a.bin") {
             throw SortError::trashFailed(call.url, "Permission denied");
           }
         };
       },
       [&](const FileURL&) {
         // The description adds that the source stayed and names the copy that was removed.
         return SortError::trashFailed(source,
                                       "Permission denied \u2014 it was left where it was, and its "
                                       "copy at /ext/Documents/a.bin was removed");
       }},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    reset();
    // The staging lookup runs only when a fault fires, by which time the intent with its temp URL
    // is stored under this plan's id.
    auto currentPlan = plan;
    c.fault(fs, [&] { return stagingOf(currentPlan); });

    // No retries, so a taken name fails at once instead of moving under another name.
    auto report = apply(plan, {.collisionRetries = 0});
    ASSERT_EQ(report.failures.size(), 1u);
    FileURL staging = stagingOf(plan);
    EXPECT_EQ(report.failures[0].error, c.error(staging));
    EXPECT_EQ(report.failures[0].error.errorDescription(), c.error(staging).errorDescription());
    auto entry = storedEntry(plan.id, move.source);
    EXPECT_EQ(entry->state, EntryState::abandoned);
    EXPECT_EQ(entry->attentionReason, c.error(staging).errorDescription());
    // Hooks are cleared so reading the disk below triggers no fault.
    fs.beforeCall = nullptr;
    fs.afterCall = nullptr;
    // In that case the source holds new bytes on purpose, so the check that it is untouched would
    // not hold.
    if (std::string(c.what) != "source changed after its intent") expectNothingLeftBehind();
    EXPECT_FALSE(fs.exists(staging.path()));
    // Nothing to clear away after a failed copy: no trip to the Trash.
    // A staging file never given the file's name is our own: it is
    // removed, not sent to the Trash.
    for (const auto& trashed : fs.trashed()) {
      EXPECT_FALSE(trashed.lastPathComponent().starts_with(kStagingPrefix)) << trashed.path();
    }
  }
}

// Another program changes the source once the copy has read it, and before
// it goes to the Trash: the user's newest bytes must not end up in the Trash
// while the destination holds the old ones.
TEST_F(CrossVolumeTransferTest, ASourceChangedAfterItWasCopiedStaysWhereItIs) {
  struct Case {
    const char* what;
    std::function<void(InMemoryFileSystem&)> change;
    // What the source path holds afterwards.
    std::string contents;
  };
  // The last two cases keep the size, the date and the bytes of the source, so a check of those
  // alone would not notice them.
  const std::vector<Case> cases = {
      {"a line appended", [](auto& f) { f.setContents("/src/a.bin", "contents of a.bin\nmore"); },
       "contents of a.bin\nmore"},
      {"rewritten with its size and time kept", [](auto& f) { f.touchWithoutTrace("/src/a.bin"); },
       "contents of a.bin"},
      {"replaced by a file of the same bytes",
       [](auto& f) {
         f.addFile("/src/a.bin", {.contents = "contents of a.bin", .modificationDate = kOld});
       },
       "contents of a.bin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    reset();
    // The change happens after the copy has read the source and before the source would go to the
    // Trash.
    fs.afterCall = [&](const InMemoryFileSystem::Call& call) {
      if (call.operation == Op::copyItem) c.change(fs);
    };

    auto report = apply(plan);

    ASSERT_EQ(report.failures.size(), 1u);
    const SortError expected = SortError::sourceChangedDuringMove(move.source);
    EXPECT_EQ(report.failures[0].error, expected);
    // The description names the file and says it was left where it was.
    EXPECT_EQ(expected.errorDescription(),
              "a.bin changed while it was being moved; it was left where it was");
    auto entry = storedEntry(plan.id, move.source);
    EXPECT_EQ(entry->state, EntryState::abandoned);
    EXPECT_EQ(entry->attentionReason, expected.errorDescription());
    EXPECT_EQ(fs.contents("/src/a.bin"), c.contents);
    // The copy, ours and stale now, is what went to the Trash.
    EXPECT_FALSE(fs.exists("/ext/Documents/a.bin"));
    ASSERT_EQ(fs.trashed().size(), 1u);
    // The stale copy went to the Trash of the destination volume, under the file's name.
    EXPECT_EQ(fs.trashed()[0].path(), "/ext/.Trash/files/a.bin");
    EXPECT_EQ(fs.contents("/ext/.Trash/files/a.bin"), "contents of a.bin");
  }
}

TEST_F(CrossVolumeTransferTest, ARetryAfterARefusedRenameUsesAFreshStagingFile) {
  std::optional<FileURL> firstStaging;
  // The first rename finds a squatter; the first staging file can then be neither removed nor
  // trashed.
  fs.beforeCall = [&](const InMemoryFileSystem::Call& call) {
    if (call.operation == Op::moveItem && !firstStaging) {
      firstStaging = call.url;
      fs.addFile(call.destination->path(), {.contents = "squatter"});
    }
    // The first staging file can be neither removed nor trashed: it stays.
    if (firstStaging && call.url == *firstStaging) {
      if (call.operation == Op::removeOwnFile) {
        throw SortError::copyFailed(call.url, call.url, "Permission denied");
      }
      if (call.operation == Op::trashItem) {
        throw SortError::trashFailed(call.url, "Permission denied");
      }
    }
  };
  auto report = apply(plan);

  ASSERT_TRUE(report.isCompleteSuccess());
  const auto& entry = report.completed[0];
  EXPECT_EQ(entry.destinationURL.path(), "/ext/Documents/a 2.bin");
  ASSERT_TRUE(firstStaging);
  // The retry copied again into a new staging file instead of reusing the first.
  EXPECT_NE(*entry.tempURL, *firstStaging);
  auto amended = journal.calls(JournalCall::Kind::amendIntent);
  ASSERT_EQ(amended.size(), 1u);
  // The amend records both the new staging file and the new destination name.
  EXPECT_EQ(amended[0].completed[0].tempURL, entry.tempURL);
  EXPECT_EQ(amended[0].completed[0].destinationURL, entry.destinationURL);
  EXPECT_EQ(fs.contents("/ext/Documents/a 2.bin"), "contents of a.bin");
  EXPECT_EQ(fs.contents("/ext/Documents/a.bin"), "squatter");
  // The first staging file stays where it was, and the squatter keeps the planned name.
  EXPECT_TRUE(fs.exists(firstStaging->path()));
}

// Written to by someone else once it was made, the staging file is no
// longer provably ours alone: it goes to the Trash rather than away.
TEST_F(CrossVolumeTransferTest, AStagingFileChangedAfterItWasMadeGoesToTheTrash) {
  fs.beforeCall = [&](const InMemoryFileSystem::Call& call) {
    // The staging file is altered while it is being hashed, so it no longer matches what was
    // copied.
    if (call.operation == Op::contentHash && call.url != move.source) {
      fs.setContents(call.url.path(), "CONTENTS OF A.BIN");
    }
  };
  auto report = apply(plan);
  ASSERT_EQ(report.failures.size(), 1u);
  EXPECT_EQ(report.failures[0].error.errorCase(), SortError::Case::copyVerificationFailed);
  FileURL staging = stagingOf(plan);
  EXPECT_FALSE(fs.exists(staging.path()));
  ASSERT_EQ(fs.trashed().size(), 1u);
  // It went to the Trash under its staging name with the altered contents, and the source is
  // untouched.
  EXPECT_EQ(fs.trashed()[0].lastPathComponent(), staging.lastPathComponent());
  EXPECT_EQ(fs.contents(fs.trashed()[0].path()), "CONTENTS OF A.BIN");
  EXPECT_EQ(fs.contents("/src/a.bin"), "contents of a.bin");
}

TEST_F(CrossVolumeTransferTest, AFailedCopyThatFoundTheStagingPathTakenLeavesItAlone) {
  fs.beforeCall = [&](const InMemoryFileSystem::Call& call) {
    // The staging path is taken just before the copy, as if by another program.
    if (call.operation == Op::copyItem) {
      fs.addFile(call.destination->path(), {.contents = "not ours"});
    }
  };
  auto report = apply(plan, {.collisionRetries = 0});
  ASSERT_EQ(report.failures.size(), 1u);
  FileURL staging = stagingOf(plan);
  // The copy refuses to overwrite the staging path; the file found there keeps its contents and
  // nothing is sent to the Trash.
  EXPECT_EQ(report.failures[0].error, SortError::refusedToOverwrite(staging));
  EXPECT_EQ(fs.contents(staging.path()), "not ours");
  EXPECT_TRUE(fs.calls(Op::trashItem).empty());
}

}  // namespace
}  // namespace rozuzed
