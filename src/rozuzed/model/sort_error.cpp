/*
 * Builds every SortError through a static factory that stores the case's values in shared fields
 * and then calls `finish`, which composes the message once from them. The message is set nowhere
 * else, so it always agrees with the stored values. Fields a case does not use keep their
 * defaults, which lets equality and hashing cover all fields alike. Verification failures and rule
 * diagnostics are rendered to text here for use inside messages.
 */
#include "rozuzed/model/sort_error.h"

#include <functional>
#include <tuple>

#include "rozuzed/support/hashing.h"
#include "rozuzed/support/text.h"

namespace rozuzed {
namespace {

// Messages built with this show only the file's name; the others show the full `path()`.
std::string nameOf(const FileURL& url) {
  return url.lastPathComponent();
}

}  // namespace

// Only the size fields are set; the hash strings stay empty, so two size mismatches compare by
// their sizes alone.
VerificationFailure VerificationFailure::sizeMismatch(int64_t expected, int64_t found) {
  VerificationFailure f;
  f.kind = Kind::sizeMismatch;
  f.expectedSize = expected;
  f.foundSize = found;
  return f;
}

VerificationFailure VerificationFailure::hashMismatch(std::string expected, std::string found) {
  VerificationFailure f;
  f.kind = Kind::hashMismatch;
  f.expectedHash = std::move(expected);
  f.foundHash = std::move(found);
  return f;
}

// A default-built value already has kind `destinationMissing` with zero sizes and empty hashes.
VerificationFailure VerificationFailure::destinationMissing() {
  return {};
}

// Example: `sizeMismatch(10, 7)` gives "sizeMismatch(expected: 10, found: 7)".
std::string VerificationFailure::reasonText() const {
  switch (kind) {
    case Kind::sizeMismatch:
      return "sizeMismatch(expected: " + std::to_string(expectedSize) +
             ", found: " + std::to_string(foundSize) + ")";
    case Kind::hashMismatch:
      return "hashMismatch(expected: " + quotedForm(expectedHash) +
             ", found: " + quotedForm(foundHash) + ")";
    // Breaks to the return after the switch, which also serves a value outside the enumeration.
    case Kind::destinationMissing:
      break;
  }
  return "destinationMissing";
}

// Any severity other than `error` renders as "warning".
std::string rawValue(RuleDiagnostic::Severity severity) {
  return severity == RuleDiagnostic::Severity::error ? "error" : "warning";
}

// Example: a warning with ruleID "r1" and message "x" gives "warning: [r1] x"; without a ruleID,
// "warning: x".
std::string RuleDiagnostic::description() const {
  std::string text = rawValue(severity) + ": ";
  if (ruleID) text += "[" + *ruleID + "] ";
  return text + message;
}

// Callable only on an rvalue, as `std::move(e).finish()` in each factory. It fills `message_` and
// hands back the same object for the factory's return to move from. Each case reads only the
// fields its own factory set.
SortError&& SortError::finish() && {
  switch (case_) {
    case Case::invalidRegularExpression:
      message_ = "Invalid regular expression " + quotedForm(text_) + ": " + underlying_;
      break;
    case Case::unknownMatchCriteriaType:
      message_ = "Unknown match criteria type " + quotedForm(text_);
      break;
    case Case::missingMatchCriteriaField:
      message_ = "Match criteria is missing a required field: " + text_;
      break;
    case Case::ruleSetUnsupportedVersion:
      // Example: `ruleSetUnsupportedVersion(3, 2)` gives "Rule file is version 3; this build
      // understands version 2".
      message_ = "Rule file is version " + std::to_string(first_) +
                 "; this build understands version " + std::to_string(second_);
      break;
    // Each diagnostic goes on its own line indented by two spaces. With an empty list the message
    // is the header alone, ending in a newline. Example: an error "a" and a warning "b" on rule r
    // give "Rule file is invalid:\n  error: a\n  warning: [r] b".
    case Case::ruleSetInvalid: {
      message_ = "Rule file is invalid:\n";
      for (std::size_t i = 0; i < diagnostics_.size(); ++i) {
        if (i > 0) message_ += "\n";
        message_ += "  " + diagnostics_[i].description();
      }
      break;
    }
    case Case::ruleFileUnreadable:
      message_ = "Could not read rule file at " + location_.path() + ": " + underlying_;
      break;
    case Case::sourceNotADirectory:
      message_ = location_.path() + " is not a directory";
      break;
    case Case::sourceUnreadable:
      message_ = "Could not read " + location_.path() + ": " + underlying_;
      break;
    case Case::collisionUnresolvable:
      // `first_` holds the attempt count here, read back through `attempts()`.
      message_ = "Could not find a free name for " + nameOf(location_) + " after " +
                 std::to_string(first_) + " attempts";
      break;
    case Case::sourceMissing:
      message_ = location_.path() + " no longer exists";
      break;
    case Case::sourceChangedSincePlanning:
      message_ = location_.path() + " changed after the plan was made \u2014 refusing to move it";
      break;
    case Case::refusedToOverwrite:
      message_ = "Refusing to overwrite " + location_.path();
      break;
    case Case::destinationNotCreatable:
      message_ = "Could not create " + location_.path() + ": " + underlying_;
      break;
    case Case::moveFailed:
      message_ =
          "Could not move " + nameOf(location_) + " to " + destination_.path() + ": " + underlying_;
      break;
    case Case::copyFailed:
      message_ =
          "Could not copy " + nameOf(location_) + " to " + destination_.path() + ": " + underlying_;
      break;
    case Case::copyVerificationFailed:
      // The verification reason is embedded in parentheses, e.g. "Copy of photo.jpg failed
      // verification (destinationMissing) — the original was left untouched".
      message_ = "Copy of " + nameOf(location_) + " failed verification (" + reason_.reasonText() +
                 ") \u2014 the original was left untouched";
      break;
    case Case::trashFailed:
      message_ = "Could not move " + location_.path() + " to the Trash: " + underlying_;
      break;
    case Case::hashUnreadable:
      message_ = "Could not hash " + location_.path() + ": " + underlying_;
      break;
    case Case::journalUnavailable:
      message_ = "Journal unavailable: " + text_;
      break;
    case Case::planNotFound:
      message_ = "No plan with id " + identifier_.text();
      break;
    case Case::batchNotFound:
      message_ = "No journal batch with id " + identifier_.text();
      break;
    case Case::batchAlreadyUndone:
      message_ = "Batch " + identifier_.text() + " has already been undone";
      break;
    case Case::sourceChangedDuringMove:
      message_ = nameOf(location_) + " changed while it was being moved; it was left where it was";
      break;
    case Case::sourceInTrash:
      message_ =
          location_.path() + " is in the Trash \u2014 choose a folder outside the Trash to sort";
      break;
    case Case::destinationInTrash:
      message_ = location_.path() +
                 " is in the Trash \u2014 choose a destination outside the Trash for its files";
      break;
    case Case::namePatternTimedOut:
      message_ = "The name pattern " + quotedForm(text_) + " of rule " + quotedForm(ruleName_) +
                 " took too long on " + quotedForm(nameOf(location_)) +
                 "; make the pattern simpler";
      break;
    case Case::batchWaitsForVolume:
      // `underlying_` holds the `waitingFor` text for this case, so `underlying()` returns it.
      message_ = "Batch " + identifier_.text() + " was interrupted and is not settled yet, since " +
                 underlying_ + "; it can be undone once that volume is back";
      break;
  }
  // Moves out of this object as a whole; the factory's temporary is not used again.
  return std::move(*this);
}

// The pattern is kept in `text_`, which `text()` returns; `underlying_` holds the regex engine's
// explanation that ends the message.
SortError SortError::invalidRegularExpression(std::string pattern, std::string underlying) {
  SortError e(Case::invalidRegularExpression);
  e.text_ = std::move(pattern);
  e.underlying_ = std::move(underlying);
  return std::move(e).finish();
}

SortError SortError::unknownMatchCriteriaType(std::string type) {
  SortError e(Case::unknownMatchCriteriaType);
  e.text_ = std::move(type);
  return std::move(e).finish();
}

SortError SortError::missingMatchCriteriaField(std::string field) {
  SortError e(Case::missingMatchCriteriaField);
  e.text_ = std::move(field);
  return std::move(e).finish();
}

// The found version goes to `first_` and the supported one to `second_`, matching the `found()`
// and `supported()` accessors.
SortError SortError::ruleSetUnsupportedVersion(int64_t found, int64_t supported) {
  SortError e(Case::ruleSetUnsupportedVersion);
  e.first_ = found;
  e.second_ = supported;
  return std::move(e).finish();
}

// The list is kept whole, so `diagnostics()` returns every finding, not only what the message
// shows.
SortError SortError::ruleSetInvalid(std::vector<RuleDiagnostic> diagnostics) {
  SortError e(Case::ruleSetInvalid);
  e.diagnostics_ = std::move(diagnostics);
  return std::move(e).finish();
}

SortError SortError::ruleFileUnreadable(FileURL location, std::string underlying) {
  SortError e(Case::ruleFileUnreadable);
  e.location_ = std::move(location);
  e.underlying_ = std::move(underlying);
  return std::move(e).finish();
}

SortError SortError::sourceNotADirectory(FileURL location) {
  SortError e(Case::sourceNotADirectory);
  e.location_ = std::move(location);
  return std::move(e).finish();
}

SortError SortError::sourceUnreadable(FileURL location, std::string underlying) {
  SortError e(Case::sourceUnreadable);
  e.location_ = std::move(location);
  e.underlying_ = std::move(underlying);
  return std::move(e).finish();
}

SortError SortError::collisionUnresolvable(FileURL location, int64_t attempts) {
  SortError e(Case::collisionUnresolvable);
  e.location_ = std::move(location);
  e.first_ = attempts;
  return std::move(e).finish();
}

SortError SortError::sourceMissing(FileURL location) {
  SortError e(Case::sourceMissing);
  e.location_ = std::move(location);
  return std::move(e).finish();
}

SortError SortError::sourceChangedSincePlanning(FileURL location) {
  SortError e(Case::sourceChangedSincePlanning);
  e.location_ = std::move(location);
  return std::move(e).finish();
}

SortError SortError::refusedToOverwrite(FileURL location) {
  SortError e(Case::refusedToOverwrite);
  e.location_ = std::move(location);
  return std::move(e).finish();
}

SortError SortError::destinationNotCreatable(FileURL location, std::string underlying) {
  SortError e(Case::destinationNotCreatable);
  e.location_ = std::move(location);
  e.underlying_ = std::move(underlying);
  return std::move(e).finish();
}

// The source is stored in `location_`, so `source()` and `location()` return the same value; only
// its name appears in the message.
SortError SortError::moveFailed(FileURL source, FileURL destination, std::string underlying) {
  SortError e(Case::moveFailed);
  e.location_ = std::move(source);
  e.destination_ = std::move(destination);
  e.underlying_ = std::move(underlying);
  return std::move(e).finish();
}

SortError SortError::copyFailed(FileURL source, FileURL destination, std::string underlying) {
  SortError e(Case::copyFailed);
  e.location_ = std::move(source);
  e.destination_ = std::move(destination);
  e.underlying_ = std::move(underlying);
  return std::move(e).finish();
}

// `reason_` is set only by this factory; every other case keeps the default `destinationMissing`
// value.
SortError SortError::copyVerificationFailed(FileURL source, FileURL destination,
                                            VerificationFailure reason) {
  SortError e(Case::copyVerificationFailed);
  e.location_ = std::move(source);
  e.destination_ = std::move(destination);
  e.reason_ = std::move(reason);
  return std::move(e).finish();
}

SortError SortError::trashFailed(FileURL location, std::string underlying) {
  SortError e(Case::trashFailed);
  e.location_ = std::move(location);
  e.underlying_ = std::move(underlying);
  return std::move(e).finish();
}

SortError SortError::hashUnreadable(FileURL location, std::string underlying) {
  SortError e(Case::hashUnreadable);
  e.location_ = std::move(location);
  e.underlying_ = std::move(underlying);
  return std::move(e).finish();
}

// `text_` carries the journal's own explanation, placed verbatim after the prefix.
SortError SortError::journalUnavailable(std::string text) {
  SortError e(Case::journalUnavailable);
  e.text_ = std::move(text);
  return std::move(e).finish();
}

// The id is copied into `identifier_` and shown through `Uuid::text()`; `batchNotFound` and
// `batchAlreadyUndone` store it the same way.
SortError SortError::planNotFound(Uuid id) {
  SortError e(Case::planNotFound);
  e.identifier_ = id;
  return std::move(e).finish();
}

SortError SortError::batchNotFound(Uuid id) {
  SortError e(Case::batchNotFound);
  e.identifier_ = id;
  return std::move(e).finish();
}

SortError SortError::batchAlreadyUndone(Uuid id) {
  SortError e(Case::batchAlreadyUndone);
  e.identifier_ = id;
  return std::move(e).finish();
}

SortError SortError::sourceChangedDuringMove(FileURL location) {
  SortError e(Case::sourceChangedDuringMove);
  e.location_ = std::move(location);
  return std::move(e).finish();
}

SortError SortError::sourceInTrash(FileURL location) {
  SortError e(Case::sourceInTrash);
  e.location_ = std::move(location);
  return std::move(e).finish();
}

SortError SortError::destinationInTrash(FileURL location) {
  SortError e(Case::destinationInTrash);
  e.location_ = std::move(location);
  return std::move(e).finish();
}

// `ruleName_` is filled only here; the pattern shares `text_` with the other text cases and the
// file takes `location_`.
SortError SortError::namePatternTimedOut(std::string ruleName, std::string pattern, FileURL file) {
  SortError e(Case::namePatternTimedOut);
  e.ruleName_ = std::move(ruleName);
  e.text_ = std::move(pattern);
  e.location_ = std::move(file);
  return std::move(e).finish();
}

SortError SortError::batchWaitsForVolume(Uuid id, std::string waitingFor) {
  SortError e(Case::batchWaitsForVolume);
  e.identifier_ = id;
  e.underlying_ = std::move(waitingFor);
  return std::move(e).finish();
}

// `message_` is left out: it follows from the compared values through `finish`. `std::tie`
// compares the fields in order and stops at the first difference.
bool SortError::operator==(const SortError& other) const {
  // Values a case does not use stay at their defaults, so comparing them all
  // compares exactly the case's own values.
  return std::tie(case_, text_, ruleName_, underlying_, location_, destination_, first_, second_,
                  diagnostics_, reason_, identifier_) ==
         std::tie(other.case_, other.text_, other.ruleName_, other.underlying_, other.location_,
                  other.destination_, other.first_, other.second_, other.diagnostics_,
                  other.reason_, other.identifier_);
}

// Folds in every value that equality compares, in the same order, so equal errors hash alike.
// `reason_` enters field by field and `message_` not at all.
std::size_t SortError::hash() const {
  std::size_t seed = static_cast<std::size_t>(case_);
  hashCombine(seed, std::hash<std::string>{}(text_));
  hashCombine(seed, std::hash<std::string>{}(ruleName_));
  hashCombine(seed, std::hash<std::string>{}(underlying_));
  hashCombine(seed, std::hash<FileURL>{}(location_));
  hashCombine(seed, std::hash<FileURL>{}(destination_));
  hashCombine(seed, std::hash<int64_t>{}(first_));
  hashCombine(seed, std::hash<int64_t>{}(second_));
  // Diagnostics enter in list order, as vector equality also depends on order.
  for (const auto& d : diagnostics_) hashCombine(seed, std::hash<RuleDiagnostic>{}(d));
  hashCombine(seed, static_cast<std::size_t>(reason_.kind));
  hashCombine(seed, std::hash<int64_t>{}(reason_.expectedSize));
  hashCombine(seed, std::hash<int64_t>{}(reason_.foundSize));
  hashCombine(seed, std::hash<std::string>{}(reason_.expectedHash));
  hashCombine(seed, std::hash<std::string>{}(reason_.foundHash));
  hashCombine(seed, std::hash<Uuid>{}(identifier_));
  return seed;
}

}  // namespace rozuzed

// Out-of-line body of the specialization declared in the header. It hashes the same three fields
// that RuleDiagnostic's defaulted equality compares.
std::size_t std::hash<rozuzed::RuleDiagnostic>::operator()(
    const rozuzed::RuleDiagnostic& d) const noexcept {
  std::size_t seed = static_cast<std::size_t>(d.severity);
  rozuzed::hashCombineOptional(seed, d.ruleID, std::hash<std::string>{});
  rozuzed::hashCombine(seed, std::hash<std::string>{}(d.message));
  return seed;
}
