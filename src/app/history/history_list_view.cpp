/*
 * Gives the history list a keyboard Undo and its own accessible tree: the list, one list item per
 * model row, and under each row that can be undone a single Undo button. A factory, installed by
 * the first view, builds the list's interface. Rows and buttons are created only when asked for,
 * registered with QAccessible, and kept by id: rows in the list's hash, and each button in its
 * row. The view's model-change overrides retire those ids before Qt's own handling runs. Every
 * press, whether by click, Space or the accessible action, goes through requestUndo, which emits
 * only when the row's Undo is enabled.
 */
#include "app/history/history_list_view.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHash>
#include <QKeyEvent>
#include <QPointer>
#include <QWindow>
#include <utility>

#include "app/common/item_view_accessible.h"
#include "app/history/history_list_model.h"
#include "app/history/history_row_delegate.h"

namespace ombrix {
namespace {

// Bounds are checked first, so a row number held by an outdated accessible part reads false
// instead of asking for an invalid index. A view without a model also reads false.
bool rowHas(const QAbstractItemView* view, int row, HistoryListModel::Role role) {
  const QAbstractItemModel* model = view->model();
  return model != nullptr && row >= 0 && row < model->rowCount() &&
         model->index(row, 0).data(role).toBool();
}

// CanUndoRole decides whether a row has a button at all; UndoEnabledRole decides whether pressing
// it does anything now.
bool canUndo(const QAbstractItemView* view, int row) {
  return rowHas(view, row, HistoryListModel::CanUndoRole);
}

// Null until the top-level window has a native handle.
QWindow* windowOf(const QWidget* widget) {
  const QWidget* window = widget->window();
  return window ? window->windowHandle() : nullptr;
}

// The accessible parts of the list read the model afresh on every question.
// A row's part lives until the rows are reloaded, come or go, and a row's
// Undo button until the run can no longer be undone; then each is retired
// through Qt's registry, so an id a reader still holds names nothing rather
// than another run or a freed object.
class UndoButtonAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
 public:
  // Holds the view through a QPointer, so a destroyed view makes every answer empty. The row
  // number is fixed for the interface's whole life.
  UndoButtonAccessible(HistoryListView* view, int row) : view_(view), row_(row) {}

  // Becomes invalid once the run can no longer be undone, or the row falls outside the model.
  bool isValid() const override { return view_ && canUndo(view_, row_); }
  // Tied to no QObject; it is known to Qt only by its registered id.
  QObject* object() const override { return nullptr; }
  QWindow* window() const override { return view_ ? windowOf(view_) : nullptr; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  QAccessibleInterface* parent() const override;
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QString text(QAccessible::Text kind) const override {
    return kind == QAccessible::Name ? HistoryListModel::tr("Undo") : QString();
  }
  void setText(QAccessible::Text, const QString&) override {}
  // The delegate places the button inside the row's rectangle in viewport coordinates. It is
  // mapped to screen coordinates, as assistive technology expects.
  QRect rect() const override {
    if (!isValid()) return {};
    const QRect row = view_->visualRect(view_->model()->index(row_, 0));
    const QRect button = HistoryRowDelegate::undoButtonRect(row, view_);
    return QRect(view_->viewport()->mapToGlobal(button.topLeft()), button.size());
  }
  QAccessible::Role role() const override { return QAccessible::Button; }
  QAccessible::State state() const override {
    QAccessible::State state;
    state.invalid = !isValid();
    // Invalid and disabled are separate: the button exists while the run can be undone, but
    // reports disabled while its Undo cannot be pressed.
    state.disabled = view_ && !rowHas(view_, row_, HistoryListModel::UndoEnabledRole);
    return state;
  }
  // Exposes the press action; every other interface kind answers null.
  void* interface_cast(QAccessible::InterfaceType type) override {
    return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this)
                                                : nullptr;
  }

  QStringList actionNames() const override { return {pressAction()}; }
  void doAction(const QString& name) override {
    // Routed through requestUndo, so pressing a disabled button does nothing.
    if (name == pressAction() && view_) view_->requestUndo(row_);
  }
  QStringList keyBindingsForAction(const QString&) const override {
    // Advertises Space, the key keyPressEvent handles on the current row.
    return {QKeySequence(Qt::Key_Space).toString(QKeySequence::NativeText)};
  }

 private:
  QPointer<HistoryListView> view_;
  int row_;
};

class RowAccessible : public QAccessibleInterface {
 public:
  RowAccessible(HistoryListView* view, int row) : view_(view), row_(row) {}
  // The row owns its button's registration, so deleting the row also retires its button.
  ~RowAccessible() override {
    if (button_ != 0) QAccessible::deleteAccessibleInterface(button_);
  }

