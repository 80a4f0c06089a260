#include "app/shell/content_view.h"

#include <QCursor>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QStringList>
#include <QVBoxLayout>

#include "app/common/texts.h"
#include "app/result/result_view.h"
#include "app/review/review_view.h"
#include "app/shell/progress_overlay.h"
#include "app/start/empty_state_view.h"
#include "app/start/scanning_view.h"

namespace ombrix {

using Phase = sortappkit::AppModel::Phase;

namespace {

constexpr std::size_t kListedAttentionRows = 5;

// The first control of `screen` that takes the keyboard, in focus order.
QWidget* firstControl(QWidget* screen) {
  for (QWidget* widget = screen->nextInFocusChain(); widget != screen;
       widget = widget->nextInFocusChain()) {
    if (!screen->isAncestorOf(widget)) continue;
    if ((widget->focusPolicy() & Qt::TabFocus) && widget->isEnabled() &&
        widget->isVisibleTo(screen)) {
      return widget;
    }
  }
  return nullptr;
}

}  // namespace

ContentView::ContentView(std::shared_ptr<sortappkit::AppModel> model, QWidget* parent)
    : QWidget(parent), model_(std::move(model)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  stack_ = new QStackedWidget(this);
  layout->addWidget(stack_);
  overlay_ = new ProgressOverlay(this);
  overlay_->hide();

  kind_ = kindFor(model_->phase().get());
  showPhase(model_->phase().get());
  observations_.watch(model_->phase(), [this](Phase phase) {
    showPhase(phase);
    updateOverlay();
  });
  observations_.watch(model_->folder(), [this](const auto&) { updateScanningName(); });
  observations_.watch(model_->progressTitle(), [this](const auto&) { scheduleOverlay(); });
  observations_.watch(model_->progress(), [this](const auto&) { scheduleOverlay(); });
  updateOverlay();
}

ContentView::Kind ContentView::kindFor(Phase phase) {
  switch (phase) {
    case Phase::empty:
      return Kind::empty;
    case Phase::scanning:
      return Kind::scanning;
    case Phase::review:
    case Phase::applying:
      return Kind::review;
    case Phase::result:
      return Kind::result;
  }
  return Kind::empty;
}

void ContentView::showPhase(Phase phase) {
  const Kind kind = kindFor(phase);
  if (phase == Phase::applying) outcomeToShow_ = true;
  const bool outcome = outcomeToShow_ && phase != Phase::applying && phase != Phase::scanning;
  if (outcome) outcomeToShow_ = false;
  if (screen_ != nullptr && kind == kind_) return;
  kind_ = kind;

  // The window's own focus, where the keyboard is or comes back to: also
  // while a menu, an alert or another program has it, so that it comes
  // back to the new screen rather than to nothing.
  QWidget* focused = window()->focusWidget();
  const bool focusHere = focused == nullptr || !focused->isVisible() || isAncestorOf(focused);

  QWidget* next = nullptr;
  switch (kind) {
    case Kind::empty:
      next = new EmptyStateView(model_, stack_);
      break;
    case Kind::scanning:
      next = new ScanningView(stack_);
      break;
    case Kind::review:
      next = new ReviewView(model_, stack_);
      break;
    case Kind::result:
      next = new ResultView(model_, stack_);
      break;
  }
  QWidget* previous = screen_;
  screen_ = next;
  stack_->addWidget(next);
  stack_->setCurrentWidget(next);
  updateScanningName();
  if (previous != nullptr) {
    stack_->removeWidget(previous);
    // Later: the model may be telling the old screen about this very change.
    previous->hide();
    previous->deleteLater();
  }
  // What a run did is heard where the keyboard comes to after it, wherever
  // the keyboard was: on the toolbar, in the History sheet whose Undo it
  // was (the sheet closes after the run, and hands the keyboard back to
  // the window's own focus), or on the Sort button the sort disabled.
  if (focusHere || outcome) {
    // The result's next step is its default button; elsewhere the first
    // control, which on the review is the table of moves.
    QWidget* control = kind == Kind::result ? defaultButton() : firstControl(next);
    // A reader handles a click late, and takes a control it then finds with
    // the keyboard under the pointer for the one clicked, saying nothing of
    // it; Done shows where the Sort button was. The title takes the keyboard
    // then: a reader that comes from a screen now gone says only what it
    // lands on, and a list would be heard by its first row alone. Return
    // still presses Done.
    if (kind == Kind::result && control != nullptr &&
        control->rect().contains(control->mapFromGlobal(QCursor::pos()))) {
      control = static_cast<ResultView*>(next)->title();
    }
    if (control != nullptr) control->setFocus(Qt::OtherFocusReason);
  }
  emit screenChanged(next);
}

void ContentView::updateScanningName() {
  if (auto* scanning = qobject_cast<ScanningView*>(screen_)) {
    scanning->setFolderName(model_->folderName());
  }
}

void ContentView::scheduleOverlay() {
  // A run reports every file, faster than the card can be laid out anew for
  // each; the values that arrive together are shown once, the latest.
  if (overlayPending_) return;
  overlayPending_ = true;
  QMetaObject::invokeMethod(this, &ContentView::updateOverlay, Qt::QueuedConnection);
}

void ContentView::updateOverlay() {
  overlayPending_ = false;
  holdScreen(model_->phase().get() == Phase::applying);
  if (model_->phase().get() != Phase::applying) {
    // Hidden with the keyboard, the overlay would hand it on along the
    // chain; it goes where the next screen puts it.
    if (QWidget* focused = window()->focusWidget(); focused && overlay_->isAncestorOf(focused)) {
      focused->clearFocus();
    }
    overlay_->hide();
    return;
  }
  overlay_->setState(qs(model_->progressTitle().get()), model_->progress().get());
  overlay_->setGeometry(rect());
  overlay_->raise();
  overlay_->show();
}

void ContentView::holdScreen(bool held) {
  if (screen_->isEnabled() == !held) return;
  // The window's own focus, also while an alert over it has the keyboard.
  QWidget* focused = window()->focusWidget();
  if (held) {
    // Nothing beneath the overlay can be reached from the keyboard either.
    // Qt moves the keyboard out of a screen it disables; it goes back where
    // it was when the screen comes back, unless the user moved it meanwhile.
    focusBeneath_ = focused != nullptr && screen_->isAncestorOf(focused) ? focused : nullptr;
    screen_->setEnabled(false);
    // A reader would be left on what just went away, and so never hear
    // where the keyboard comes to after the run (a reader says the new
    // groups around the focus only coming from something still there).
    if (focusBeneath_ != nullptr) {
      overlay_->show();
      overlay_->takeFocus();
    }
    focusMovedTo_ = window()->focusWidget();
    return;
  }
  screen_->setEnabled(true);
  if (focusBeneath_ == nullptr || focused != focusMovedTo_) return;
  // Later: the screen's own controls follow the phase after this one.
  QMetaObject::invokeMethod(
      this,
      [this, beneath = focusBeneath_] {
        const QWidget* now = window()->focusWidget();
        if (beneath && screen_->isAncestorOf(beneath) && beneath->isEnabled() &&
            beneath->isVisible() && (now == nullptr || now == focusMovedTo_)) {
          beneath->setFocus(Qt::OtherFocusReason);
        }
      },
      Qt::QueuedConnection);
}

void ContentView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  overlay_->setGeometry(rect());
}

