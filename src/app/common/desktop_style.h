// The application's style: the platform's own, with what the desktop's own
// applications do differently. The keyboard focus is a ring in the accent
// colour that stands out at 3:1 from what lies around it wherever the focus
// rests; on a push button it runs inside the bezel, so a focused default
// button does not look like the default button alone. Check boxes have an
// outline that stands out at 3:1 from the window, a view and its rows, and
// a checked one is filled with the accent colour. A tool button leaves the
// desktop's gap between its icon and label. Alerts show the icon theme's
// icons.
#pragma once

#include <QColor>
#include <QProxyStyle>

namespace ombrix {

class DesktopStyle : public QProxyStyle {
 public:
  using QProxyStyle::QProxyStyle;

  static constexpr int iconTextGap = 6;
  // How far a push button's focus ring lies inside its edge, and its width.
  static constexpr int buttonFocusInset = 3;
  static constexpr int focusWidth = 2;

  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget = nullptr) const override;
  QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                         const QWidget* widget = nullptr) const override;
  // An alert's icon is the icon theme's, as every other icon of the window;
  // Qt's own drawing only where the theme has none.
  QIcon standardIcon(StandardPixmap standardIcon, const QStyleOption* option = nullptr,
                     const QWidget* widget = nullptr) const override;
};

// The least contrast of a focus ring or a check box's outline with what it
// is drawn on: the desktop's guideline for controls, with a margin.
inline constexpr double kControlContrast = 3.2;

// The accent colour made to stand out on the window, a view and its rows.
QColor focusColor(const QPalette& palette);

// A 2-pixel ring just inside `rect`: focusColor(), or the highlighted
// text's colour on a highlighted row, where the highlight would hide it.
void paintFocusRing(QPainter* painter, const QRect& rect, const QPalette& palette, bool onHighlight,
                    double radius = 4);

// The ring of a focused push button, buttonFocusInset inside `rect` (the
// button's), in `color`.
void paintButtonFocus(QPainter* painter, const QRect& rect, const QColor& color);

}  // namespace ombrix
