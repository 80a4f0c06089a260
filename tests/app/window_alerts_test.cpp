// The window's alerts: the interrupted-run notice and the current problem,
// on the roads where start-up goes wrong.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QDBusConnection>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <filesystem>

#include "app/common/reveal_in_file_manager.h"
#include "app/review/review_view.h"
#include "app/shell/content_view.h"
#include "app/shell/ombrix_commands.h"
#include "app/start/empty_state_view.h"
#include "rozuzed/testing/subprocess.h"
#include "rozuzed/testing/temporary_folder.h"
#include "sortappkit/folder_access/granted_folder.h"
#include "sortappkit/folder_access/user_defaults_bookmark_store.h"
#include "sortappkit/lock_holder.h"
#include "testing/shell_fixture.h"

namespace ombrix {
namespace {

using sortappkit::AppModel;
using Phase = AppModel::Phase;
using testing::ShellFixture;

// Builds the attention listing that recoveryMessage is expected to append: each row is a newline,
// the two-space-indented path /in/fN.pdf, then the reason on its own line indented four spaces.
// For count 2 this gives "\n  /in/f1.pdf\n    Could not be classified.\n  /in/f2.pdf\n    Could
// not be classified."; for count 0 it gives an empty string.
QString attentionLines(int count) {
  QString lines;
  for (int i = 1; i <= count; ++i) {
    // Numbering starts at 1 to match the paths that the loop below gives each AttentionRow, so the
    // expected text lines up row for row.
    lines += QStringLiteral("\n  /in/f%1.pdf\n    Could not be classified.").arg(i);
  }
  return lines;
}

// Each case fills the counts of a RecoverySummary and compares the whole message. Together they
// cover nothing moved, singular and plural, an interrupted undo instead of a sort, and the
// attention list, which shows five rows in full while six rows show five and then a "…and 1 more"
// line.
TEST(RecoveryMessageTest, SaysWhatWasInterruptedAndWhereEveryFileIs) {
  struct Case {
    bool wasUndo;
    int64_t moved;
    int64_t untouched;
    int attention;
    QString expected;
  };
  // The opening shared by every case that is not an undo; the undo case has its own opening.
  const QString sorting = QStringLiteral("Ombrix was sorting when it stopped unexpectedly.\n\n");
  // Comes after the count phrase ("1 file", "2 files", "3 files"), so the singular and plural
  // forms share the rest of the sentence.
  const QString accounted =
      QStringLiteral(" had already moved. They are all accounted for, and you can put them back.");
  // Tracing the first two cases: with moved 0, "No file had moved yet." replaces the moved
  // sentence, and the untouched line appears only when its count is above zero. With untouched 2
  // it reads "2 files had not been touched."
  const Case cases[] = {
      {false, 0, 0, 0, sorting + "No file had moved yet."},
      {false, 0, 2, 0, sorting + "No file had moved yet.\n2 files had not been touched."},
      {false, 1, 1, 0, sorting + "1 file" + accounted + "\n1 file had not been touched."},
      {false, 2, 0, 0, sorting + "2 files" + accounted},
      {true, 3, 0, 0,
       "Ombrix was putting files back when it stopped unexpectedly.\n\n3 files" + accounted},
      {false, 1, 0, 1,
       sorting + "1 file" + accounted +
           "\n\n1 file could not be accounted for and were left exactly as they are:" +
           attentionLines(1)},
      {false, 0, 0, 5,
       sorting +
           "No file had moved yet.\n\n5 files could not be accounted for and were left exactly as "
           "they are:" +
           attentionLines(5)},
      {false, 0, 0, 6,
       sorting +
           "No file had moved yet.\n\n6 files could not be accounted for and were left exactly as "
           "they are:" +
           attentionLines(5) + "\n  …and 1 more, listed in History."},
  };
  for (const Case& c : cases) {
    // The summary and each row start from a default-constructed report and journal entry; only the
    // fields the message reads are set afterwards.
    sortappkit::RecoverySummary summary{rozuzed::RecoveryReport{}};
    summary.wasUndo = c.wasUndo;
    summary.movedCount = c.moved;
    summary.untouchedCount = c.untouched;
    for (int i = 1; i <= c.attention; ++i) {
      sortappkit::AttentionRow row{rozuzed::JournalEntry{}};
      row.sourcePath = "/in/f" + std::to_string(i) + ".pdf";
      row.reason = "Could not be classified.";
      summary.needsAttention.push_back(row);
    }
    EXPECT_EQ(ContentView::recoveryMessage(summary).toStdString(), c.expected.toStdString());
  }
}

// Fixture for tests that prepare state before the shell starts, such as a remembered folder or a
// journal left by a killed driver run; each test gets its own ShellFixture.
class WindowAlertsTest : public ::testing::Test {
 protected:
  // Saves a bookmark for folder under the model's default key, so the next f.start() tries to
  // reopen it. Tests that want a missing folder create it, remember it, and then remove it.
  void remember(const std::string& folder) {
    sortappkit::UserDefaultsBookmarkStore().save(
        sortappkit::GrantedFolder::makeBookmark(rozuzed::FileURL::fromPath(folder, true)),
        AppModel::defaultBookmarkKey);
  }

