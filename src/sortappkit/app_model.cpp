#include "sortappkit/app_model.h"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <unordered_set>
#include <utility>

#include "rozuzed/filesystem/volume_probe.h"
#include "rozuzed/model/sort_error.h"
#include "sortappkit/app_error.h"
#include "sortappkit/folder_access/folder_question.h"
#include "sortappkit/folder_access/scoped_access.h"
#include "sortappkit/folder_access/user_defaults_bookmark_store.h"

namespace sortappkit {

using rozuzed::FileURL;
using rozuzed::Uuid;

namespace {

constexpr int64_t kScanDepth = 1;

// The probe's bound for the folder's volume, and as long again for the
// questions to the folder itself once its volume has answered.
constexpr std::chrono::milliseconds kFolderAnswerTime = 2 * rozuzed::VolumeProbe::kBound;

// Asked before the folder itself: the kernel may answer for a folder from
// what it still remembers of a volume gone silent, and a silent one is then
// told within the probe's bound rather than at the end of ours.
bool volumeAnswers(const FileURL& folder) {
  return rozuzed::VolumeProbe::shared().answers(folder.path());
}

// The user's locale for times by the POSIX precedence of the variables; the
// root locale when none is set or it is C/POSIX.
icu::Locale timeLocale() {
  for (const char* variable : {"LC_ALL", "LC_TIME", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value == nullptr || *value == '\0') continue;
    std::string name(value);
    name = name.substr(0, name.find_first_of(".@"));
    if (name == "C" || name == "POSIX") break;
    return icu::Locale(name.c_str());
  }
  return icu::Locale::getRoot();
}

// Hours, minutes and seconds in the user's standard time style; no date.
std::string timeOfDay(rozuzed::Date date) {
  std::unique_ptr<icu::DateFormat> format(
      icu::DateFormat::createTimeInstance(icu::DateFormat::kMedium, timeLocale()));
  if (!format) return {};
  icu::UnicodeString text;
  format->format(std::floor(date) * 1000.0, text);
  std::string out;
  text.toUTF8String(out);
  return out;
}

struct Described {
  std::string description;
  std::optional<std::string> suggestion;
};

Described describe(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const AppError& appError) {
    return {appError.errorDescription(), appError.recoverySuggestion()};
  } catch (const rozuzed::SortError& sortError) {
    return {sortError.errorDescription(), std::nullopt};
  } catch (const std::exception& other) {
    return {other.what(), std::nullopt};
  } catch (...) {
    return {"The operation could not be completed.", std::nullopt};
  }
}

// The rule set, not the folder, is at fault.
bool isRuleError(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const rozuzed::SortError& sortError) {
    using Case = rozuzed::SortError::Case;
    switch (sortError.errorCase()) {
      case Case::invalidRegularExpression:
      case Case::unknownMatchCriteriaType:
      case Case::missingMatchCriteriaField:
      case Case::ruleSetUnsupportedVersion:
      case Case::ruleSetInvalid:
      case Case::ruleFileUnreadable:
      case Case::namePatternTimedOut:
        return true;
      default:
        return false;
    }
  } catch (...) {
    return false;
  }
}

// Another copy of the program held the run lock or had a run open.
bool isBusyLock(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const AppError& appError) {
    return appError.errorCase() == AppError::Case::anotherProcessIsRunning;
  } catch (...) {
    return false;
  }
}

void finish(const AppModel::Done& done) {
  if (done) done();
}

}  // namespace

std::shared_ptr<AppModel> AppModel::create(std::shared_ptr<SortEngine> engine,
                                           std::shared_ptr<MainThreadDispatcher> dispatcher,
                                           std::optional<Problem> startupProblem,
                                           std::shared_ptr<BookmarkStore> bookmarks,
                                           std::string bookmarkKey,
                                           std::shared_ptr<SecurityScopedBookmarks> platform) {
  if (!bookmarks) bookmarks = std::make_shared<UserDefaultsBookmarkStore>();
  return std::shared_ptr<AppModel>(new AppModel(std::move(engine), std::move(dispatcher),
                                                std::move(startupProblem), std::move(bookmarks),
                                                std::move(bookmarkKey), std::move(platform)));
}

