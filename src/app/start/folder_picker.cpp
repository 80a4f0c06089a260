#include "app/start/folder_picker.h"

#include <QAction>
#include <QApplication>
#include <QCompleter>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QIcon>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QSplitter>
#include <QStandardItemModel>
#include <QStandardPaths>
#include <QStringListModel>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>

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

// Long enough for any place that answers at all; short enough that the
// side bar fills, and a link in a folder shows, at once.
constexpr std::chrono::milliseconds kPlaceAnswerTime{250};
// The folder listed, or chosen, may be on a share that is slow to answer.
constexpr std::chrono::milliseconds kFolderAnswerTime{1000};

// The side bar keeps each place's path under this role.
constexpr int kPathRole = Qt::UserRole + 1;

constexpr QSize kDialogSize{820, 520};
constexpr int kSidebarWidth = 170;
// Path bar buttons shown after the first, the deepest ones.
constexpr int kDeepestShown = 5;

// A list that tells a reader of its current row as where the keyboard is
// only while it has the keyboard. Qt's list view tells every change of it
// so: a reader said the side bar's place the picker marked, or the first
// folder of a listing, as if the keyboard had gone there from the other list.
class KeyboardList : public QListView {
 protected:
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override {
    if (hasFocus()) {
      QListView::currentChanged(current, previous);
    } else {
      QAbstractItemView::currentChanged(current, previous);
    }
  }
};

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

QIcon themed(const QString& name, const QStyle* style) {
  return QIcon::fromTheme(name, style->standardIcon(QStyle::SP_DirIcon));
}

// The last part of `path`, which names it.
QString nameOf(const QString& path) {
  return path == QLatin1String("/") ? path : path.section(QLatin1Char('/'), -1);
}

// The key of the window's Quit, so that it quits while `dialog` is up too,
// where the window's own shortcuts wait behind a modal dialog. Not
// where the Quit already answers in every window, which a second shortcut
// for the same keys would leave undecided.
void answerQuit(QDialog& dialog, QWidget* parent) {
  if (parent == nullptr) return;
  for (QAction* action : parent->window()->findChildren<QAction*>()) {
    if (action->menuRole() != QAction::QuitRole ||
        action->shortcutContext() == Qt::ApplicationShortcut) {
      continue;
    }
    for (const QKeySequence& keys : action->shortcuts()) {
      auto* shortcut = new QShortcut(keys, &dialog);
      shortcut->setContext(Qt::ApplicationShortcut);
      QObject::connect(shortcut, &QShortcut::activated, action, &QAction::trigger);
    }
  }
}

// Says that the folder `name` was not opened because it did not answer, in
// an alert over `parent` as the window's own: the title in bold above the
// message, both plain text. The Quit of `window` still works while it is up.
void refuseSilent(QWidget* parent, QWidget* window, const QString& name) {
  QMessageBox* alert = makeAlert(
      parent, QMessageBox::Warning, tr("The folder does not answer"),
      tr("“%1” did not answer, so Ombrix has not opened it. The disk or network share it is on "
         "may have stopped working; choose it again once it answers.")
          .arg(name));
  alert->setAttribute(Qt::WA_DeleteOnClose);
  answerQuit(*alert, window);
  alert->open();
}

// What `path` answers within `bound`, the calling thread's event loop
// running meanwhile; none when the program quits first.
std::optional<PlaceAnswer> askWaiting(const std::string& path, std::chrono::milliseconds bound) {
  PlaceQuestions questions;
  QEventLoop loop;
  std::optional<PlaceAnswer> told;
  questions.ask(path, bound, [&told, &loop](PlaceAnswer answer) {
    told = std::move(answer);
    loop.quit();
  });
  loop.exec();
  return told;
}

}  // namespace