  // Runs the command-line driver on `folder` and kills it at `point`.
  void interruptedSort(const std::string& folder, const char* point, const char* nth) {
    // The fault variables go only into the child's environment: point names where to stop and nth
    // which occurrence. For example, "afterOperationBeforeCommit" with "2" leaves a.jpg and b.jpg
    // already moved into Images, as the later checks show.
    auto killed = rozuzed::testing::runProcess(
        {rozuzed::testing::builtProgram("ombrix-driver"), "apply", folder},
        {{"ROZUZED_FAULT", point}, {"ROZUZED_FAULT_NTH", nth}});
    // A driver that finishes or fails on its own leaves no cut-short run, so any outcome other
    // than SIGKILL fails here, with the driver's stderr attached.
    ASSERT_EQ(killed.signal, SIGKILL) << killed.standardError;
  }

  // Sorted, so the comparisons do not depend on the order in which the box lays out its buttons.
  std::vector<QString> buttonTexts(QMessageBox* box) {
    std::vector<QString> texts;
    for (QAbstractButton* button : box->buttons()) texts.push_back(button->text());
    std::sort(texts.begin(), texts.end());
    return texts;
  }

  ShellFixture f;
};

// The problem is a model value: setting it raises a window-modal box, a newer problem replaces the
// one on show, and dismissing the box clears the model's value.
TEST_F(WindowAlertsTest, AProblemShowsItsMessageAndSuggestionAndGoesWhenDismissed) {
  f.start();
  ASSERT_EQ(f.alert(), nullptr);

  // The two-argument Problem has a title and a message but no suggestion; the title becomes both
  // the window title and the box text.
  f.model().problem().set(AppModel::Problem("Nothing to sort", "The plan could not be found."));
  // The box follows the model change asynchronously, so the test waits for it.
  ASSERT_TRUE(testing::waitUntil([&] { return f.alert() != nullptr; }));
  QMessageBox* box = f.alert();
  EXPECT_EQ(box->windowTitle(), "Nothing to sort");
  EXPECT_EQ(box->text(), "Nothing to sort");
  EXPECT_EQ(box->informativeText(), "The plan could not be found.");
  EXPECT_EQ(buttonTexts(box), std::vector<QString>{"OK"});
  EXPECT_EQ(box->defaultButton()->text(), "OK");
  EXPECT_EQ(box->windowModality(), Qt::WindowModal);

  // A later problem takes the place of the one on show.
  f.model().problem().set(AppModel::Problem("Sorting stopped",
                                            "Another copy of Ombrix is working on these files.",
                                            "Wait for it to finish, then try again."));
  // Lets pending events run so the replacing box is in place; the pointer is then fetched again,
  // because the earlier box may be gone.
  testing::settle();
  box = f.alert();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->text(), "Sorting stopped");
  // With a suggestion, the informative text is the message and the suggestion joined by a blank
  // line.
  EXPECT_EQ(box->informativeText(),
            "Another copy of Ombrix is working on these files.\n\nWait for it to finish, then try "
            "again.");

