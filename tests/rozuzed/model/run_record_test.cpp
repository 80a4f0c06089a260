/*
 * Tests the run record model: the text forms of its kind and state enums, which records count as
 * live or interrupted given what became of their owner, and that equality and hashing see every
 * field. A helper builds each record with a fixed start time and a chosen state and owner, so the
 * cases differ only where a test changes them.
 */
#include "rozuzed/model/run_record.h"

#include <gtest/gtest.h>

#include "rozuzed/testing/equality_table.h"

namespace rozuzed {
namespace {

// Sets only the state, a start time of 1000 and the owner; every other field keeps what
// RunRecord's defaults give it.
RunRecord runOwnedBy(ProcessIdentity owner, RunState state) {
  return RunRecord{.state = state, .startedAt = 1000, .owner = std::move(owner)};
}

TEST(RunKindTest, TextIsTheExactCaseName) {
  EXPECT_EQ(runKindFromText("apply"), RunKind::apply);
  EXPECT_EQ(runKindFromText("undo"), RunKind::undo);
  EXPECT_EQ(toText(RunKind::undo), "undo");
  // Parsing is case-sensitive and rejects empty text, giving back a value that tests false rather
  // than some default kind.
  EXPECT_FALSE(runKindFromText("Apply"));
  EXPECT_FALSE(runKindFromText(""));
}

TEST(RunStateTest, TextIsTheExactCaseName) {
  for (auto state :
       {RunState::running, RunState::finished, RunState::recovered, RunState::legacy}) {
    // Round-tripping each of the four states through its text shows that parsing inverts toText
    // for all of them.
    EXPECT_EQ(runStateFromText(toText(state)), state);
  }
  EXPECT_EQ(toText(RunState::recovered), "recovered");
  EXPECT_FALSE(runStateFromText("Running"));
  // A trailing space is not trimmed, so the text must match the case name exactly.
  EXPECT_FALSE(runStateFromText("running "));
}

// Only a running run is live or interrupted; which of the two follows from
// what became of its owner: live while the owner can still work on it.
TEST(RunRecordTest, LiveOrInterruptedFollowsTheStateAndTheOwner) {
  using Liveness = ProcessIdentity::Liveness;
  // Each liveness is paired with whether its owner can still work on the run: only this process or
  // another live one can.
  const std::pair<Liveness, bool> owners[] = {
      {Liveness::thisProcess, true},
      {Liveness::anotherProcessAlive, true},
      {Liveness::dead, false},
      {Liveness::differentBootSession, false},
  };
  for (auto state :
       {RunState::running, RunState::finished, RunState::recovered, RunState::legacy}) {
    const RunRecord run = runOwnedBy(ProcessIdentity{"boot", 42, 100.0}, state);
    const bool running = state == RunState::running;
    for (const auto& [owner, canWork] : owners) {
      // The liveness is printed by its numeric value, so a failure can be placed among the sixteen
      // state and owner pairs.
      SCOPED_TRACE(toText(state) + " " + std::to_string(static_cast<int>(owner)));
      EXPECT_EQ(run.isLive(owner), running && canWork);
      EXPECT_EQ(run.wasInterrupted(owner), running && !canWork);
    }
  }
}

TEST(RunRecordTest, EqualityAndHashTakeEveryFieldAndTheOwnersStartTimeExactly) {
  const RunRecord base = runOwnedBy(ProcessIdentity{"boot", 42, 100.0}, RunState::running);
  const Uuid other = *Uuid::parse("99999999-2222-4333-8444-555555555555");
  // Each entry is a copy of base with one change applied, so it differs from base in exactly one
  // field.
  auto with = [&](auto change) { return testing::changed(base, change); };
  testing::expectDistinctValuesAndHashes<RunRecord>({
      {"base", base},
      {"id", with([&](RunRecord& r) { r.id = other; })},
      {"kind", with([](RunRecord& r) { r.kind = RunKind::undo; })},
      {"state", with([](RunRecord& r) { r.state = RunState::finished; })},
      {"planID", with([&](RunRecord& r) { r.planID = other; })},
      {"reversesRunID", with([&](RunRecord& r) { r.reversesRunID = other; })},
      {"sourceDirectory",
       with([](RunRecord& r) { r.sourceDirectory = FileURL::fromPath("/d", true); })},
      {"startedAt", with([](RunRecord& r) { r.startedAt += 1e-6; })},
      {"finishedAt", with([](RunRecord& r) { r.finishedAt = 1000; })},
      {"owner's boot", with([](RunRecord& r) { r.owner.bootSessionID = "boot2"; })},
      {"owner's process", with([](RunRecord& r) { r.owner.processID = 43; })},
      {"owner's start time", with([](RunRecord& r) { r.owner.processStartedAt += 1e-9; })},
      {"appliedPlan", with([&](RunRecord& r) { r.appliedPlan = AppliedPlan{.planID = other}; })},
      {"appliedPlan's moves", with([&](RunRecord& r) {
         // Same planID as the entry before but with one move added, so the moves list itself must
         // take part in equality and hashing.
         r.appliedPlan = AppliedPlan{.planID = other, .moves = {{.ruleID = "r"}}};
       })},
  });
  // Two default-built records draw different ids, which is why base is built once and every
  // variant is copied from it.
  EXPECT_NE(RunRecord{}.id, RunRecord{}.id);
}

}  // namespace
}  // namespace rozuzed
