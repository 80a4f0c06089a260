/*
 * Builds the result screen and keeps it in step with the AppModel. The constructor lays out a
 * header (symbol, title, one line), a sectioned list over a ResultListModel, and a bar with Undo
 * and Done. It then watches lastRun, lastUndo, history and busy. A new run goes through showRun,
 * which hands the run to the list and then calls showHeader and showUndo. A new undo result
 * refreshes only the header and the Undo button. The title can take focus, and the view itself
 * draws the focus ring around the title's text, repainting whenever the event filter sees the
 * title gain or lose focus.
 */
#include "app/result/result_view.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "app/common/accessible_roles.h"
#include "app/common/bar.h"
#include "app/common/desktop_style.h"
#include "app/common/inset_list_style.h"
#include "app/common/sectioned_list_view.h"
#include "app/common/symbols.h"
#include "app/common/texts.h"
#include "app/result/result_list_model.h"
#include "app/result/result_row_delegate.h"

namespace ombrix {
namespace {

// Pixel size used both for the label's fixed size and for the pixmap drawn into it.
constexpr int kSymbolSize = 28;
const QColor kSuccessColor(0x26, 0xa2, 0x69);
const QColor kFailureColor(0xe6, 0x61, 0x00);

QString undoSummary(const sortappkit::UndoResult& undo) {
  return texts::undoSummary(undo.restoredCount, static_cast<int64_t>(undo.skipped.size()));
}

}  // namespace

ResultView::ResultView(std::shared_ptr<sortappkit::AppModel> model, QWidget* parent)
    : QWidget(parent), model_(std::move(model)) {
  symbol_ = new QLabel(this);
  symbol_->setFixedSize(kSymbolSize, kSymbolSize);
  title_ = new HeadingLabel(this);
  title_->setFont(textFont(TextStyle::title3, QFont::DemiBold));
  // Click focus only: the title can be given the keyboard but is skipped by Tab.
  title_->setFocusPolicy(Qt::ClickFocus);
  // Focus changes on the title trigger repaints of this view, which draws the ring.
  title_->installEventFilter(this);
  headerLine_ = new QLabel(this);
  headerLine_->setWordWrap(true);
  setTextColor(headerLine_, secondaryColor());

  auto* lines = new QVBoxLayout;
  lines->setSpacing(2);
  lines->addWidget(title_);
  lines->addWidget(headerLine_);
  auto* header = new QHBoxLayout;
  header->setContentsMargins(16, 16, 16, 16);
  header->setSpacing(12);
  header->addWidget(symbol_, 0, Qt::AlignVCenter);
  header->addLayout(lines, 1);

  rows_ = new ResultListModel(this);
  auto* list = new SectionedListView(
      [](const QModelIndex& index) {
        return index.data(ResultListModel::KindRole).toInt() ==
               static_cast<int>(ResultListModel::Kind::section);
      },
      this);
  list_ = list;
  list_->setModel(rows_);
  // The list asks for the heading rows each time through rows_, so it follows every setRun rather
  // than a copy taken here.
  list->setHeadingRows([rows = rows_] { return rows->sectionRows(); });
  list_->setItemDelegate(new ResultRowDelegate(list_));
  InsetListStyle::applyTo(list_);

  undoButton_ = new QPushButton(tr("Undo"), this);
  undoButton_->setAccessibleName(undoButton_->text());
  // With auto-default off, focusing Undo does not make it the default button, so Done stays the
  // default.
  undoButton_->setAutoDefault(false);
  doneButton_ = new QPushButton(tr("Done"), this);
  doneButton_->setAccessibleName(doneButton_->text());
  doneButton_->setDefault(true);
  connect(undoButton_, &QPushButton::clicked, this, &ResultView::undo);
  // Done leaves the result by starting a new scan of the folder.
  connect(doneButton_, &QPushButton::clicked, this, [this] { model_->scan(); });

  auto* bar = new Bar(Bar::Line::top, this);
  auto* buttons = new QHBoxLayout(bar);
  buttons->setContentsMargins(16, 10, 16, 10);
  buttons->addWidget(undoButton_);
  buttons->addStretch(1);
  buttons->addWidget(doneButton_);

  auto* screen = new QVBoxLayout(this);
  screen->setContentsMargins(0, 0, 0, 0);
  screen->setSpacing(0);
  screen->addLayout(header);
  screen->addWidget(list_, 1);
  screen->addWidget(bar);

  // Hidden first so that showUndo, which compares against the current state, emits
  // undoShownChanged only when undo is actually available.
  undoButton_->setVisible(false);
  showRun();
  observations_.watch(model_->lastRun(), [this](const auto&) { showRun(); });
  observations_.watch(model_->lastUndo(), [this](const auto&) {
    showHeader();
    showUndo();
  });
  // Another copy of the program may have put the run back; the history read
  // when the window comes to the front says so.
  observations_.watch(model_->history(), [this](const auto&) { showUndo(); });
  observations_.watch(model_->busy(), [this](bool busy) { undoButton_->setEnabled(!busy); });
  // Sets the enabled state from the current busy value, so the button is right before any change
  // arrives.
  undoButton_->setEnabled(!model_->busy().get());
}

bool ResultView::isUndoShown() const {
  // isHidden reflects only the button's own setVisible, not whether the whole view is on screen.
  return !undoButton_->isHidden();
}

void ResultView::showRun() {
  const auto& run = model_->lastRun().get();
  // The list keeps this pointer into the model's stored run. The lastRun watcher calls showRun
  // again to replace it when the run changes.
  rows_->setRun(run ? &*run : nullptr);
  showHeader();
  showUndo();
}

void ResultView::showHeader() {
  const auto& run = model_->lastRun().get();
  const bool failed = run && !run->failed.empty();
  symbol_->setPixmap(
      symbolIcon(failed ? Symbol::failure : Symbol::success, failed ? kFailureColor : kSuccessColor)
          .pixmap(kSymbolSize, kSymbolSize));
  symbol_->setAccessibleName(failed ? tr("Some files could not be moved") : tr("Finished"));

  // With no run the title is "Done", with nothing moved it is "Nothing moved", and otherwise it is
  // the count of sorted files.
  if (!run) {
    title_->setText(tr("Done"));
  } else if (run->moved.empty()) {
    title_->setText(tr("Nothing moved"));
  } else {
    title_->setText(texts::sortedFiles(static_cast<int64_t>(run->moved.size())));
  }

  QString line;
  // An undo result takes precedence. Example: a run with 3 failures that is then undone shows the
  // undo summary, not the failure line.
  if (const auto& undone = model_->lastUndo().get()) {
    line = undoSummary(*undone);
  } else if (failed) {
    line = texts::filesCouldNotBeMoved(static_cast<int64_t>(run->failed.size()));
  }
  headerLine_->setText(line);
  // Hidden when empty, so no blank line is left under the title.
  headerLine_->setVisible(!line.isEmpty());
  // The outcome, heard at once as it is seen at once, however the keyboard
  // came here: the Done button and the title that take it say it, and the
  // list is named by the title and described by the line. (A reader says
  // the groups around the focus only coming from something still there,
  // and the screen the keyboard came from is gone.)
  doneButton_->setAccessibleDescription(line.isEmpty() ? title_->text()
                                                       : tr("%1. %2").arg(title_->text(), line));
  title_->setAccessibleDescription(line);
  list_->setAccessibleName(title_->text());
  list_->setAccessibleDescription(line);
  // The ring follows the title's width.
  if (title_->hasFocus()) update();
}

bool ResultView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == title_ &&
      (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
    // The whole view is repainted, so paintEvent can draw or erase the ring.
    update();
  }
  // The event is never consumed: the title still gets its focus events.
  return QWidget::eventFilter(watched, event);
}

void ResultView::paintEvent(QPaintEvent*) {
  if (!title_->hasFocus()) return;
  // Around the title's text, which is drawn from the label's leading edge,
  // in the header's margin.
  const QRect label = title_->geometry();
  // The ring is capped at the label. Example: text 300 px wide in a 240 px label gives a 240 px
  // ring, which the adjustment below grows by 6 px on each side and 3 px above and below.
  const int width =
      std::min(title_->fontMetrics().horizontalAdvance(title_->text()), label.width());
  const QRect text(label.left(), label.top(), width, label.height());
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  paintFocusRing(&painter, text.adjusted(-6, -3, 6, 3), palette(), false);
}

void ResultView::showUndo() {
  const bool shown = model_->canUndoLastRun();
  // Returns early when nothing changes, so undoShownChanged fires only when the button appears or
  // goes.
  if (shown == isUndoShown()) return;
  undoButton_->setVisible(shown);
  emit undoShownChanged(shown);
}

void ResultView::undo() {
  const auto& run = model_->lastRun().get();
  // Undoes by the shown run's id. With no run, nothing happens.
  if (run) model_->undo(run->id);
}

}  // namespace ombrix