  // Return presses the default OK button.
  f.press(Qt::Key_Return);
  ASSERT_TRUE(testing::waitUntil([&] { return f.alert() == nullptr; }));
  // Dismissing clears the model's problem too, not just the window's box.
  EXPECT_FALSE(f.model().problem().get());
}

// A journal cut to a third behind the log its last process left: the log
// answers for the first page, so the file opens as if whole.
void cutJournalBehindItsLog(const std::string& root, const std::string& journal) {
  // The whole journal is built in a side file with 2000 entries, so it spans far more than its
  // first page, and is then copied to journal.
  const std::string whole = root + "/whole.sqlite";
  rozuzed::SQLiteJournalStore store(rozuzed::FileURL::fromPath(whole));
  rozuzed::RunRecord run{.startedAt = 1};
  std::vector<rozuzed::JournalEntry> many;
  for (int i = 0; i < 2000; ++i) {
    many.push_back(rozuzed::JournalEntry{
        .runID = run.id,
        .planSequence = i,
        .sourceURL = rozuzed::FileURL::fromPath(root + "/" + std::to_string(i))});
  }
  store.beginRun(run, many);
  // The checkpoint puts the first run into the main file. The second beginRun after it lands only
  // in the -wal file, which is copied alongside below.
  store.checkpoint();
  store.beginRun(rozuzed::RunRecord{.startedAt = 2}, {});
  // store is still open here and stays open until the function returns, so its -wal file still
  // exists when it is copied.
  const std::string bytes = *rozuzed::testing::readFile(whole);
  // The journal's data/RozuZed folder may not exist yet under the fixture root.
  std::filesystem::create_directories(std::filesystem::path(journal).parent_path());
  // Keeps only the first third of the bytes; for a 300 KB file that is 100 KB. Opening still
  // succeeds, but reading the missing pages fails as "database disk image is malformed".
  rozuzed::testing::writeFile(journal, bytes.substr(0, bytes.size() / 3));
  std::filesystem::copy_file(whole + "-wal", journal + "-wal");
}

// Whatever keeps the journal from opening, the start-up problem is the only
// alert, sorting and undoing work for the session, and a journal file that
// is there is left as it was found.
TEST(WindowJournalFallbackTest, AJournalThatCannotBeOpenedStillLetsTheUserSortAndUndo) {
  // prepare breaks the journal before start. failure gives the text expected after "Journal
  // unavailable: "; it takes root because the last case's text includes that path.
  struct Case {
    const char* name;
    std::function<void(const std::string& root, const std::string& journal)> prepare;
    std::function<std::string(const std::string& root)> failure;
  };
  const Case cases[] = {
      {"its place taken by a folder",
       [](const std::string&, const std::string& journal) {
         // A directory where the database file should be.
         std::filesystem::create_directories(journal);
       },
       [](const std::string&) { return std::string("unable to open database file"); }},
      {"cut short behind its log", cutJournalBehindItsLog,
       [](const std::string&) { return std::string("database disk image is malformed"); }},
      {"its folder a file",
       [](const std::string& root, const std::string&) {
         // A plain file where the journal's folder should be, so creating data/RozuZed fails with
         // "Not a directory".
         std::filesystem::create_directories(root + "/data");
         rozuzed::testing::writeFile(root + "/data/RozuZed", "");
       },
       [](const std::string& root) {
         return "could not create " + root + "/data/RozuZed: Not a directory";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh fixture for each case, so one case's broken journal does not carry into the next.
    ShellFixture f;
    const std::string journal = f.root() + "/data/RozuZed/rozuzed.sqlite";
    c.prepare(f.root(), journal);
    // What was on disk before start; the last two checks require the sort and undo to leave
    // exactly this.
    const auto found = rozuzed::testing::readFile(journal);
    const auto foundLog = rozuzed::testing::readFile(journal + "-wal");
    f.addFile("a.jpg");
    f.addFile("b.pdf");
    // The picker answers with the fixture's folder, so Ctrl+O below opens it without a dialog.
    f.replacePicker(f.folderURL());
    f.start();

    QMessageBox* box = f.alert();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), "Undo history is unavailable");
    EXPECT_EQ(box->informativeText().toStdString(),
              "Ombrix could not open its record of past moves, so anything you sort in this "
              "session can only be undone before you quit.\n\nJournal unavailable: " +
                  c.failure(f.root()) + "\n\nSorting still works, and nothing will be deleted.");
    f.answerAlert("OK");
    EXPECT_FALSE(f.model().problem().get());
    EXPECT_EQ(f.alert(), nullptr) << "no other alert follows";

    // Ctrl+O opens the folder through the replaced picker; the scan then leads to review.
    f.press(Qt::Key_O, Qt::ControlModifier);
    ASSERT_TRUE(testing::waitUntil([&] { return f.model().phase().get() == Phase::review; }));
    f.press(Qt::Key_Return);
    ASSERT_TRUE(testing::waitUntil([&] { return f.model().phase().get() == Phase::result; }));
    EXPECT_TRUE(f.exists("Images/a.jpg") && f.exists("Documents/b.pdf"));
    // Lets the run's remaining work settle before the Undo title is read.
    f.quiesce();
    // Undo is offered even without a journal; the run is undoable for this session only.
    EXPECT_EQ(f.window().commands()->undoAction()->text(), "Undo Sorting 2 Files");

    f.press(Qt::Key_Z, Qt::ControlModifier);
    f.quiesce();
    EXPECT_EQ(f.model().phase().get(), Phase::review);
    EXPECT_TRUE(f.exists("a.jpg") && f.exists("b.pdf"));
    EXPECT_FALSE(f.model().problem().get());
    EXPECT_EQ(f.alert(), nullptr);
    // Byte for byte as found: the fallback never writes to, repairs or removes a journal it could
    // not open.
    EXPECT_EQ(rozuzed::testing::readFile(journal), found);
    EXPECT_EQ(rozuzed::testing::readFile(journal + "-wal"), foundLog);
  }
}

// The journal cannot be opened and another copy holds the run lock at
// launch: the start-up problem is not lost to the problem of the scan that
// follows it; the two come one after the other.
TEST(WindowJournalFallbackTest, TheStartupProblemAndABusyLockAreBothShown) {
  ShellFixture f;
  // A folder in the journal's place, as in the first case above, raises the start-up problem.
  std::filesystem::create_directories(f.root() + "/data/RozuZed/rozuzed.sqlite");
  f.addFile("a.jpg");
  sortappkit::UserDefaultsBookmarkStore().save(
      sortappkit::GrantedFolder::makeBookmark(f.folderURL()), AppModel::defaultBookmarkKey);
  // Held from outside the shell for the whole test, so the scan of the remembered folder fails on
  // the busy lock.
  sortappkit::testing::LockHolder holder(f.root() + "/data/RozuZed/run.lock");
  ASSERT_TRUE(holder.locked());
  f.start();
  ASSERT_FALSE(f.model().plan().get()) << "the scan has failed by now";

  std::vector<QString> titles;
  // Answers alerts one at a time, collecting their titles; the bound of three stops a loop that
  // keeps raising alerts.
  while (QMessageBox* box = f.alert()) {
    titles.push_back(box->text());
    ASSERT_LE(titles.size(), 3u);
    f.answerAlert("OK");
  }
  // Both problems, in this order: the start-up problem first, then the scan's.
  EXPECT_EQ(titles,
            (std::vector<QString>{"Undo history is unavailable", "Could not read that folder"}));
  EXPECT_FALSE(f.model().problem().get());
}

TEST_F(WindowAlertsTest, ARememberedFolderThatIsGone) {
  const std::string gone = f.root() + "/home/Gone";
  std::filesystem::create_directories(gone);
  remember(gone);
  // Removed only after the bookmark was made, so the bookmark points at a folder that is now gone.
  std::filesystem::remove(gone);
  f.start();

  QMessageBox* box = f.alert();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->text(), "That folder could not be opened again");
  EXPECT_EQ(box->informativeText(),
            "The saved folder could not be opened again.\n\nChoose the folder again to restore "
            "access.");
  // The window falls back to the empty-state screen and hides the folder and Rescan buttons, which
  // need a folder.
  EXPECT_TRUE(qobject_cast<EmptyStateView*>(f.window().content()->screen()));
  EXPECT_FALSE(f.window().folderAction()->isVisible());
  EXPECT_FALSE(f.window().rescanAction()->isVisible());
  EXPECT_EQ(f.remembered(), "") << "forgotten, so the next launch does not ask again";
  f.answerAlert("OK");
  EXPECT_EQ(f.alert(), nullptr);
}