std::optional<rozuzed::FileURL> FolderPicker::choose(QWidget* parent) {
  if (!replacement()) {
    std::unique_ptr<FolderPickerDialog> dialog = makeDialog(parent);
    answerQuit(*dialog, parent);
    if (dialog->exec() != QDialog::Accepted || !dialog->chosen()) return std::nullopt;
    return rozuzed::FileURL::fromPath(*dialog->chosen(), true);
  }
  std::optional<rozuzed::FileURL> picked = replacement()(parent);
  if (!picked) return picked;
  const std::optional<PlaceAnswer> answer = askWaiting(picked->path(), kFolderAnswerTime);
  if (!answer) return std::nullopt;
  if (answer->kind == PlaceAnswer::Kind::silent) {
    refuseSilent(parent, parent, QString::fromStdString(picked->lastPathComponent()));
    return std::nullopt;
  }
  // The folder a chosen link leads to is the one chosen: a Downloads kept
  // on another disk through a link opens as that folder, and is remembered
  // and named as it. The planner refuses a link given as the folder itself.
  // Whatever else is wrong with the choice, the model says.
  if (answer->kind != PlaceAnswer::Kind::folder) return picked;
  return rozuzed::FileURL::fromPath(answer->real, true);
}

void FolderPicker::replace(Chooser chooser) {
  replacement() = std::move(chooser);
}

std::unique_ptr<FolderPickerDialog> FolderPicker::makeDialog(QWidget* parent) {
  return std::make_unique<FolderPickerDialog>(parent);
}

FolderPickerDialog::FolderPickerDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle(tr("Choose Folder"));
  setModal(true);

  message_ =
      new QLabel(tr("Choose a folder for Ombrix to tidy. Nothing will move until you say so."));
  message_->setWordWrap(true);

  pathBar_ = new QWidget;
  pathBar_->setAccessibleName(tr("Path"));
  pathButtons_ = new QHBoxLayout(pathBar_);
  pathButtons_->setContentsMargins(0, 0, 0, 0);
  pathButtons_->setSpacing(2);

  placeModel_ = new QStandardItemModel(this);
  sidebar_ = new KeyboardList;
  sidebar_->setModel(placeModel_);
  sidebar_->setAccessibleName(tr("Places"));
  sidebar_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  sidebar_->setIconSize(QSize(16, 16));
  sidebar_->installEventFilter(this);

  folderModel_ = new QStandardItemModel(this);
  list_ = new KeyboardList;
  list_->setModel(folderModel_);
  list_->setAccessibleName(tr("Folders"));
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setUniformItemSizes(true);
  list_->setIconSize(QSize(16, 16));
  list_->installEventFilter(this);
  status_ = new QLabel;
  status_->setObjectName(QStringLiteral("status"));
  status_->setWordWrap(true);
  status_->hide();
  auto* listArea = new QWidget;
  auto* listLayout = new QVBoxLayout(listArea);
  listLayout->setContentsMargins(0, 0, 0, 0);
  listLayout->addWidget(list_);
  listLayout->addWidget(status_);

  auto* splitter = new QSplitter;
  splitter->setChildrenCollapsible(false);
  splitter->addWidget(sidebar_);
  splitter->addWidget(listArea);
  splitter->setStretchFactor(1, 1);
  splitter->setSizes({kSidebarWidth, kDialogSize.width() - kSidebarWidth});
  // A reader walks a splitter's children in the order they were made, its
  // dividers after its panes: they are put back in the order they are
  // drawn, and the divider, dragged by the mouse only, says what it divides.
  for (int i = splitter->count() - 1; i >= 0; --i) splitter->widget(i)->lower();
  for (int i = 0; i < splitter->count(); ++i) {
    splitter->handle(i)->stackUnder(splitter->widget(i));
    splitter->handle(i)->setAccessibleName(tr("Divider between the places and the folders"));
  }

  location_ = new QLineEdit;
  location_->setAccessibleName(tr("Location"));
  auto* locationLabel = new QLabel(tr("&Location:"));
  locationLabel->setBuddy(location_);
  completions_ = new QStringListModel(this);
  completer_ = new QCompleter(completions_, this);
  completer_->setCaseSensitivity(Qt::CaseInsensitive);
  completer_->setCompletionMode(QCompleter::PopupCompletion);
  location_->setCompleter(completer_);
  reason_ = new QLabel;
  reason_->setObjectName(QStringLiteral("reason"));
  reason_->setWordWrap(true);
  reason_->hide();
  auto* locationRow = new QHBoxLayout;
  locationRow->addWidget(locationLabel);
  locationRow->addWidget(location_, 1);

  buttons_ = new QDialogButtonBox;
  buttons_->addButton(QDialogButtonBox::Cancel);
  choose_ = buttons_->addButton(tr("Choose"), QDialogButtonBox::AcceptRole);
  choose_->setEnabled(false);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(message_);
  layout->addWidget(pathBar_);
  layout->addWidget(splitter, 1);
  layout->addLayout(locationRow);
  layout->addWidget(reason_);
  layout->addWidget(buttons_);

  choose_->setDefault(true);

  connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(choose_, &QPushButton::clicked, this, &FolderPickerDialog::tryChoose);
  connect(sidebar_->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& current) {
            if (placing_ || !current.isValid()) return;
            const QString path = current.data(kPathRole).toString();
            if (path != shown_) open(path);
          });
  connect(list_, &QListView::doubleClicked, this,
          [this](const QModelIndex& index) { open(pathOf(index.data().toString())); });
  connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          &FolderPickerDialog::selectionChanged);
  connect(location_, &QLineEdit::textChanged, this, &FolderPickerDialog::locationChanged);
  connect(location_, &QLineEdit::textEdited, this, &FolderPickerDialog::completeFrom);

  resize(kDialogSize);
  list_->setFocus();
  surveyPlaces();
}

