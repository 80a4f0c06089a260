// The folder picker: one existing folder, our words and button, starting in
// Downloads, driven by clicks and keys as a user drives it.
#include "app/start/folder_picker.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QCompleter>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <filesystem>
#include <functional>

#include "rozuzed/model/sort_error.h"
#include "rozuzed/support/dates.h"
#include "sortappkit/folder_access/granted_folder.h"
#include "testing/reader.h"
#include "testing/shell_fixture.h"
#include "testing/window_fixture.h"

namespace ombrix {
namespace {

const QString kMessage =
    QStringLiteral("Choose a folder for Ombrix to tidy. Nothing will move until you say so.");

// The control shown named `name`, as a reader finds it.
template <typename T>
T* named(QWidget& dialog, const QString& name) {
  for (T* each : dialog.findChildren<T*>()) {
    if (each->accessibleName() == name && each->isVisible()) return each;
  }
  return nullptr;
}

QPushButton* button(QWidget& dialog, const QString& text) {
  for (QPushButton* each : dialog.findChildren<QPushButton*>()) {
    if (each->text() == text) return each;
  }
  return nullptr;
}

QListView* folders(QWidget& dialog) {
  return named<QListView>(dialog, QStringLiteral("Folders"));
}

QLineEdit* location(QWidget& dialog) {
  return named<QLineEdit>(dialog, QStringLiteral("Location"));
}

QStringList rows(QAbstractItemView* view) {
  QStringList texts;
  for (int row = 0; row < view->model()->rowCount(); ++row) {
    texts << view->model()->index(row, 0).data().toString();
  }
  return texts;
}

bool answered(FolderPickerDialog& dialog) {
  return testing::waitUntil([&dialog] { return !dialog.folder().isEmpty() && dialog.idle(); });
}

std::unique_ptr<FolderPickerDialog> shownPicker() {
  std::unique_ptr<FolderPickerDialog> dialog = FolderPicker::makeDialog(nullptr);
  dialog->show();
  EXPECT_TRUE(answered(*dialog));
  testing::settle();
  return dialog;
}

QPoint centreOf(QListView* view, const QString& text) {
  const QStringList texts = rows(view);
  const QModelIndex index = view->model()->index(static_cast<int>(texts.indexOf(text)), 0);
  return view->visualRect(index).center();
}

std::string canonical(const std::string& path) {
  return std::filesystem::canonical(path).string();
}

// Opens in Downloads and lists only its folders, links to folders among
// them, in the order of their names; says what it is for above everything
// else and offers only Cancel and "Choose".
TEST(FolderPickerTest, OpensInDownloadsListingItsFoldersAndSaysWhatItIsFor) {
  testing::WindowFixture f;
  for (const char* folder : {"Invoices", "alpha", ".hidden"}) {
    std::filesystem::create_directories(f.folder() + "/" + folder);
  }
  f.addFile("notes.txt");
  std::filesystem::create_directories(f.root() + "/disk/Films");
  ASSERT_EQ(::symlink((f.root() + "/disk/Films").c_str(), (f.folder() + "/Linked").c_str()), 0);
  ASSERT_EQ(::symlink((f.root() + "/gone").c_str(), (f.folder() + "/Broken").c_str()), 0);
  ASSERT_EQ(::symlink("notes.txt", (f.folder() + "/Notes link").c_str()), 0);

  std::unique_ptr<FolderPickerDialog> dialog = shownPicker();
  EXPECT_EQ(dialog->folder().toStdString(), f.folder());
  EXPECT_EQ(dialog->windowTitle(), "Choose Folder");
  EXPECT_TRUE(dialog->isModal());
  EXPECT_EQ(rows(folders(*dialog)), QStringList({"alpha", "Invoices", "Linked"}));
  EXPECT_EQ(folders(*dialog)->selectionMode(), QAbstractItemView::SingleSelection);

  QLabel* message = nullptr;
  for (QLabel* label : dialog->findChildren<QLabel*>()) {
    if (label->text() == kMessage) message = label;
  }
  ASSERT_NE(message, nullptr);
  EXPECT_TRUE(message->isVisible());
  for (QWidget* below :
       {static_cast<QWidget*>(folders(*dialog)), static_cast<QWidget*>(location(*dialog))}) {
    EXPECT_LT(message->mapTo(dialog.get(), QPoint()).y(), below->mapTo(dialog.get(), QPoint()).y());
  }
  QStringList buttons;
  for (QPushButton* each : dialog->findChildren<QPushButton*>()) {
    if (each->isVisible()) buttons << each->text().remove('&');
  }
  buttons.sort();
  EXPECT_EQ(buttons, QStringList({"Cancel", "Choose"}));
  EXPECT_TRUE(button(*dialog, "Choose")->isDefault());
  EXPECT_TRUE(button(*dialog, "Choose")->isEnabled());
}

// The side bar: the home folder, the standard folders there are and the
// volumes, each folder once.
TEST(FolderPickerTest, TheSideBarHoldsTheHomeAndTheStandardFoldersThereAre) {
  testing::WindowFixture f;
  for (const char* folder : {"Music", "Documents"}) {
    std::filesystem::create_directories(f.root() + "/home/" + folder);
  }
  // A standard folder that is the home folder under another name is the
  // home folder's place; one that leads to a folder elsewhere is its own.
  ASSERT_EQ(::symlink(".", (f.home() + "/Desktop").c_str()), 0);
  std::filesystem::create_directories(f.root() + "/disk/Films");
  ASSERT_EQ(::symlink((f.root() + "/disk/Films").c_str(), (f.home() + "/Videos").c_str()), 0);
  std::unique_ptr<FolderPickerDialog> dialog = shownPicker();

  QStringList places;
  for (const QUrl& url : dialog->places()) {
    places << QDir(QDir::homePath()).relativeFilePath(url.toLocalFile());
  }
  // Pictures is missing here.
  ASSERT_GE(places.size(), 5);
  EXPECT_EQ(places.mid(0, 5), QStringList({".", "Documents", "Downloads", "Music", "Videos"}));
  auto* sidebar = named<QListView>(*dialog, "Places");
  ASSERT_NE(sidebar, nullptr);
  EXPECT_EQ(rows(sidebar).mid(0, 5),
            QStringList({"Home", "Documents", "Downloads", "Music", "Videos"}));
  EXPECT_EQ(sidebar->currentIndex().data().toString(), "Downloads") << "where it opened";

  QTest::mouseClick(sidebar->viewport(), Qt::LeftButton, {}, centreOf(sidebar, "Videos"));
  EXPECT_EQ(dialog->folder().toStdString(), f.home() + "/Videos");
}

// A Downloads that cannot be opened leaves the picker in the home folder,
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
    std::unique_ptr<FolderPickerDialog> dialog = shownPicker();
    EXPECT_EQ(dialog->folder(), QDir::homePath());
    EXPECT_FALSE(
        dialog->places().contains(QUrl::fromLocalFile(QString::fromStdString(f.folder()))));
  }
}

