// The one observable object behind the window: everything a screen shows,
// and every user action as one operation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "rozuzed/execution/execution_records.h"
#include "rozuzed/support/file_url.h"
#include "rozuzed/support/uuid.h"
#include "sortappkit/folder_access/bookmark_store.h"
#include "sortappkit/folder_access/granted_folder.h"
#include "sortappkit/folder_access/security_scoped_bookmarks.h"
#include "sortappkit/main_thread_dispatcher.h"
#include "sortappkit/observable.h"
#include "sortappkit/outcome.h"
#include "sortappkit/sort_engine.h"
#include "sortappkit/view_models/attention_row.h"
#include "sortappkit/view_models/plan_view_model.h"
#include "sortappkit/view_models/recovery_summary.h"
#include "sortappkit/view_models/run_result.h"
#include "sortappkit/view_models/run_summary.h"
#include "sortappkit/view_models/selection.h"
#include "sortappkit/view_models/undo_result.h"

namespace sortappkit {

// Confined to the main thread: every property is read and written there, and
// every operation is called there. An asynchronous operation hands its engine
// work to the engine and goes on with its next step when the result comes
// back through the dispatcher; meanwhile the main thread is free and other
// operations may start, kept apart only by their guards. No operation fails
// to its caller: every failure becomes the one current `problem`. The `done`
// given to an asynchronous operation runs on the main thread once it has
// ended (at once when it ends without waiting), unless the model is gone.
//
// Beyond what the window needs, the model keeps two promises: a folder grant
// stays held until every scan, sort or undo begun with it has ended, even
// when another folder replaces it meanwhile; and a scan that ends after its
// folder was replaced or forgotten changes nothing.
class AppModel : public std::enable_shared_from_this<AppModel> {
 public:
  enum class Phase { empty, scanning, review, applying, result };

  // What the alert shows. Equal when all three fields are.
  struct Problem {
    Problem(std::string title, std::string message,
            std::optional<std::string> suggestion = std::nullopt)
        : title(std::move(title)), message(std::move(message)), suggestion(std::move(suggestion)) {}

    // Title and message joined without a separator.
    std::string id() const { return title + message; }

    bool operator==(const Problem&) const = default;

    std::string title;
    std::string message;
    std::optional<std::string> suggestion;
  };

  using Done = std::function<void()>;

  static constexpr const char* defaultBookmarkKey = "ombrix.folder.bookmark";

  // `startupProblem` is present from the start. `platform` is the source of
  // bookmarks and access for every folder the model grants.
  static std::shared_ptr<AppModel> create(
      std::shared_ptr<SortEngine> engine, std::shared_ptr<MainThreadDispatcher> dispatcher,
      std::optional<Problem> startupProblem, std::shared_ptr<BookmarkStore> bookmarks = nullptr,
      std::string bookmarkKey = defaultBookmarkKey,
      std::shared_ptr<SecurityScopedBookmarks> platform = SecurityScopedBookmarks::live());

  AppModel(const AppModel&) = delete;
  AppModel& operator=(const AppModel&) = delete;

  // Observable state. Only `selection` and `problem` may be written from
  // outside the model.
  const Observable<Phase>& phase() const { return phase_; }
  const Observable<std::shared_ptr<GrantedFolder>>& folder() const { return folder_; }
  const Observable<std::optional<PlanViewModel>>& plan() const { return plan_; }
  const Observable<std::optional<rozuzed::ExecutionProgress>>& progress() const {
    return progress_;
  }
  const Observable<std::string>& progressTitle() const { return progressTitle_; }
  const Observable<std::optional<RunResult>>& lastRun() const { return lastRun_; }
  const Observable<std::optional<UndoResult>>& lastUndo() const { return lastUndo_; }
  const Observable<std::vector<RunSummary>>& history() const { return history_; }
  const Observable<std::optional<RecoverySummary>>& recovery() const { return recovery_; }
  const Observable<std::vector<AttentionRow>>& unresolved() const { return unresolved_; }
  Observable<Selection>& selection() { return selection_; }
  const Observable<Selection>& selection() const { return selection_; }
  Observable<std::optional<Problem>>& problem() { return problem_; }
  const Observable<std::optional<Problem>>& problem() const { return problem_; }
  // What the last scan of the current folder reported when it failed with
  // no plan to keep, kept after the alert has gone so the review screen can
  // say why it holds no plan. None after a scan that succeeded, after a
  // failed rescan (its plan stays under review) and for a new folder.
  const Observable<std::optional<Problem>>& scanFailure() const { return scanFailure_; }
  // A sort or an undo is under way, from the moment it is asked for until
  // it has ended; every Undo waits meanwhile.
  const Observable<bool>& busy() const { return busy_; }

  const std::shared_ptr<SortEngine>& engine() const { return engine_; }
  const std::string& bookmarkKey() const { return bookmarkKey_; }