FolderPickerDialog::~FolderPickerDialog() = default;

QList<QUrl> FolderPickerDialog::places() const {
  QList<QUrl> urls;
  for (int row = 0; row < placeModel_->rowCount(); ++row) {
    urls << QUrl::fromLocalFile(placeModel_->item(row)->data(kPathRole).toString());
  }
  return urls;
}

void FolderPickerDialog::surveyPlaces() {
  const QString home = QDir::homePath();
  places_.push_back({home, tr("Home"), QStringLiteral("user-home"), std::nullopt});
  const struct {
    QStandardPaths::StandardLocation location;
    const char* icon;
  } standard[] = {
      {QStandardPaths::DesktopLocation, "user-desktop"},
      {QStandardPaths::DocumentsLocation, "folder-documents"},
      {QStandardPaths::DownloadLocation, "folder-download"},
      {QStandardPaths::MusicLocation, "folder-music"},
      {QStandardPaths::PicturesLocation, "folder-pictures"},
      {QStandardPaths::MoviesLocation, "folder-videos"},
  };
  for (const auto& each : standard) {
    const QString path = QDir::cleanPath(QStandardPaths::writableLocation(each.location));
    if (path.isEmpty()) continue;
    places_.push_back({path, nameOf(path), QString::fromLatin1(each.icon), std::nullopt});
  }
  for (const std::string& volume : mountedVolumes()) {
    const QString path = QString::fromStdString(volume);
    places_.push_back({path, nameOf(path), QStringLiteral("drive-removable-media"), std::nullopt});
  }
  for (std::size_t i = 0; i < places_.size(); ++i) {
    questions_.ask(places_[i].path.toStdString(), kPlaceAnswerTime, [this, i](PlaceAnswer answer) {
      places_[i].answer = std::move(answer);
      showPlaces();
      openFirstPlace();
    });
  }
}

void FolderPickerDialog::showPlaces() {
  placing_ = true;
  placeModel_->clear();
  std::vector<std::string> seen;
  for (const Place& place : places_) {
    if (!place.answer || place.answer->kind != PlaceAnswer::Kind::folder) continue;
    // A place that is another's folder under a second name (a standard
    // folder that is the home folder itself, a link to a volume) is shown
    // once, as the first of them.
    if (std::find(seen.begin(), seen.end(), place.answer->real) != seen.end()) continue;
    seen.push_back(place.answer->real);
    auto* item = new QStandardItem(themed(place.icon, style()), place.name);
    item->setData(place.path, kPathRole);
    item->setToolTip(place.path);
    placeModel_->appendRow(item);
    if (place.path == shown_) sidebar_->setCurrentIndex(item->index());
  }
  placing_ = false;
}

void FolderPickerDialog::openFirstPlace() {
  if (!shown_.isEmpty()) return;
  const QString downloads =
      QDir::cleanPath(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation));
  for (const QString& start : {downloads, QDir::homePath()}) {
    const auto place = std::find_if(places_.begin(), places_.end(),
                                    [&start](const Place& each) { return each.path == start; });
    if (place == places_.end()) continue;
    if (!place->answer) return;
    if (place->answer->kind == PlaceAnswer::Kind::folder) {
      open(start);
      return;
    }
  }
  open(QDir::rootPath());
}

