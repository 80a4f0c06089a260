/*
 * Paints a bar filled with the palette's window colour, with a hairline of the window text's
 * colour at 15% opacity along its top or bottom edge.
 */
#include "app/common/bar.h"

#include <QPainter>

namespace ombrix {

Bar::Bar(Line line, QWidget* parent) : QWidget(parent), line_(line) {}

void Bar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), palette().color(QPalette::Window));
  QColor hairline = palette().color(QPalette::WindowText);
  hairline.setAlphaF(0.15f);
  painter.setPen(hairline);
  if (line_ == Line::top) {
    painter.drawLine(rect().topLeft(), rect().topRight());
  } else {
    painter.drawLine(rect().bottomLeft(), rect().bottomRight());
  }
}

}  // namespace ombrix
