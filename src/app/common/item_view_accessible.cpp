/*
 * Gives Qt's accessibility layer a table, its cells, its sections and its column headers for any
 * item view that also derives from AccessibleItems. A factory, installed once, builds an
 * ItemViewAccessible for such a view. That object numbers its children row by row, with an extra
 * first row of column headers where the view has a header. It registers each cell with QAccessible
 * and caches its id in children_ by number, dropping them all when rows come, go or move. When the
 * items report sections, the view's children become ItemSectionAccessible groups whose children
 * are those same cells. Check changes reach readers through checksChanged.
 */
#include "app/common/item_view_accessible.h"

#include <QHeaderView>
#include <QPointer>
#include <QTreeView>
#include <algorithm>
#include <mutex>
#include <vector>

namespace ombrix {
namespace {

// Qt asks each installed factory for an interface; this one answers only for an object that is
// both an item view and AccessibleItems, and returns nullptr otherwise so that Qt's other
// factories and defaults answer.
QAccessibleInterface* viewFactory(const QString&, QObject* object) {
  auto* view = qobject_cast<QAbstractItemView*>(object);
  auto* items = dynamic_cast<AccessibleItems*>(object);
  if (view == nullptr || items == nullptr) return nullptr;
  return new ItemViewAccessible(view, items);
}

// Only a QTreeView yields a header here, so a list or table view counts as having no column
// headers and gets no header row.
QHeaderView* columnHeader(const QAbstractItemView* view) {
  const auto* tree = qobject_cast<const QTreeView*>(view);
  return tree ? tree->header() : nullptr;
}

// Only the top-left corner is mapped to the screen; the size carries over because the mapping only
// shifts.
QRect globalRect(const QWidget* widget, const QRect& local) {
  return {widget->mapToGlobal(local.topLeft()), local.size()};
}

}  // namespace

// Detaches the interface so that nothing it answers later reaches these items while they are being
// destroyed.
AccessibleItems::~AccessibleItems() {
  if (accessible_ != nullptr) accessible_->itemsGone();
}

// Does nothing while no assistive client is listening. Otherwise the focus event goes out on a
// later turn of the event loop, after the caller has finished changing the view; the QPointer
// covers the view being deleted in between.
void tellFocusedItemLater(QAbstractItemView* view) {
  if (!QAccessible::isActive()) return;
  QMetaObject::invokeMethod(
      view,
      [view = QPointer<QAbstractItemView>(view)] {
        // A view that lost focus meanwhile announces nothing.
        if (!view || !view->hasFocus()) return;
        QAccessibleInterface* list = QAccessible::queryAccessibleInterface(view.data());
        if (QAccessibleInterface* item = list ? list->focusChild() : nullptr) {
          QAccessibleEvent focus(item, QAccessible::Focus);
          QAccessible::updateAccessibility(&focus);
        }
      },
      Qt::QueuedConnection);
}

// call_once installs the factory a single time, however many views call install.
void AccessibleItems::install() {
  static std::once_flag installed;
  std::call_once(installed, [] { QAccessible::installFactory(viewFactory); });
}

// The role given to the base is chosen once here; role() below chooses it afresh on each call.
ItemViewAccessible::ItemViewAccessible(QAbstractItemView* view, AccessibleItems* items)
    : QAccessibleWidget(view,
                        qobject_cast<QTreeView*>(view) ? QAccessible::Tree : QAccessible::List),
      items_(items) {
  // The back link lets the items' destructor reach this interface through itemsGone.
  items_->accessible_ = this;
}

ItemViewAccessible::~ItemViewAccessible() {
  // Unlinks only if the items still point here, so a newer interface for the same items keeps its
  // link.
  if (items_ != nullptr && items_->accessible_ == this) items_->accessible_ = nullptr;
  forgetAll();
}

// Called from the items' destructor. With items_ null, the counts, selection and focus answers
// below are empty, zero or false.
void ItemViewAccessible::itemsGone() {
  forgetAll();
  items_ = nullptr;
}

QAbstractItemView* ItemViewAccessible::view() const {
  return static_cast<QAbstractItemView*>(widget());
}

bool ItemViewAccessible::hasColumnHeaders() const {
  return columnHeader(view()) != nullptr;
}

int ItemViewAccessible::columns() const {
  const QAbstractItemModel* model = view()->model();
  return model ? model->columnCount(view()->rootIndex()) : 0;
}

// A tree view, or a list split into sections, reports Tree; a flat list reports List.
QAccessible::Role ItemViewAccessible::role() const {
  return qobject_cast<QTreeView*>(view()) || isSectioned() ? QAccessible::Tree : QAccessible::List;
}

int ItemViewAccessible::rowCount() const {
  return view()->model() && items_ ? items_->accessibleRowCount() : 0;
}

// Flat numbering: (rows plus a header row) times columns. With 10 rows, 3 columns and a header
// there are 33 children, and 0 to 2 are the headers.
int ItemViewAccessible::childCount() const {
  if (isSectioned()) return sectionCount();
  return (rowCount() + (hasColumnHeaders() ? 1 : 0)) * columns();
}

QAccessibleInterface* ItemViewAccessible::child(int index) const {
  return isSectioned() ? section(index) : flatChild(index);
}

int ItemViewAccessible::indexOfChild(const QAccessibleInterface* child) const {
  if (!isSectioned()) return flatIndexOf(child);
  const auto* section = dynamic_cast<const ItemSectionAccessible*>(child);
  return section && section->view() == view() && section->isValid() ? section->section() : -1;
}

// Turns a flat index into a row and column, counting the header row as row -1. With a header and 3
// columns, index 7 gives row 7 / 3 - 1 = 1 and column 1, and indices 0 to 2 give row -1.
QAccessibleInterface* ItemViewAccessible::flatChild(int index) const {
  const int perRow = columns();
  if (index < 0 || perRow == 0 || index >= (rowCount() + (hasColumnHeaders() ? 1 : 0)) * perRow) {
    return nullptr;
  }
  const int headerRows = hasColumnHeaders() ? 1 : 0;
  const int row = index / perRow - headerRows;
  const int column = index % perRow;
  if (auto found = children_.find(index); found != children_.end()) {
    QAccessibleInterface* cached = QAccessible::accessibleInterface(found->second);
    // A cached header is reused as it stands, since it depends only on its column number.
    if (cached != nullptr && row < 0) return cached;
    // A cell stays only while its row is still shown where it was.
    auto* cell = dynamic_cast<ItemCellAccessible*>(cached);
    if (cell && cell->isValid() && cell->rowIndex() == row && cell->columnIndex() == column) {
      return cell;
    }
    // The cached cell is stale, so its registration is deleted before a fresh one is made.
    forget(index);
  }
  QAccessibleInterface* made = nullptr;
  if (row < 0) {
    made = new ColumnHeaderAccessible(view(), column);
  } else {
    const QModelIndex at = items_->accessibleIndex(row, column);
    // Where the items give no index for the row, nothing is made or cached.
    if (!at.isValid()) return nullptr;
    made = new ItemCellAccessible(view(), at);
    // Marks that a reader has asked for cells; checksChanged does nothing until this is set.
    items_->cellsAsked_ = true;
  }
  // The registry holds the interface; children_ keeps only its id, which forget and forgetAll use
  // to delete it.
  children_[index] = QAccessible::registerAccessibleInterface(made);
  return made;
}

// Inverse of flatChild. A header's index is its column, since the header row comes first; a cell
// of another view, or one whose row is unplaced, gives -1.
int ItemViewAccessible::flatIndexOf(const QAccessibleInterface* child) const {
  if (const auto* header = dynamic_cast<const ColumnHeaderAccessible*>(child)) {
    return header->view() == view() && hasColumnHeaders() ? header->column() : -1;
  }
  const auto* cell = dynamic_cast<const ItemCellAccessible*>(child);
  if (cell == nullptr || cell->view() != view()) return -1;
  const int row = cell->rowIndex();
  if (row < 0) return -1;
  return (row + (hasColumnHeaders() ? 1 : 0)) * columns() + cell->columnIndex();
}

// Maps the screen point into the viewport and asks the view which index is there. A sectioned list
// answers with the row's section, a flat one with the cell.
QAccessibleInterface* ItemViewAccessible::childAt(int x, int y) const {
  const QPoint inViewport = view()->viewport()->mapFromGlobal(QPoint(x, y));
  const QModelIndex at = view()->indexAt(inViewport);
  if (!at.isValid() || items_ == nullptr) return nullptr;
  const int row = items_->accessibleRow(at);
  if (row < 0) return nullptr;
  return isSectioned() ? section(sectionOf(row)) : cellAt(row, at.column());
}

bool ItemViewAccessible::isSectioned() const {
  return items_ != nullptr && items_->hasAccessibleSections();
}

// Computed once and kept until forgetAll clears it. With 10 rows and heading rows {0, 3, 3, 7, 12}
// the starts are {0, 3, 7}: row 0 is already in, the repeated 3 fails row > starts.back(), and 12
// is past the end. A heading out of ascending order is dropped the same way.
const std::vector<int>& ItemViewAccessible::sectionStarts() const {
  if (!sectionStarts_) {
    // Rows above the first heading, if any, make a section of their own.
    std::vector<int> starts;
    const int rows = rowCount();
    // The checks in the condition run in order, so starts.back() is never read while starts is
    // empty: with no rows, row < rows fails first.
    if (std::optional<std::vector<int>> headings = items_->accessibleHeadingRows()) {
      if (rows > 0) starts.push_back(0);
      for (const int row : *headings) {
        if (row > 0 && row < rows && row > starts.back()) starts.push_back(row);
      }
    } else {
      // Without a list of headings, every row is asked in turn, one query per row.
      for (int row = 0; row < rows; ++row) {
        if (row == 0 || items_->isAccessibleHeading(items_->accessibleIndex(row, 0))) {
          starts.push_back(row);
        }
      }
    }
    sectionStarts_ = std::move(starts);
  }
  return *sectionStarts_;
}

int ItemViewAccessible::sectionCount() const {
  return isSectioned() ? static_cast<int>(sectionStarts().size()) : 0;
}

int ItemViewAccessible::sectionStart(int section) const {
  return section >= 0 && section < sectionCount() ? sectionStarts()[section] : -1;
}

int ItemViewAccessible::sectionEnd(int section) const {
  if (section < 0 || section >= sectionCount()) return -1;
  return section + 1 < sectionCount() ? sectionStarts()[section + 1] : rowCount();
}

// upper_bound finds the first start after the row, and the section before it holds the row. With
// starts {0, 3, 7}, row 5 lands at the 7, position 2, so the section is 1.
int ItemViewAccessible::sectionOf(int row) const {
  if (row < 0 || row >= rowCount() || sectionCount() == 0) return -1;
  const std::vector<int>& starts = sectionStarts();
  return static_cast<int>(std::upper_bound(starts.begin(), starts.end(), row) - starts.begin()) - 1;
}

// Sections are cached by number and reused while the registry still holds them; what a number
// covers follows the current sectionStarts.
QAccessibleInterface* ItemViewAccessible::section(int index) const {
  if (index < 0 || index >= sectionCount()) return nullptr;
  if (auto found = sections_.find(index); found != sections_.end()) {
    if (QAccessibleInterface* held = QAccessible::accessibleInterface(found->second)) return held;
  }
  auto* made = new ItemSectionAccessible(view(), index);
  sections_[index] = QAccessible::registerAccessibleInterface(made);
  return made;
}

// Only while the view has keyboard focus does the current index give a focused cell, made or
// reused through cellAt.
QAccessibleInterface* ItemViewAccessible::focusChild() const {
  if (items_ == nullptr || !view()->hasFocus()) return nullptr;
  const QModelIndex current = view()->currentIndex();
  const int row = current.isValid() ? items_->accessibleRow(current) : -1;
  return row < 0 ? nullptr : cellAt(row, current.column());
}

// Hands out the table interface so readers can ask about rows, columns, headers and selection.
void* ItemViewAccessible::interface_cast(QAccessible::InterfaceType type) {
  if (type == QAccessible::TableInterface) return static_cast<QAccessibleTableInterface*>(this);
  return QAccessibleWidget::interface_cast(type);
}

// The header's accessible text comes first, with its display text as the fallback.
QString ItemViewAccessible::columnName(int column) const {
  const QAbstractItemModel* model = view()->model();
  if (model == nullptr) return {};
  const QString named =
      model->headerData(column, Qt::Horizontal, Qt::AccessibleTextRole).toString();
  return named.isEmpty() ? model->headerData(column, Qt::Horizontal).toString() : named;
}

QString ItemViewAccessible::columnDescription(int column) const {
  return columnName(column);
}

// Counts the selection model's indexes directly, without mapping them to accessible rows as
// selectedCells does.
int ItemViewAccessible::selectedCellCount() const {
  return static_cast<int>(view()->selectionModel()->selectedIndexes().size());
}

int ItemViewAccessible::selectedRowCount() const {
  return static_cast<int>(selectedRows().size());
}

QList<QAccessibleInterface*> ItemViewAccessible::selectedCells() const {
  QList<QAccessibleInterface*> cells;
  if (items_ == nullptr) return cells;
  for (const QModelIndex& index : view()->selectionModel()->selectedIndexes()) {
    const int row = items_->accessibleRow(index);
    if (QAccessibleInterface* cell = row < 0 ? nullptr : cellAt(row, index.column())) {
      cells << cell;
    }
  }
  return cells;
}

// Rows the items cannot place are left out, and the rest are sorted ascending.
QList<int> ItemViewAccessible::selectedRows() const {
  QList<int> rows;
  if (items_ == nullptr) return rows;
  for (const QModelIndex& index : view()->selectionModel()->selectedRows()) {
    const int row = items_->accessibleRow(index);
    if (row >= 0) rows << row;
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

// The accessible row is mapped to its model index in column 0; the index's row and parent are used
// because a tree's rows are counted under their parent.
bool ItemViewAccessible::isRowSelected(int row) const {
  if (items_ == nullptr) return false;
  const QModelIndex at = items_->accessibleIndex(row, 0);
  return at.isValid() && view()->selectionModel()->isRowSelected(at.row(), at.parent());
}

// Refuses a row that is not selectable or a view that allows no selection; otherwise it adds the
// whole row to the selection without clearing the rest.
bool ItemViewAccessible::selectRow(int row) {
  if (items_ == nullptr) return false;
  const QModelIndex at = items_->accessibleIndex(row, 0);
  if (!at.isValid() || !(at.flags() & Qt::ItemIsSelectable) ||
      view()->selectionMode() == QAbstractItemView::NoSelection) {
    return false;
  }
  view()->selectionModel()->select(at, QItemSelectionModel::Select | QItemSelectionModel::Rows);
  return true;
}

// Deselection checks only that the row exists.
bool ItemViewAccessible::unselectRow(int row) {
  if (items_ == nullptr) return false;
  const QModelIndex at = items_->accessibleIndex(row, 0);
  if (!at.isValid()) return false;
  view()->selectionModel()->select(at, QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
  return true;
}

// With a header and 3 columns, row 0 column 2 becomes flat index (0 + 1) * 3 + 2 = 5.
QAccessibleInterface* ItemViewAccessible::cellAt(int row, int column) const {
  if (row < 0 || column < 0 || column >= columns()) return nullptr;
  return flatChild((row + (hasColumnHeaders() ? 1 : 0)) * columns() + column);
}

// Changed data keeps every cell where it was; checks are announced through checksChanged instead.
void ItemViewAccessible::modelChange(QAccessibleTableModelChangeEvent* event) {
  if (event->modelChangeType() == QAccessibleTableModelChangeEvent::DataChanged) return;
  // Rows came, went or moved: every cell is numbered anew when next asked.
  forgetAll();
}

// Static entry for views. It returns at once when no reader has asked for a cell, or when the
// view's interface is not one of these.
void ItemViewAccessible::checksChanged(QAbstractItemView* view, int firstRow, int lastRow,
                                       int firstColumn, int lastColumn) {
  const auto* items = dynamic_cast<const AccessibleItems*>(view);
  if (items == nullptr || !items->cellsAsked_) return;
  if (auto* table =
          dynamic_cast<ItemViewAccessible*>(QAccessible::queryAccessibleInterface(view))) {
    table->announceCheckChanges(firstRow, lastRow, firstColumn, lastColumn);
  }
}

// The range is first clipped to existing rows and columns; an empty range, no columns or no cached
// cells end it there.
void ItemViewAccessible::announceCheckChanges(int firstRow, int lastRow, int firstColumn,
                                              int lastColumn) const {
  const int perRow = columns();
  if (perRow == 0 || children_.empty()) return;
  const int headerRows = hasColumnHeaders() ? 1 : 0;
  firstRow = std::max(firstRow, 0);
  lastRow = std::min(lastRow, rowCount() - 1);
  firstColumn = std::max(firstColumn, 0);
  lastColumn = std::min(lastColumn, perRow - 1);
  if (lastRow < firstRow || lastColumn < firstColumn) return;
  // Only the changed cells on show, and the one with the keyboard, are told
  // of their change: a reader asks any other cell afresh when it comes to
  // it, and a change of every row told cell by cell to a reader that holds
  // them all (as one does that has walked the table) would keep it busy
  // for minutes, while the keyboard waits.
  const QRect area = view()->viewport()->rect();
  // The rows at the viewport's top and bottom edges bound what is shown; a negative answer at the
  // top counts as row 0.
  const int firstShown = std::max(items_->accessibleRow(view()->indexAt(area.topLeft())), 0);
  int lastShown = items_->accessibleRow(view()->indexAt(QPoint(area.left(), area.bottom())));
  // When the bottom edge falls below the last row, every row to the end counts as shown.
  if (lastShown < 0) lastShown = rowCount() - 1;
  std::vector<QAccessible::Id> changed;
  // Takes only cells already cached, once each: a cell never handed out is held by no reader, and
  // is made fresh with its current state when asked.
  const auto take = [&](int row, int column) {
    const auto found = children_.find((row + headerRows) * perRow + column);
    if (found != children_.end() &&
        std::find(changed.begin(), changed.end(), found->second) == changed.end()) {
      changed.push_back(found->second);
    }
  };
  for (int row = std::max(firstRow, firstShown); row <= std::min(lastRow, lastShown); ++row) {
    for (int column = firstColumn; column <= lastColumn; ++column) take(row, column);
  }
  // The current cell is told of its change even when scrolled out of view.
  const QModelIndex current = view()->currentIndex();
  if (const int row = current.isValid() ? items_->accessibleRow(current) : -1;
      row >= firstRow && row <= lastRow && current.column() >= firstColumn &&
      current.column() <= lastColumn) {
    take(row, current.column());
  }
  // Told only now: a reader that hears of a change may ask for cells, and
  // so change what is held.
  int refocus = -1;
  for (const QAccessible::Id id : changed) {
    auto* cell = dynamic_cast<ItemCellAccessible*>(QAccessible::accessibleInterface(id));
    if (cell == nullptr || !cell->checkIsNews()) continue;
    // A focused tree row that has children gets no state change; its interface is dropped below
    // and a fresh one is announced with a focus event.
    if (cell->isFocusedOpener()) {
      refocus = flatIndexOf(cell);
      continue;
    }
    cell->announceCheckChange();
  }
  if (refocus < 0) return;
  forget(refocus);
  if (QAccessibleInterface* anew = flatChild(refocus)) {
    QAccessibleEvent focus(anew, QAccessible::Focus);
    QAccessible::updateAccessibility(&focus);
  }
}

// Deletes the registered interface, then drops its number from the cache.
void ItemViewAccessible::forget(int child) const {
  const auto found = children_.find(child);
  if (found == children_.end()) return;
  QAccessible::deleteAccessibleInterface(found->second);
  children_.erase(found);
}

// Also clears the section starts, so they are computed again on the next question.
void ItemViewAccessible::forgetAll() const {
  for (const auto& [child, id] : children_) QAccessible::deleteAccessibleInterface(id);
  children_.clear();
  for (const auto& [section, id] : sections_) QAccessible::deleteAccessibleInterface(id);
  sections_.clear();
  sectionStarts_.reset();
}

// told_ starts at the cell's current check, so only a later change is ever announced.
ItemCellAccessible::ItemCellAccessible(QAbstractItemView* view, const QModelIndex& index)
    : view_(view), index_(index), told_(checkState()) {}

AccessibleItems* ItemCellAccessible::items() const {
  return dynamic_cast<AccessibleItems*>(view_.data());
}

// A cell turns invalid when its view is gone, its index is invalid, the view's model has been
// replaced, or the view is no longer AccessibleItems.
bool ItemCellAccessible::isValid() const {
  return !view_.isNull() && index_.isValid() && index_.model() == view_->model() &&
         items() != nullptr;
}

QWindow* ItemCellAccessible::window() const {
  return view_ ? view_->window()->windowHandle() : nullptr;
}

// In a sectioned list a cell's parent is the section holding its row, otherwise the table itself.
QAccessibleInterface* ItemCellAccessible::parent() const {
  QAccessibleInterface* table = QAccessible::queryAccessibleInterface(view_.data());
  const auto* list = dynamic_cast<ItemViewAccessible*>(table);
  if (list == nullptr || !list->isSectioned()) return table;
  return list->section(list->sectionOf(rowIndex()));
}

// The name is the accessible text if any, otherwise the shown text; other texts are empty.
QString ItemCellAccessible::text(QAccessible::Text t) const {
  if (!isValid()) return {};
  switch (t) {
    case QAccessible::Name: {
      const QString named = index_.data(Qt::AccessibleTextRole).toString();
      return named.isEmpty() ? index_.data(Qt::DisplayRole).toString() : named;
    }
    case QAccessible::Description:
      return index_.data(Qt::AccessibleDescriptionRole).toString();
    default:
      return {};
  }
}

QRect ItemCellAccessible::rect() const {
  if (!isValid()) return {};
  return globalRect(view_->viewport(), view_->visualRect(index_));
}

QAccessible::Role ItemCellAccessible::role() const {
  // The heading of a section titles the section, which is the heading a
  // reader hears; the row is its label.
  if (isValid() && items()->isAccessibleHeading(index_)) {
    // A heading in a sectioned list is plain text under its section; a heading in a flat list
    // keeps the Heading role.
    return items()->hasAccessibleSections() ? QAccessible::StaticText : QAccessible::Heading;
  }
  return qobject_cast<QTreeView*>(view_.data()) ? QAccessible::TreeItem : QAccessible::ListItem;
}

// Checkable needs both the user-checkable flag and a check-state value in the model.
bool ItemCellAccessible::isCheckable() const {
  return (index_.flags() & Qt::ItemIsUserCheckable) && index_.data(Qt::CheckStateRole).isValid();
}

Qt::CheckState ItemCellAccessible::checkState() const {
  if (!isValid() || !isCheckable()) return Qt::Unchecked;
  return static_cast<Qt::CheckState>(index_.data(Qt::CheckStateRole).toInt());
}

QAccessible::State ItemCellAccessible::state() const {
  QAccessible::State state;
  if (!isValid()) {
    state.invalid = true;
    return state;
  }
  const QRect shown = view_->visualRect(index_);
  // Hidden when the items say the row is covered, or when it lies outside the viewport.
  if (items()->isAccessibleCovered(index_) || !view_->viewport()->rect().intersects(shown)) {
    state.invisible = true;
  }
  const QItemSelectionModel* selection = view_->selectionModel();
  if (selection->isSelected(index_)) state.selected = true;
  if (view_->hasFocus() && selection->currentIndex() == index_) state.focused = true;
  const Qt::ItemFlags flags = index_.flags();
  if (!(flags & Qt::ItemIsEnabled)) state.disabled = true;
  // Focusable and selectable go together, and both need a view that allows selection.
  if (flags & Qt::ItemIsSelectable && view_->selectionMode() != QAbstractItemView::NoSelection) {
    state.selectable = true;
    state.focusable = true;
    if (view_->selectionMode() == QAbstractItemView::ExtendedSelection) state.extSelectable = true;
    if (view_->selectionMode() == QAbstractItemView::MultiSelection) state.multiSelectable = true;
  }
  if (isCheckable()) {
    state.checkable = true;
    const Qt::CheckState check = checkState();
    state.checked = check == Qt::Checked;
    state.checkStateMixed = check == Qt::PartiallyChecked;
  }
  // A row the keys cannot close claims no state of being open: a reader
  // would tell of a control that is not there.
  if (const auto* tree = qobject_cast<QTreeView*>(view_.data());
      tree && tree->itemsExpandable() && index_.column() == 0 &&
      index_.model()->hasChildren(index_)) {
    state.expandable = true;
    state.expanded = tree->isExpanded(index_);
    state.collapsed = !state.expanded;
  }
  return state;
}

void* ItemCellAccessible::interface_cast(QAccessible::InterfaceType type) {
  switch (type) {
    case QAccessible::TableCellInterface:
      return static_cast<QAccessibleTableCellInterface*>(this);
    case QAccessible::ActionInterface:
      return static_cast<QAccessibleActionInterface*>(this);
    default:
      return nullptr;
  }
}

// True only for column 0 of a tree's current row, with children, while the view has focus.
bool ItemCellAccessible::isFocusedOpener() const {
  return isValid() && qobject_cast<QTreeView*>(view_.data()) && index_.column() == 0 &&
         view_->hasFocus() && view_->selectionModel()->currentIndex() == index_ &&
         index_.model()->hasChildren(index_);
}

bool ItemCellAccessible::isSelected() const {
  return isValid() && view_->selectionModel()->isSelected(index_);
}

// The header of the cell's column is flat child number column, since the header row comes first.
QList<QAccessibleInterface*> ItemCellAccessible::columnHeaderCells() const {
  auto* table = dynamic_cast<ItemViewAccessible*>(QAccessible::queryAccessibleInterface(view_));
  if (table == nullptr || !table->hasColumnHeaders()) return {};
  return {table->flatChild(index_.column())};
}

QAccessibleInterface* ItemCellAccessible::table() const {
  return QAccessible::queryAccessibleInterface(view_.data());
}

int ItemCellAccessible::rowIndex() const {
  return isValid() ? items()->accessibleRow(index_) : -1;
}

// The action's own name, which doAction accepts alongside Qt's toggle action.
QString ItemCellAccessible::toggleName() {
  return QStringLiteral("toggle");
}

QStringList ItemCellAccessible::actionNames() const {
  // Only a check box toggles; a heading or a name has nothing to act on.
  if (isValid() && isCheckable() && (index_.flags() & Qt::ItemIsEnabled)) return {toggleName()};
  return {};
}

// Maps the own name to Qt's toggle action so the label and description come from Qt's texts.
QString ItemCellAccessible::localizedActionName(const QString& name) const {
  return QAccessibleActionInterface::localizedActionName(name == toggleName() ? toggleAction()
                                                                              : name);
}

QString ItemCellAccessible::localizedActionDescription(const QString& name) const {
  return QAccessibleActionInterface::localizedActionDescription(
      name == toggleName() ? toggleAction() : name);
}

// Ignores other names and cells that are not enabled and checkable. Partly checked becomes
// Checked, Checked becomes Unchecked, Unchecked becomes Checked.
void ItemCellAccessible::doAction(const QString& name) {
  if ((name != toggleName() && name != toggleAction()) || actionNames().isEmpty()) return;
  // A partly checked group is checked whole, as a click does.
  const bool checked = checkState() == Qt::Checked;
  view_->model()->setData(index_, checked ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
}

void ItemCellAccessible::announceCheckChange() {
  const Qt::CheckState now = checkState();
  if (now == told_) return;
  // Any change of a tri-state is a change of its check: Qt 6.4's bridge
  // passes on only a change of `checked`, so a partly checked group that
  // becomes unchecked would otherwise go unheard.
  QAccessible::State changed;
  changed.checked = true;
  // From PartiallyChecked to Unchecked both flags are set; from Unchecked to Checked only checked
  // is.
  changed.checkStateMixed = (now == Qt::PartiallyChecked) != (told_ == Qt::PartiallyChecked);
  told_ = now;
  QAccessibleStateChangeEvent event(this, changed);
  QAccessible::updateAccessibility(&event);
}

// Looked up afresh each time; nullptr when the view's interface is not one of these.
ItemViewAccessible* ItemSectionAccessible::list() const {
  return dynamic_cast<ItemViewAccessible*>(QAccessible::queryAccessibleInterface(view_.data()));
}

// A section stays valid while its number is below the current count, so it turns invalid when
// sections shrink.
bool ItemSectionAccessible::isValid() const {
  const ItemViewAccessible* owner = list();
  return owner != nullptr && section_ < owner->sectionCount();
}

QWindow* ItemSectionAccessible::window() const {
  return view_ ? view_->window()->windowHandle() : nullptr;
}

QAccessibleInterface* ItemSectionAccessible::parent() const {
  return QAccessible::queryAccessibleInterface(view_.data());
}

int ItemSectionAccessible::rowIndex() const {
  const ItemViewAccessible* owner = list();
  return owner != nullptr && isValid() ? owner->sectionStart(section_) : -1;
}

int ItemSectionAccessible::rowExtent() const {
  const ItemViewAccessible* owner = list();
  return owner != nullptr && isValid() ? owner->sectionEnd(section_) - owner->sectionStart(section_)
                                       : 0;
}

// Rows in the section times columns, numbered row by row from the section's first row.
int ItemSectionAccessible::childCount() const {
  const ItemViewAccessible* owner = list();
  if (owner == nullptr || !isValid()) return 0;
  return (owner->sectionEnd(section_) - owner->sectionStart(section_)) * owner->columns();
}

// With 3 columns and a section starting at row 4, child 5 is row 4 + 5 / 3 = 5, column 2.
QAccessibleInterface* ItemSectionAccessible::child(int index) const {
  const ItemViewAccessible* owner = list();
  if (owner == nullptr || index < 0 || index >= childCount()) return nullptr;
  return owner->cellAt(owner->sectionStart(section_) + index / owner->columns(),
                       index % owner->columns());
}

int ItemSectionAccessible::indexOfChild(const QAccessibleInterface* child) const {
  const ItemViewAccessible* owner = list();
  const auto* cell = dynamic_cast<const ItemCellAccessible*>(child);
  if (owner == nullptr || cell == nullptr || cell->view() != view_) return -1;
  const int row = cell->rowIndex();
  // A cell of another section, or one whose row is unplaced, is not a child here.
  if (owner->sectionOf(row) != section_) return -1;
  return (row - owner->sectionStart(section_)) * owner->columns() + cell->columnIndex();
}

QAccessibleInterface* ItemSectionAccessible::childAt(int x, int y) const {
  // Asks each child in turn, making any cell not yet cached.
  for (int i = 0; i < childCount(); ++i) {
    QAccessibleInterface* cell = child(i);
    if (cell && cell->rect().contains(x, y)) return cell;
  }
  return nullptr;
}

// The name is the heading row's text; a section without a heading, as rows above the first heading
// make, has none.
QString ItemSectionAccessible::text(QAccessible::Text t) const {
  const ItemViewAccessible* owner = list();
  if (t != QAccessible::Name || owner == nullptr || !isValid()) return {};
  const QModelIndex heading = owner->items()->accessibleIndex(owner->sectionStart(section_), 0);
  if (!owner->items()->isAccessibleHeading(heading)) return {};
  const QString named = heading.data(Qt::AccessibleTextRole).toString();
  return named.isEmpty() ? heading.data(Qt::DisplayRole).toString() : named;
}

QRect ItemSectionAccessible::shown() const {
  const ItemViewAccessible* owner = list();
  if (owner == nullptr || !isValid()) return {};
  const QModelIndex first = owner->items()->accessibleIndex(owner->sectionStart(section_), 0);
  const QModelIndex last = owner->items()->accessibleIndex(owner->sectionEnd(section_) - 1, 0);
  // Spans from the first row's column-0 rectangle to the last row's.
  return view_->visualRect(first) | view_->visualRect(last);
}

QRect ItemSectionAccessible::rect() const {
  return isValid() ? globalRect(view_->viewport(), shown()) : QRect();
}

QAccessible::State ItemSectionAccessible::state() const {
  QAccessible::State state;
  if (!isValid()) {
    state.invalid = true;
    return state;
  }
  // Hidden when no part of it lies in the viewport.
  if (!view_->viewport()->rect().intersects(shown())) state.invisible = true;
  return state;
}

QAccessibleInterface* ColumnHeaderAccessible::parent() const {
  return QAccessible::queryAccessibleInterface(view_.data());
}

// Takes its name from the table's columnName, so both give the same text.
QString ColumnHeaderAccessible::text(QAccessible::Text t) const {
  if (t != QAccessible::Name || !isValid()) return {};
  const auto* table = dynamic_cast<ItemViewAccessible*>(parent());
  return table ? table->columnName(column_) : QString();
}

QRect ColumnHeaderAccessible::rect() const {
  const QHeaderView* header = view_ ? columnHeader(view_.data()) : nullptr;
  if (header == nullptr) return {};
  // Spans the header's full height at the section's scrolled position, mapped from header
  // coordinates to the screen.
  return globalRect(header, QRect(header->sectionViewportPosition(column_), 0,
                                  header->sectionSize(column_), header->height()));
}

QAccessible::State ColumnHeaderAccessible::state() const {
  QAccessible::State state;
  const QHeaderView* header = view_ ? columnHeader(view_.data()) : nullptr;
  // Hidden when the view has no header, the header is hidden, or the column's section is hidden.
  if (header == nullptr || header->isHidden() || header->isSectionHidden(column_)) {
    state.invisible = true;
  }
  return state;
}

}  // namespace ombrix
