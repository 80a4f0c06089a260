#include "app/start/folder_picker.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <QAbstractFileIconProvider>
#include <QAction>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QShortcut>
#include <QSplitter>
#include <QStandardPaths>
#include <QTreeView>
#include <QUrl>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "app/common/alert.h"
#include "rozuzed/filesystem/mount_table.h"

namespace ombrix {
namespace {

QString tr(const char* text) {
  return QCoreApplication::translate("ombrix::FolderPicker", text);
}

FolderPicker::Chooser& replacement() {
  static FolderPicker::Chooser chooser;
  return chooser;
}

// Puts `label` in a row of its own above everything else in the dialog.
void addAbove(QFileDialog& dialog, QLabel* label) {
  auto* grid = qobject_cast<QGridLayout*>(dialog.layout());
  if (grid == nullptr) {
    if (dialog.layout() != nullptr) dialog.layout()->addWidget(label);
    return;
  }
  struct Placed {
    QLayoutItem* item;
    int row, column, rowSpan, columnSpan;
  };
  std::vector<Placed> placed;
  while (grid->count() > 0) {
    Placed each{};
    grid->getItemPosition(0, &each.row, &each.column, &each.rowSpan, &each.columnSpan);
    each.item = grid->takeAt(0);
    placed.push_back(each);
  }
  int columns = 1;
  for (const Placed& each : placed) columns = std::max(columns, each.column + each.columnSpan);
  grid->addWidget(label, 0, 0, 1, columns);
  for (const Placed& each : placed) {
    grid->addItem(each.item, each.row + 1, each.column, each.rowSpan, each.columnSpan);
  }
}

// Volumes the user mounted, where the desktop mounts them, as the mount
// table lists them: reading it asks no volume anything.
std::vector<std::string> mountedVolumes() {
  std::ifstream table("/proc/self/mountinfo");
  const std::string text((std::istreambuf_iterator<char>(table)), std::istreambuf_iterator<char>());
  std::vector<std::string> volumes;
  for (const rozuzed::MountTable::Mount& mount : rozuzed::MountTable::parseMounts(text)) {
    const std::string& top = mount.mountPoint;
    const bool users =
        top.starts_with("/media/") || top.starts_with("/run/media/") || top.starts_with("/mnt/");
    // An automount point would be mounted, or wait on a server, when looked at.
    if (users && mount.type != "autofs" &&
        std::find(volumes.begin(), volumes.end(), top) == volumes.end()) {
      volumes.push_back(top);
    }
  }
  return volumes;
}

// What a place answered when asked what it is.
struct Answer {
  enum class Kind { folder, nothing, brokenLink, notFolder, closed, silent };
  Kind kind = Kind::silent;
  // A folder's path with every link on the way resolved.
  std::string real;
};

Answer askNow(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    const int error = errno;
    struct stat link {};
    if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
      return {Answer::Kind::brokenLink, {}};
    }
    return {error == ENOENT || error == ENOTDIR ? Answer::Kind::nothing : Answer::Kind::closed, {}};
  }
  if (!S_ISDIR(status.st_mode)) return {Answer::Kind::notFolder, {}};
  // Its size is what only the volume itself can tell: the kernel may answer
  // for a folder from what it still remembers of a volume gone silent.
  struct statvfs size {};
  if (::statvfs(path.c_str(), &size) != 0 || ::access(path.c_str(), R_OK | X_OK) != 0) {
    return {Answer::Kind::closed, {}};
  }
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return {Answer::Kind::closed, {}};
  Answer answer{Answer::Kind::folder, real};
  std::free(real);
  return answer;
}

// What each of `paths` answered, in their order. A place on a volume that
// stopped answering (a share whose server is gone, a stick whose driver
// hangs), or a link that leads there, would hold whoever asks it until it
// answers, for minutes or for good; so each is asked on a thread of its
// own, and one that has not answered within `bound` is silent, its thread
// left to end whenever the volume answers.
std::vector<Answer> ask(const std::vector<std::string>& paths, std::chrono::milliseconds bound) {
  struct Answers {
    std::mutex mutex;
    std::condition_variable told;
    std::vector<std::optional<Answer>> given;
  };
  auto answers = std::make_shared<Answers>();
  answers->given.resize(paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    try {
      std::thread([answers, i, path = paths[i]] {
        Answer answer = askNow(path);
        const std::lock_guard guard(answers->mutex);
        answers->given[i] = std::move(answer);
        answers->told.notify_all();
      }).detach();
    } catch (const std::system_error&) {
      // Without a thread to ask it on, the place is not asked.
    }
  }
  std::unique_lock guard(answers->mutex);
  answers->told.wait_for(guard, bound, [&] {
    return std::all_of(answers->given.begin(), answers->given.end(),
                       [](const std::optional<Answer>& given) { return given.has_value(); });
  });
  std::vector<Answer> found;
  for (const std::optional<Answer>& given : answers->given)
    found.push_back(given.value_or(Answer{}));
  return found;
}