AppModel::AppModel(std::shared_ptr<SortEngine> engine,
                   std::shared_ptr<MainThreadDispatcher> dispatcher,
                   std::optional<Problem> startupProblem, std::shared_ptr<BookmarkStore> bookmarks,
                   std::string bookmarkKey, std::shared_ptr<SecurityScopedBookmarks> platform)
    : engine_(std::move(engine)),
      dispatcher_(std::move(dispatcher)),
      bookmarks_(std::move(bookmarks)),
      bookmarkKey_(std::move(bookmarkKey)),
      platform_(std::move(platform)),
      problem_(std::move(startupProblem)) {}

template <class T, class Start>
void AppModel::await(Start start, Then<T> then) {
  std::weak_ptr<AppModel> weak = weak_from_this();
  start([weak, dispatcher = dispatcher_, then = std::move(then)](Outcome<T> outcome) {
    // Moved on, not copied: a plan or a report covers a whole folder.
    dispatcher->post([weak, then, outcome = std::move(outcome)]() mutable {
      if (auto self = weak.lock()) then(std::move(outcome));
    });
  });
}

template <class T, class U, class Start, class Convert>
void AppModel::awaitConverted(Start start, Convert convert, Then<U> then) {
  std::weak_ptr<AppModel> weak = weak_from_this();
  start([weak, dispatcher = dispatcher_, convert = std::move(convert),
         then = std::move(then)](Outcome<T> outcome) {
    auto converted = std::make_shared<Outcome<U>>(Outcome<U>::failure(outcome.error()));
    if (outcome.succeeded()) {
      try {
        *converted = Outcome<U>::success(convert(std::move(outcome.value())));
      } catch (...) {
        *converted = Outcome<U>::failure(std::current_exception());
      }
    }
    dispatcher->post([weak, then, converted] {
      if (auto self = weak.lock()) then(std::move(*converted));
    });
  });
}

// Derived values

std::optional<std::string> AppModel::folderName() const {
  if (!folder_.get()) return std::nullopt;
  return folder_.get()->displayName();
}

std::size_t AppModel::selectedCount() const {
  if (!plan_.get()) return 0;
  return selection_.get().selectedCount(plan_.get()->allKeys());
}

bool AppModel::canApply() const {
  return phase_.get() == Phase::review && selectedCount() > 0;
}

std::optional<RunSummary> AppModel::undoableBatch() const {
  for (const auto& row : history_.get()) {
    if (row.canUndo()) return row;
  }
  return std::nullopt;
}

bool AppModel::canUndoLastRun() const {
  const auto& run = lastRun_.get();
  if (!run || !run->canUndo() || lastUndo_.get()) return false;
  for (const auto& row : history_.get()) {
    if (row.id == run->id) return row.canUndo();
  }
  return true;
}

bool AppModel::isSelected(const MoveRow& row) const {
  return selection_.get().isSelected(row.key);
}

GroupSelectionState AppModel::groupState(const DestinationGroup& group) const {
  return selection_.get().state(group.keys());
}

// Synchronous operations

void AppModel::toggle(const MoveRow& row) {
  if (busy_.get()) return;
  // The selection changes in place: a copy of every deselected key would
  // cost more than the change.
  selection_.modify([&](Selection& selection) {
    selection.toggle(row.key);
    return true;
  });
}

void AppModel::setGroup(const DestinationGroup& group, bool selected) {
  if (busy_.get()) return;
  selection_.modify(
      [&](Selection& selection) { return selection.setSelected(selected, group.keys()); });
}

void AppModel::setAll(bool selected) {
  if (!plan_.get() || busy_.get()) return;
  const auto keys = plan_.get()->allKeys();
  selection_.modify([&](Selection& selection) { return selection.setSelected(selected, keys); });
}

void AppModel::acknowledgeRecovery() {
  recovery_.set(std::nullopt);
}

void AppModel::forgetFolder() {
  ++foldersAsked_;
  if (folder_.get()) retire(folder_.get());
  folder_.set(nullptr);
  plan_.set(std::nullopt);
  selection_.set(Selection());
  scanFailure_.set(std::nullopt);
  bookmarks_->remove(bookmarkKey_);
  phase_.set(Phase::empty);
}

// Internal steps

