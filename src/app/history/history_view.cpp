/*
 * Builds the history sheet: a header bar with the title and Done, above a stack that shows either
 * the empty placeholder or the list of runs. The sheet watches the app model's history and busy
 * values. Each history change goes to showRuns, which refills the list model and picks the page;
 * busy turns every Undo off through the list model. An Undo from the list goes through undo(),
 * which asks the model to undo the run and closes the sheet from the model's completion callback.
 */
#include "app/history/history_view.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "app/common/accessible_roles.h"
#include "app/common/bar.h"
#include "app/common/inset_list_style.h"
#include "app/common/symbols.h"
#include "app/common/texts.h"
#include "app/history/history_list_model.h"
#include "app/history/history_list_view.h"

namespace ombrix {
namespace {

// Side, in pixels, of the placeholder's symbol.
constexpr int kPlaceholderSymbolSize = 40;

QWidget* makePlaceholder(QWidget* parent) {
  auto* placeholder = new QWidget(parent);
  auto* symbol = new QLabel(placeholder);
  // Drawn in the secondary colour, from the coloured icon that is cached per symbol and colour.
  symbol->setPixmap(symbolIcon(Symbol::noRuns, secondaryColor())
                        .pixmap(kPlaceholderSymbolSize, kPlaceholderSymbolSize));
  symbol->setAlignment(Qt::AlignCenter);
  auto* title = new QLabel(HistoryView::tr("No runs yet"), placeholder);
  title->setFont(textFont(TextStyle::title3, QFont::DemiBold));
  title->setAlignment(Qt::AlignCenter);
  auto* description = new QLabel(
      HistoryView::tr("Once you sort a folder, every run is listed here and can be undone."),
      placeholder);
  description->setFont(textFont(TextStyle::callout));
  description->setWordWrap(true);
  description->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  // A fixed 360-pixel width makes the wrap predictable; the minimum height below is computed for
  // that same width.
  description->setFixedWidth(360);
  // A centred item gets its size hint, not its height for the width it has.
  description->setMinimumHeight(description->heightForWidth(360));
  setTextColor(description, secondaryColor());

  auto* stack = new QVBoxLayout(placeholder);
  stack->setSpacing(8);
  stack->addStretch(1);
  stack->addWidget(symbol, 0, Qt::AlignHCenter);
  stack->addSpacing(4);
  stack->addWidget(title, 0, Qt::AlignHCenter);
  stack->addWidget(description, 0, Qt::AlignHCenter);
  stack->addStretch(1);
  return placeholder;
}

}  // namespace

HistoryView::HistoryView(std::shared_ptr<sortappkit::AppModel> model, QWidget* parent)
    : QDialog(parent), model_(std::move(model)) {
  // Blocks only its parent's window, not the whole application.
  setWindowModality(Qt::WindowModal);
  setWindowTitle(tr("History"));
  setFixedSize(520, 380);
  // CustomizeWindowHint makes the window manager honour the removed maximise and minimise buttons.
  // changeEvent still refuses a maximise that arrives some other way.
  setWindowFlags((windowFlags() | Qt::CustomizeWindowHint) &
                 ~(Qt::WindowMaximizeButtonHint | Qt::WindowMinimizeButtonHint));

  // Set off from the runs by a line of its own drawing.
  auto* headerBar = new Bar(Bar::Line::bottom, this);
  auto* title = new HeadingLabel(tr("History"), headerBar);
  title->setFont(textFont(TextStyle::headline));
  doneButton_ = new QPushButton(tr("Done"), headerBar);
  doneButton_->setAccessibleName(doneButton_->text());
  // As the default button, Done takes Return, which the list leaves alone.
  doneButton_->setDefault(true);
  connect(doneButton_, &QPushButton::clicked, this, &QDialog::accept);

  auto* header = new QHBoxLayout(headerBar);
  header->setContentsMargins(16, 16, 16, 16);
  header->addWidget(title);
  header->addStretch(1);
  header->addWidget(doneButton_);

  runs_ = new HistoryListModel(this);
  list_ = new HistoryListView(this);
  list_->setModel(runs_);
  list_->setAccessibleName(tr("Past runs"));
  InsetListStyle::applyTo(list_);
  // Fires only for a row whose Undo is enabled.
  connect(list_, &HistoryListView::undoRequested, this, &HistoryView::undo);

  runsPage_ = new QWidget(this);
  auto* runsLayout = new QVBoxLayout(runsPage_);
  runsLayout->setContentsMargins(0, 12, 0, 0);
  runsLayout->addWidget(list_);

  placeholder_ = makePlaceholder(this);
  body_ = new QStackedWidget(this);
  // The placeholder is page 0 and the runs page 1; showRuns decides which one shows.
  body_->addWidget(placeholder_);
  body_->addWidget(runsPage_);

  auto* sheet = new QVBoxLayout(this);
  sheet->setContentsMargins(0, 0, 0, 0);
  sheet->setSpacing(0);
  sheet->addWidget(headerBar);
  sheet->addWidget(body_, 1);

  // The current value is shown first and then followed. These calls come last because showRuns
  // uses the list model, the list and the stack, which are all made above.
  showRuns(model_->history().get());
  observations_.watch(model_->history(), [this](const auto& runs) { showRuns(runs); });
  runs_->setUndoAllowed(!model_->busy().get());
  observations_.watch(model_->busy(), [this](bool busy) { runs_->setUndoAllowed(!busy); });
}

void HistoryView::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  // A maximise is undone after the base class has handled the change.
  if (event->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMaximized)) {
    setWindowState(windowState() & ~Qt::WindowMaximized);
  }
}

void HistoryView::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Asks for the history on every show, not only the first.
  model_->loadHistory();
}

void HistoryView::done(int result) {
  // Read before the base class hides the sheet, since afterwards it would no longer be the active
  // window.
  hadKeyboardWhenClosed_ = isActiveWindow();
  QDialog::done(result);
}

void HistoryView::showRuns(const std::vector<sortappkit::RunSummary>& runs) {
  // A reload keeps the row the keyboard was on.
  std::optional<rozuzed::Uuid> current;
  // When no run is found for the current row, no row is restored after the reload.
  if (const auto* run = runs_->run(list_->currentIndex().row())) current = run->id;
  runs_->setRuns(runs);
  // Matched by id, because a run's row can move: a new run above it shifts it from row 0 to row 1.
  for (int row = 0; current && row < runs_->rowCount(); ++row) {
    if (runs_->run(row)->id == *current) list_->setCurrentIndex(runs_->index(row));
  }
  body_->setCurrentWidget(runs.empty() ? placeholder_ : runsPage_);
}

void HistoryView::undo(int row) {
  const sortappkit::RunSummary* run = runs_->run(row);
  // The model would ignore it; the sheet stays for a later try.
  if (run == nullptr || model_->busy().get()) return;
  // Guards the callback, so a sheet destroyed before the undo ends is not touched.
  QPointer<HistoryView> sheet(this);
  model_->undo(run->id, [sheet] {
    if (sheet) sheet->accept();
  });
}

}  // namespace ombrix