// Long enough for any place that answers at all; short enough that the
// dialog opens at once.
constexpr std::chrono::milliseconds kPlaceAnswerTime{250};
// The folder the user chose may be on a share that is slow to answer.
constexpr std::chrono::milliseconds kChosenAnswerTime{1000};

// Qt's dialog starts with the places and the folders it had when it last
// closed, kept in settings that every Qt program of the user shares, and
// asks each of them on the calling thread as it is built or as its list of
// folders is opened.
const QString kQtSettings = QStringLiteral("QtProject");
const QString kDialogGroup = QStringLiteral("FileDialog");
const QStringList kRememberedKeys = {QStringLiteral("shortcuts"), QStringLiteral("history"),
                                     QStringLiteral("lastVisited")};

std::string localPath(const QUrl& url) {
  return url.isLocalFile() ? QDir::cleanPath(url.toLocalFile()).toStdString() : std::string();
}

std::vector<std::string> rememberedPlaces() {
  QSettings settings(QSettings::UserScope, kQtSettings);
  settings.beginGroup(kDialogGroup);
  std::vector<std::string> paths;
  for (const QString& key : kRememberedKeys) {
    for (const QString& text : settings.value(key).toStringList()) {
      const std::string path = localPath(QUrl(text));
      if (!path.empty()) paths.push_back(path);
    }
  }
  return paths;
}

// Takes out of those settings the places that did not answer.
void forgetSilent(const std::vector<std::string>& silent) {
  if (silent.empty()) return;
  QSettings settings(QSettings::UserScope, kQtSettings);
  settings.beginGroup(kDialogGroup);
  for (const QString& key : kRememberedKeys) {
    if (!settings.contains(key)) continue;
    const QVariant value = settings.value(key);
    QStringList kept;
    for (const QString& text : value.toStringList()) {
      if (std::find(silent.begin(), silent.end(), localPath(QUrl(text))) == silent.end()) {
        kept << text;
      }
    }
    if (value.typeId() == QMetaType::QStringList) {
      settings.setValue(key, kept);
    } else if (kept.isEmpty()) {
      settings.remove(key);
    }
  }
}

// The side bar's places and the folder the dialog opens in.
struct Survey {
  QList<QUrl> places;
  QString start;
};

Survey survey() {
  const QString home = QDir::homePath();
  std::vector<std::string> paths{home.toStdString()};
  for (QStandardPaths::StandardLocation location :
       {QStandardPaths::DesktopLocation, QStandardPaths::DocumentsLocation,
        QStandardPaths::DownloadLocation, QStandardPaths::MusicLocation,
        QStandardPaths::PicturesLocation, QStandardPaths::MoviesLocation}) {
    const QString path = QStandardPaths::writableLocation(location);
    if (!path.isEmpty()) paths.push_back(QDir::cleanPath(path).toStdString());
  }
  for (std::string& volume : mountedVolumes()) paths.push_back(std::move(volume));
  const std::size_t placeCount = paths.size();
  for (std::string& remembered : rememberedPlaces()) paths.push_back(std::move(remembered));
  const std::vector<Answer> answers = ask(paths, kPlaceAnswerTime);

  Survey found;
  std::vector<std::string> seen;
  for (std::size_t i = 0; i < placeCount; ++i) {
    if (answers[i].kind != Answer::Kind::folder) continue;
    // A place that is another's folder under a second name (a standard
    // folder that is the home folder itself, a link to a volume) is shown
    // once, as the first of them.
    if (std::find(seen.begin(), seen.end(), answers[i].real) != seen.end()) continue;
    seen.push_back(answers[i].real);
    found.places << QUrl::fromLocalFile(QString::fromStdString(paths[i]));
  }
  std::vector<std::string> silent;
  for (std::size_t i = placeCount; i < paths.size(); ++i) {
    if (answers[i].kind == Answer::Kind::silent) silent.push_back(paths[i]);
  }
  forgetSilent(silent);
  const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
  for (const QString& start : {downloads, home}) {
    if (start.isEmpty()) continue;
    const auto at =
        std::find(paths.begin(), paths.begin() + placeCount, QDir::cleanPath(start).toStdString());
    if (at != paths.begin() + placeCount &&
        answers[at - paths.begin()].kind == Answer::Kind::folder) {
      found.start = QString::fromStdString(*at);
      break;
    }
  }
  if (found.start.isEmpty()) found.start = QDir::rootPath();
  return found;
}