void AppModel::report(std::exception_ptr error, const std::string& title,
                      const std::optional<std::string>& detail) {
  Described described = describe(error);
  std::string message = described.description;
  if (detail) message += "\n\n" + *detail;
  problem_.set(Problem(title, std::move(message), std::move(described.suggestion)));
  lockProblem_ = isBusyLock(error) ? problem_.get() : std::nullopt;
}

void AppModel::adopt(std::shared_ptr<GrantedFolder> folder) {
  if (folder_.get()) retire(folder_.get());
  folder_.set(std::move(folder));
  plan_.set(std::nullopt);
  selection_.set(Selection());
  scanFailure_.set(std::nullopt);
}

void AppModel::beginUsing(const std::shared_ptr<GrantedFolder>& grant) {
  ++grantsInUse_[grant];
}

void AppModel::endUsing(const std::shared_ptr<GrantedFolder>& grant) {
  auto found = grantsInUse_.find(grant);
  if (found == grantsInUse_.end()) return;
  if (--found->second > 0) return;
  grantsInUse_.erase(found);
  if (grant != folder_.get()) grant->releaseAll();
}

void AppModel::retire(const std::shared_ptr<GrantedFolder>& grant) {
  // A grant still in use is released by endUsing when its last operation ends.
  if (grantsInUse_.count(grant) == 0) grant->releaseAll();
}

SortEngine::ProgressCallback AppModel::publishProgress() {
  std::weak_ptr<AppModel> weak = weak_from_this();
  return [weak, dispatcher = dispatcher_](const rozuzed::ExecutionProgress& value) {
    dispatcher->post([weak, value] {
      if (auto self = weak.lock()) self->progress_.set(value);
    });
  };
}

// Launch

void AppModel::reconcile(Done done) {
  await<rozuzed::RecoveryOutcome>(
      [this](auto completion) { engine_->reconcile(std::move(completion)); },
      [this, done](Outcome<rozuzed::RecoveryOutcome> outcome) {
        // A busy lock, or a run another live copy has open, settles
        // nothing: the check is still to be made once that copy has
        // finished. Any other way, it has been made.
        checkKeptFromRunning_ = outcome.succeeded()
                                    ? outcome.value().outcomeCase() ==
                                          rozuzed::RecoveryOutcome::Case::anotherProcessIsRunning
                                    : isBusyLock(outcome.error());
        if (!outcome.succeeded()) {
          report(outcome.error(), "Could not check for interrupted work");
          return finish(done);
        }
        const rozuzed::RecoveryOutcome& result = outcome.value();
        switch (result.outcomeCase()) {
          case rozuzed::RecoveryOutcome::Case::anotherProcessIsRunning:
            report(std::make_exception_ptr(AppError::anotherProcessIsRunning()),
                   "Another Ombrix is running",
                   "It started at " + timeOfDay(result.run()->startedAt) + ".");
            break;
          case rozuzed::RecoveryOutcome::Case::recovered:
            showRecovered(result.reports());
            break;
          case rozuzed::RecoveryOutcome::Case::nothingToRecover:
            break;
        }
        showWaiting(result.waiting());
        loadUnresolved(done);
      });
}

void AppModel::showWaiting(const std::vector<rozuzed::WaitingRun>& waiting) {
  if (waiting.empty()) return;
  std::string message;
  for (const rozuzed::WaitingRun& run : waiting) {
    if (!message.empty()) message += "\n";
    message += std::string(run.runKind == rozuzed::RunKind::undo ? "An undo" : "A sort") +
               " started at " + timeOfDay(run.interruptedAt) + " was interrupted and waits: " +
               run.absence.description() + ".";
  }
  message += "\n\nIts files stay as they are until the volume is back; then it is finished.";
  problem_.set(Problem("Interrupted work waits for a volume", std::move(message)));
}

void AppModel::showRecovered(const std::vector<rozuzed::RecoveryReport>& reports) {
  std::vector<RecoverySummary> summaries;
  for (const auto& each : reports) summaries.emplace_back(each);
  std::stable_sort(summaries.begin(), summaries.end(),
                   [](const RecoverySummary& a, const RecoverySummary& b) {
                     const int rankA = a.canUndo() ? 0 : 1;
                     const int rankB = b.canUndo() ? 0 : 1;
                     if (rankA != rankB) return rankA < rankB;
                     return a.interruptedAt < b.interruptedAt;
                   });
  recovery_.set(summaries.empty() ? std::nullopt : std::optional(summaries.front()));
}

