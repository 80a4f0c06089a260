/*
 * Converts sort plans, their planned moves and their skipped items to and from JSON, and hashes
 * them for use as keys. Writing sends each field through a JsonWriter in declaration order.
 * Reading a SortPlan streams each element of the "moves" and "skipped" arrays straight into the
 * plan's vectors, and the remaining top-level keys come back as a small tree that is checked field
 * by field. toJson and fromJson go through the text form, so they share the writer and the
 * streaming reader. Each hash folds every stored member into one seed, and a plan's hash also
 * mixes in the list sizes.
 */
#include "rozuzed/model/sort_plan.h"

#include <functional>

#include "rozuzed/model/plan_coding.h"
#include "rozuzed/model/sort_error.h"
#include "rozuzed/support/hashing.h"

namespace rozuzed {
// This is the inverse of moveStrategyFromText. Any value other than sameVolumeMove gets the
// cross-volume name.
std::string toText(MoveStrategy strategy) {
  return strategy == MoveStrategy::sameVolumeMove ? "sameVolumeMove" : "crossVolumeCopyVerifyTrash";
}

std::optional<MoveStrategy> moveStrategyFromText(const std::string& text) {
  if (text == "sameVolumeMove") return MoveStrategy::sameVolumeMove;
  if (text == "crossVolumeCopyVerifyTrash") return MoveStrategy::crossVolumeCopyVerifyTrash;
  return std::nullopt;
}

// Folds the members into the seed in declaration order, so equal moves give equal seeds.
std::size_t PlannedMove::hash() const {
  std::size_t seed = std::hash<Uuid>{}(id);
  hashCombine(seed, std::hash<int64_t>{}(planSequence));
  hashCombine(seed, std::hash<FileURL>{}(source));
  hashCombine(seed, std::hash<FileURL>{}(destinationDirectory));
  hashCombine(seed, std::hash<FileURL>{}(destinationURL));
  hashCombineOptional(seed, collisionSuffix, std::hash<int64_t>{});
  hashCombine(seed, std::hash<std::string>{}(matchedRuleID));
  hashCombine(seed, std::hash<std::string>{}(matchedRuleName));
  hashCombine(seed, std::hash<FileFingerprint>{}(fingerprint));
  hashCombine(seed, static_cast<std::size_t>(strategy));
  return seed;
}

void PlannedMove::write(JsonWriter& writer) const {
  writer.beginObject();
  PlanCoding::uuid(writer.key("id"), id);
  writer.key("planSequence").integer(planSequence);
  PlanCoding::url(writer.key("source"), source);
  PlanCoding::url(writer.key("destinationDirectory"), destinationDirectory);
  PlanCoding::url(writer.key("destinationURL"), destinationURL);
  // An absent suffix leaves the key out entirely, and readOptionalInt64 reads that back as absent.
  if (collisionSuffix) writer.key("collisionSuffix").integer(*collisionSuffix);
  writer.key("matchedRuleID").string(matchedRuleID);
  writer.key("matchedRuleName").string(matchedRuleName);
  fingerprint.write(writer.key("fingerprint"));
  writer.key("strategy").string(toText(strategy));
  writer.endObject();
}

PlannedMove PlannedMove::fromJson(const Json& value) {
  requireObject(value, "move");
  PlannedMove move;
  move.id = readUuid(value, "id");
  // A payload without planSequence reads as 0, so every such move shares sequence 0.
  move.planSequence = readOptionalInt64(value, "planSequence").value_or(0);
  move.source = readUrl(value, "source");
  move.destinationDirectory = readUrl(value, "destinationDirectory");
  move.destinationURL = readUrl(value, "destinationURL");
  move.collisionSuffix = readOptionalInt64(value, "collisionSuffix");
  move.matchedRuleID = readString(value, "matchedRuleID");
  move.matchedRuleName = readString(value, "matchedRuleName");
  move.fingerprint = FileFingerprint::fromJson(requireKey(value, "fingerprint"));
  auto strategy = moveStrategyFromText(readString(value, "strategy"));
  // Any name not spelled exactly as toText writes it fails decoding under the key "strategy".
  if (!strategy) throw JsonDecodingError("strategy", "not a move strategy");
  move.strategy = *strategy;
  return move;
}

std::size_t SkippedFile::hash() const {
  std::size_t seed = std::hash<FileURL>{}(url);
  hashCombine(seed, reason.hash());
  return seed;
}

void SkippedFile::write(JsonWriter& writer) const {
  writer.beginObject();
  PlanCoding::url(writer.key("url"), url);
  reason.write(writer.key("reason"));
  writer.endObject();
}

SkippedFile SkippedFile::fromJson(const Json& value) {
  requireObject(value, "skipped item");
  FileURL url = readUrl(value, "url");
  // The url is read into a local first, so a payload missing both keys reports the url.
  return {std::move(url), SkipReason::fromJson(requireKey(value, "reason"))};
}

std::size_t SortPlan::hash() const {
  std::size_t seed = std::hash<int64_t>{}(version);
  hashCombine(seed, std::hash<Uuid>{}(id));
  hashCombine(seed, hashDouble(createdAt));
  hashCombine(seed, std::hash<FileURL>{}(sourceDirectory));
  hashCombine(seed, std::hash<std::string>{}(ruleSetHash));
  // Mixing in each size marks where a list ends. For example, one move and no skips can then hash
  // apart from no moves and one skip with similar element hashes.
  hashCombine(seed, moves.size());
  for (const auto& move : moves) hashCombine(seed, move.hash());
  hashCombine(seed, skipped.size());
  for (const auto& item : skipped) hashCombine(seed, item.hash());
  return seed;
}

void SortPlan::write(JsonWriter& writer) const {
  writer.beginObject();
  writer.key("version").integer(version);
  PlanCoding::uuid(writer.key("id"), id);
  PlanCoding::date(writer.key("createdAt"), createdAt);
  PlanCoding::url(writer.key("sourceDirectory"), sourceDirectory);
  writer.key("ruleSetHash").string(ruleSetHash);
  writer.key("moves").beginArray();
  // Moves are written through PlanCoding::elements and skipped items are written inline; both
  // write one object per element inside the array.
  PlanCoding::elements(writer, moves);
  writer.endArray();
  writer.key("skipped").beginArray();
  for (const SkippedFile& item : skipped) item.write(writer);
  writer.endArray();
  writer.endObject();
}

SortPlan SortPlan::read(const JsonInput& input) {
  SortPlan plan;
  // These wrappers append into plan.moves and plan.skipped as the parser meets each element, so
  // neither array is ever built as a tree.
  PlanCoding::StreamedList<PlannedMove> moves(plan.moves);
  PlanCoding::StreamedList<SkippedFile> skipped(plan.skipped);
  // Only "moves" and "skipped" are streamed, so any key other than "moves" that reaches a callback
  // is taken to be "skipped".
  Json rest = parseJsonStreaming(
      input, {"moves", "skipped"},
      {.begin = [&](const std::string& key) { key == "moves" ? moves.begin() : skipped.begin(); },
       .element =
           [&](const std::string& key, Json&& element) {
             key == "moves" ? moves.take(element) : skipped.take(element);
           }});
  requireObject(rest, "plan");
  // A missing version counts as 1. The version is checked before any other field, so a payload
  // with version 2 throws journalUnavailable even when other fields are malformed.
  int64_t storedVersion = readOptionalInt64(rest, "version").value_or(1);
  if (storedVersion > currentVersion) {
    throw SortError::journalUnavailable("stored plan is version " + std::to_string(storedVersion) +
                                        "; this build understands " +
                                        std::to_string(currentVersion));
  }
  plan.version = storedVersion;
  plan.id = readUuid(rest, "id");
  plan.createdAt = readDate(rest, "createdAt");
  plan.sourceDirectory = readUrl(rest, "sourceDirectory");
  plan.ruleSetHash = readString(rest, "ruleSetHash");
  // Each array key must still be present in what remains, and its streamed list is checked only
  // after the scalar fields have been read.
  readArray(rest, "moves");
  moves.check();
  readArray(rest, "skipped");
  skipped.check();
  return plan;
}

Json SortPlan::toJson() const {
  return parseJson(PlanCoding::encode(*this));
}

SortPlan SortPlan::fromJson(const Json& value) {
  // Dumps the tree to text and passes it to the streaming reader, so both entry points share one
  // decoder and its version check.
  return read(dumpJson(value));
}

}  // namespace rozuzed