// Why the dialog's Choose is not offered for `typed`, or nothing when the
// place answers as a folder.
QString whyNot(const QString& typed, const QString& shown) {
  QString path = typed;
  if (path == QLatin1String("~") || path.startsWith(QLatin1String("~/"))) {
    path = QDir::homePath() + path.mid(1);
  } else if (QDir::isRelativePath(path)) {
    path = shown + QLatin1Char('/') + path;
  }
  switch (ask({QDir::cleanPath(path).toStdString()}, kPlaceAnswerTime).front().kind) {
    case Answer::Kind::folder:
      return {};
    case Answer::Kind::nothing:
      return tr("There is no folder at “%1”.").arg(typed);
    case Answer::Kind::brokenLink:
      return tr("“%1” is a link to something that is not there.").arg(typed);
    case Answer::Kind::notFolder:
      return tr("“%1” is not a folder.").arg(typed);
    case Answer::Kind::closed:
      return tr("“%1” cannot be opened.").arg(typed);
    case Answer::Kind::silent:
      return tr("“%1” does not answer. The disk or network share it is on may have stopped "
                "working.")
          .arg(typed);
  }
  return {};
}

// Under the name field, where the hidden row for a type of file was: why
// Choose is not offered for the path typed there.
void sayWhyNot(QFileDialog& dialog) {
  auto* grid = qobject_cast<QGridLayout*>(dialog.layout());
  auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  auto* box = dialog.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
  QPushButton* accept = box != nullptr ? box->button(QDialogButtonBox::Open) : nullptr;
  if (grid == nullptr || name == nullptr || accept == nullptr) return;
  auto* reason = new QLabel(&dialog);
  reason->setObjectName(QStringLiteral("ombrix_reason"));
  reason->setWordWrap(true);
  reason->hide();
  int row = 0, column = 0, rowSpan = 0, columnSpan = 0;
  grid->getItemPosition(grid->indexOf(name), &row, &column, &rowSpan, &columnSpan);
  grid->addWidget(reason, row + 1, column, 1, columnSpan);
  // After the dialog's own handler, which decides whether Choose is offered.
  QObject::connect(name, &QLineEdit::textChanged, reason,
                   [&dialog, name, reason, accept](const QString& typed) {
                     const QString why = typed.isEmpty() || accept->isEnabled()
                                             ? QString()
                                             : whyNot(typed, dialog.directory().path());
                     reason->setText(why);
                     reason->setVisible(!why.isEmpty());
                     name->setAccessibleDescription(why);
                   });
}

// The key of the window's Quit, so that it quits while the dialog is up too.
// The dialog's own, since the window's shortcuts wait behind a modal dialog.
void answerQuit(QFileDialog& dialog, QWidget* parent) {
  if (parent == nullptr) return;
  for (QAction* action : parent->window()->findChildren<QAction*>()) {
    if (action->menuRole() != QAction::QuitRole) continue;
    for (const QKeySequence& keys : action->shortcuts()) {
      auto* shortcut = new QShortcut(keys, &dialog);
      shortcut->setContext(Qt::ApplicationShortcut);
      QObject::connect(shortcut, &QShortcut::activated, action, &QAction::trigger);
    }
  }
}

// A path that the kernel answers at once, from memory, and that holds
// nothing to list.
const QString kAnswersAtOnce = QStringLiteral("/proc/self/stat");

// Lets go of a dialog that has closed without waiting on its model's thread.
// The model reads what the dialog shows on a thread of its own, and its
// destructor waits for that thread to finish what it is reading; a folder
// that holds a volume gone silent keeps it reading for good. So the model
// outlives the dialog, stops following changes and is asked one last path,
// which its thread reads after all it was asked before: once that has been
// answered the thread is free, and the model goes. Until then it stays,
// and quitting never waits for it.
void letGo(QFileDialog* dialog) {
  auto* model = dialog->findChild<QFileSystemModel*>();
  if (model != nullptr) {
    model->setParent(nullptr);
    // The dialog's icons go with it.
    static QAbstractFileIconProvider plainIcons;
    model->setIconProvider(&plainIcons);
  }
  delete dialog;
  if (model == nullptr) return;
  model->setOption(QFileSystemModel::DontWatchForChanges);
  QObject::connect(model, &QFileSystemModel::directoryLoaded, model, [model](const QString& path) {
    if (path == kAnswersAtOnce) model->deleteLater();
  });
  model->setRootPath(kAnswersAtOnce);
}

