// A list whose rows come in sections under headings: the keyboard moves
// from file row to file row and never rests on a heading, which is a label
// and has nothing to act on.
#pragma once

#include <QListView>
#include <functional>

#include "app/common/item_view_accessible.h"

namespace ombrix {

// A reader hears a heading as a heading, not as an item of the list, and is
// handed the list's sections, each named by its heading, so that it says a
// section's name as the keyboard comes into it.
class SectionedListView : public QListView, public AccessibleItems {
 public:
  // `isHeading` tells a heading row from the others.
  SectionedListView(std::function<bool(const QModelIndex&)> isHeading, QWidget* parent = nullptr);

  int accessibleRowCount() const override;
  QModelIndex accessibleIndex(int row, int column) const override;
  int accessibleRow(const QModelIndex& index) const override;
  bool isAccessibleHeading(const QModelIndex& index) const override {
    lookAtRow();
    return isHeading_(index);
  }
  bool hasAccessibleSections() const override { return true; }
  std::optional<std::vector<int>> accessibleHeadingRows() const override;

  // Where the model keeps its heading rows, in order: a reader's questions
  // then never look at every row of a long list to find its sections.
  void setHeadingRows(std::function<std::vector<int>()> headingRows) {
    headingRows_ = std::move(headingRows);
  }

 protected:
  QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
  void focusInEvent(QFocusEvent* event) override;
  // Qt's list names a row to a reader by its place among the list's
  // children, which here are its sections: the row is named by its own
  // object instead.
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
  void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override;

 private:
  void tell(const QModelIndex& index, QAccessible::Event type);

 private:
  std::function<bool(const QModelIndex&)> isHeading_;
  std::function<std::vector<int>()> headingRows_;
};

}  // namespace ombrix
