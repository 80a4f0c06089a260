/*
 * Builds one history row from a journal batch summary, and gives the row's folder name and hash.
 * The batch constructor hands the id, date, folder path and counts to the plain constructor, then
 * copies the attention count and turns the run state into the recovered and running marks.
 */
#include "sortappkit/view_models/run_summary.h"

#include "rozuzed/support/file_url.h"
#include "rozuzed/support/hashing.h"

namespace sortappkit {

RunSummary::RunSummary(const rozuzed::BatchSummary& batch)
    : RunSummary(
          batch.id, batch.performedAt,
          batch.sourceDirectory ? std::optional(batch.sourceDirectory->path()) : std::nullopt,
          batch.moveCount, batch.undoneCount) {
  needsAttentionCount = batch.needsAttentionCount;
  // Each mark is true only for its own state; any other state leaves both marks false.
  wasRecovered = batch.state == rozuzed::RunState::recovered;
  isRunning = batch.state == rozuzed::RunState::running;
}

RunSummary::RunSummary(rozuzed::Uuid id, rozuzed::Date performedAt,
                       std::optional<std::string> folderPath, int64_t movedCount,
                       int64_t undoneCount)
    : id(id),
      performedAt(performedAt),
      folderPath(std::move(folderPath)),
      movedCount(movedCount),
      undoneCount(undoneCount) {}

std::optional<std::string> RunSummary::folderName() const {
  if (!folderPath) return std::nullopt;
  return rozuzed::FileURL::fromPath(*folderPath).lastPathComponent();
}

// Every field but isRunning goes in. Rows equal under operator== therefore always hash alike, and
// a row whose running mark alone changes keeps its hash.
std::size_t RunSummary::hash() const {
  std::size_t seed = std::hash<rozuzed::Uuid>{}(id);
  rozuzed::hashCombine(seed, rozuzed::hashDouble(performedAt));
  rozuzed::hashCombineOptional(seed, folderPath, std::hash<std::string>{});
  rozuzed::hashCombine(seed, std::hash<int64_t>{}(movedCount));
  rozuzed::hashCombine(seed, std::hash<int64_t>{}(undoneCount));
  rozuzed::hashCombine(seed, std::hash<int64_t>{}(needsAttentionCount));
  rozuzed::hashCombine(seed, std::hash<bool>{}(wasRecovered));
  return seed;
}

}  // namespace sortappkit