void FolderPickerDialog::open(const QString& path) {
  questions_.forget(listing_);
  shown_ = QDir::cleanPath(path);
  folderModel_->clear();
  keys_.clear();
  status_->hide();
  listing_ = questions_.list(
      shown_.toStdString(), kFolderAnswerTime, kPlaceAnswerTime,
      [this](const std::vector<std::string>& names) { addFolders(names); },
      [this](PlaceAnswer::Kind kind) { ended(kind); });
  showPath();
  placing_ = true;
  sidebar_->clearSelection();
  sidebar_->setCurrentIndex(QModelIndex());
  for (int row = 0; row < placeModel_->rowCount(); ++row) {
    if (placeModel_->item(row)->data(kPathRole).toString() == shown_) {
      sidebar_->setCurrentIndex(placeModel_->index(row, 0));
    }
  }
  placing_ = false;
  if (location_->text().isEmpty()) {
    locationChanged();
  } else {
    location_->clear();
  }
}

void FolderPickerDialog::showPath() {
  // The button pressed is still telling of its click: it goes later, and
  // the keyboard, if it was on it, goes to its successor.
  QString focused;
  while (QLayoutItem* item = pathButtons_->takeAt(0)) {
    if (QWidget* old = item->widget()) {
      // Hiding it hands the keyboard on to the next, which is going too.
      if (old->hasFocus() && focused.isEmpty()) focused = old->toolTip();
      old->hide();
      old->deleteLater();
    }
    delete item;
  }
  const QString home = QDir::homePath();
  struct Step {
    QString name;
    QString path;
  };
  std::vector<Step> steps;
  QString rest = shown_;
  if (shown_ == home || shown_.startsWith(home + QLatin1Char('/'))) {
    steps.push_back({tr("Home"), home});
    rest = shown_.mid(home.size());
  } else {
    steps.push_back({QStringLiteral("/"), QStringLiteral("/")});
  }
  QString path = steps.front().path == QLatin1String("/") ? QString() : steps.front().path;
  for (const QString& part : rest.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
    path += QLatin1Char('/') + part;
    steps.push_back({part, path});
  }
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (i > 0 && i + kDeepestShown < steps.size()) {
      if (i == 1) pathButtons_->addWidget(new QLabel(QStringLiteral("…")));
      continue;
    }
    auto* button = new QToolButton;
    button->setText(steps[i].name);
    button->setAccessibleName(steps[i].path == QLatin1String("/") ? tr("Root folder")
                                                                  : steps[i].name);
    button->setToolTip(steps[i].path);
    button->setCheckable(true);
    button->setChecked(i + 1 == steps.size());
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::StrongFocus);
    connect(button, &QToolButton::clicked, this, [this, path = steps[i].path] { open(path); });
    pathButtons_->addWidget(button);
    if (steps[i].path == focused) {
      button->show();
      button->setFocus(Qt::OtherFocusReason);
    }
  }
  pathButtons_->addStretch(1);
  orderTabs();
}

void FolderPickerDialog::orderTabs() {
  // As the eye reads them, whatever order they were made in: the path bar's
  // buttons are made anew with each folder.
  std::vector<QWidget*> order;
  for (int i = 0; i < pathButtons_->count(); ++i) {
    if (auto* button = qobject_cast<QToolButton*>(pathButtons_->itemAt(i)->widget())) {
      order.push_back(button);
    }
  }
  order.insert(order.end(), {sidebar_, list_, location_});
  QList<QAbstractButton*> buttons = buttons_->buttons();
  std::sort(buttons.begin(), buttons.end(), [this](QAbstractButton* a, QAbstractButton* b) {
    return buttons_->layout()->indexOf(a) < buttons_->layout()->indexOf(b);
  });
  order.insert(order.end(), buttons.begin(), buttons.end());
  for (std::size_t i = 1; i < order.size(); ++i) setTabOrder(order[i - 1], order[i]);
}