  bool isValid() const override {
    // Valid while its row number is below the model's row count.
    return view_ && view_->model() && row_ < view_->model()->rowCount();
  }
  QObject* object() const override { return nullptr; }
  QWindow* window() const override { return view_ ? windowOf(view_) : nullptr; }
  // Only the button can be hit; any other point of the row answers null.
  QAccessibleInterface* childAt(int x, int y) const override {
    QAccessibleInterface* button = child(0);
    return button && button->rect().contains(x, y) ? button : nullptr;
  }
  QAccessibleInterface* parent() const override {
    return view_ ? QAccessible::queryAccessibleInterface(view_) : nullptr;
  }
  // The button is registered the first time it is asked for, then the same id is answered. button_
  // is mutable because child() is const.
  QAccessibleInterface* child(int position) const override {
    if (position != 0 || !view_ || !canUndo(view_, row_)) return nullptr;
    if (button_ == 0) {
      button_ = QAccessible::registerAccessibleInterface(new UndoButtonAccessible(view_, row_));
    }
    return QAccessible::accessibleInterface(button_);
  }
  // Matches child(0): one child exactly while the run can be undone.
  int childCount() const override { return view_ && canUndo(view_, row_) ? 1 : 0; }
  int indexOfChild(const QAccessibleInterface* child) const override {
    return button_ != 0 && child == QAccessible::accessibleInterface(button_) ? 0 : -1;
  }
  QString text(QAccessible::Text kind) const override {
    if (kind != QAccessible::Name || !isValid()) return {};
    // The row's spoken name is whatever the model gives for Qt::AccessibleTextRole.
    return index().data(Qt::AccessibleTextRole).toString();
  }
  void setText(QAccessible::Text, const QString&) override {}
  QRect rect() const override {
    if (!isValid()) return {};
    const QRect row = view_->visualRect(index());
    return QRect(view_->viewport()->mapToGlobal(row.topLeft()), row.size());
  }
  QAccessible::Role role() const override { return QAccessible::ListItem; }
  QAccessible::State state() const override {
    QAccessible::State state;
    if (!isValid()) {
      state.invalid = true;
      return state;
    }
    state.focusable = true;
    state.selectable = true;
    state.selected = view_->selectionModel() && view_->selectionModel()->isSelected(index());
    // Focused only while the list itself has focus, and this row is its current index.
    state.focused = view_->hasFocus() && view_->currentIndex() == index();
    // Offscreen when the row has been scrolled out of the viewport.
    state.offscreen = !view_->viewport()->rect().intersects(view_->visualRect(index()));
    return state;
  }

  int row() const { return row_; }

  // Called after a data change. If the run can no longer be undone, the button's id is deleted so
  // it names nothing. A button whose run still can be undone is kept.
  void retireButtonIfGone() {
    if (button_ == 0 || (view_ && canUndo(view_, row_))) return;
    QAccessible::deleteAccessibleInterface(button_);
    button_ = 0;
  }

 private:
  QModelIndex index() const { return view_->model()->index(row_, 0); }

  QPointer<HistoryListView> view_;
  int row_;
  mutable QAccessible::Id button_ = 0;
};

// Goes through the list's child(row_), which returns the row's interface and creates it when
// needed.
QAccessibleInterface* UndoButtonAccessible::parent() const {
  QAccessibleInterface* list = view_ ? QAccessible::queryAccessibleInterface(view_) : nullptr;
  return list ? list->child(row_) : nullptr;
}

class ListAccessible : public QAccessibleWidget {
 public:
  explicit ListAccessible(HistoryListView* view)
      : QAccessibleWidget(view, QAccessible::List), view_(view) {}
  // Deleting each row interface also runs its destructor, which retires that row's button.
  ~ListAccessible() override { retireRows(); }

  void retireRows() {
    // The hash is emptied before any interface is deleted, so a lookup during the deletions finds
    // no stale id.
    const auto rows = std::exchange(rows_, {});
    for (QAccessible::Id id : rows) QAccessible::deleteAccessibleInterface(id);
  }
  // Only rows in the inclusive changed range are checked; a change to rows 2 to 4 leaves the other
  // buttons alone.
  void retireButtonsIfGone(int first, int last) {
    for (auto each = rows_.constBegin(); each != rows_.constEnd(); ++each) {
      if (each.key() < first || each.key() > last) continue;
      if (auto* row =
              dynamic_cast<RowAccessible*>(QAccessible::accessibleInterface(each.value()))) {
        row->retireButtonIfGone();
      }
    }
  }

