// A bar along an edge of a screen or a sheet: the window's colour, set off
// from what lies beyond it by a hairline. The line is drawn by the bar, not
// a widget of its own, so a reader is given no line to read.
#pragma once

#include <QWidget>

namespace ombrix {

class Bar : public QWidget {
 public:
  // The side of the bar that the hairline runs along.
  enum class Line { top, bottom };

  Bar(Line line, QWidget* parent);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  Line line_;
};

}  // namespace ombrix