// Says that the folder `name` was not opened because it did not answer, in
// an alert over `parent` as the window's own: the title in bold above the
// message, both plain text.
void refuseSilent(QWidget* parent, const QString& name) {
  QMessageBox* alert = makeAlert(
      parent, QMessageBox::Warning, tr("The folder does not answer"),
      tr("“%1” did not answer, so Ombrix has not opened it. The disk or network share it is on "
         "may have stopped working; choose it again once it answers.")
          .arg(name));
  alert->setAttribute(Qt::WA_DeleteOnClose);
  alert->open();
}

constexpr QSize kDialogSize{820, 520};
constexpr int kSidebarWidth = 170;

}  // namespace

QList<QUrl> FolderPicker::places() {
  return survey().places;
}

std::optional<rozuzed::FileURL> FolderPicker::choose(QWidget* parent) {
  std::optional<rozuzed::FileURL> picked =
      replacement() ? replacement()(parent) : showDialog(parent);
  if (!picked) return picked;
  const Answer answer = ask({picked->path()}, kChosenAnswerTime).front();
  if (answer.kind == Answer::Kind::silent) {
    refuseSilent(parent, QString::fromStdString(picked->lastPathComponent()));
    return std::nullopt;
  }
  // The folder a chosen link leads to is the one chosen: a Downloads kept
  // on another disk through a link opens as that folder, and is remembered
  // and named as it. The planner refuses a link given as the folder itself.
  // Whatever else is wrong with the choice, the model says.
  if (answer.kind != Answer::Kind::folder) return picked;
  return rozuzed::FileURL::fromPath(answer.real, true);
}

void FolderPicker::replace(Chooser chooser) {
  replacement() = std::move(chooser);
}

std::unique_ptr<QFileDialog> FolderPicker::makeDialog(QWidget* parent) {
  const Survey found = survey();
  // Given its folder as it is built, the dialog does not go first to the
  // one it was last in, which may have stopped answering since.
  auto dialog = std::make_unique<QFileDialog>(parent, QString(), found.start);
  dialog->setOption(QFileDialog::DontUseNativeDialog, true);
  dialog->setWindowTitle(tr("Choose Folder"));
  dialog->setFileMode(QFileDialog::Directory);
  dialog->setOption(QFileDialog::ShowDirsOnly, true);
  // Also takes away "New Folder", renaming and deleting.
  dialog->setOption(QFileDialog::ReadOnly, true);
  if (auto* newFolder = dialog->findChild<QWidget*>(QStringLiteral("newFolderButton"))) {
    newFolder->hide();
  }
  dialog->setLabelText(QFileDialog::Accept, tr("Choose"));

  auto* message = new QLabel(
      tr("Choose a folder for Ombrix to tidy. Nothing will move until you say so."), dialog.get());
  message->setObjectName(QStringLiteral("ombrix_message"));
  message->setWordWrap(true);
  addAbove(*dialog, message);

  // A folder is all it takes: no row for a type of file.
  for (const char* name : {"fileTypeCombo", "fileTypeLabel"}) {
    if (auto* widget = dialog->findChild<QWidget*>(QString::fromLatin1(name))) widget->hide();
  }
  dialog->setSidebarUrls(found.places);
  // Room for the places' names, with icons of the size of their text.
  if (auto* sidebar = dialog->findChild<QListView*>(QStringLiteral("sidebar"))) {
    sidebar->setIconSize(QSize(16, 16));
  }
  if (auto* splitter = dialog->findChild<QSplitter*>(QStringLiteral("splitter"))) {
    splitter->setSizes({kSidebarWidth, kDialogSize.width() - kSidebarWidth});
  }
  dialog->setViewMode(QFileDialog::Detail);
  // The name takes the room; the other columns as much as their text needs.
  if (auto* view = dialog->findChild<QTreeView*>(QStringLiteral("treeView"))) {
    QHeaderView* header = view->header();
    header->setStretchLastSection(false);
    header->setSectionResizeMode(QHeaderView::ResizeToContents);
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    // A folder's size is not shown, so its column would stand empty.
    header->hideSection(1);
  }
  sayWhyNot(*dialog);
  dialog->resize(kDialogSize);
  return dialog;
}

std::optional<rozuzed::FileURL> FolderPicker::showDialog(QWidget* parent) {
  QFileDialog* dialog = makeDialog(parent).release();
  answerQuit(*dialog, parent);
  QString chosen;
  QObject::connect(dialog, &QFileDialog::fileSelected, dialog,
                   [&chosen](const QString& folder) { chosen = folder; });
  const bool accepted = dialog->exec() == QDialog::Accepted;
  letGo(dialog);
  if (!accepted || chosen.isEmpty()) return std::nullopt;
  return rozuzed::FileURL::fromPath(chosen.toStdString(), true);
}

}  // namespace ombrix
