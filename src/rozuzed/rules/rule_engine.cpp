/*
 * Turns a validated rule set into a list of enabled rules, each paired with a Prepared tree
 * holding the type numbers and host suffixes its condition needs, so these are looked up once per
 * rule set rather than once per file. match() builds a Subject for one file, and firstMatch()
 * tries the rules in order through holds(). holds() uses the prepared facts for type,
 * download-source and name conditions and hands the other kinds to evaluate(). evaluate() judges a
 * condition with no prepared facts and no rule, recomputing type conformance and host suffixes on
 * every call. prepared_ is filled in step with orderedRules_, and holds() relies on that
 * index-for-index pairing.
 */
#include "rozuzed/rules/rule_engine.h"

#include "rozuzed/filesystem/content_type_registry.h"
#include "rozuzed/model/sort_error.h"
#include "rozuzed/rules/rule_validator.h"
#include "rozuzed/rules/url_host.h"
#include "rozuzed/support/unicode.h"

namespace rozuzed {
namespace {

// Converts the day counts of olderThan and newerThan into seconds so they can be compared with
// age(); for example, 2 days is 172800 seconds.
constexpr double kSecondsPerDay = 86400;

}  // namespace

bool RuleMatch::operator==(const RuleMatch& other) const {
  // Identifiers and names compare with canonicallyEqual rather than byte for byte, while
  // destinations use their own ==.
  return canonicallyEqual(ruleID, other.ruleID) && canonicallyEqual(ruleName, other.ruleName) &&
         destination == other.destination;
}

std::shared_ptr<const DateProvider> RuleEngine::defaultDates() {
  return std::make_shared<SystemDateProvider>();
}

RuleEngine::RuleEngine(const RuleSet& ruleSet, std::string hash,
                       std::shared_ptr<const DateProvider> dates)
    : dates_(dates ? std::move(dates) : defaultDates()), ruleSetHash_(std::move(hash)) {
  std::vector<RuleDiagnostic> errors;
  // Only error diagnostics are collected; warnings are discarded here, so they never stop
  // construction.
  for (RuleDiagnostic& diagnostic : RuleValidator::validate(ruleSet)) {
    if (diagnostic.severity == RuleDiagnostic::Severity::error) {
      errors.push_back(std::move(diagnostic));
    }
  }
  if (!errors.empty()) throw SortError::ruleSetInvalid(std::move(errors));
  // Disabled rules are dropped only after the whole set has been validated, so match() and
  // allDestinations() never see them, yet their errors still reject the set.
  for (SortRule& rule : ruleSet.evaluationOrder()) {
    if (rule.isEnabled) orderedRules_.push_back(std::move(rule));
  }
  prepared_.reserve(orderedRules_.size());
  // prepared_[i] must describe orderedRules_[i].match, because firstMatch() indexes both vectors
  // with the same i.
  for (std::size_t i = 0; i < orderedRules_.size(); ++i) {
    prepared_.push_back(prepare(orderedRules_[i].match));
  }
}

// Mirrors the shape of the condition tree. A conformsToType node gets its type's registry number
// and a downloadedFrom node its normalized host suffix. all and any get one child per member, in
// member order, and not gets exactly one child. Every other kind gets an empty Prepared.
RuleEngine::Prepared RuleEngine::prepare(const MatchCriteria& criteria) {
  Prepared prepared;
  switch (criteria.kind()) {
    case MatchCriteria::Kind::conformsToType:
      // If number() yields no value, type stays empty and holds() reports the condition false.
      prepared.type = ContentTypeRegistry::shared().number(criteria.typeIdentifier());
      break;
    case MatchCriteria::Kind::downloadedFrom:
      prepared.hostSuffix = hostSuffix(criteria);
      break;
    case MatchCriteria::Kind::all:
    case MatchCriteria::Kind::any:
      for (const MatchCriteria& member : criteria.members()) {
        prepared.members.push_back(prepare(member));
      }
      break;
    case MatchCriteria::Kind::not_:
      prepared.members.push_back(prepare(criteria.inner()));
      break;
    default:
      break;
  }
  return prepared;
}

RuleEngine::RuleEngine(const LoadedRuleSet& loaded, std::shared_ptr<const DateProvider> dates)
    : RuleEngine(loaded.ruleSet, loaded.sourceHash, std::move(dates)) {}

const std::vector<std::string>& RuleEngine::Subject::downloadSources() {
  // Without a reader, the snapshot's own whereFroms are used. With one, the reader runs at most
  // once per Subject and its result is cached in sources, so several downloadedFrom conditions
  // still read a file's sources only once.
  if (reader == nullptr) return file.whereFroms;
  if (!sources) sources = (*reader)();
  return *sources;
}

std::optional<RuleMatch> RuleEngine::match(const FileMetadata& file) const {
  Subject subject{.file = file, .type = std::nullopt, .reader = nullptr, .sources = std::nullopt};
  return firstMatch(subject);
}

std::optional<RuleMatch> RuleEngine::match(const FileMetadata& file,
                                           const DownloadSources& sources) const {
  Subject subject{.file = file, .type = std::nullopt, .reader = &sources, .sources = std::nullopt};
  return firstMatch(subject);
}

std::optional<RuleMatch> RuleEngine::firstMatch(Subject& subject) const {
  // The file's type number is looked up once per file, not once per rule. A file without a content
  // type leaves type empty, so every conformsToType condition fails for it.
  if (subject.file.contentTypeIdentifier) {
    subject.type = ContentTypeRegistry::shared().number(*subject.file.contentTypeIdentifier);
  }
  for (std::size_t i = 0; i < orderedRules_.size(); ++i) {
    const SortRule& rule = orderedRules_[i];
    // Set before each rule is tried so that a timed-out name pattern can be reported under the
    // name of that rule.
    subject.rule = &rule;
    if (holds(rule.match, prepared_[i], subject)) {
      return RuleMatch{.ruleID = rule.id, .ruleName = rule.name, .destination = rule.destination};
    }
  }
  return std::nullopt;
}

bool RuleEngine::holds(const MatchCriteria& criteria, const Prepared& prepared,
                       Subject& subject) const {
  using Kind = MatchCriteria::Kind;
  switch (criteria.kind()) {
    case Kind::conformsToType:
      return subject.type && prepared.type &&
             ContentTypeRegistry::shared().conforms(*subject.type, *prepared.type);
    case Kind::downloadedFrom:
      return matchesDownloadSource(subject.downloadSources(), prepared.hostSuffix);
    case Kind::nameMatches:
      // subject.rule is never null here, because firstMatch() sets it before calling holds().
      return patternFinds(criteria.pattern(), subject.file, subject.rule->name);
    case Kind::all:
      // The first false member ends the check, so later members, including costly source reads or
      // name patterns, are not evaluated.
      for (std::size_t i = 0; i < prepared.members.size(); ++i) {
        if (!holds(criteria.members()[i], prepared.members[i], subject)) return false;
      }
      return true;
    case Kind::any:
      for (std::size_t i = 0; i < prepared.members.size(); ++i) {
        if (holds(criteria.members()[i], prepared.members[i], subject)) return true;
      }
      return false;
    case Kind::not_:
      // front() relies on prepare() having pushed exactly one child for not_.
      return !holds(criteria.inner(), prepared.members.front(), subject);
    default:
      // Kinds with no prepared facts, such as extension, age and size, are judged by evaluate(),
      // which needs no Subject.
      return evaluate(criteria, subject.file);
  }
}

std::vector<Destination> RuleEngine::allDestinations() const {
  std::vector<Destination> destinations;
  destinations.reserve(orderedRules_.size());
  for (const SortRule& rule : orderedRules_) destinations.push_back(rule.destination);
  return destinations;
}

bool RuleEngine::evaluate(const MatchCriteria& criteria, const FileMetadata& file) const {
  using Kind = MatchCriteria::Kind;
  switch (criteria.kind()) {
    case Kind::fileExtension:
      for (const std::string& value : criteria.extensions()) {
        if (canonicallyEqual(value, file.pathExtension)) return true;
      }
      return false;
    case Kind::conformsToType:
      return file.contentTypeIdentifier &&
             ContentTypeRegistry::shared().conforms(*file.contentTypeIdentifier,
                                                    criteria.typeIdentifier());
    case Kind::nameMatches:
      // An empty rule name goes into the timeout error because no rule is being tried here.
      return patternFinds(criteria.pattern(), file, "");
    case Kind::olderThan:
      // For 2 days the bound is 172800 s. A file 200000 s old is older, but one exactly 172800 s
      // old is not, because the test is strict. newerThan includes that boundary, so at any age
      // exactly one of the two holds.
      return criteria.days() * kSecondsPerDay < age(file);
    case Kind::newerThan:
      return age(file) <= criteria.days() * kSecondsPerDay;
    case Kind::largerThan:
      // Both size tests are strict, so a file exactly criteria.bytes() long is neither larger nor
      // smaller.
      return file.size > criteria.bytes();
    case Kind::smallerThan:
      return file.size < criteria.bytes();
    case Kind::downloadedFrom:
      // The suffix is recomputed on every call here, unlike in holds(), which uses the one
      // prepare() stored.
      return matchesDownloadSource(file.whereFroms, hostSuffix(criteria));
    // Recursion is bounded: no condition nests deeper than
    // MatchCriteria::maxDepth.
    case Kind::all:
      for (const MatchCriteria& member : criteria.members()) {
        if (!evaluate(member, file)) return false;
      }
      return true;
    case Kind::any:
      for (const MatchCriteria& member : criteria.members()) {
        if (evaluate(member, file)) return true;
      }
      return false;
    case Kind::not_:
      return !evaluate(criteria.inner(), file);
  }
  return false;
}

bool RuleEngine::patternFinds(const RegexPattern& pattern, const FileMetadata& file,
                              const std::string& ruleName) {
  // Only found and notFound give an answer. timedOut falls out of the switch to the throw below,
  // so an undecided search is never counted as a miss.
  switch (pattern.search(file.name)) {
    case RegexPattern::Outcome::found:
      return true;
    case RegexPattern::Outcome::notFound:
      return false;
    case RegexPattern::Outcome::timedOut:
      break;
  }
  throw SortError::namePatternTimedOut(ruleName, pattern.pattern(), file.url);
}

double RuleEngine::age(const FileMetadata& file) const {
  // A modificationDate ahead of now() gives a negative age, which makes newerThan hold and
  // olderThan fail.
  return dates_->now() - file.modificationDate;
}

std::string RuleEngine::hostSuffix(const MatchCriteria& downloadedFrom) {
  // Lower-casing then NFC composition is the same normalization matchesDownloadSource() applies to
  // each host, so the two can be compared as plain strings.
  return nfc(lowercased(downloadedFrom.hostSuffix()));
}

bool RuleEngine::matchesDownloadSource(const std::vector<std::string>& sources,
                                       const std::string& suffix) {
  // A plain substring or suffix test would let "evil-example.com" pass for
  // "example.com": only the host itself or a name below it after a dot
  // counts.
  for (const std::string& source : sources) {
    auto host = urlHost(source);
    // A source whose host cannot be parsed is skipped; it does not fail the whole test.
    if (!host) continue;
    std::string name = nfc(lowercased(*host));
    if (name == suffix) return true;
    // For suffix example.com, the host cdn.example.com (15 characters) has index 15-11-1=3
    // checked; that character is a dot, so it matches.
    if (name.size() > suffix.size() && name.ends_with(suffix) &&
        name[name.size() - suffix.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}

}  // namespace rozuzed