  // Derived values, computed on each read.
  std::optional<std::string> folderName() const;
  std::size_t selectedCount() const;
  bool canApply() const;
  // The first history row that can still be undone.
  std::optional<RunSummary> undoableBatch() const;
  // Whether the run on the result screen may be offered for undoing: it
  // moved files, no undo result is held, and the history last read does not
  // say that it can no longer be undone (put back by another copy of the
  // program meanwhile). A run the history does not list goes by its result.
  bool canUndoLastRun() const;
  bool isSelected(const MoveRow& row) const;
  GroupSelectionState groupState(const DestinationGroup& group) const;

  // The selection stays as it is while a sort or an undo is under way.
  void toggle(const MoveRow& row);
  void setGroup(const DestinationGroup& group, bool selected);
  void setAll(bool selected);
  void acknowledgeRecovery();
  void forgetFolder();

  // At launch: reconcile, then restore, grant and scan the remembered folder.
  // The folder is asked for off the main thread, within a bound: one that
  // does not answer (its volume stopped answering) leaves the model empty
  // with a problem that says so, and stays remembered, so that a later
  // launch opens it once it answers.
  void restoreFolder(Done done = nullptr);
  void reconcile(Done done = nullptr);
  // Grants and scans the folder the user picked, asked for off the main
  // thread as the remembered one is; one that does not answer is refused
  // with a problem that says so, and nothing else changes. Of two folders
  // asked for at once, the one asked for last is taken; the answer for the
  // other changes nothing.
  void chooseFolder(rozuzed::FileURL url, Done done = nullptr);
  // A folder chosen or remembered is being asked for: its answer, or the
  // end of its bound, is still to come.
  bool isOpeningFolder() const { return foldersBeingOpened_ > 0; }
  // How many folders have been asked for so far, answered or not.
  uint64_t foldersAsked() const { return foldersAsked_; }
  // A scan that fails keeps the plan under review and its selection: sorting
  // it is safe, as every move's source is checked again as it is made. With
  // no plan to keep, the failure is kept in `scanFailure`. Errors of the
  // rules are reported as such. Ignored while a sort or an undo is under
  // way: the run owns the window until it ends, and an undo scans again
  // itself. A scan begun before a run that ends while the run is under way
  // leaves the phase to the run.
  void scan(Done done = nullptr);
  void loadHistory(Done done = nullptr);
  // As loadHistory, except that a failure changes nothing and is not
  // reported: the window reads the history whenever it comes to the front,
  // and a journal that cannot be read must not raise an alert at each turn.
  void refreshHistory(Done done = nullptr);
  // For the window coming back to the front: once another copy of the
  // program that was at work has finished (the run lock is free and no run
  // of another live process is open), withdraws the current problem when it
  // said that copy was at work, and runs the check for interrupted work
  // (`reconcile`, then the history again) when that copy kept it from
  // running. Any other problem stays; a check that ran is not run again.
  // While that copy is still at work, nothing changes and nothing is
  // reported.
  void recheckAnotherCopy(Done done = nullptr);
  void clearUnresolved(Done done = nullptr);
  // Sorts the selected moves of the plan under review. Ignored while a sort
  // or an undo is under way. The model is in `applying`, with the progress
  // at 0 of the files kept, as soon as it returns. Runs that processes now
  // gone left interrupted are settled first; when any was, `recovery` and
  // `unresolved` are filled as at launch once the sort has ended, however
  // it ended.
  void apply(Done done = nullptr);
  // Puts back the files of a past run. Ignored while a sort or an undo is
  // under way, so two runs never move files at once. Reads the history
  // again first; the engine refuses a run that another copy of the program
  // has put back meanwhile or still holds. Needs no folder: the rescan that
  // follows runs only when one is chosen, and without one the undo ends in
  // `empty`. Interrupted runs are settled first, as for `apply`.
  void undo(rozuzed::Uuid batchID, Done done = nullptr);
  // Reads the history again and undoes the run that `undoableBatch` named,
  // only while the fresh history still names it with the same count: the
  // menu's title said what would be put back. Otherwise nothing moves, the
  // title follows the fresh history and the window goes back to where it
  // was. In `applying` from the call on, as `undo` is.
  void undoMostRecent(Done done = nullptr);
  // Keeps the notice when the undo would be ignored.
  void undoRecoveredRun(Done done = nullptr);
  // Asks the sort or undo under way to stop before its next file. What it
  // moved stays journaled and can be undone as usual; an undo that stopped
  // ends in `result` (in `empty` without a folder) without a rescan.
  // Nothing happens when none is under way.
  void stopRun();

 private:
  AppModel(std::shared_ptr<SortEngine> engine, std::shared_ptr<MainThreadDispatcher> dispatcher,
           std::optional<Problem> startupProblem, std::shared_ptr<BookmarkStore> bookmarks,
           std::string bookmarkKey, std::shared_ptr<SecurityScopedBookmarks> platform);