void FolderPickerDialog::addFolders(const std::vector<std::string>& names) {
  const QIcon icon = themed(QStringLiteral("folder"), style());
  for (const std::string& each : names) {
    const QString name = QString::fromStdString(each);
    const QString key = name.toCaseFolded();
    const auto at = std::upper_bound(
        keys_.begin(), keys_.end(), key,
        [](const QString& a, const QString& b) { return QString::localeAwareCompare(a, b) < 0; });
    const int row = static_cast<int>(at - keys_.begin());
    keys_.insert(row, key);
    auto* item = new QStandardItem(icon, name);
    folderModel_->insertRow(row, item);
  }
  // Where the keyboard rests in the list is drawn from the start.
  if (!list_->currentIndex().isValid() && folderModel_->rowCount() > 0) {
    list_->selectionModel()->setCurrentIndex(folderModel_->index(0, 0),
                                             QItemSelectionModel::NoUpdate);
  }
}

void FolderPickerDialog::ended(PlaceAnswer::Kind kind) {
  if (kind == PlaceAnswer::Kind::folder) return;
  status_->setText(whyNot(nameOf(shown_), kind));
  status_->show();
}

QString FolderPickerDialog::whyNot(const QString& typed, PlaceAnswer::Kind kind) {
  switch (kind) {
    case PlaceAnswer::Kind::folder:
      return {};
    case PlaceAnswer::Kind::nothing:
      return tr("There is no folder at “%1”.").arg(typed);
    case PlaceAnswer::Kind::brokenLink:
      return tr("“%1” is a link to something that is not there.").arg(typed);
    case PlaceAnswer::Kind::notFolder:
      return tr("“%1” is not a folder.").arg(typed);
    case PlaceAnswer::Kind::closed:
      return tr("“%1” cannot be opened.").arg(typed);
    case PlaceAnswer::Kind::silent:
      return tr("“%1” does not answer. The disk or network share it is on may have stopped "
                "working.")
          .arg(typed);
  }
  return {};
}

void FolderPickerDialog::selectionChanged() {
  const QModelIndexList selected = list_->selectionModel()->selectedIndexes();
  location_->setText(selected.isEmpty() ? QString() : selected.front().data().toString());
}

QString FolderPickerDialog::target() const {
  QString path = location_->text();
  if (path.isEmpty()) return shown_;
  if (path == QLatin1String("~") || path.startsWith(QLatin1String("~/"))) {
    path = QDir::homePath() + path.mid(1);
  } else if (QDir::isRelativePath(path)) {
    if (shown_.isEmpty()) return {};
    path = shown_ + QLatin1Char('/') + path;
  }
  return QDir::cleanPath(path);
}

QString FolderPickerDialog::pathOf(const QString& name) const {
  return shown_ == QLatin1String("/") ? shown_ + name : shown_ + QLatin1Char('/') + name;
}

void FolderPickerDialog::locationChanged() {
  questions_.forget(checking_);
  checking_ = 0;
  choosing_ = false;
  reason_->hide();
  location_->setAccessibleDescription(QString());
  const QString path = target();
  choose_->setEnabled(!path.isEmpty());
  if (path.isEmpty()) return;
  const QString typed = location_->text();
  checking_ =
      questions_.ask(path.toStdString(), kPlaceAnswerTime, [this, typed](PlaceAnswer answer) {
        checking_ = 0;
        // A folder that did not answer in this moment is asked again, for
        // longer, when it is chosen; what is surely no folder is not offered.
        const bool offered =
            answer.kind == PlaceAnswer::Kind::folder || answer.kind == PlaceAnswer::Kind::silent;
        choose_->setEnabled(offered);
        // The folder shown says itself, over its list, why it shows nothing.
        const QString why = typed.isEmpty() ? QString() : whyNot(typed, answer.kind);
        reason_->setText(why);
        reason_->setVisible(!why.isEmpty());
        location_->setAccessibleDescription(why);
      });
}

