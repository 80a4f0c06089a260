/*
 * Holds runs, journal entries, plans, created folders and volumes in hash maps keyed by id, behind
 * one mutex that every public method holds for its whole body. Writes go through put, which
 * replaces an entry whole by id, and recordFolders, which appends only folders not yet recorded;
 * neither takes the lock itself, so both need the caller to hold lock_. Reads copy matching
 * records out of the maps and then order them with sortBy, because unordered_map iteration has no
 * set order. save stores a plan and then prunes the unreferenced plans beyond the kept count.
 */
#include "rozuzed/journal/in_memory_journal_store.h"

#include <algorithm>
#include <compare>
#include <unordered_set>

namespace rozuzed {
namespace {

// A total order even over NaN times, which a plain `<` would make an
// invalid comparator.
template <class Record, class Key>
void sortBy(std::vector<Record>& records, Key key, bool descending) {
  // stable_sort keeps tied records in the order they were collected, but since the maps iterate in
  // no fixed order, ties still have no order that callers can rely on. Descending swaps the
  // arguments rather than negating the result, so the comparator stays a strict weak order.
  std::stable_sort(records.begin(), records.end(), [&](const Record& a, const Record& b) {
    // For floating keys, weak_order puts NaN values apart from every number, so they compare
    // consistently instead of being equivalent to every value under a plain less-than.
    return descending ? std::weak_order(key(b), key(a)) < 0 : std::weak_order(key(a), key(b)) < 0;
  });
}

// Turns a caller's limit into a count to keep: zero or a negative limit keeps none, and a limit
// above what exists keeps everything. For example, limit 10 with 4 available gives 4, limit 2
// gives 2, and limit -1 gives 0.
std::size_t clampedLimit(int64_t limit, std::size_t available) {
  if (limit <= 0) return 0;
  return std::min(available, static_cast<std::size_t>(limit));
}

}  // namespace

// As a function-local static, it is built once on the first call, even when several threads call
// at once, and every caller gets the same pointer.
const std::shared_ptr<InMemoryJournalStore>& InMemoryJournalStore::shared() {
  static const auto instance = std::make_shared<InMemoryJournalStore>();
  return instance;
}

// Appends each folder not yet recorded for the run and keeps the first-recorded order, so a folder
// passed twice is kept once. The early return on an empty list means no empty per-run vector is
// made by operator[].
void InMemoryJournalStore::recordFolders(const Uuid& runID, const std::vector<FileURL>& folders) {
  if (folders.empty()) return;
  std::vector<FileURL>& recorded = createdFolders_[runID];
  for (const FileURL& folder : folders) {
    if (std::find(recorded.begin(), recorded.end(), folder) == recorded.end()) {
      recorded.push_back(folder);
    }
  }
}

// Replaces the run whole if its id is already stored, then adds the intents, then the folders. All
// of this happens under one hold of the lock, so no reader sees the run without its intents.
void InMemoryJournalStore::beginRun(const RunRecord& run, const std::vector<JournalEntry>& intents,
                                    const std::vector<FileURL>& createdFolders) {
  std::lock_guard<std::mutex> hold(lock_);
  runs_.insert_or_assign(run.id, run);
  for (const JournalEntry& intent : intents) put(intent);
  recordFolders(run.id, createdFolders);
}

void InMemoryJournalStore::commit(const std::vector<JournalEntry>& completed,
                                  const std::vector<JournalEntry>& thenWriteIntents,
                                  const CreatedFolders& createdFolders) {
  std::lock_guard<std::mutex> hold(lock_);
  for (const JournalEntry& entry : completed) put(entry);
  for (const JournalEntry& entry : thenWriteIntents) put(entry);
  recordFolders(createdFolders.runID, createdFolders.folders);
}

// Entries are written even when the run id is not stored; only the run update is skipped then. The
// finish time is overwritten here, unlike in applyRecovery.
void InMemoryJournalStore::finishRun(const Uuid& runID, RunState state, Date at,
                                     const std::vector<JournalEntry>& completed) {
  std::lock_guard<std::mutex> hold(lock_);
  for (const JournalEntry& entry : completed) put(entry);
  if (auto found = runs_.find(runID); found != runs_.end()) {
    found->second.state = state;
    found->second.finishedAt = at;
  }
}

void InMemoryJournalStore::amendIntent(const JournalEntry& entry) {
  std::lock_guard<std::mutex> hold(lock_);
  put(entry);
}

// Fills in a finish time only when the run has none, so a run that already finished keeps its own
// time while its state becomes recovered.
void InMemoryJournalStore::applyRecovery(const Uuid& runID,
                                         const std::vector<JournalEntry>& entries, Date at) {
  std::lock_guard<std::mutex> hold(lock_);
  for (const JournalEntry& entry : entries) put(entry);
  if (auto found = runs_.find(runID); found != runs_.end()) {
    found->second.state = RunState::recovered;
    if (!found->second.finishedAt) found->second.finishedAt = at;
  }
}

// Ids that are not stored are passed over, and a repeated id just sets the same time again.
void InMemoryJournalStore::markUndone(const std::vector<Uuid>& entryIDs, Date at) {
  std::lock_guard<std::mutex> hold(lock_);
  for (const Uuid& id : entryIDs) {
    if (auto found = entries_.find(id); found != entries_.end()) found->second.undoneAt = at;
  }
}

void InMemoryJournalStore::clearUndone(const std::vector<Uuid>& entryIDs) {
  std::lock_guard<std::mutex> hold(lock_);
  for (const Uuid& id : entryIDs) {
    if (auto found = entries_.find(id); found != entries_.end()) found->second.undoneAt.reset();
  }
}

std::optional<RunRecord> InMemoryJournalStore::run(const Uuid& id) {
  std::lock_guard<std::mutex> hold(lock_);
  if (auto found = runs_.find(id); found != runs_.end()) return found->second;
  return std::nullopt;
}

std::vector<RunRecord> InMemoryJournalStore::runs(RunState state) {
  std::lock_guard<std::mutex> hold(lock_);
  std::vector<RunRecord> matches;
  for (const auto& [id, run] : runs_) {
    if (run.state == state) matches.push_back(run);
  }
  sortBy(
      matches, [](const RunRecord& r) { return r.startedAt; }, false);
  return matches;
}

// Scans every entry of every run, because entries_ is keyed by entry id, not by run.
std::vector<JournalEntry> InMemoryJournalStore::entries(const Uuid& runID) {
  std::lock_guard<std::mutex> hold(lock_);
  std::vector<JournalEntry> matches;
  for (const auto& [id, entry] : entries_) {
    if (entry.runID == runID) matches.push_back(entry);
  }
  sortBy(
      matches, [](const JournalEntry& e) { return e.planSequence; }, false);
  return matches;
}

// Two volumes count as the same when their folder paths are equal as text. The first record for a
// folder keeps its top and identity, and any later, differing record for that folder is dropped.
void InMemoryJournalStore::recordVolumes(const Uuid& runID, const std::vector<RunVolume>& volumes) {
  if (volumes.empty()) return;
  std::lock_guard<std::mutex> hold(lock_);
  std::vector<RunVolume>& recorded = volumes_[runID];
  for (const RunVolume& volume : volumes) {
    const bool known = std::any_of(recorded.begin(), recorded.end(), [&](const RunVolume& each) {
      return each.folder.path() == volume.folder.path();
    });
    if (!known) recorded.push_back(volume);
  }
}

// Copies out the run's list, or returns an empty one for an unknown run without adding a map slot.
std::vector<RunVolume> InMemoryJournalStore::volumes(const Uuid& runID) {
  std::lock_guard<std::mutex> hold(lock_);
  auto found = volumes_.find(runID);
  return found == volumes_.end() ? std::vector<RunVolume>() : found->second;
}

std::vector<FileURL> InMemoryJournalStore::createdFolders(const Uuid& runID) {
  std::lock_guard<std::mutex> hold(lock_);
  auto found = createdFolders_.find(runID);
  return found == createdFolders_.end() ? std::vector<FileURL>() : found->second;
}

std::vector<BatchSummary> InMemoryJournalStore::recentBatches(int64_t limit) {
  std::lock_guard<std::mutex> hold(lock_);
  // These pointers into runs_ stay valid because nothing changes the map while the lock is held.
  std::vector<const RunRecord*> applies;
  for (const auto& [id, run] : runs_) {
    if (run.kind == RunKind::apply) applies.push_back(&run);
  }
  sortBy(
      applies, [](const RunRecord* r) { return r->startedAt; }, true);
  // Resize only shrinks here: after the newest-first sort, it cuts the list down to the newest
  // runs within the limit.
  applies.resize(clampedLimit(limit, applies.size()));

  std::vector<BatchSummary> summaries;
  summaries.reserve(applies.size());
  for (const RunRecord* run : applies) {
    BatchSummary summary{
        .id = run->id,
        .kind = run->kind,
        .state = run->state,
        .performedAt = run->startedAt,
        .sourceDirectory = run->sourceDirectory,
    };
    // The run's own source directory wins; the plan's is used only when the run has none and names
    // a plan that is stored.
    if (!summary.sourceDirectory && run->planID) {
      if (auto plan = plans_.find(*run->planID); plan != plans_.end()) {
        summary.sourceDirectory = plan->second.sourceDirectory;
      }
    }
    // Every entry is checked against each listed run, and one entry can add to several tallies: a
    // committed entry that was later undone adds to both moveCount and undoneCount.
    for (const auto& [id, entry] : entries_) {
      if (entry.runID != run->id) continue;
      if (entry.state == EntryState::committed) ++summary.moveCount;
      if (entry.undoneAt) ++summary.undoneCount;
      if (entry.state == EntryState::needsAttention) ++summary.needsAttentionCount;
    }
    summaries.push_back(std::move(summary));
  }
  return summaries;
}

std::vector<JournalEntry> InMemoryJournalStore::entriesLeaving(const FileURL& source, Date after) {
  std::lock_guard<std::mutex> hold(lock_);
  std::vector<JournalEntry> matches;
  for (const auto& [id, entry] : entries_) {
    // Paths match only as exact text, so two spellings of one file do not match. intentAt must be
    // strictly later than `after`, so an entry intended exactly then is left out.
    if (entry.sourceURL.path() == source.path() && entry.intentAt > after) matches.push_back(entry);
  }
  sortBy(
      matches, [](const JournalEntry& e) { return e.intentAt; }, false);
  return matches;
}

std::vector<JournalEntry> InMemoryJournalStore::entriesNeedingAttention() {
  std::lock_guard<std::mutex> hold(lock_);
  std::vector<JournalEntry> matches;
  for (const auto& [id, entry] : entries_) {
    if (entry.state == EntryState::needsAttention) matches.push_back(entry);
  }
  sortBy(
      matches, [](const JournalEntry& e) { return e.intentAt; }, true);
  return matches;
}

void InMemoryJournalStore::clearAttention(const std::vector<Uuid>& entryIDs) {
  std::lock_guard<std::mutex> hold(lock_);
  for (const Uuid& id : entryIDs) {
    if (auto found = entries_.find(id); found != entries_.end()) {
      // Only the reason is removed; the state stays needsAttention, so the entry is still listed
      // by entriesNeedingAttention.
      found->second.attentionReason.reset();
    }
  }
}

std::vector<JournalEntry> InMemoryJournalStore::abandonedStaging() {
  std::lock_guard<std::mutex> hold(lock_);
  std::vector<JournalEntry> matches;
  for (const auto& [id, entry] : entries_) {
    // Once forgetStaging clears an entry's tempURL, that entry drops out of this list.
    if (entry.state == EntryState::abandoned && entry.tempURL) matches.push_back(entry);
  }
  sortBy(
      matches, [](const JournalEntry& e) { return e.intentAt; }, false);
  return matches;
}

void InMemoryJournalStore::forgetStaging(const std::vector<Uuid>& entryIDs) {
  std::lock_guard<std::mutex> hold(lock_);
  for (const Uuid& id : entryIDs) {
    // The state check leaves the staging path of entries in any other state untouched.
    if (auto found = entries_.find(id);
        found != entries_.end() && found->second.state == EntryState::abandoned) {
      found->second.tempURL.reset();
    }
  }
}

std::string InMemoryJournalStore::save(const SortPlan& plan) {
  std::lock_guard<std::mutex> hold(lock_);
  plans_.insert_or_assign(plan.id, plan);

  // A plan is protected only when some run's planID names it; a run naming an id that is not
  // stored protects nothing.
  std::unordered_set<Uuid> referenced;
  for (const auto& [id, run] : runs_) {
    if (run.planID) referenced.insert(*run.planID);
  }
  std::vector<const SortPlan*> unreferenced;
  for (const auto& [id, saved] : plans_) {
    if (referenced.count(id) == 0) unreferenced.push_back(&saved);
  }
  const auto newest = static_cast<std::size_t>(kUnreferencedPlansKept);
  // With at most the kept count of unreferenced plans, there is nothing to prune.
  if (unreferenced.size() <= newest) return {};
  // Sorts newest createdAt first and breaks ties by id descending, so plans with equal times still
  // get one order. For example, with 5 kept and 7 unreferenced plans, the last two after sorting
  // are pruned.
  std::sort(unreferenced.begin(), unreferenced.end(), [](const SortPlan* a, const SortPlan* b) {
    if (auto order = std::weak_order(b->createdAt, a->createdAt); order != 0) return order < 0;
    return b->id < a->id;
  });
  std::vector<Uuid> pruned;
  for (std::size_t i = newest; i < unreferenced.size(); ++i) {
    // The plan just saved is skipped even when it sorts among the oldest, such as when its
    // createdAt is earlier than those of five other unreferenced plans.
    if (unreferenced[i]->id != plan.id) pruned.push_back(unreferenced[i]->id);
  }
  // Erasing comes after the scan, so no pointer in unreferenced is read once its plan is gone.
  for (const Uuid& id : pruned) plans_.erase(id);
  // Plans are held as values and never coded, so no text is given back.
  return {};
}

std::optional<SortPlan> InMemoryJournalStore::plan(const Uuid& id) {
  std::lock_guard<std::mutex> hold(lock_);
  if (auto found = plans_.find(id); found != plans_.end()) return found->second;
  return std::nullopt;
}

std::vector<SortPlan> InMemoryJournalStore::recentPlans(int64_t limit) {
  std::lock_guard<std::mutex> hold(lock_);
  std::vector<const SortPlan*> all;
  for (const auto& [id, plan] : plans_) all.push_back(&plan);
  sortBy(
      all, [](const SortPlan* p) { return p->createdAt; }, true);
  all.resize(clampedLimit(limit, all.size()));
  std::vector<SortPlan> plans;
  plans.reserve(all.size());
  // Copies are made only of the plans that survive the limit.
  for (const SortPlan* plan : all) plans.push_back(*plan);
  return plans;
}

}  // namespace rozuzed
