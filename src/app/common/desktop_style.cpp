/*
 * Draws focus rings, check boxes, focused push buttons and the labels of tool buttons with text
 * beside an icon, and passes every other element, size and icon to the proxied base style. Colours
 * come from the option's palette; where one must stand out, it goes to standingOut with
 * kControlContrast and the backgrounds it may land on. besideIcon picks the same tool buttons for
 * drawControl and sizeFromContents, so a button grows by exactly the extra gap its label is drawn
 * with. Both kinds of focus ring are stroked by strokeFocus and differ only in inset, colour and
 * corner radius.
 */
#include "app/common/desktop_style.h"

#include <QPainter>
#include <QStyleOption>
#include <algorithm>

#include "app/common/symbols.h"

namespace ombrix {

namespace {

// A check box, drawn alike in a view and as a widget: a rounded box whose
// outline stands out from the window, the view and its rows (or from the
// highlight, on a highlighted row); checked or partly checked, it is filled
// with the accent colour and marked in a colour that stands out from it.
void paintCheckBox(QPainter* painter, const QStyleOption& option) {
  const QPalette& palette = option.palette;
  const bool enabled = option.state & QStyle::State_Enabled;
  const bool on = option.state & QStyle::State_On;
  const bool partly = option.state & QStyle::State_NoChange;
  const bool onHighlight = option.state & QStyle::State_Selected;
  const QPalette::ColorGroup group = enabled ? QPalette::Active : QPalette::Disabled;
  const QColor highlight = palette.color(group, QPalette::Highlight);
  const QColor window = palette.color(group, QPalette::Window);
  const QColor base = palette.color(group, QPalette::Base);
  const QColor alternate = palette.color(group, QPalette::AlternateBase);

  QColor outline;
  QColor fill;
  QColor mark;
  // On a highlighted row the colours invert: the outline is the highlighted text's colour, a
  // checked box is filled with it and marked in the highlight, and an unchecked one is filled with
  // the highlight.
  if (onHighlight) {
    outline = palette.color(group, QPalette::HighlightedText);
    fill = on || partly ? outline : highlight;
    mark = highlight;
  } else if (on || partly) {
    // Disabled, the fill is the palette's Mid; the mark is the highlighted text's colour when it
    // reaches kControlContrast against the fill, else the view's base.
    fill = enabled ? standingOut(highlight, kControlContrast, {window, base, alternate})
                   : palette.color(group, QPalette::Mid);
    outline = fill;
    const QColor light = palette.color(group, QPalette::HighlightedText);
    mark = contrastRatio(light, fill) >= kControlContrast ? light : base;
  } else {
    // Unchecked, the outline starts from the text colour; disabled, standingOut is asked for a
    // ratio of only 1.0 instead of kControlContrast.
    const QColor text = palette.color(group, QPalette::Text);
    outline =
        enabled ? dimmedOn(text, base, kControlContrast) : palette.color(group, QPalette::Mid);
    // Faded toward the view's base, it may still sink into the window.
    outline = standingOut(outline, enabled ? kControlContrast : 1.0, {window, base, alternate});
    fill = base;
  }

  // The box is the largest centred square: a 20×16 rect gives a 16-pixel side, 2 pixels in from
  // the left and flush with the top.
  const int side = std::min(option.rect.width(), option.rect.height());
  const QRectF box(option.rect.left() + (option.rect.width() - side) / 2.0,
                   option.rect.top() + (option.rect.height() - side) / 2.0, side, side);
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  QPen border(outline);
  border.setWidthF(1.5);
  painter->setPen(border);
  painter->setBrush(fill);
  // Insetting by 0.75, half the 1.5-pixel border, keeps the whole stroke inside the square.
  painter->drawRoundedRect(box.adjusted(0.75, 0.75, -0.75, -0.75), 3, 3);
  if (on || partly) {
    QPen pen(mark);
    // The mark thickens with the box: a 21-pixel side gives a 3-pixel pen, and 10 pixels or less
    // stays at 1.5.
    pen.setWidthF(std::max(1.5, side / 7.0));
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    painter->setPen(pen);
    painter->setBrush(Qt::NoBrush);
    const double x = box.left();
    const double y = box.top();
    // With both On and NoChange set the tick wins; only a partly checked box gets the level dash.
    if (partly && !on) {
      painter->drawLine(QPointF(x + side * 0.28, y + side * 0.5),
                        QPointF(x + side * 0.72, y + side * 0.5));
    } else {
      // The points are fractions of the side: in a 16-pixel box they fall about 4, 7 and 12 pixels
      // from the left.
      const QPointF tick[] = {{x + side * 0.26, y + side * 0.52},
                              {x + side * 0.43, y + side * 0.69},
                              {x + side * 0.75, y + side * 0.33}};
      painter->drawPolyline(tick, 3);
    }
  }
  painter->restore();
}

}  // namespace

void DesktopStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option,
                                 QPainter* painter, const QWidget* widget) const {
  switch (element) {
    case PE_FrameFocusRect:
      // Whether the focus came by keyboard or was put there for the next
      // step, the user has to see where Return and space will go.
      paintFocusRing(painter, option->rect, option->palette, option->state & State_Selected);
      return;
    case PE_IndicatorCheckBox:
    case PE_IndicatorItemViewItemCheck:
      paintCheckBox(painter, *option);
      return;
    default:
      QProxyStyle::drawPrimitive(element, option, painter, widget);
  }
}