void AppModel::loadUnresolved(Done done) {
  await<std::vector<rozuzed::JournalEntry>>(
      [this](auto completion) { engine_->entriesNeedingAttention(std::move(completion)); },
      [this, done](Outcome<std::vector<rozuzed::JournalEntry>> entries) {
        if (!entries.succeeded()) {
          report(entries.error(), "Could not check for interrupted work");
          return finish(done);
        }
        std::vector<AttentionRow> rows;
        for (const auto& entry : entries.value()) rows.emplace_back(entry);
        unresolved_.set(std::move(rows));
        finish(done);
      });
}

void AppModel::showSettled(const Settled& settled, Done next) {
  // Nothing settled, nothing new to show: the notice of an earlier
  // reconciliation stays as it is.
  if (!*settled || (*settled)->outcomeCase() != rozuzed::RecoveryOutcome::Case::recovered) {
    return finish(next);
  }
  showRecovered((*settled)->reports());
  loadUnresolved(std::move(next));
}

void AppModel::restoreFolder(Done done) {
  reconcile([this, done] {
    std::optional<std::string> stored = bookmarks_->data(bookmarkKey_);
    if (!stored) return loadHistory(done);
    const std::optional<FileURL> named = platform_->bookmarkedURL(*stored);
    openFolder(
        [bookmark = *stored, named, platform = platform_]() -> Opened {
          if (named && !volumeAnswers(*named)) return std::nullopt;
          GrantedFolder::Resolution resolved = GrantedFolder::resolve(bookmark, platform);
          if (!resolved.folder->startAccessing()) {
            throw AppError::folderAccessLost(resolved.folder->url());
          }
          return resolved;
        },
        [this, done] { loadHistory(done); },
        [this, named, done](Outcome<Opened> opened) {
          if (!opened.succeeded()) return restoreFailed(opened.error(), done);
          if (!opened.value()) {
            // The bookmark stays: the folder is still the one the user chose.
            phase_.set(Phase::empty);
            report(
                std::make_exception_ptr(AppError::folderNotAnswering(named.value_or(FileURL()))),
                "The folder does not answer",
                "Ombrix keeps it, and opens it again the next time it starts if it answers then.");
            return loadHistory(done);
          }
          const GrantedFolder::Resolution& resolved = *opened.value();
          if (resolved.isStale) bookmarks_->save(resolved.folder->bookmark(), bookmarkKey_);
          adopt(resolved.folder);
          loadHistory([this, done] { scan(done); });
        });
  });
}

void AppModel::restoreFailed(std::exception_ptr error, Done done) {
  bookmarks_->remove(bookmarkKey_);
  phase_.set(Phase::empty);
  report(error, "That folder could not be opened again");
  loadHistory(std::move(done));
}

// Folder and scan

void AppModel::chooseFolder(FileURL url, Done done) {
  openFolder(
      [url, platform = platform_]() -> Opened {
        if (!volumeAnswers(url)) return std::nullopt;
        std::string bookmark = GrantedFolder::makeBookmark(url, platform);
        auto granted = std::make_shared<GrantedFolder>(url, std::move(bookmark), platform);
        if (!granted->startAccessing()) throw AppError::folderAccessLost(url);
        return GrantedFolder::Resolution{std::move(granted), false};
      },
      done,
      [this, url, done](Outcome<Opened> opened) {
        if (!opened.succeeded()) {
          report(opened.error(), "That folder could not be opened");
          return finish(done);
        }
        if (!opened.value()) {
          report(std::make_exception_ptr(AppError::folderNotAnswering(url)),
                 "The folder does not answer");
          return finish(done);
        }
        const std::shared_ptr<GrantedFolder>& granted = opened.value()->folder;
        bookmarks_->save(granted->bookmark(), bookmarkKey_);
        adopt(granted);
        scan(done);
      });
}