// What is typed in the location field and cannot be chosen says why, under
// the field; a folder can be chosen, with nothing said.
TEST(FolderPickerTest, APathTypedThatCannotBeChosenSaysWhy) {
  testing::WindowFixture f;
  std::filesystem::create_directories(f.folder() + "/Inner");
  f.addFile("notes.txt");
  ASSERT_EQ(::symlink((f.root() + "/gone").c_str(), (f.folder() + "/Broken").c_str()), 0);
  std::unique_ptr<FolderPickerDialog> dialog = shownPicker();
  QLineEdit* name = location(*dialog);
  ASSERT_NE(name, nullptr);
  auto* reason = dialog->findChild<QLabel*>(QStringLiteral("reason"));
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
           Case{QString::fromStdString(f.folder() + "/Inner/"), ""},
       }) {
    SCOPED_TRACE(each.typed.toStdString());
    name->clear();
    QTest::keyClicks(name, each.typed);
    ASSERT_TRUE(answered(*dialog));
    testing::settle();
    EXPECT_EQ(button(*dialog, "Choose")->isEnabled(), each.said.isEmpty());
    EXPECT_EQ(reason->isVisible(), !each.said.isEmpty());
    EXPECT_EQ(name->accessibleDescription(), each.said);
    if (!each.said.isEmpty()) {
      EXPECT_EQ(reason->text(), each.said);
      EXPECT_GT(reason->geometry().top(), name->geometry().top()) << "under the location field";
    }
  }
}