void FolderPickerDialog::completeFrom(const QString& typed) {
  const QString prefix = typed.left(typed.lastIndexOf(QLatin1Char('/')) + 1);
  QString folder = shown_;
  if (!prefix.isEmpty()) {
    QString path = prefix;
    if (path.startsWith(QLatin1Char('~'))) {
      path = QDir::homePath() + path.mid(1);
    } else if (QDir::isRelativePath(path)) {
      path = shown_ + QLatin1Char('/') + path;
    }
    folder = QDir::cleanPath(path);
  }
  if (folder.isEmpty() || folder == completedFolder_) return;
  questions_.forget(completing_);
  completedFolder_ = folder;
  completions_->setStringList({});
  completing_ = questions_.list(
      folder.toStdString(), kFolderAnswerTime, kPlaceAnswerTime,
      [this, prefix](const std::vector<std::string>& names) {
        QStringList all = completions_->stringList();
        for (const std::string& name : names) all << prefix + QString::fromStdString(name) + '/';
        all.sort(Qt::CaseInsensitive);
        completions_->setStringList(all);
        if (location_->hasFocus() && location_->text().startsWith(prefix)) {
          completer_->setCompletionPrefix(location_->text());
          completer_->complete();
        }
      },
      [](PlaceAnswer::Kind) {});
}

void FolderPickerDialog::openSelected() {
  const QModelIndexList selected = list_->selectionModel()->selectedIndexes();
  if (!selected.isEmpty()) open(pathOf(selected.front().data().toString()));
}

void FolderPickerDialog::openAbove() {
  if (shown_.isEmpty() || shown_ == QLatin1String("/")) return;
  const QString above = shown_.section(QLatin1Char('/'), 0, -2);
  open(above.isEmpty() ? QStringLiteral("/") : above);
}

void FolderPickerDialog::tryChoose() {
  const QString path = target();
  if (path.isEmpty() || choosing_) return;
  questions_.forget(checking_);
  choosing_ = true;
  // Disabled while the folder is asked, Choose hands the keyboard on to
  // Cancel: a refusal gives it back, so that Return does not cancel.
  const bool chooseHadKeyboard = choose_->hasFocus();
  choose_->setEnabled(false);
  const QString typed = location_->text();
  checking_ = questions_.ask(
      path.toStdString(), kFolderAnswerTime,
      [this, path, typed, chooseHadKeyboard](PlaceAnswer answer) {
        checking_ = 0;
        choosing_ = false;
        if (answer.kind == PlaceAnswer::Kind::folder) {
          chosen_ = answer.real;
          accept();
          return;
        }
        choose_->setEnabled(answer.kind == PlaceAnswer::Kind::silent);
        if (chooseHadKeyboard) {
          (answer.kind == PlaceAnswer::Kind::silent ? static_cast<QWidget*>(choose_) : location_)
              ->setFocus(Qt::OtherFocusReason);
        }
        if (answer.kind == PlaceAnswer::Kind::silent) {
          refuseSilent(this, parentWidget(), nameOf(path));
          return;
        }
        const QString why = whyNot(typed.isEmpty() ? nameOf(path) : typed, answer.kind);
        reason_->setText(why);
        reason_->show();
        location_->setAccessibleDescription(why);
      });
}

void FolderPickerDialog::done(int result) {
  const bool hadKeyboard = isActiveWindow();
  QDialog::done(result);
  // The keyboard comes back to the window beneath, also where no window
  // manager hands it back: otherwise it is nowhere, and a reader says
  // nothing of the folder chosen.
  if (hadKeyboard && parentWidget() != nullptr && QApplication::activeWindow() == nullptr) {
    parentWidget()->window()->activateWindow();
  }
}

bool FolderPickerDialog::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress || (watched != list_ && watched != sidebar_)) {
    return QDialog::eventFilter(watched, event);
  }
  const auto* key = static_cast<QKeyEvent*>(event);
  if (key->key() == Qt::Key_Backspace && key->modifiers() == Qt::NoModifier) {
    openAbove();
    return true;
  }
  if (watched == list_ && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
      list_->selectionModel()->hasSelection()) {
    openSelected();
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

void FolderPickerDialog::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_L && event->modifiers() == Qt::ControlModifier) {
    location_->setFocus(Qt::ShortcutFocusReason);
    location_->selectAll();
    return;
  }
  if (event->key() == Qt::Key_Up && event->modifiers() == Qt::AltModifier) {
    openAbove();
    return;
  }
  QDialog::keyPressEvent(event);
}

}  // namespace ombrix