TEST_F(WindowAlertsTest, TheRunLockHeldByAnotherProcess) {
  f.addFile("a.jpg");
  remember(f.folder());
  // Taken before start, so both the check for interrupted work and the scan meet a held lock.
  sortappkit::testing::LockHolder holder(f.root() + "/data/RozuZed/run.lock");
  ASSERT_TRUE(holder.locked());
  f.start();

  // Checking for interrupted work failed first; the scan of the remembered
  // folder failed after it, and its problem is the one on show.
  QMessageBox* box = f.alert();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->text(), "Could not read that folder");
  EXPECT_EQ(box->informativeText(),
            "Another copy of Ombrix is working on these files.\n\nWait for it to finish, then try "
            "again.");
  // The phase stays review even though the scan failed.
  EXPECT_EQ(f.model().phase().get(), Phase::review);
  f.answerAlert("OK");

  // With the lock free, Rescan succeeds and plans the single move of a.jpg.
  holder.release();
  f.clickToolBar(f.window().rescanAction());
  f.quiesce();
  ASSERT_TRUE(f.model().plan().get());
  EXPECT_EQ(f.model().plan().get()->moveCount(), 1u);
  EXPECT_EQ(f.alert(), nullptr);

  // Held again while the user sorts: the sort stops, and the review screen
  // the user was looking at stays, highlight and all.
  sortappkit::testing::LockHolder again(f.root() + "/data/RozuZed/run.lock");
  ASSERT_TRUE(again.locked());
  // Kept so the test can check that the same widget object is on screen after the failed sort.
  QWidget* review = f.window().content()->screen();
  ASSERT_TRUE(qobject_cast<ReviewView*>(review));
  // Return presses Sort, and the run stops on the held lock.
  f.press(Qt::Key_Return);
  f.quiesce();
  box = f.alert();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->text(), "Sorting stopped");
  EXPECT_EQ(f.model().phase().get(), Phase::review);
  EXPECT_EQ(f.window().content()->screen(), review);
  // Nothing moved.
  EXPECT_TRUE(f.exists("a.jpg"));
}

