// The folder dialog: one existing folder, our words and button, starting in
// Downloads.
#include "app/start/folder_picker.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <filesystem>

#include "rozuzed/model/sort_error.h"
#include "rozuzed/support/dates.h"
#include "sortappkit/folder_access/granted_folder.h"
#include "testing/shell_fixture.h"
#include "testing/window_fixture.h"

namespace ombrix {
namespace {

const QString kMessage =
    QStringLiteral("Choose a folder for Ombrix to tidy. Nothing will move until you say so.");

QPushButton* acceptButton(QFileDialog& dialog) {
  auto* box = dialog.findChild<QDialogButtonBox*>();
  return box ? box->button(QDialogButtonBox::Open) : nullptr;
}

TEST(FolderPickerTest, TheDialogTakesOneExistingFolderAndSaysWhatItIsFor) {
  testing::WindowFixture f;
  std::unique_ptr<QFileDialog> dialog = FolderPicker::makeDialog(nullptr);
  EXPECT_TRUE(dialog->testOption(QFileDialog::DontUseNativeDialog));
  EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
  EXPECT_TRUE(dialog->testOption(QFileDialog::ShowDirsOnly));
  EXPECT_TRUE(dialog->testOption(QFileDialog::ReadOnly));
  EXPECT_EQ(dialog->labelText(QFileDialog::Accept), "Choose");
  EXPECT_EQ(QDir(dialog->directory()).canonicalPath().toStdString(),
            std::filesystem::canonical(f.folder()).string());

  dialog->show();
  testing::settle();
  QLabel* message = nullptr;
  for (QLabel* label : dialog->findChildren<QLabel*>()) {
    if (label->text() == kMessage) message = label;
  }
  ASSERT_NE(message, nullptr);
  EXPECT_TRUE(message->isVisible());
  EXPECT_LT(message->geometry().top(), dialog->findChild<QLineEdit*>()->geometry().top())
      << "above the list and the name field";
  QPushButton* accept = acceptButton(*dialog);
  ASSERT_NE(accept, nullptr);
  EXPECT_EQ(accept->text(), "Choose");
  auto* newFolder = dialog->findChild<QWidget*>(QStringLiteral("newFolderButton"));
  EXPECT_TRUE(newFolder == nullptr || !newFolder->isVisible());
}

TEST(FolderPickerTest, NoTypeRowTheStandardPlacesAndColumnsThatShowTheirTitles) {
  testing::WindowFixture f;
  for (const char* folder : {"Music", "Documents"}) {
    std::filesystem::create_directories(f.root() + "/home/" + folder);
  }
  // A standard folder that is the home folder under another name is the
  // home folder's place; one that leads to a folder elsewhere is its own.
  ASSERT_EQ(::symlink(".", (f.home() + "/Desktop").c_str()), 0);
  std::filesystem::create_directories(f.root() + "/disk/Films");
  ASSERT_EQ(::symlink((f.root() + "/disk/Films").c_str(), (f.home() + "/Videos").c_str()), 0);
  std::unique_ptr<QFileDialog> dialog = FolderPicker::makeDialog(nullptr);
  dialog->show();
  testing::settle();

  for (const char* name : {"fileTypeCombo", "fileTypeLabel"}) {
    auto* row = dialog->findChild<QWidget*>(QString::fromLatin1(name));
    EXPECT_TRUE(row == nullptr || !row->isVisible()) << name;
  }

  QStringList places;
  for (const QUrl& url : dialog->sidebarUrls()) {
    places << QDir(QDir::homePath()).relativeFilePath(url.toLocalFile());
  }
  // Only the standard folders there are, home first; Pictures is missing
  // here.
  ASSERT_GE(places.size(), 5);
  EXPECT_EQ(places.mid(0, 5), QStringList({".", "Documents", "Downloads", "Music", "Videos"}));

  auto* view = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
  ASSERT_NE(view, nullptr);
  QHeaderView* header = view->header();
  for (int section = 0; section < header->count(); ++section) {
    if (header->isSectionHidden(section)) continue;
    EXPECT_GE(header->sectionSize(section), header->sectionSizeHint(section))
        << header->model()->headerData(section, Qt::Horizontal).toString().toStdString();
  }
}

// A Downloads that cannot be opened leaves the dialog in the home folder,
// never in the program's working folder, and out of the side bar.
TEST(FolderPickerTest, WithoutADownloadsFolderThatOpensItStartsInTheHomeFolder) {
  for (const char* downloads : {"missing", "a link to nothing", "a link to itself"}) {
    SCOPED_TRACE(downloads);
    testing::WindowFixture f;
    std::filesystem::remove_all(f.folder());
    if (std::string(downloads) == "a link to nothing") {
      ASSERT_EQ(::symlink((f.root() + "/gone").c_str(), f.folder().c_str()), 0);
    } else if (std::string(downloads) == "a link to itself") {
      ASSERT_EQ(::symlink(f.folder().c_str(), f.folder().c_str()), 0);
    }
    std::unique_ptr<QFileDialog> dialog = FolderPicker::makeDialog(nullptr);
    EXPECT_EQ(dialog->directory().absolutePath(), QDir::homePath());
    EXPECT_FALSE(
        dialog->sidebarUrls().contains(QUrl::fromLocalFile(QString::fromStdString(f.folder()))));
  }
}

// What is typed in the name field and cannot be chosen says why, under the
// field; a folder can be chosen, with nothing said.
TEST(FolderPickerTest, APathTypedThatCannotBeChosenSaysWhy) {
  testing::WindowFixture f;
  std::filesystem::create_directories(f.folder() + "/Inner");
  f.addFile("notes.txt");
  ASSERT_EQ(::symlink((f.root() + "/gone").c_str(), (f.folder() + "/Broken").c_str()), 0);
  std::unique_ptr<QFileDialog> dialog = FolderPicker::makeDialog(nullptr);
  dialog->show();
  testing::settle();
  auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  ASSERT_NE(name, nullptr);
  auto* reason = dialog->findChild<QLabel*>(QStringLiteral("ombrix_reason"));
  ASSERT_NE(reason, nullptr);

  struct Case {
    QString typed;
    QString said;  // empty: Choose is offered
  };
  for (const Case& each : {
           Case{"Inner", ""},
           Case{"Missing", "There is no folder at “Missing”."},
           Case{"notes.txt", "“notes.txt” is not a folder."},
           Case{"Broken", "“Broken” is a link to something that is not there."},
           Case{"~/Downloads/Inner", ""},
       }) {
    SCOPED_TRACE(each.typed.toStdString());
    name->clear();
    QTest::keyClicks(name, each.typed);
    testing::settle();
    EXPECT_EQ(acceptButton(*dialog)->isEnabled(), each.said.isEmpty());
    EXPECT_EQ(reason->isVisible(), !each.said.isEmpty());
    if (!each.said.isEmpty()) {
      EXPECT_EQ(reason->text(), each.said);
      EXPECT_GT(reason->geometry().top(), name->geometry().top()) << "under the name field";
    }
  }
}

// The dialog's model, which reads the folders on a thread of its own, goes
// too once the dialog has closed and that thread is free.
TEST(FolderPickerTest, ChooseGivesThePickedFolderOrNoneWhenCancelled) {
  testing::WindowFixture f;
  const std::string inner = f.folder() + "/Inner";
  std::filesystem::create_directories(inner);

  // Answers the dialog once it is up: types a name and presses "Choose",
  // or cancels.
  QPointer<QFileSystemModel> model;
  auto answer = [&model](const QString& typed) {
    QTimer::singleShot(0, [typed, &model] {
      testing::waitUntil(
          [] { return qobject_cast<QFileDialog*>(QApplication::activeModalWidget()); });
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      ASSERT_NE(dialog, nullptr);
      model = dialog->findChild<QFileSystemModel*>();
      if (typed.isEmpty()) {
        dialog->reject();
        return;
      }
      dialog->findChild<QLineEdit*>()->setText(typed);
      acceptButton(*dialog)->click();
    });
  };

  answer(QStringLiteral("Inner"));
  std::optional<rozuzed::FileURL> chosen = FolderPicker::choose(nullptr);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(std::filesystem::canonical(chosen->path()), std::filesystem::canonical(inner));
  EXPECT_TRUE(chosen->hasDirectoryPath());
  EXPECT_TRUE(testing::waitUntil([&] { return model.isNull(); }));

  answer(QString());
  EXPECT_FALSE(FolderPicker::choose(nullptr));
  EXPECT_TRUE(testing::waitUntil([&] { return model.isNull(); }));
}

// The window's Quit works while the picker is up: the window closes, and
// with it the program.
TEST(FolderPickerTest, CtrlQInThePickerClosesTheWindow) {
  testing::ShellFixture f;
  f.start();
  bool closed = false;
  QTimer::singleShot(0, [&] {
    ASSERT_TRUE(testing::waitUntil(
        [] { return qobject_cast<QFileDialog*>(QApplication::activeModalWidget()); }));
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    f.press(Qt::Key_Q, Qt::ControlModifier);
    closed = !f.window().isVisible();
    // Only a running program ends when its window closes.
    dialog->reject();
  });
  f.press(Qt::Key_O, Qt::ControlModifier);
  EXPECT_TRUE(closed);
}

// A folder kept elsewhere through a link, as a Downloads on another disk
// often is: chosen by the link, it opens as the folder the link leads to,
// which the review shows, the toolbar names and the next launch opens. The
// link itself, handed to the model directly, is still refused.
TEST(FolderPickerTest, AFolderChosenThroughALinkOpensAsTheFolderItLeadsTo) {
  testing::ShellFixture f;
  const std::string archive = f.root() + "/disk/Archive";
  std::filesystem::create_directories(archive);
  rozuzed::testing::writeFile(archive + "/photo.jpg", "x", rozuzed::currentDate() - 3600);
  const std::string link = f.home() + "/Linked";
  ASSERT_EQ(::symlink(archive.c_str(), link.c_str()), 0);
  const std::string real = std::filesystem::canonical(archive).string();

  f.replacePicker(rozuzed::FileURL::fromPath(link, true));
  f.start();
  f.press(Qt::Key_O, Qt::ControlModifier);
  f.quiesce();
  ASSERT_EQ(f.model().phase().get(), sortappkit::AppModel::Phase::review);
  ASSERT_TRUE(f.model().plan().get());
  ASSERT_EQ(f.model().plan().get()->groups.size(), 1u);
  ASSERT_EQ(f.model().plan().get()->groups.front().rows.size(), 1u);
  EXPECT_EQ(f.model().plan().get()->groups.front().rows.front().name, "photo.jpg");
  EXPECT_EQ(f.model().folder().get()->url().path(), real);
  EXPECT_EQ(f.window().folderAction()->text(), "Archive");
  EXPECT_EQ(sortappkit::GrantedFolder::resolve(f.remembered()).folder->url().path(), real);

  bool done = false;
  f.model().chooseFolder(rozuzed::FileURL::fromPath(link, true), [&done] { done = true; });
  ASSERT_TRUE(testing::waitUntil([&] { return done; }));
  ASSERT_TRUE(f.model().problem().get());
  EXPECT_EQ(f.model().problem().get()->title, "Could not read that folder");
}

}  // namespace
}  // namespace ombrix