namespace {

// Qt's own gap between a tool button's icon and its label.
constexpr int kQtIconTextGap = 4;

// Returns the option only for a button showing a non-empty icon and text side by side; anything
// else gets null and Qt's own layout.
const QStyleOptionToolButton* besideIcon(const QStyleOption* option) {
  const auto* button = qstyleoption_cast<const QStyleOptionToolButton*>(option);
  if (button == nullptr || button->toolButtonStyle != Qt::ToolButtonTextBesideIcon ||
      button->icon.isNull() || button->text.isEmpty()) {
    return nullptr;
  }
  return button;
}

}  // namespace

void DesktopStyle::drawControl(ControlElement element, const QStyleOption* option,
                               QPainter* painter, const QWidget* widget) const {
  if (element == CE_PushButton && (option->state & State_HasFocus)) {
    // The platform's focused look is its default button's; the button is
    // drawn as it is without the focus, and the ring inside it tells.
    if (const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option)) {
      // A copy with both focus flags cleared goes to the base style, so the bezel is drawn
      // unfocused and the ring is painted over it.
      QStyleOptionButton unfocused = *button;
      unfocused.state &= ~(State_HasFocus | State_KeyboardFocusChange);
      QProxyStyle::drawControl(element, &unfocused, painter, widget);
      const bool flat = button->features & QStyleOptionButton::Flat;
      const QPalette& palette = option->palette;
      QColor ring = focusColor(palette);
      if (!flat) {
        // On the bezel's face, plain or tinted as the default button's.
        const QColor face = palette.color(QPalette::Button).toRgb();
        const QColor accent = palette.color(QPalette::Highlight).toRgb();
        // Each channel is 80% face and 20% accent: a white face and a pure blue accent give 0.8,
        // 0.8, 1.0.
        const auto tint = [](float a, float b) { return a * 0.8f + b * 0.2f; };
        const QColor tinted =
            QColor::fromRgbF(tint(face.redF(), accent.redF()), tint(face.greenF(), accent.greenF()),
                             tint(face.blueF(), accent.blueF()));
        // The face is shaded, lighter at the top than below.
        ring = standingOut(ring, kControlContrast,
                           {face.darker(110), face.lighter(140), tinted.lighter(140)});
      }
      paintButtonFocus(painter, option->rect, ring);
      return;
    }
  }
  // Only a label besideIcon accepts is drawn here; every other control, including a focused push
  // button whose option is not a QStyleOptionButton, goes to the base style.
  const QStyleOptionToolButton* button =
      element == CE_ToolButtonLabel ? besideIcon(option) : nullptr;
  if (button == nullptr) {
    QProxyStyle::drawControl(element, option, painter, widget);
    return;
  }
  QRect rect = button->rect;
  if (button->state & (State_Sunken | State_On)) {
    rect.translate(proxy()->pixelMetric(PM_ButtonShiftHorizontal, option, widget),
                   proxy()->pixelMetric(PM_ButtonShiftVertical, option, widget));
  }
  const bool enabled = button->state & State_Enabled;
  // The icon is Disabled when the button is, Active only while the pointer is over an auto-raise
  // button, else Normal.
  const QIcon::Mode mode = !enabled ? QIcon::Disabled
                           : (button->state & State_MouseOver) && (button->state & State_AutoRaise)
                               ? QIcon::Active
                               : QIcon::Normal;
  const QSize iconSize = button->iconSize;
  const int textWidth = button->fontMetrics.horizontalAdvance(button->text);
  // Icon, gap and text are centred as one run: a 16-pixel icon, the 6-pixel gap and 50 pixels of
  // text in a 100-pixel rect start 14 pixels in; a wider run starts at the left edge.
  const int contentWidth = iconSize.width() + iconTextGap + textWidth;
  const int left = rect.left() + std::max(0, (rect.width() - contentWidth) / 2);
  const QRect iconRect(left, rect.top() + (rect.height() - iconSize.height()) / 2, iconSize.width(),
                       iconSize.height());
  button->icon.paint(painter, iconRect, Qt::AlignCenter, mode,
                     button->state & State_On ? QIcon::On : QIcon::Off);
  // The text starts one past the icon's last pixel plus the gap and ends exactly on rect's
  // right(), which is its last pixel.
  const QRect textRect(iconRect.right() + 1 + iconTextGap, rect.top(),
                       std::max(0, rect.right() - iconRect.right() - iconTextGap), rect.height());
  painter->setFont(button->font);
  proxy()->drawItemText(painter, textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic,
                        button->palette, enabled, button->text, QPalette::ButtonText);
}