// Another copy holds the run lock as the window opens, with a sort cut
// short in the journal. The user leaves the problem up; once that copy has
// finished, the window's return withdraws the problem and makes the check
// the lock kept from running, whose notice puts the files back.
TEST_F(WindowAlertsTest, TheCheckTheRunLockKeptFromRunningIsMadeWhenTheWindowComesBack) {
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg"}) f.addFile(name);
  // Four files, killed after the second move, so two are moved and two untouched.
  interruptedSort(f.folder(), "afterOperationBeforeCommit", "2");
  // Held at launch, so the check for interrupted work cannot run.
  sortappkit::testing::LockHolder holder(f.root() + "/data/RozuZed/run.lock");
  ASSERT_TRUE(holder.locked());
  f.start();

  ASSERT_NE(f.alert(), nullptr);
  EXPECT_EQ(f.alert()->text(), "Could not check for interrupted work");
  EXPECT_EQ(f.alert()->informativeText(),
            "Another copy of Ombrix is working on these files.\n\nWait for it to finish, then try "
            "again.");
  // Leaving and returning retries the check, but the lock is still held, so the same problem
  // stays.
  f.leaveAndComeBack(f.alert());
  ASSERT_NE(f.alert(), nullptr);
  EXPECT_EQ(f.alert()->text(), "Could not check for interrupted work") << "still at work";

  // The lambda releases the lock while the window is away, so the retry on return succeeds and
  // brings up the notice.
  f.leaveAndComeBack(f.alert(), [&] { holder.release(); });
  QMessageBox* box = f.alert();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->text(), "A previous run was interrupted");
  EXPECT_EQ(box->informativeText(),
            "Ombrix was sorting when it stopped unexpectedly.\n\n2 files had already moved. They "
            "are all accounted for, and you can put them back.\n2 files had not been touched.");
  EXPECT_EQ(buttonTexts(box), (std::vector<QString>{"Keep Them", "Undo Them"}));
  // The problem is withdrawn once the notice replaces it.
  EXPECT_FALSE(f.model().problem().get());
  // The files stay moved until the user answers.
  ASSERT_TRUE(f.exists("Images/a.jpg") && f.exists("Images/b.jpg"));

  f.answerAlert("Undo Them");
  f.quiesce();
  EXPECT_EQ(f.alert(), nullptr);
  EXPECT_FALSE(f.model().problem().get());
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg"}) EXPECT_TRUE(f.exists(name)) << name;
  EXPECT_FALSE(f.exists("Images/a.jpg") || f.exists("Images/b.jpg"));
}