// A folder gone between its check as typed and Choose is refused with
// the reason, and the keyboard, which Choose handed on while it asked,
// comes back to the location field rather than staying on Cancel, where
// Return would end the picker.
TEST(FolderPickerTest, AChoiceRefusedLeavesTheKeyboardWhereReturnCannotCancel) {
  testing::WindowFixture f;
  std::filesystem::create_directories(f.folder() + "/Inner");
  std::unique_ptr<FolderPickerDialog> dialog = shownPicker();
  QLineEdit* name = location(*dialog);
  ASSERT_NE(name, nullptr);
  QTest::keyClicks(name, QStringLiteral("Inner"));
  ASSERT_TRUE(answered(*dialog));
  testing::settle();
  QPushButton* choose = button(*dialog, "Choose");
  ASSERT_TRUE(choose->isEnabled());
  std::filesystem::remove(f.folder() + "/Inner");
  choose->setFocus(Qt::TabFocusReason);
  QTest::keyClick(choose, Qt::Key_Return);
  auto* reason = dialog->findChild<QLabel*>(QStringLiteral("reason"));
  ASSERT_NE(reason, nullptr);
  QTRY_VERIFY(reason->isVisible());
  EXPECT_EQ(reason->text(), QStringLiteral("There is no folder at \u201cInner\u201d."));
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_TRUE(name->hasFocus()) << "the keyboard is on "
                                << QApplication::focusWidget()->objectName().toStdString();
}

// The location field completes the folders of the folder typed so far.
TEST(FolderPickerTest, TheLocationFieldCompletesFolders) {
  testing::WindowFixture f;
  std::filesystem::create_directories(f.folder() + "/Invoices");
  std::filesystem::create_directories(f.folder() + "/Inner");
  std::filesystem::create_directories(f.home() + "/Documents");
  f.addFile("Index.txt");
  std::unique_ptr<FolderPickerDialog> dialog = shownPicker();
  QLineEdit* name = location(*dialog);
  name->setFocus();

  struct Case {
    QString typed;
    QStringList offered;
  };
  for (const Case& each : {
           Case{"I", {"Inner/", "Invoices/"}},
           Case{"Inv", {"Invoices/"}},
           Case{"~/Do", {"~/Documents/", "~/Downloads/"}},
           Case{"~/Downloads/inn", {"~/Downloads/Inner/"}},
       }) {
    SCOPED_TRACE(each.typed.toStdString());
    name->clear();
    QTest::keyClicks(name, each.typed);
    ASSERT_TRUE(answered(*dialog));
    testing::settle();
    QCompleter* completer = name->completer();
    completer->setCompletionPrefix(name->text());
    QStringList offered;
    for (int row = 0; row < completer->completionCount(); ++row) {
      completer->setCurrentRow(row);
      offered << completer->currentCompletion();
    }
    EXPECT_EQ(offered, each.offered);
  }
}