void AppModel::openFolder(std::function<Opened()> open, Done superseded, Then<Opened> then) {
  const uint64_t asked = ++foldersAsked_;
  ++foldersBeingOpened_;
  auto letGo = [](Opened& opened) {
    if (opened) opened->folder->releaseAll();
  };
  std::weak_ptr<AppModel> weak = weak_from_this();
  askFolder<Opened>(
      std::move(open), kFolderAnswerTime,
      [weak, dispatcher = dispatcher_, asked, letGo, superseded = std::move(superseded),
       then = std::move(then)](std::optional<Outcome<Opened>> heard) {
        dispatcher->post(
            [weak, asked, letGo, superseded, then, heard = std::move(heard)]() mutable {
              Outcome<Opened> opened =
                  heard ? std::move(*heard) : Outcome<Opened>::success(std::nullopt);
              auto self = weak.lock();
              if (!self || asked != self->foldersAsked_) {
                if (opened.succeeded()) letGo(opened.value());
                if (self) {
                  --self->foldersBeingOpened_;
                  finish(superseded);
                }
                return;
              }
              --self->foldersBeingOpened_;
              then(std::move(opened));
            });
      },
      letGo);
}

void AppModel::scan(Done done) {
  if (busy_.get()) return finish(done);
  scanFolder(std::move(done));
}

void AppModel::scanFolder(Done done) {
  const std::shared_ptr<GrantedFolder> scanned = folder_.get();
  if (!scanned) return finish(done);
  phase_.set(Phase::scanning);
  beginUsing(scanned);
  ++scansUnderWay_;

  auto ended = [this, scanned, done](PlanViewModel* model, std::exception_ptr error) {
    endUsing(scanned);
    --scansUnderWay_;
    // A folder replaced or forgotten meanwhile keeps what its own scan shows.
    if (folder_.get() != scanned) return finish(done);
    // An undo asked for meanwhile has the window and scans again itself.
    if (phase_.get() == Phase::applying) return finish(done);
    if (model) {
      // Only the few deselected keys are looked up: a set of every key of a
      // whole folder would hold the window while it is made and freed.
      std::unordered_set<MoveKey> stillPlanned;
      for (const auto& group : model->groups) {
        for (const auto& row : group.rows) {
          if (!selection_.get().isSelected(row.key)) stillPlanned.insert(row.key);
        }
      }
      selection_.modify([&](Selection& selection) { selection.pruning(stillPlanned); });
      scanFailure_.set(std::nullopt);
      plan_.set(std::move(*model));
      phase_.set(Phase::review);
    } else {
      // The plan under review stays: sorting it is safe, since every move's
      // source is checked again as it is made. Only without one does the
      // failure take its place.
      report(error, isRuleError(error) ? "Could not read the rules" : "Could not read that folder");
      scanFailure_.set(plan_.get() ? std::optional<Problem>() : problem_.get());
      phase_.set(scanned->isActive() ? Phase::review : Phase::empty);
    }
    finish(done);
  };

  await<rozuzed::LoadedRuleSet>(
      [this](auto completion) { engine_->defaultRules(std::move(completion)); },
      [this, scanned, ended](Outcome<rozuzed::LoadedRuleSet> rules) {
        if (!rules.succeeded()) return ended(nullptr, rules.error());
        awaitConverted<rozuzed::SortPlan, PlanViewModel>(
            [this, scanned, &rules](auto completion) {
              engine_->plan(scanned->url(), rules.value(), kScanDepth,
                            std::make_shared<ScopedAccess>(scanned), std::move(completion));
            },
            [](const rozuzed::SortPlan& plan) { return PlanViewModel(plan); },
            [ended](Outcome<PlanViewModel> model) {
              if (!model.succeeded()) return ended(nullptr, model.error());
              ended(&model.value(), nullptr);
            });
      });
}

void AppModel::loadHistory(Done done) {
  readHistory(true, [done](bool) { finish(done); });
}

void AppModel::refreshHistory(Done done) {
  readHistory(false, [done](bool) { finish(done); });
}

void AppModel::readHistory(bool reportFailure, std::function<void(bool read)> then) {
  await<std::vector<rozuzed::BatchSummary>>(
      [this](auto completion) { engine_->recentBatches(std::move(completion)); },
      [this, reportFailure, then](Outcome<std::vector<rozuzed::BatchSummary>> batches) {
        if (!batches.succeeded()) {
          if (reportFailure) report(batches.error(), "Could not read the history");
          return then(false);
        }
        std::vector<RunSummary> rows;
        for (const auto& batch : batches.value()) rows.emplace_back(batch);
        history_.set(std::move(rows));
        then(true);
      });
}