TEST_F(WindowAlertsTest, AnInterruptedSortPutBackWithUndoThem) {
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg"}) f.addFile(name);
  interruptedSort(f.folder(), "afterOperationBeforeCommit", "2");
  // The state the notice must describe: two of the four files moved.
  ASSERT_TRUE(f.exists("Images/a.jpg") && f.exists("Images/b.jpg"));
  remember(f.folder());
  f.start();

  QMessageBox* box = f.alert();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->windowTitle(), "A previous run was interrupted");
  EXPECT_EQ(box->text(), "A previous run was interrupted");
  EXPECT_EQ(box->informativeText(),
            "Ombrix was sorting when it stopped unexpectedly.\n\n2 files had already moved. They "
            "are all accounted for, and you can put them back.\n2 files had not been touched.");
  EXPECT_EQ(buttonTexts(box), (std::vector<QString>{"Keep Them", "Undo Them"}));
  // Escape means Keep Them; Return means Undo Them.
  ASSERT_NE(box->escapeButton(), nullptr);
  EXPECT_EQ(box->escapeButton()->text(), "Keep Them");
  EXPECT_EQ(box->defaultButton()->text(), "Undo Them");

  f.answerAlert("Undo Them");
  f.quiesce();
  // Answering clears the recovery as well as the alert.
  EXPECT_FALSE(f.model().recovery().get());
  EXPECT_FALSE(f.model().problem().get());
  EXPECT_EQ(f.alert(), nullptr);
  EXPECT_TRUE(f.exists("a.jpg") && f.exists("b.jpg"));
  EXPECT_FALSE(f.exists("Images/a.jpg"));
  // The plan made after the files came back counts all four files to move.
  EXPECT_EQ(f.model().plan().get()->moveCount(), 4u);
}

TEST_F(WindowAlertsTest, AnInterruptedSortKeptWithKeepThem) {
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) f.addFile(name);
  interruptedSort(f.folder(), "afterOperationBeforeCommit", "2");
  remember(f.folder());
  f.start();
  ASSERT_NE(f.alert(), nullptr);

  // Escape chooses Keep Them.
  f.press(Qt::Key_Escape);
  ASSERT_TRUE(testing::waitUntil([&] { return f.alert() == nullptr; }));
  f.quiesce();
  EXPECT_FALSE(f.model().recovery().get());
  EXPECT_EQ(f.alert(), nullptr);
  EXPECT_TRUE(f.exists("Images/a.jpg") && f.exists("Images/b.jpg"));
  // The kept run becomes an ordinary undoable run of its two moved files.
  EXPECT_EQ(f.window().commands()->undoAction()->text(), "Undo Sorting 2 Files");
  EXPECT_TRUE(f.window().commands()->undoAction()->isEnabled());
}

TEST_F(WindowAlertsTest, AProblemAndANoticeAtOnceComeOneAfterTheOther) {
  // A run killed before it moved anything, and a remembered folder that is
  // gone by the next launch.
  f.addFile("a.jpg");
  // Killed at the first intent, before any operation, so nothing has moved.
  interruptedSort(f.folder(), "afterIntentBeforeOperation", "1");
  const std::string gone = f.root() + "/home/Gone";
  std::filesystem::create_directories(gone);
  remember(gone);
  std::filesystem::remove(gone);
  f.start();

  // Both are set at once; the window shows the problem first and the notice after it.
  ASSERT_TRUE(f.model().recovery().get());
  ASSERT_TRUE(f.model().problem().get());
  QMessageBox* first = f.alert();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->text(), "That folder could not be opened again");
  f.answerAlert("OK");

  QMessageBox* second = f.alert();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->text(), "A previous run was interrupted");
  EXPECT_EQ(second->informativeText(),
            "Ombrix was sorting when it stopped unexpectedly.\n\nNo file had moved yet.\n1 file "
            "had not been touched.");
  // With nothing moved, there is nothing to undo, so OK is the only button.
  EXPECT_EQ(buttonTexts(second), std::vector<QString>{"OK"});
  f.answerAlert("OK");
  // Answering OK clears the recovery too.
  EXPECT_FALSE(f.model().recovery().get());
  EXPECT_FALSE(f.model().problem().get());
  EXPECT_EQ(f.alert(), nullptr);
  EXPECT_TRUE(f.exists("a.jpg"));
}

