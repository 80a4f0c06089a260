// What the window shows when the folder cannot be read or is gone: no plan
// to sort, and the reason instead of words about the folder's files.
#include <gtest/gtest.h>

#include <QPushButton>
#include <filesystem>

#include "app/review/review_view.h"
#include "app/review/skipped_pane.h"
#include "app/shell/content_view.h"
#include "sortappkit/folder_access/granted_folder.h"
#include "sortappkit/folder_access/user_defaults_bookmark_store.h"
#include "sortappkit/lock_holder.h"
#include "testing/shell_fixture.h"

namespace ombrix {
namespace {

using sortappkit::AppModel;
using Phase = AppModel::Phase;
using testing::ShellFixture;

class FailedScanTest : public ::testing::Test {
 protected:
  // Returns null whenever the window's content is not a ReviewView, such as a result screen,
  // because qobject_cast yields nullptr on a type mismatch; callers assert non-null before using
  // it.
  ReviewView* review() { return qobject_cast<ReviewView*>(f.window().content()->screen()); }

  // The review screen says `title` and `message` in place of the moves, and
  // nothing about skipped files; Sort cannot be pressed.
  void expectFailureShown(const QString& title, const QString& message) {
    ReviewView* view = review();
    ASSERT_NE(view, nullptr);
    // A failed scan leaves the model with no plan at all, so nothing stale can be sorted.
    EXPECT_FALSE(f.model().plan().get());
    EXPECT_TRUE(view->isFailureShown());
    EXPECT_FALSE(view->isPlaceholderShown());
    // The failure page holds exactly two labels, the title first and then the message.
    EXPECT_EQ(ShellFixture::labelTexts(view->failurePage()), (QStringList{title, message}));
    EXPECT_FALSE(view->skippedPane()->isVisibleTo(view));
    EXPECT_FALSE(view->defaultButton()->isEnabled());
  }

  // Each test gets a fresh fixture that owns the window, the model and a temporary root holding
  // the home and Downloads folders.
  ShellFixture f;
};

TEST_F(FailedScanTest, ABusyLockAtLaunchShowsWhyThereIsNoPlan) {
  f.addFile("a.jpg");
  // Saving a bookmark under the default key makes start() open the folder straight away, so the
  // scan runs at launch without the picker.
  sortappkit::UserDefaultsBookmarkStore().save(
      sortappkit::GrantedFolder::makeBookmark(f.folderURL()), AppModel::defaultBookmarkKey);
  // Holding the run lock under the fixture's root makes the launch scan fail; the holder keeps it
  // until release().
  sortappkit::testing::LockHolder holder(f.root() + "/data/RozuZed/run.lock");
  ASSERT_TRUE(holder.locked());
  f.start();
  // The failure is also announced by an alert, which must be answered before the screen settles.
  f.answerAlert("OK");
  EXPECT_EQ(f.model().phase().get(), Phase::review);
  expectFailureShown("Could not read that folder",
                     "Another copy of Ombrix is working on these files.");

  // With the lock free again, a rescan succeeds and the normal review returns, with the skipped
  // pane shown and Sort enabled.
  holder.release();
  f.clickToolBar(f.window().rescanAction());
  f.quiesce();
  ASSERT_NE(review(), nullptr);
  EXPECT_FALSE(review()->isFailureShown());
  EXPECT_TRUE(review()->skippedPane()->isVisibleTo(review()));
  EXPECT_TRUE(review()->defaultButton()->isEnabled());
}

// The plan under review stays on screen after a rescan that failed; Sort
// then finds the folder gone and moves nothing.
TEST_F(FailedScanTest, ARescanOfAFolderRenamedMeanwhileKeepsThePlanAndMovesNothing) {
  f.addFile("a.jpg");
  f.replacePicker(f.folderURL());
  f.start();
  f.press(Qt::Key_O, Qt::ControlModifier);
  f.quiesce();
  ASSERT_TRUE(f.model().plan().get());
  // The plan is copied by value here, so the later comparison checks what the model holds against
  // what was reviewed.
  const sortappkit::PlanViewModel reviewed = *f.model().plan().get();
  // The folder moves away while the model still holds its old path.
  std::filesystem::rename(f.folder(), f.root() + "/home/Renamed");

  f.clickToolBar(f.window().rescanAction());
  f.quiesce();
  QMessageBox* box = f.alert();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->text(), "Could not read that folder");
  f.answerAlert("OK");
  ASSERT_NE(review(), nullptr);
  // The failed rescan left the earlier plan in place, unchanged.
  EXPECT_EQ(f.model().plan().get(), reviewed);
  EXPECT_FALSE(review()->isFailureShown());
  EXPECT_TRUE(review()->defaultButton()->isEnabled());

  // Return presses the default button, Sort.
  f.press(Qt::Key_Return);
  f.quiesce();
  box = f.alert();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->text(), "Sorting stopped");
  EXPECT_EQ(box->informativeText().toStdString(), f.folder() + " no longer exists");
  f.answerAlert("OK");
  EXPECT_EQ(f.model().phase().get(), Phase::review);
  // The file is still in the moved folder, so nothing was sorted.
  EXPECT_TRUE(std::filesystem::exists(f.root() + "/home/Renamed/a.jpg"));
}

TEST_F(FailedScanTest, ASortWhoseFolderWentAfterTheReviewSaysSo) {
  const std::vector<std::pair<const char*, std::function<void()>>> cases = {
      {"renamed", [&] { std::filesystem::rename(f.folder(), f.root() + "/home/Renamed"); }},
      {"removed", [&] { std::filesystem::remove_all(f.folder()); }},
  };
  // The picker is replaced once; each case opens the same path again with Ctrl+O.
  f.replacePicker(f.folderURL());
  f.start();
  for (const auto& [label, change] : cases) {
    SCOPED_TRACE(label);
    // The folder is recreated empty at the end of each case, so the file is added again.
    f.addFile("a.jpg");
    f.press(Qt::Key_O, Qt::ControlModifier);
    f.quiesce();
    ASSERT_TRUE(f.model().plan().get());
    change();

    f.press(Qt::Key_Return);
    f.quiesce();
    QMessageBox* box = f.alert();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), "Sorting stopped");
    EXPECT_EQ(box->informativeText().toStdString(), f.folder() + " no longer exists");
    f.answerAlert("OK");
    EXPECT_EQ(f.model().phase().get(), Phase::review);
    EXPECT_NE(review(), nullptr) << "no result screen for a sort that never began";
    // The sort never began, so there is no last run and no history entry.
    EXPECT_FALSE(f.model().lastRun().get());
    EXPECT_TRUE(f.model().history().get().empty());
    // Removing Renamed does nothing after the "removed" case; recreating the folder lets the next
    // case scan it.
    std::filesystem::remove_all(f.root() + "/home/Renamed");
    std::filesystem::create_directories(f.folder());
  }
}

}  // namespace
}  // namespace ombrix
