// Roles a screen reader knows, for widgets whose role in Qt it does not: a
// title that is a heading, so a reader can jump from title to title; the
// handle between a splitter's panes, a separator; a toolbar's overflow
// button, which Qt gives out as a check box because it stays down while
// its menu is open, a button with a menu; and a stack of pages, which Qt
// gives out as a layered pane that a reader announces, mere layout.
#pragma once

#include <QLabel>

namespace ombrix {

// A label that titles a screen or a part of one: read as a heading, named
// by its text.
class HeadingLabel : public QLabel {
  Q_OBJECT

 public:
  explicit HeadingLabel(const QString& text, QWidget* parent = nullptr);
  explicit HeadingLabel(QWidget* parent = nullptr) : HeadingLabel(QString(), parent) {}
};

// Makes the readers hear every HeadingLabel as a heading, a splitter's
// handle as a separator and a toolbar's overflow button as a button with a
// menu (the handle and the button still need a name of their own), and
// pass over the stacks of pages as they pass over any other layout. Call
// it once, before the first widget is made: Qt keeps what it first read
// of a widget for the widget's life.
void installAccessibleRoles();

// Hands a reader the object of `widget` anew and tells it that the new one
// has the focus, so that the reader says the whole of it again: name,
// state and description. A reader keeps quiet about a change it is told
// of on the object it is on when that change is a name or a description
// (Qt's bridge passes Orca the object, not the new text).
void tellAgain(QWidget* widget);

}  // namespace ombrix