  template <class T>
  using Then = std::function<void(Outcome<T>)>;

  // Starts engine work with `start` and runs `then` on the main thread with
  // its outcome, unless the model is gone by then.
  template <class T, class Start>
  void await(Start start, Then<T> then);
  // As `await`, with the value first turned into a `U` by `convert` on the
  // engine's thread: the rows of a run over a whole folder take the main
  // thread long enough for the window to stall. `convert` is handed the
  // value to keep, so it may take what it keeps out of it.
  template <class T, class U, class Start, class Convert>
  void awaitConverted(Start start, Convert convert, Then<U> then);

  // What the engine settled before an apply or undo: written on the
  // engine's thread before the operation's completion is posted, read on the
  // main thread once that has arrived.
  using Settled = std::shared_ptr<std::optional<rozuzed::RecoveryOutcome>>;

  void report(std::exception_ptr error, const std::string& title,
              const std::optional<std::string>& detail = std::nullopt);
  // The notice for the first of `reports`, runs that can be undone first,
  // then the earliest interrupted.
  void showRecovered(const std::vector<rozuzed::RecoveryReport>& reports);
  // A problem naming each interrupted run left for later and the volume it
  // waits for: the launch never passes over one in silence.
  void showWaiting(const std::vector<rozuzed::WaitingRun>& waiting);
  void loadUnresolved(Done done);
  // As loadHistory, reporting a failure only when asked to; `then` hears
  // whether the history was read.
  void readHistory(bool reportFailure, std::function<void(bool read)> then);
  // Marks a sort or an undo under way, with a fresh way to stop it.
  void beginRun();
  void showUndoing();
  // The scan itself, also while the undo that asked for it is under way.
  void scanFolder(Done done);
  // The engine's part of an undo; `ended` runs once it is all over.
  void putBack(rozuzed::Uuid batchID, Done ended);
  // Shows what an apply or undo settled as launch shows it, then runs `next`.
  void showSettled(const Settled& settled, Done next);
  void adopt(std::shared_ptr<GrantedFolder> folder);
  void restoreFailed(std::exception_ptr error, Done done);

  // A granted folder with its access started; none when the folder did not
  // answer.
  using Opened = std::optional<GrantedFolder::Resolution>;
  // Runs `open` off the main thread, and `then` on it with what it gave,
  // or none when it gave nothing within the bound. When another folder was
  // asked for or forgotten meanwhile, `superseded` runs instead, and access
  // that `open` started is let go.
  void openFolder(std::function<Opened()> open, Done superseded, Then<Opened> then);
  SortEngine::ProgressCallback publishProgress();

  // A grant stays held while operations begun with it run; a grant that is
  // no longer the model's folder is released when its last one ends.
  void beginUsing(const std::shared_ptr<GrantedFolder>& grant);
  void endUsing(const std::shared_ptr<GrantedFolder>& grant);
  void retire(const std::shared_ptr<GrantedFolder>& grant);

  const std::shared_ptr<SortEngine> engine_;
  const std::shared_ptr<MainThreadDispatcher> dispatcher_;
  const std::shared_ptr<BookmarkStore> bookmarks_;
  const std::string bookmarkKey_;
  const std::shared_ptr<SecurityScopedBookmarks> platform_;

  Observable<Phase> phase_{Phase::empty};
  Observable<std::shared_ptr<GrantedFolder>> folder_{nullptr, true};
  Observable<std::optional<PlanViewModel>> plan_;
  Observable<std::optional<rozuzed::ExecutionProgress>> progress_;
  Observable<std::string> progressTitle_;
  Observable<std::optional<RunResult>> lastRun_;
  Observable<std::optional<UndoResult>> lastUndo_;
  Observable<std::vector<RunSummary>> history_;
  Observable<std::optional<RecoverySummary>> recovery_;
  Observable<std::vector<AttentionRow>> unresolved_;
  Observable<Selection> selection_;
  Observable<std::optional<Problem>> problem_;
  Observable<std::optional<Problem>> scanFailure_;

  Observable<bool> busy_{false};
  // The problem the busy run lock raised, while it may still be current.
  std::optional<Problem> lockProblem_;
  // Another copy at work kept the last check for interrupted work from
  // settling anything; it is to run once that copy has finished.
  bool checkKeptFromRunning_ = false;

  std::map<std::shared_ptr<GrantedFolder>, int> grantsInUse_;
  int scansUnderWay_ = 0;
  // Counts the folders asked for and forgotten: only the answer for the
  // last one asked for is taken.
  uint64_t foldersAsked_ = 0;
  int foldersBeingOpened_ = 0;
  // Stops the sort or undo under way; a fresh one for each.
  std::stop_source stop_;
};

}  // namespace sortappkit
