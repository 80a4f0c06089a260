/*
 * Turns an undo report into the result shown after an undo: the restored count, plus one named
 * reason for each skipped file. describe maps each skip case to short wording. Equality ignores
 * the reason texts and the hash uses only the run and the count, so equal results always hash
 * alike.
 */
#include "sortappkit/view_models/undo_result.h"

#include <algorithm>
#include <functional>

#include "rozuzed/support/hashing.h"

namespace sortappkit {

using Reason = rozuzed::UndoSkipReason;

UndoResult::UndoResult(const rozuzed::UndoReport& report)
    : batchID(report.reversedRunID), restoredCount(static_cast<int64_t>(report.restored.size())) {
  skipped.reserve(report.skipped.size());
  for (const auto& skip : report.skipped) {
    // The name comes from destinationURL, where the sort put the file, not from where the file
    // first was.
    skipped.push_back({skip.entry.destinationURL.lastPathComponent(), describe(skip.reason)});
  }
}

std::string UndoResult::describe(const Reason& reason) {
  switch (reason.reasonCase()) {
    case Reason::Case::fileMissingAtRecordedLocation:
      return "it is no longer at " + reason.url().lastPathComponent();
    case Reason::Case::fingerprintMismatch:
      return "it has been edited since it moved";
    case Reason::Case::originalPathNowOccupied:
      return "something else is at " + reason.url().lastPathComponent() + " now";
    case Reason::Case::restoreFailed:
      // With no error attached, the reason text is empty.
      return reason.error() ? reason.error()->errorDescription() : std::string();
    case Reason::Case::alreadyUndone:
      return "already undone";
    // This case breaks out to the wording after the switch, as does a value that matches no case.
    case Reason::Case::notCommitted:
      break;
  }
  return "it was never recorded as moved";
}

bool UndoResult::operator==(const UndoResult& other) const {
  return batchID == other.batchID && restoredCount == other.restoredCount &&
         std::equal(skipped.begin(), skipped.end(), other.skipped.begin(), other.skipped.end(),
                    [](const Skip& a, const Skip& b) { return a.name == b.name; });
}

std::size_t UndoResult::hash() const {
  std::size_t seed = std::hash<rozuzed::Uuid>{}(batchID);
  rozuzed::hashCombine(seed, std::hash<int64_t>{}(restoredCount));
  return seed;
}

}  // namespace sortappkit
