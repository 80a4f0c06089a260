/*
 * Converts run kinds and states to and from their stored case names and tells a running run's live
 * and interrupted cases apart by its owner's liveness. It also hashes a record over every field,
 * matching the member-wise equality.
 */
#include "rozuzed/model/run_record.h"

#include <functional>

#include "rozuzed/support/hashing.h"

namespace rozuzed {
std::string toText(RunKind kind) {
  switch (kind) {
    case RunKind::apply:
      return "apply";
    case RunKind::undo:
      return "undo";
  }
  // Reached only for a value outside the enumeration, which gets "apply".
  return "apply";
}

// Parses by rendering each case and comparing, so the names live only in `toText`: "undo" matches,
// while "Undo" or "" gives none.
std::optional<RunKind> runKindFromText(const std::string& text) {
  for (auto kind : {RunKind::apply, RunKind::undo}) {
    if (toText(kind) == text) return kind;
  }
  return std::nullopt;
}

std::string toText(RunState state) {
  switch (state) {
    case RunState::running:
      return "running";
    case RunState::finished:
      return "finished";
    case RunState::recovered:
      return "recovered";
    case RunState::legacy:
      return "legacy";
  }
  return "running";
}

std::optional<RunState> runStateFromText(const std::string& text) {
  for (auto state :
       {RunState::running, RunState::finished, RunState::recovered, RunState::legacy}) {
    if (toText(state) == text) return state;
  }
  return std::nullopt;
}

// With `isLive` below, a running run is exactly one of the two for any liveness, and a run in
// another state is neither.
bool RunRecord::wasInterrupted(ProcessIdentity::Liveness owner) const {
  return state == RunState::running && ProcessIdentity::isFinishedForever(owner);
}

bool RunRecord::isLive(ProcessIdentity::Liveness owner) const {
  return state == RunState::running && !ProcessIdentity::isFinishedForever(owner);
}

std::size_t RunRecord::hash() const {
  auto uuid = std::hash<Uuid>{};
  std::size_t seed = uuid(id);
  hashCombine(seed, static_cast<std::size_t>(kind));
  hashCombine(seed, static_cast<std::size_t>(state));
  hashCombineOptional(seed, planID, uuid);
  hashCombineOptional(seed, reversesRunID, uuid);
  hashCombineOptional(seed, sourceDirectory, std::hash<FileURL>{});
  hashCombine(seed, hashDouble(startedAt));
  hashCombineOptional(seed, finishedAt, hashDouble);
  hashCombine(seed, std::hash<ProcessIdentity>{}(owner));
  hashCombineOptional(seed, appliedPlan, std::hash<AppliedPlan>{});
  return seed;
}

}  // namespace rozuzed