void AppModel::recheckAnotherCopy(Done done) {
  auto lockProblemShown = [this] { return lockProblem_ && problem_.get() == lockProblem_; };
  if (!lockProblemShown() && !checkKeptFromRunning_) return finish(done);
  await<bool>([this](auto completion) { engine_->anotherCopyIsAtWork(std::move(completion)); },
              [this, done, lockProblemShown](Outcome<bool> atWork) {
                if (!atWork.succeeded() || atWork.value()) return finish(done);
                // Dismissed or replaced while the engine looked: nothing to withdraw.
                if (lockProblemShown()) {
                  problem_.set(std::nullopt);
                  lockProblem_.reset();
                }
                // Made already, on an earlier return.
                if (!std::exchange(checkKeptFromRunning_, false)) return finish(done);
                // The history read on the way back predates what the check
                // settles, and the Undo command follows it.
                reconcile([this, done] { refreshHistory(done); });
              });
}

void AppModel::clearUnresolved(Done done) {
  std::vector<Uuid> ids;
  for (const auto& row : unresolved_.get()) ids.push_back(row.id);
  if (ids.empty()) return finish(done);
  await<void>(
      [this, ids = std::move(ids)](auto completion) mutable {
        engine_->clearAttention(std::move(ids), std::move(completion));
      },
      [this, done](Outcome<void> cleared) {
        if (cleared.succeeded()) {
          unresolved_.set({});
        } else {
          report(cleared.error(), "Could not clear those files");
        }
        finish(done);
      });
}

// Sorting and undoing

void AppModel::apply(Done done) {
  const std::shared_ptr<GrantedFolder> granted = folder_.get();
  if (!granted || !plan_.get() || phase_.get() != Phase::review || busy_.get()) {
    return finish(done);
  }
  const PlanViewModel& model = *plan_.get();
  // Row by row, every move of a selected key (two sources that differ only
  // in letter case share one): the lists of keys and ids that would be
  // copied first held the window for a whole folder's worth of files.
  const Selection& selection = selection_.get();
  std::unordered_set<Uuid> kept;
  kept.reserve(model.moveCount());
  for (const auto& group : model.groups) {
    for (const auto& row : group.rows) {
      if (selection.isSelected(row.key)) kept.insert(row.id);
    }
  }
  if (kept.empty()) return finish(done);
  beginRun();
  beginUsing(granted);
  const int64_t total = static_cast<int64_t>(kept.size());
  // The press is the start of the run: nothing in the window may reach the
  // plan while the saved one is read back or the engine finishes earlier
  // work. The overlay's texts go first, so it opens with them.
  progressTitle_.set("Sorting…");
  progress_.set(rozuzed::ExecutionProgress{0, total, std::nullopt});
  // The result screen must not show an undo of an earlier sort.
  lastUndo_.set(std::nullopt);
  phase_.set(Phase::applying);

  auto ended = [this, granted, done] {
    busy_.set(false);
    endUsing(granted);
    finish(done);
  };

  await<rozuzed::SortPlan>(
      [this, id = model.id, kept = std::move(kept)](auto completion) mutable {
        engine_->planForApplying(id, std::move(kept), std::move(completion));
      },
      [this, granted, ended](Outcome<rozuzed::SortPlan> restricted) {
        if (!restricted.succeeded() || stop_.stop_requested()) {
          progress_.set(std::nullopt);
          phase_.set(Phase::review);
          if (!restricted.succeeded()) {
            report(std::make_exception_ptr(AppError::engineFailed("The plan could not be found.")),
                   "Nothing to sort");
          }
          return ended();
        }
        auto settled = std::make_shared<std::optional<rozuzed::RecoveryOutcome>>();
        awaitConverted<rozuzed::ExecutionReport, RunResult>(
            [this, granted, settled, &restricted](auto completion) {
              engine_->apply(
                  std::move(restricted.value()), std::make_shared<ScopedAccess>(granted),
                  publishProgress(),
                  [settled](const rozuzed::RecoveryOutcome& found) { *settled = found; },
                  std::move(completion), stop_.get_token());
            },
            [folder = granted->url()](rozuzed::ExecutionReport&& applied) {
              return RunResult(std::move(applied), folder);
            },
            [this, settled, ended](Outcome<RunResult> applied) {
              progress_.set(std::nullopt);
              if (!applied.succeeded()) {
                phase_.set(Phase::review);
                report(applied.error(), "Sorting stopped");
                return showSettled(settled, ended);
              }
              lastRun_.set(std::move(applied.value()));
              phase_.set(Phase::result);
              showSettled(settled, [this, ended] { loadHistory(ended); });
            });
      });
}