// Each way a user picks a folder, through the picker `choose` shows: what
// comes back, the folder a link leads to for a link.
TEST(FolderPickerTest, ChooseGivesTheFolderPickedOrNoneWhenCancelled) {
  testing::WindowFixture f;
  std::filesystem::create_directories(f.folder() + "/Inner");
  std::filesystem::create_directories(f.folder() + "/Other");
  std::filesystem::create_directories(f.root() + "/disk/Films");
  ASSERT_EQ(::symlink((f.root() + "/disk/Films").c_str(), (f.folder() + "/Linked").c_str()), 0);

  using Act = std::function<void(FolderPickerDialog&)>;
  auto click = [](FolderPickerDialog& dialog, const QString& row) {
    QTest::mouseClick(folders(dialog)->viewport(), Qt::LeftButton, {},
                      centreOf(folders(dialog), row));
  };
  auto key = [](QWidget* widget, Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
    QTest::keyClick(widget, key, modifiers);
  };
  struct Case {
    const char* how;
    Act act;
    std::optional<std::string> chosen;
  };
  const std::string downloads = f.folder();
  const std::string inner = f.folder() + "/Inner";
  for (const Case& each : {
           Case{"Choose on the folder shown",
                [](FolderPickerDialog& d) { button(d, "Choose")->click(); }, downloads},
           Case{"a click on a folder, then Choose",
                [&](FolderPickerDialog& d) {
                  click(d, "Inner");
                  button(d, "Choose")->click();
                },
                inner},
           Case{"a double-click into a folder, then Return",
                [&](FolderPickerDialog& d) {
                  // A double-click comes after the click it began with.
                  click(d, "Inner");
                  QTest::mouseDClick(folders(d)->viewport(), Qt::LeftButton, {},
                                     centreOf(folders(d), "Inner"));
                  EXPECT_EQ(d.folder().toStdString(), inner);
                  key(folders(d), Qt::Key_Return);
                },
                inner},
           Case{"Space and Return into the first folder, Backspace back, Return",
                [&](FolderPickerDialog& d) {
                  folders(d)->setFocus();
                  key(folders(d), Qt::Key_Space);
                  key(folders(d), Qt::Key_Return);
                  EXPECT_EQ(d.folder().toStdString(), inner);
                  ASSERT_TRUE(answered(d));
                  key(folders(d), Qt::Key_Backspace);
                  EXPECT_EQ(d.folder().toStdString(), downloads);
                  ASSERT_TRUE(answered(d));
                  key(folders(d), Qt::Key_Return);
                },
                downloads},
           Case{"a name typed, then Return",
                [&](FolderPickerDialog& d) {
                  QTest::keyClicks(location(d), "Other");
                  key(location(d), Qt::Key_Return);
                },
                f.folder() + "/Other"},
           Case{"Home in the path bar, by the keyboard, then Choose",
                [&](FolderPickerDialog& d) {
                  QToolButton* home = named<QToolButton>(d, "Home");
                  home->setFocus(Qt::TabFocusReason);
                  key(home, Qt::Key_Space);
                  EXPECT_EQ(d.folder().toStdString(), f.home());
                  ASSERT_TRUE(answered(d));
                  EXPECT_EQ(QApplication::focusWidget(), named<QToolButton>(d, "Home"));
                  button(d, "Choose")->click();
                },
                f.home()},
           Case{"Alt+Up, then Choose",
                [&](FolderPickerDialog& d) {
                  key(folders(d), Qt::Key_Up, Qt::AltModifier);
                  button(d, "Choose")->click();
                },
                f.home()},
           Case{"a link clicked, then Choose",
                [&](FolderPickerDialog& d) {
                  click(d, "Linked");
                  button(d, "Choose")->click();
                },
                canonical(f.root() + "/disk/Films")},
           Case{"Cancel", [](FolderPickerDialog& d) { button(d, "Cancel")->click(); },
                std::nullopt},
           Case{"Return on Cancel, which has the keyboard",
                [&](FolderPickerDialog& d) {
                  button(d, "Cancel")->setFocus(Qt::TabFocusReason);
                  key(button(d, "Cancel"), Qt::Key_Return);
                },
                std::nullopt},
           Case{"Escape", [&](FolderPickerDialog& d) { key(folders(d), Qt::Key_Escape); },
                std::nullopt},
       }) {
    SCOPED_TRACE(each.how);
    QTimer::singleShot(0, [&each] {
      FolderPickerDialog* dialog = nullptr;
      ASSERT_TRUE(testing::waitUntil([&dialog] {
        dialog = qobject_cast<FolderPickerDialog*>(QApplication::activeModalWidget());
        return dialog != nullptr && answered(*dialog);
      }));
      each.act(*dialog);
    });
    const std::optional<rozuzed::FileURL> chosen = FolderPicker::choose(nullptr);
    ASSERT_EQ(chosen.has_value(), each.chosen.has_value());
    if (!chosen) continue;
    EXPECT_EQ(chosen->path(), canonical(*each.chosen));
    EXPECT_TRUE(chosen->hasDirectoryPath());
  }
}

// The window's Quit works while the picker is up: the window closes, and
// with it the program.
TEST(FolderPickerTest, CtrlQInThePickerClosesTheWindow) {
  testing::ShellFixture f;
  f.start();
  bool closed = false;
  QTimer::singleShot(0, [&] {
    ASSERT_TRUE(testing::waitUntil(
        [] { return qobject_cast<FolderPickerDialog*>(QApplication::activeModalWidget()); }));
    auto* dialog = qobject_cast<FolderPickerDialog*>(QApplication::activeModalWidget());
    f.press(Qt::Key_Q, Qt::ControlModifier);
    closed = !f.window().isVisible();
    // Only a running program ends when its window closes.
    dialog->reject();
  });
  f.press(Qt::Key_O, Qt::ControlModifier);
  EXPECT_TRUE(closed);
}

