/*
 * Converts entry states and completion sources to and from their stored text, and hashes a journal
 * entry. Each parser walks its enumerators and compares their `toText` output, so the switch is
 * the single list of texts.
 */
#include "rozuzed/model/journal_entry.h"

#include <functional>

#include "rozuzed/support/hashing.h"

namespace rozuzed {
std::string toText(EntryState state) {
  switch (state) {
    case EntryState::pending:
      return "pending";
    case EntryState::committed:
      return "committed";
    case EntryState::abandoned:
      return "abandoned";
    case EntryState::needsAttention:
      return "needsAttention";
  }
  // An out-of-range value, such as one cast from a stray integer, reads as "pending".
  return "pending";
}

std::optional<EntryState> entryStateFromText(const std::string& text) {
  // Matching is exact and case-sensitive: "Pending" or any unknown text gives nullopt. A new state
  // must be added both here and to the switch above, or its text never parses.
  for (auto state : {EntryState::pending, EntryState::committed, EntryState::abandoned,
                     EntryState::needsAttention}) {
    if (toText(state) == text) return state;
  }
  return std::nullopt;
}

std::string toText(CompletionSource source) {
  switch (source) {
    case CompletionSource::run:
      return "run";
    case CompletionSource::recovery:
      return "recovery";
  }
  // An out-of-range source reads as "run".
  return "run";
}

std::optional<CompletionSource> completionSourceFromText(const std::string& text) {
  for (auto source : {CompletionSource::run, CompletionSource::recovery}) {
    if (toText(source) == text) return source;
  }
  return std::nullopt;
}

std::size_t JournalEntry::hash() const {
  auto url = std::hash<FileURL>{};
  auto uuid = std::hash<Uuid>{};
  auto text = std::hash<std::string>{};
  auto fingerprint = std::hash<FileFingerprint>{};
  // Each field is mixed into the seed in this fixed order; enums go in by underlying value, dates
  // through hashDouble, and optionals through hashCombineOptional.
  std::size_t seed = uuid(id);
  hashCombine(seed, uuid(runID));
  hashCombine(seed, std::hash<int64_t>{}(planSequence));
  hashCombine(seed, static_cast<std::size_t>(state));
  hashCombine(seed, static_cast<std::size_t>(strategy));
  hashCombine(seed, url(sourceURL));
  hashCombine(seed, url(destinationURL));
  hashCombineOptional(seed, tempURL, url);
  hashCombineOptional(seed, trashedSourceURL, url);
  hashCombine(seed, fingerprint(fingerprintBefore));
  hashCombineOptional(seed, sourceHash, std::hash<ContentHash>{});
  hashCombineOptional(seed, fingerprintAfter, fingerprint);
  // Only the `inode` member of inodeAfter is mixed in.
  hashCombineOptional(seed, inodeAfter,
                      [](const FileInode& file) { return std::hash<uint64_t>{}(file.inode); });
  hashCombine(seed, text(matchedRuleID));
  hashCombineOptional(seed, reversesEntryID, uuid);
  hashCombineOptional(seed, undoneAt, hashDouble);
  hashCombine(seed, hashDouble(intentAt));
  hashCombineOptional(seed, committedAt, hashDouble);
  hashCombineOptional(seed, completedBy,
                      [](CompletionSource s) { return static_cast<std::size_t>(s); });
  hashCombineOptional(seed, attentionReason, text);
  return seed;
}

}  // namespace rozuzed