void AppModel::undo(Uuid batchID, Done done) {
  if (busy_.get()) return finish(done);
  beginRun();
  showUndoing();
  auto ended = [this, done] {
    busy_.set(false);
    finish(done);
  };
  // The engine judges the run by the journal itself, refusing one already
  // put back or still held by another copy of the program; the read only
  // brings the rows on screen up to date. A failure to read leaves them as
  // they were and is the engine's to report.
  readHistory(false, [this, batchID, ended](bool) { putBack(batchID, ended); });
}

void AppModel::undoMostRecent(Done done) {
  std::optional<RunSummary> offered = undoableBatch();
  if (!offered || busy_.get()) return finish(done);
  beginRun();
  const Phase before = phase_.get();
  showUndoing();
  auto ended = [this, done] {
    busy_.set(false);
    finish(done);
  };
  readHistory(true, [this, offered, before, ended](bool read) {
    const std::optional<RunSummary> named = undoableBatch();
    if (!read || !named || named->id != offered->id ||
        named->outstandingCount() != offered->outstandingCount() || stop_.stop_requested()) {
      progress_.set(std::nullopt);
      // A scan that ended meanwhile left its result to the undo; with
      // nothing undone, it is made again.
      if (before == Phase::scanning && scansUnderWay_ == 0) return scanFolder(ended);
      phase_.set(before);
      return ended();
    }
    putBack(named->id, ended);
  });
}

void AppModel::undoRecoveredRun(Done done) {
  if (!recovery_.get() || busy_.get()) return finish(done);
  const Uuid id = recovery_.get()->id;
  recovery_.set(std::nullopt);
  undo(id, std::move(done));
}

void AppModel::stopRun() {
  if (busy_.get()) stop_.request_stop();
}

void AppModel::beginRun() {
  busy_.set(true);
  stop_ = std::stop_source();
}

void AppModel::showUndoing() {
  // The overlay's texts first, so it opens with them.
  progressTitle_.set("Putting files back…");
  progress_.set(std::nullopt);
  phase_.set(Phase::applying);
}

void AppModel::putBack(Uuid batchID, Done ended) {
  const std::shared_ptr<GrantedFolder> granted = folder_.get();
  // Nothing an undo touches lies behind the folder's access here, so it
  // runs without a folder too; a chosen folder's grant is held throughout.
  std::shared_ptr<rozuzed::SecurityScopedAccess> access;
  if (granted) {
    beginUsing(granted);
    access = std::make_shared<ScopedAccess>(granted);
  } else {
    access = std::make_shared<rozuzed::UnscopedAccess>();
  }
  auto released = [this, granted, ended] {
    if (granted) endUsing(granted);
    ended();
  };
  // Without a folder there is no screen of it to go back to.
  auto endIn = [this](Phase phase) { phase_.set(folder_.get() ? phase : Phase::empty); };

  auto settled = std::make_shared<std::optional<rozuzed::RecoveryOutcome>>();
  awaitConverted<rozuzed::UndoReport, UndoResult>(
      [this, batchID, access, settled](auto completion) {
        engine_->undo(
            batchID, access, publishProgress(),
            [settled](const rozuzed::RecoveryOutcome& found) { *settled = found; },
            std::move(completion), stop_.get_token());
      },
      [](const rozuzed::UndoReport& undone) { return UndoResult(undone); },
      [this, settled, released, endIn](Outcome<UndoResult> undone) {
        progress_.set(std::nullopt);
        if (!undone.succeeded()) {
          endIn(Phase::result);
          report(undone.error(), "Could not put those files back");
          return showSettled(settled, released);
        }
        lastUndo_.set(std::move(undone.value()));
        // A stopped undo is not followed by a rescan, which would keep the
        // engine at work after the user asked it to stop.
        if (!folder_.get() || stop_.stop_requested()) {
          endIn(Phase::result);
          return showSettled(settled, [this, released] { loadHistory(released); });
        }
        showSettled(settled,
                    [this, released] { loadHistory([this, released] { scanFolder(released); }); });
      });
}

}  // namespace sortappkit