// Every control the keyboard reaches, from the folders on with Tab, is named
// for a reader, and each folder's place as told to a reader is where it is
// drawn.
TEST(FolderPickerTest, TheKeyboardReachesEveryControlAndAReaderIsToldWhereEachRowIs) {
  testing::WindowFixture f;
  for (const char* folder : {"Invoices", "Holiday photos", "Installers"}) {
    std::filesystem::create_directories(f.folder() + "/" + folder);
  }
  testing::Reader reader;
  std::unique_ptr<FolderPickerDialog> dialog = shownPicker();
  dialog->activateWindow();
  folders(*dialog)->setFocus();
  testing::settle();

  QStringList reached;
  for (int step = 0; step < 20; ++step) {
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    QAccessibleInterface* told = QAccessible::queryAccessibleInterface(focus);
    ASSERT_NE(told, nullptr);
    const QString name = told->text(QAccessible::Name);
    EXPECT_FALSE(name.isEmpty()) << focus->metaObject()->className();
    if (reached.contains(name)) break;
    reached << name;
    QTest::keyClick(focus, Qt::Key_Tab);
  }
  for (const char* control : {"Folders", "Location", "Cancel", "Choose", "Places", "Home"}) {
    EXPECT_TRUE(reached.contains(control)) << control << " in " << reached.join(", ").toStdString();
  }

  QListView* list = folders(*dialog);
  QAccessibleInterface* table = QAccessible::queryAccessibleInterface(list);
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(table->childCount(), 3);
  for (int row = 0; row < 3; ++row) {
    QAccessibleInterface* item = table->child(row);
    ASSERT_NE(item, nullptr);
    const QModelIndex index = list->model()->index(row, 0);
    EXPECT_EQ(item->text(QAccessible::Name), index.data().toString());
    const QRect drawn = list->visualRect(index);
    EXPECT_EQ(item->rect(), QRect(list->viewport()->mapToGlobal(drawn.topLeft()), drawn.size()))
        << index.data().toString().toStdString();
  }
}

// A reader hears a row as where the keyboard is only from the list that has
// the keyboard: not the side bar's place the picker marks as it opens a
// folder, nor the first folder of a listing while the keyboard is in the
// side bar.
TEST(FolderPickerTest, AReaderHearsOnlyTheRowsOfTheListThatHasTheKeyboard) {
  testing::WindowFixture f;
  std::filesystem::create_directories(f.folder() + "/Invoices");
  std::filesystem::create_directories(f.home() + "/Archive");
  testing::Reader reader;
  std::unique_ptr<FolderPickerDialog> dialog = shownPicker();
  dialog->activateWindow();
  QListView* list = folders(*dialog);
  QListView* places = named<QListView>(*dialog, QStringLiteral("Places"));
  ASSERT_NE(places, nullptr);
  // Each focus heard since the last clear, as the list it lies in.
  const auto heardIn = [&reader] {
    QStringList lists;
    for (const testing::Reader::Heard& heard : reader.heard()) {
      if (heard.type != QAccessible::Focus) continue;
      QAccessibleInterface* object = QAccessible::accessibleInterface(heard.id);
      QAccessibleInterface* parent = object == nullptr ? nullptr : object->parent();
      lists << (parent == nullptr ? QString() : parent->text(QAccessible::Name));
    }
    return lists;
  };

  list->setFocus();
  testing::settle();
  reader.clear();
  QTest::keyClick(list, Qt::Key_Backspace);
  ASSERT_TRUE(answered(*dialog));
  testing::settle();
  ASSERT_EQ(dialog->folder(), QString::fromStdString(f.home()));
  EXPECT_EQ(places->currentIndex().data().toString(), "Home");
  EXPECT_TRUE(reader.focusNames().contains("Archive")) << "up from the folders";
  EXPECT_FALSE(heardIn().contains("Places")) << reader.focusNames().join(", ").toStdString();

  places->setFocus();
  testing::settle();
  reader.clear();
  QTest::keyClick(places, Qt::Key_Down);
  ASSERT_TRUE(answered(*dialog));
  testing::settle();
  ASSERT_EQ(dialog->folder(), QString::fromStdString(f.folder()));
  EXPECT_EQ(rows(list), QStringList({"Invoices"}));
  EXPECT_TRUE(reader.focusNames().contains("Downloads")) << "down the places";
  EXPECT_FALSE(heardIn().contains("Folders")) << reader.focusNames().join(", ").toStdString();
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
  ASSERT_TRUE(testing::waitUntil([&done] { return done; }));
  ASSERT_TRUE(f.model().problem().get());
  EXPECT_EQ(f.model().problem().get()->title, "Could not read that folder");
}

}  // namespace
}  // namespace ombrix