QSize DesktopStyle::sizeFromContents(ContentsType type, const QStyleOption* option,
                                     const QSize& size, const QWidget* widget) const {
  QSize result = QProxyStyle::sizeFromContents(type, option, size, widget);
  if (type == CT_ToolButton && besideIcon(option)) {
    // Qt sized the button for its own 4-pixel gap; the 2 pixels added are what drawControl's
    // 6-pixel gap takes.
    result.rwidth() += iconTextGap - kQtIconTextGap;
  }
  return result;
}

QColor focusColor(const QPalette& palette) {
  // The button colour is in the list as well, since a ring may be drawn on a button as well as on
  // the window, a view or its rows.
  return standingOut(palette.color(QPalette::Highlight), kControlContrast,
                     {palette.color(QPalette::Window), palette.color(QPalette::Base),
                      palette.color(QPalette::AlternateBase), palette.color(QPalette::Button)});
}

QIcon DesktopStyle::standardIcon(StandardPixmap standardIcon, const QStyleOption* option,
                                 const QWidget* widget) const {
  const char* themeName = nullptr;
  switch (standardIcon) {
    case SP_MessageBoxInformation:
      themeName = "dialog-information";
      break;
    case SP_MessageBoxWarning:
      themeName = "dialog-warning";
      break;
    case SP_MessageBoxCritical:
      themeName = "dialog-error";
      break;
    case SP_MessageBoxQuestion:
      themeName = "dialog-question";
      break;
    default:
      break;
  }
  // Only the four message-box icons get a theme name; for any other icon, or when the theme lacks
  // the name, the base style's icon is returned.
  if (themeName != nullptr) {
    const QIcon themed = QIcon::fromTheme(QString::fromLatin1(themeName));
    if (!themed.isNull()) return themed;
  }
  return QProxyStyle::standardIcon(standardIcon, option, widget);
}

namespace {

// A focus ring's stroke: `rect`'s rounded outline in `color`.
void strokeFocus(QPainter* painter, const QRectF& rect, const QColor& color, double radius) {
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  QPen pen(color);
  pen.setWidthF(DesktopStyle::focusWidth);
  painter->setPen(pen);
  painter->setBrush(Qt::NoBrush);
  painter->drawRoundedRect(rect, radius, radius);
  painter->restore();
}

}  // namespace

void paintFocusRing(QPainter* painter, const QRect& rect, const QPalette& palette, bool onHighlight,
                    double radius) {
  // The 1-pixel inset is half of focusWidth, so the 2-pixel stroke's outer edge lies on rect's
  // edge.
  strokeFocus(painter, QRectF(rect).adjusted(1, 1, -1, -1),
              onHighlight ? palette.color(QPalette::HighlightedText) : focusColor(palette), radius);
}

void paintButtonFocus(QPainter* painter, const QRect& rect, const QColor& color) {
  // The path lies half the pen further in: with an inset of 3 and a width of 2 it runs 4 pixels
  // inside the button.
  const double inset = DesktopStyle::buttonFocusInset + DesktopStyle::focusWidth / 2.0;
  strokeFocus(painter, QRectF(rect).adjusted(inset, inset, -inset, -inset), color, 2);
}

}  // namespace ombrix