  int childCount() const override {
    return view_ && view_->model() ? view_->model()->rowCount() : 0;
  }
  // Creates a row's interface once and caches it by position, so a reader asking twice gets the
  // same object.
  QAccessibleInterface* child(int position) const override {
    if (position < 0 || position >= childCount()) return nullptr;
    auto found = rows_.constFind(position);
    if (found == rows_.constEnd()) {
      found = rows_.insert(
          position, QAccessible::registerAccessibleInterface(new RowAccessible(view_, position)));
    }
    return QAccessible::accessibleInterface(*found);
  }
  // Only rows already created can match, which covers every row a reader could have been handed.
  int indexOfChild(const QAccessibleInterface* child) const override {
    for (auto each = rows_.constBegin(); each != rows_.constEnd(); ++each) {
      if (QAccessible::accessibleInterface(each.value()) == child) return each.key();
    }
    return -1;
  }
  QAccessibleInterface* childAt(int x, int y) const override {
    if (!view_) return nullptr;
    // Screen coordinates come in; the view's hit test works in viewport coordinates.
    const QPoint local = view_->viewport()->mapFromGlobal(QPoint(x, y));
    const QModelIndex index = view_->indexAt(local);
    return index.isValid() ? child(index.row()) : nullptr;
  }
  // No focus child unless the list has focus and a current row.
  QAccessibleInterface* focusChild() const override {
    if (!view_ || !view_->hasFocus() || !view_->currentIndex().isValid()) return nullptr;
    return child(view_->currentIndex().row());
  }

 private:
  QPointer<HistoryListView> view_;
  mutable QHash<int, QAccessible::Id> rows_;
};

// Null when the view's interface is not one this factory built.
ListAccessible* accessibleOf(HistoryListView* view) {
  return dynamic_cast<ListAccessible*>(QAccessible::queryAccessibleInterface(view));
}

// Matches the class name as the meta-object records it, namespace included. Every other class gets
// null, leaving it to Qt's other factories.
QAccessibleInterface* historyListAccessibility(const QString& className, QObject* object) {
  if (className == QLatin1String("ombrix::HistoryListView") && object->isWidgetType()) {
    return new ListAccessible(static_cast<HistoryListView*>(object));
  }
  return nullptr;
}

}  // namespace

HistoryListView::HistoryListView(QWidget* parent) : QListView(parent) {
  // The static local runs the installation once per process, when the first view is constructed.
  static const bool installed = [] {
    QAccessible::installFactory(historyListAccessibility);
    return true;
  }();
  (void)installed;
  auto* delegate = new HistoryRowDelegate(this);
  setItemDelegate(delegate);
  connect(delegate, &HistoryRowDelegate::undoClicked, this,
          [this](const QModelIndex& index) { requestUndo(index.row()); });
}

void HistoryListView::requestUndo(int row) {
  // Rows out of range and disabled rows emit nothing.
  if (rowHas(this, row, HistoryListModel::UndoEnabledRole)) emit undoRequested(row);
}

void HistoryListView::reset() {
  // After a reset every row number may name another run, so all row interfaces are retired before
  // Qt's reset runs.
  if (ListAccessible* list = accessibleOf(this)) list->retireRows();
  QListView::reset();
}

void HistoryListView::rowsInserted(const QModelIndex& parent, int start, int end) {
  // An insertion shifts the numbers of later rows, so every row interface is retired.
  if (ListAccessible* list = accessibleOf(this)) list->retireRows();
  QListView::rowsInserted(parent, start, end);
}

void HistoryListView::rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) {
  // Retired before the rows go, while the model still holds them.
  if (ListAccessible* list = accessibleOf(this)) list->retireRows();
  QListView::rowsAboutToBeRemoved(parent, start, end);
}

void HistoryListView::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                                  const QList<int>& roles) {
  if (ListAccessible* list = accessibleOf(this)) {
    // Row numbers still name the same runs, so only buttons whose run can no longer be undone are
    // retired.
    list->retireButtonsIfGone(topLeft.row(), bottomRight.row());
  }
  QListView::dataChanged(topLeft, bottomRight, roles);
}

void HistoryListView::focusInEvent(QFocusEvent* event) {
  QListView::focusInEvent(event);
  tellFocusedItemLater(this);
}

void HistoryListView::keyPressEvent(QKeyEvent* event) {
  // Space or Select with no modifier acts on the current row. With a modifier, such as Ctrl+Space,
  // the key goes to QListView's selection handling.
  if ((event->key() == Qt::Key_Space || event->key() == Qt::Key_Select) &&
      event->modifiers() == Qt::NoModifier && currentIndex().isValid()) {
    requestUndo(currentIndex().row());
    // Accepted even when requestUndo emits nothing, so a bare Space never reaches QListView.
    event->accept();
    return;
  }
  QListView::keyPressEvent(event);
}

}  // namespace ombrix
