/*
 * Implements a list whose top-level rows, under the root index, come in sections under headings.
 * It answers AccessibleItems' questions from the model and counts each row it looks at. It tells a
 * reader of focus and selection by the cell objects that ItemViewAccessible hands out. It keeps
 * the keyboard off headings by stepping past any heading that moveCursor lands on.
 */
#include "app/common/sectioned_list_view.h"

namespace ombrix {

SectionedListView::SectionedListView(std::function<bool(const QModelIndex&)> isHeading,
                                     QWidget* parent)
    : QListView(parent), isHeading_(std::move(isHeading)) {
  // tell() sends nothing unless the view's accessible interface is an ItemViewAccessible.
  AccessibleItems::install();
}

int SectionedListView::accessibleRowCount() const {
  return model() ? model()->rowCount(rootIndex()) : 0;
}

QModelIndex SectionedListView::accessibleIndex(int row, int column) const {
  lookAtRow();
  return model() ? model()->index(row, column, rootIndex()) : QModelIndex();
}

int SectionedListView::accessibleRow(const QModelIndex& index) const {
  lookAtRow();
  // Only an index of this model directly under the root index has a row; a child row, or an index
  // of another model, gives -1.
  return index.isValid() && index.model() == model() && index.parent() == rootIndex() ? index.row()
                                                                                      : -1;
}

std::optional<std::vector<int>> SectionedListView::accessibleHeadingRows() const {
  if (!headingRows_) return std::nullopt;
  return headingRows_();
}

void SectionedListView::focusInEvent(QFocusEvent* event) {
  QListView::focusInEvent(event);
  tellFocusedItemLater(this);
}

void SectionedListView::tell(const QModelIndex& index, QAccessible::Event type) {
  // An event names the cell object from cellAt(), not a child number, and is dropped when the
  // index has no row here.
  if (!QAccessible::isActive() || !index.isValid()) return;
  const auto* list = dynamic_cast<ItemViewAccessible*>(QAccessible::queryAccessibleInterface(this));
  const int row = accessibleRow(index);
  if (QAccessibleInterface* item = list && row >= 0 ? list->cellAt(row, index.column()) : nullptr) {
    QAccessibleEvent event(item, type);
    QAccessible::updateAccessibility(&event);
  }
}

void SectionedListView::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
  QAbstractItemView::currentChanged(current, previous);
  // Only with the keyboard here: a reader follows what it is told has it.
  if (hasFocus()) tell(current, QAccessible::Focus);
}

void SectionedListView::selectionChanged(const QItemSelection& selected,
                                         const QItemSelection& deselected) {
  // Only the first index of each change is told; an empty list gives an invalid index, which
  // tell() drops.
  tell(selected.indexes().value(0), QAccessible::SelectionAdd);
  tell(deselected.indexes().value(0), QAccessible::SelectionRemove);
  QAbstractItemView::selectionChanged(selected, deselected);
}

QModelIndex SectionedListView::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) {
  const QModelIndex landed = QListView::moveCursor(action, modifiers);
  if (!landed.isValid() || !isHeading_(landed)) return landed;
  const bool upward =
      action == MoveUp || action == MovePrevious || action == MovePageUp || action == MoveLeft;
  // On past the heading the way the keys went; back the other way at an end.
  for (int step : {upward ? -1 : 1, upward ? 1 : -1}) {
    // Example: Down onto a heading at row 5 tries rows 6, 7, … and takes the first non-heading;
    // only if every row below is a heading are rows 4, 3, … tried.
    for (int row = landed.row() + step; row >= 0 && row < model()->rowCount(); row += step) {
      const QModelIndex candidate = model()->index(row, 0);
      if (!isHeading_(candidate)) return candidate;
    }
  }
  // No row either way but headings: the cursor stays where it was.
  return currentIndex();
}

}  // namespace ombrix
