// What assistive technology reads of the window's own item views. Qt's own
// tables and trees leave out what a reader needs here: that a check cell can
// be checked at all (an unchecked file would read as its bare name), a
// partly checked group, a heading row that is a heading rather than an item
// that toggles, and cells hidden under a row's span that would read as
// blanks. The children are numbered as Qt's own, so the focus and selection
// events that the views send still name the right cell.
#pragma once

#include <QAbstractItemView>
#include <QAccessibleWidget>
#include <QPersistentModelIndex>
#include <optional>
#include <unordered_map>
#include <vector>

namespace ombrix {

class ItemViewAccessible;

// Tells a reader which item of `view` has the keyboard, once the view has
// taken it. Qt tells a reader of the view itself last, after any item, and a
// reader says what it was told last: the list, not the row it rests on.
// Called from the view's focusInEvent(); the item is the view's accessible
// focusChild().
void tellFocusedItemLater(QAbstractItemView* view);

// Implemented by a view that wants its rows read through ItemViewAccessible.
// Rows are counted as the view shows them, from the top.
class AccessibleItems {
 public:
  // Retires every cell handed out for the view: the view's own parts go
  // before its QWidget does, and a cell that outlived them would answer a
  // reader from a view half torn down.
  virtual ~AccessibleItems();
  virtual int accessibleRowCount() const = 0;
  virtual QModelIndex accessibleIndex(int row, int column) const = 0;
  // The row `index` is shown in, or -1.
  virtual int accessibleRow(const QModelIndex& index) const = 0;
  // A row that names the rows below it.
  virtual bool isAccessibleHeading(const QModelIndex&) const { return false; }
  // A cell drawn over by a neighbour's span, so not to be read.
  virtual bool isAccessibleCovered(const QModelIndex&) const { return false; }
  // Whether each heading row opens a section of the rows below it, down to
  // the next heading: a reader is then handed the sections, each named by
  // its heading and holding its rows, and says a section's name as the
  // keyboard comes into it. Only for a view of one column. Rows and cells
  // are still numbered from the top of the view, as Qt's events number
  // them.
  virtual bool hasAccessibleSections() const { return false; }
  // The heading rows in order, where the view can tell them without
  // looking at each row; otherwise each row is asked isAccessibleHeading()
  // once after every change of rows.
  virtual std::optional<std::vector<int>> accessibleHeadingRows() const { return std::nullopt; }

  // Makes every view that implements this class read through
  // ItemViewAccessible; its constructor calls it.
  static void install();

  // How many times a row was looked at to answer a reader: each call of
  // the functions above that names a row counts one. A reader's question
  // about one row, or the list, must not cost a look at every row.
  std::size_t rowsLookedAt() const { return rowsLookedAt_; }

 protected:
  // Called by each implementation of the functions above that names a row.
  void lookAtRow() const { ++rowsLookedAt_; }

 private:
  friend class ItemViewAccessible;
  // Set once a reader has asked for a cell: until then no cell has a check
  // to tell a reader of.
  bool cellsAsked_ = false;
  ItemViewAccessible* accessible_ = nullptr;
  mutable std::size_t rowsLookedAt_ = 0;
};

class ItemViewAccessible : public QAccessibleWidget, public QAccessibleTableInterface {
 public:
  ItemViewAccessible(QAbstractItemView* view, AccessibleItems* items);
  ~ItemViewAccessible() override;

  QAbstractItemView* view() const;
  // None once the view's own parts are gone.
  AccessibleItems* items() const { return items_; }
  // Column headers come first, as in Qt's trees (there even when hidden).
  bool hasColumnHeaders() const;
  int columns() const;

  // A tree for a view of columns or of sections, a list otherwise. A
  // reader names a list by the item in it that has the focus, which it
  // finds by asking every row above that item whether it is the one (the
  // bridge offers no way to ask the list), each time the keyboard moves:
  // a view of sections, long as it may be, is the tree of its sections.
  QAccessible::Role role() const override;
  // The column headers and cells, row by row, or the sections of a view
  // with sections.
  int childCount() const override;
  QAccessibleInterface* child(int index) const override;
  // The view's scroll bars, header and viewport name it as their parent
  // too, but are no cells: they have no place among its children.
  int indexOfChild(const QAccessibleInterface* child) const override;
  // A column header or cell by its place: the column headers first, then
  // the cells row by row. The numbering of Qt's events.
  QAccessibleInterface* flatChild(int index) const;
  int flatIndexOf(const QAccessibleInterface* child) const;

