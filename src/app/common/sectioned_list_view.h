// A list whose rows come in sections under headings: the keyboard moves
// from file row to file row and never rests on a heading, which is a label
// and has nothing to act on.
#pragma once

#include <QListView>
#include <functional>

#include "app/common/item_view_accessible.h"

namespace ombrix {

// A reader hears a heading as a heading, not as an item of the list.
class SectionedListView : public QListView, public AccessibleItems {
 public:
  // `isHeading` tells a heading row from the others.
  SectionedListView(std::function<bool(const QModelIndex&)> isHeading, QWidget* parent = nullptr);

  int accessibleRowCount() const override;
  QModelIndex accessibleIndex(int row, int column) const override;
  int accessibleRow(const QModelIndex& index) const override;
  bool isAccessibleHeading(const QModelIndex& index) const override { return isHeading_(index); }

 protected:
  QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
  void focusInEvent(QFocusEvent* event) override;

 private:
  std::function<bool(const QModelIndex&)> isHeading_;
};

}  // namespace ombrix