TEST_F(WindowAlertsTest, TheUntouchedLineCountsEveryFileOfTheRunStillInPlace) {
  // More files than several of the run's batches hold; it dies partway
  // through its second.
  for (int i = 0; i < 200; ++i) f.addFile("f" + std::to_string(1000 + i) + ".jpg");
  // Killed before commit at the 40th operation; the assertions below confirm that 40 files moved
  // and 160 stayed.
  interruptedSort(f.folder(), "afterOperationBeforeCommit", "40");
  remember(f.folder());
  f.start();

  // Counts only regular files, so the Images folder itself is not counted at the top level.
  auto filesIn = [](const std::string& folder) {
    int count = 0;
    for (const auto& item : std::filesystem::directory_iterator(folder)) {
      count += item.is_regular_file() ? 1 : 0;
    }
    return count;
  };
  const int moved = filesIn(f.folder() + "/Images");
  const int untouched = filesIn(f.folder());
  ASSERT_EQ(moved + untouched, 200);
  ASSERT_EQ(moved, 40);
  QMessageBox* box = f.alert();
  ASSERT_NE(box, nullptr);
  // Expected text built from the counts on disk: the untouched line must cover every file of the
  // run, not just those in the batch that died.
  EXPECT_EQ(box->informativeText().toStdString(),
            "Ombrix was sorting when it stopped unexpectedly.\n\n" + std::to_string(moved) +
                " files had already moved. They are all accounted for, and you can put them "
                "back.\n" +
                std::to_string(untouched) + " files had not been touched.");
}

TEST_F(WindowAlertsTest, UndoThemNeedsNoFolder) {
  // The remembered folder cannot be opened again after the crash; the
  // interrupted run's files can still go back.
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) f.addFile(name);
  interruptedSort(f.folder(), "afterOperationBeforeCommit", "2");
  const std::string gone = f.root() + "/home/Gone";
  std::filesystem::create_directories(gone);
  remember(gone);
  std::filesystem::remove(gone);
  f.start();
  ASSERT_NE(f.alert(), nullptr);
  EXPECT_EQ(f.alert()->text(), "That folder could not be opened again");
  f.answerAlert("OK");
  // The notice comes only after the folder problem has been answered.
  ASSERT_NE(f.alert(), nullptr);
  EXPECT_EQ(f.alert()->text(), "A previous run was interrupted");

  f.answerAlert("Undo Them");
  f.quiesce();
  EXPECT_EQ(f.alert(), nullptr);
  EXPECT_FALSE(f.model().problem().get());
  EXPECT_TRUE(f.exists("a.jpg") && f.exists("b.jpg") && f.exists("c.jpg"));
  EXPECT_FALSE(f.exists("Images/a.jpg"));
  // No folder is open, so after the files go back the window shows the empty state.
  EXPECT_EQ(f.model().phase().get(), Phase::empty);
  EXPECT_TRUE(qobject_cast<EmptyStateView*>(f.window().content()->screen()));
}

// With no file manager on the bus and nothing that opens a folder, the user
// is told instead of waiting for a window that never comes.
TEST(WindowRevealTest, RevealThatReachesNothingSaysSoInTheProblemAlert) {
  ShellFixture f;
  // Reveal is pointed at a connection under a name that nothing opened, so no file manager can
  // answer.
  useBusForReveal(QDBusConnection(QStringLiteral("ombrix-no-bus")));
  // A null pointer with a deleter: the deleter still runs when the test leaves by any path,
  // including a failed ASSERT, and restores reveal's default bus.
  const std::shared_ptr<void> restore(nullptr, [](void*) { useBusForReveal(std::nullopt); });
  f.addFile("a.jpg");
  f.replacePicker(f.folderURL());
  f.start();
  f.press(Qt::Key_O, Qt::ControlModifier);
  f.quiesce();
  auto* review = qobject_cast<ReviewView*>(f.window().content()->screen());
  ASSERT_NE(review, nullptr);
  QAction* reveal = nullptr;
  // Finds the action by its label in the review screen's context menu.
  for (QAction* action : review->contextMenu()->actions()) {
    if (action->text() == "Reveal in File Manager") reveal = action;
  }
  ASSERT_NE(reveal, nullptr);
  reveal->trigger();
  ASSERT_TRUE(testing::waitUntil([&] { return f.alert() != nullptr; }));
  EXPECT_EQ(f.alert()->text(), "Could not open the File Manager");
  EXPECT_EQ(f.alert()->informativeText(),
            "No file manager answered, and the folder could not be opened.");
  f.answerAlert("OK");
  EXPECT_FALSE(f.model().problem().get());
  // A failed reveal leaves the user on the review screen.
  EXPECT_EQ(f.model().phase().get(), Phase::review);
}

}  // namespace
}  // namespace ombrix
