#include "app/start/folder_picker.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListView>
#include <QSplitter>
#include <QStandardPaths>
#include <QTreeView>
#include <QUrl>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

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

// The `volumes` whose top is a folder that can be opened, in their order.
// A volume that stopped answering (a share whose server is gone, a stick
// whose driver hangs) would hold whoever asks it until it answers, for
// minutes or for good; so each is asked on a thread of its own, and one
// that has not answered within `bound` is left out, its thread left to end
// whenever the volume answers.
std::vector<std::string> answering(const std::vector<std::string>& volumes,
                                   std::chrono::milliseconds bound) {
  struct Answers {
    std::mutex mutex;
    std::condition_variable told;
    std::vector<std::optional<bool>> ready;
  };
  auto answers = std::make_shared<Answers>();
  answers->ready.resize(volumes.size());
  for (std::size_t i = 0; i < volumes.size(); ++i) {
    try {
      std::thread([answers, i, top = volumes[i]] {
        // Its size is what only the volume itself can tell: the kernel
        // may answer for its top folder from what it still remembers.
        struct statvfs size {};
        struct stat status {};
        const bool ready = ::statvfs(top.c_str(), &size) == 0 &&
                           ::stat(top.c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
                           ::access(top.c_str(), R_OK | X_OK) == 0;
        const std::lock_guard guard(answers->mutex);
        answers->ready[i] = ready;
        answers->told.notify_all();
      }).detach();
    } catch (const std::system_error&) {
      // Without a thread to ask it on, the volume is not asked.
    }
  }
  std::unique_lock guard(answers->mutex);
  answers->told.wait_for(guard, bound, [&] {
    return std::all_of(answers->ready.begin(), answers->ready.end(),
                       [](const std::optional<bool>& ready) { return ready.has_value(); });
  });
  std::vector<std::string> found;
  for (std::size_t i = 0; i < volumes.size(); ++i) {
    if (answers->ready[i].value_or(false)) found.push_back(volumes[i]);
  }
  return found;
}

// Long enough for any volume that answers at all; short enough that the
// dialog opens at once.
constexpr std::chrono::milliseconds kVolumeAnswerTime{250};

constexpr QSize kDialogSize{820, 520};
constexpr int kSidebarWidth = 170;

}  // namespace

QList<QUrl> FolderPicker::places() {
  QList<QUrl> urls;
  auto add = [&urls](const QString& path) {
    const QUrl url = QUrl::fromLocalFile(path);
    if (!path.isEmpty() && QFileInfo(path).isDir() && !urls.contains(url)) urls << url;
  };
  const QString home = QDir::homePath();
  add(home);
  for (QStandardPaths::StandardLocation location :
       {QStandardPaths::DesktopLocation, QStandardPaths::DocumentsLocation,
        QStandardPaths::DownloadLocation, QStandardPaths::MusicLocation,
        QStandardPaths::PicturesLocation, QStandardPaths::MoviesLocation}) {
    const QString path = QStandardPaths::writableLocation(location);
    // Without a folder of its own, a place is the home folder itself.
    if (QDir(path) != QDir(home)) add(path);
  }
  for (const std::string& volume : answering(mountedVolumes(), kVolumeAnswerTime)) {
    const QUrl url = QUrl::fromLocalFile(QString::fromStdString(volume));
    if (!urls.contains(url)) urls << url;
  }
  return urls;
}

std::optional<rozuzed::FileURL> FolderPicker::choose(QWidget* parent) {
  std::optional<rozuzed::FileURL> picked =
      replacement() ? replacement()(parent) : showDialog(parent);
  if (!picked) return picked;
  // The folder a chosen link leads to is the one chosen: a Downloads kept
  // on another disk through a link opens as that folder, and is remembered
  // and named as it. The planner refuses a link given as the folder itself.
  char* real = ::realpath(picked->path().c_str(), nullptr);
  if (real == nullptr) return picked;
  rozuzed::FileURL folder = rozuzed::FileURL::fromPath(real, true);
  std::free(real);
  return folder;
}

void FolderPicker::replace(Chooser chooser) {
  replacement() = std::move(chooser);
}

std::unique_ptr<QFileDialog> FolderPicker::makeDialog(QWidget* parent) {
  auto dialog = std::make_unique<QFileDialog>(parent);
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
  dialog->setSidebarUrls(places());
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
  dialog->resize(kDialogSize);

  const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
  if (!downloads.isEmpty() && QDir(downloads).exists()) dialog->setDirectory(downloads);
  return dialog;
}

std::optional<rozuzed::FileURL> FolderPicker::showDialog(QWidget* parent) {
  std::unique_ptr<QFileDialog> dialog = makeDialog(parent);
  if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty()) {
    return std::nullopt;
  }
  return rozuzed::FileURL::fromPath(dialog->selectedFiles().front().toStdString(), true);
}

}  // namespace ombrix
