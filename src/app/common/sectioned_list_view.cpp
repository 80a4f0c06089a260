#include "app/common/sectioned_list_view.h"

#include <QAccessible>
#include <QPointer>

namespace ombrix {

SectionedListView::SectionedListView(std::function<bool(const QModelIndex&)> isHeading,
                                     QWidget* parent)
    : QListView(parent), isHeading_(std::move(isHeading)) {
  AccessibleItems::install();
}

int SectionedListView::accessibleRowCount() const {
  return model() ? model()->rowCount(rootIndex()) : 0;
}

QModelIndex SectionedListView::accessibleIndex(int row, int column) const {
  return model() ? model()->index(row, column, rootIndex()) : QModelIndex();
}

int SectionedListView::accessibleRow(const QModelIndex& index) const {
  return index.isValid() && index.model() == model() && index.parent() == rootIndex() ? index.row()
                                                                                      : -1;
}

void SectionedListView::focusInEvent(QFocusEvent* event) {
  QListView::focusInEvent(event);
  if (!QAccessible::isActive()) return;
  // The row the list rests on is told to a reader here, before Qt tells it
  // that the list itself has the focus, and a reader keeps the last: told
  // once more after that, the row is what it says.
  QMetaObject::invokeMethod(
      this,
      [list = QPointer<SectionedListView>(this)] {
        if (!list || !list->hasFocus() || !list->currentIndex().isValid()) return;
        QAccessibleEvent current(list.data(), QAccessible::Focus);
        current.setChild(list->accessibleRow(list->currentIndex()));
        QAccessible::updateAccessibility(&current);
      },
      Qt::QueuedConnection);
}

QModelIndex SectionedListView::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) {
  const QModelIndex landed = QListView::moveCursor(action, modifiers);
  if (!landed.isValid() || !isHeading_(landed)) return landed;
  const bool upward =
      action == MoveUp || action == MovePrevious || action == MovePageUp || action == MoveLeft;
  // On past the heading the way the keys went; back the other way at an end.
  for (int step : {upward ? -1 : 1, upward ? 1 : -1}) {
    for (int row = landed.row() + step; row >= 0 && row < model()->rowCount(); row += step) {
      const QModelIndex candidate = model()->index(row, 0);
      if (!isHeading_(candidate)) return candidate;
    }
  }
  return currentIndex();
}

}  // namespace ombrix