  bool isSectioned() const;
  int sectionCount() const;
  // The first row of `section` (its heading) and the row after its last.
  int sectionStart(int section) const;
  int sectionEnd(int section) const;
  int sectionOf(int row) const;
  QAccessibleInterface* section(int index) const;
  QAccessibleInterface* childAt(int x, int y) const override;
  // The cell of the current index while the view has the keyboard.
  QAccessibleInterface* focusChild() const override;
  void* interface_cast(QAccessible::InterfaceType type) override;

  QAccessibleInterface* caption() const override { return nullptr; }
  QAccessibleInterface* summary() const override { return nullptr; }
  QString columnDescription(int column) const override;
  QString rowDescription(int) const override { return {}; }
  int columnCount() const override { return columns(); }
  int rowCount() const override;
  int selectedCellCount() const override;
  int selectedColumnCount() const override { return 0; }
  int selectedRowCount() const override;
  QList<QAccessibleInterface*> selectedCells() const override;
  QList<int> selectedColumns() const override { return {}; }
  QList<int> selectedRows() const override;
  bool isColumnSelected(int) const override { return false; }
  bool isRowSelected(int row) const override;
  bool selectRow(int row) override;
  bool selectColumn(int) override { return false; }
  bool unselectRow(int row) override;
  bool unselectColumn(int) override { return false; }
  QAccessibleInterface* cellAt(int row, int column) const override;
  // Rows that came, went or moved renumber every cell. A change of data
  // leaves each cell where it was, the same object to a reader on it.
  void modelChange(QAccessibleTableModelChangeEvent* event) override;

  // Tells a reader on a cell of `view` in the rows (as a reader counts
  // them) and columns given of a change of its check. Only the cells a
  // reader has asked for that are on show, or have the keyboard, are
  // looked at, none before it asked for one: a change of every row costs
  // the rows on show. The focused cell of a group is handed out anew and
  // given the focus again, so that a reader says the whole row with its
  // new check, a partly checked one too.
  static void checksChanged(QAbstractItemView* view, int firstRow, int lastRow, int firstColumn,
                            int lastColumn);

  // The name a column header reads: its accessible text, else its title.
  QString columnName(int column) const;

 private:
  friend class AccessibleItems;
  void forget(int child) const;
  void forgetAll() const;
  void itemsGone();
  void announceCheckChanges(int firstRow, int lastRow, int firstColumn, int lastColumn) const;

  const std::vector<int>& sectionStarts() const;

  AccessibleItems* items_;
  mutable std::unordered_map<int, QAccessible::Id> children_;
  mutable std::optional<std::vector<int>> sectionStarts_;
  mutable std::unordered_map<int, QAccessible::Id> sections_;
};

// A section of a view with sections: named by its heading, which is its
// first row, and holding its rows. The view is a table to a bridge, which
// takes each of its children for a cell: a section answers as one, its
// rows spanning one column.
class ItemSectionAccessible : public QAccessibleInterface, public QAccessibleTableCellInterface {
 public:
  ItemSectionAccessible(QAbstractItemView* view, int section) : view_(view), section_(section) {}

  QAbstractItemView* view() const { return view_.data(); }
  int section() const { return section_; }

  bool isValid() const override;
  QObject* object() const override { return nullptr; }
  QWindow* window() const override;
  QAccessibleInterface* parent() const override;
  QAccessibleInterface* child(int index) const override;
  int childCount() const override;
  int indexOfChild(const QAccessibleInterface* child) const override;
  QAccessibleInterface* childAt(int x, int y) const override;
  QString text(QAccessible::Text t) const override;
  void setText(QAccessible::Text, const QString&) override {}
  QRect rect() const override;
  // A heading, which a reader names by its title as the keyboard comes
  // into it. Not a grouping, which a reader names by every label found
  // anywhere inside it, asking each row of a long list in turn; nor a
  // section, which it passes over as mere layout.
  QAccessible::Role role() const override { return QAccessible::Heading; }
  QAccessible::State state() const override;
  void* interface_cast(QAccessible::InterfaceType type) override {
    return type == QAccessible::TableCellInterface
               ? static_cast<QAccessibleTableCellInterface*>(this)
               : nullptr;
  }