QPushButton* ContentView::defaultButton() const {
  if (auto* empty = qobject_cast<EmptyStateView*>(screen_)) return empty->defaultButton();
  if (auto* review = qobject_cast<ReviewView*>(screen_)) return review->defaultButton();
  if (auto* result = qobject_cast<ResultView*>(screen_)) return result->defaultButton();
  return nullptr;
}

QPushButton* ContentView::shownUndoButton() const {
  auto* result = qobject_cast<ResultView*>(screen_);
  if (result == nullptr || !result->isUndoShown()) return nullptr;
  return result->undoButton();
}

QString ContentView::recoveryMessage(const sortappkit::RecoverySummary& summary) {
  QStringList lines;
  lines << (summary.wasUndo ? tr("Ombrix was putting files back when it stopped unexpectedly.")
                            : tr("Ombrix was sorting when it stopped unexpectedly."));
  lines << QString();
  lines << (summary.movedCount > 0 ? texts::filesHadMoved(summary.movedCount)
                                   : tr("No file had moved yet."));
  if (summary.untouchedCount > 0) lines << texts::filesUntouched(summary.untouchedCount);
  const auto& rows = summary.needsAttention;
  if (!rows.empty()) {
    lines << QString();
    lines << texts::filesUnaccounted(static_cast<int64_t>(rows.size()));
    for (std::size_t i = 0; i < rows.size() && i < kListedAttentionRows; ++i) {
      lines << QStringLiteral("  ") + qs(rows[i].sourcePath);
      lines << QStringLiteral("    ") + qs(rows[i].reason);
    }
    if (rows.size() > kListedAttentionRows) {
      lines << tr("  …and %1 more, listed in History.")
                   .arg(texts::number(static_cast<int64_t>(rows.size() - kListedAttentionRows)));
    }
  }
  return lines.join(QLatin1Char('\n'));
}

}  // namespace ombrix