  bool isSelected() const override { return false; }
  QList<QAccessibleInterface*> columnHeaderCells() const override { return {}; }
  QList<QAccessibleInterface*> rowHeaderCells() const override { return {}; }
  int columnIndex() const override { return 0; }
  int rowIndex() const override;
  int columnExtent() const override { return 1; }
  int rowExtent() const override;
  QAccessibleInterface* table() const override { return parent(); }

 private:
  ItemViewAccessible* list() const;
  // Where its rows are shown in the view's viewport.
  QRect shown() const;

  QPointer<QAbstractItemView> view_;
  int section_;
};

// One cell of an ItemViewAccessible: a move's check box, a file's name, a
// heading.
class ItemCellAccessible : public QAccessibleInterface,
                           public QAccessibleTableCellInterface,
                           public QAccessibleActionInterface {
 public:
  ItemCellAccessible(QAbstractItemView* view, const QModelIndex& index);

  QAbstractItemView* view() const { return view_.data(); }
  const QPersistentModelIndex& index() const { return index_; }

  bool isValid() const override;
  QObject* object() const override { return nullptr; }
  QWindow* window() const override;
  QAccessibleInterface* parent() const override;
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  QString text(QAccessible::Text t) const override;
  void setText(QAccessible::Text, const QString&) override {}
  QRect rect() const override;
  QAccessible::Role role() const override;
  QAccessible::State state() const override;
  void* interface_cast(QAccessible::InterfaceType type) override;

  bool isSelected() const override;
  QList<QAccessibleInterface*> columnHeaderCells() const override;
  QList<QAccessibleInterface*> rowHeaderCells() const override { return {}; }
  int columnIndex() const override { return index_.column(); }
  int rowIndex() const override;
  int columnExtent() const override { return 1; }
  int rowExtent() const override { return 1; }
  // The view's own object, also where the cell's parent is a section.
  QAccessibleInterface* table() const override;

  // A check box's one action, "toggle": the name by which AT-SPI readers
  // know a cell that can be checked and read its state out (Qt's own name
  // for it, "Toggle", is not one of them, and Qt 6.4 passes no `checkable`
  // on). Qt's name is still taken by doAction().
  static QString toggleName();
  QStringList actionNames() const override;
  QString localizedActionName(const QString& name) const override;
  QString localizedActionDescription(const QString& name) const override;
  void doAction(const QString& name) override;
  QStringList keyBindingsForAction(const QString&) const override { return {}; }

  // Whether the check differs from what a reader was last told of.
  bool checkIsNews() const { return checkState() != told_; }
  // Whether this is the cell with the keyboard, and one that opens the
  // rows below it (a group): the focused and expandable of state(),
  // without the cost of finding where the cell is shown.
  bool isFocusedOpener() const;
  // Sends a state change event when the check differs from what a reader
  // was last told of.
  void announceCheckChange();

 private:
  AccessibleItems* items() const;
  bool isCheckable() const;
  Qt::CheckState checkState() const;

  QPointer<QAbstractItemView> view_;
  QPersistentModelIndex index_;
  // The check as a reader last knew it: when it asked for the cell, or
  // when it was told of a change.
  Qt::CheckState told_;
};

// The title of one column, as a reader hears it above a cell.
class ColumnHeaderAccessible : public QAccessibleInterface {
 public:
  ColumnHeaderAccessible(QAbstractItemView* view, int column) : view_(view), column_(column) {}

  QAbstractItemView* view() const { return view_.data(); }
  int column() const { return column_; }

  bool isValid() const override { return !view_.isNull(); }
  QObject* object() const override { return nullptr; }
  QAccessibleInterface* parent() const override;
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  QString text(QAccessible::Text t) const override;
  void setText(QAccessible::Text, const QString&) override {}
  QRect rect() const override;
  QAccessible::Role role() const override { return QAccessible::ColumnHeader; }
  QAccessible::State state() const override;

 private:
  QPointer<QAbstractItemView> view_;
  int column_;
};

}  // namespace ombrix
