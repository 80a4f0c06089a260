#include "app/common/accessible_roles.h"

#include <QAccessibleWidget>
#include <QSplitterHandle>
#include <QStackedWidget>
#include <QToolButton>
#include <mutex>

namespace ombrix {
namespace {

class HeadingAccessible : public QAccessibleWidget {
 public:
  explicit HeadingAccessible(QLabel* label) : QAccessibleWidget(label, QAccessible::Heading) {}

  QString text(QAccessible::Text kind) const override {
    if (kind != QAccessible::Name) return QAccessibleWidget::text(kind);
    const QString named = widget()->accessibleName();
    return named.isEmpty() ? static_cast<const QLabel*>(widget())->text() : named;
  }
};

// Pressed, it opens the menu of the buttons that did not fit; it shows
// whether that menu is open.
class OverflowButtonAccessible : public QAccessibleWidget {
 public:
  explicit OverflowButtonAccessible(QToolButton* button)
      : QAccessibleWidget(button, QAccessible::ButtonMenu) {}

  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    state.hasPopup = true;
    state.expandable = true;
    state.expanded = button()->isChecked();
    state.collapsed = !button()->isChecked();
    return state;
  }

  QStringList actionNames() const override {
    return QStringList{pressAction()} + QAccessibleWidget::actionNames();
  }

  void doAction(const QString& name) override {
    if (name == pressAction()) {
      if (button()->isEnabled()) button()->click();
      return;
    }
    QAccessibleWidget::doAction(name);
  }

 private:
  QToolButton* button() const { return static_cast<QToolButton*>(widget()); }
};

QAccessibleInterface* rolesFactory(const QString&, QObject* object) {
  if (object == nullptr || !object->isWidgetType()) return nullptr;
  if (auto* heading = qobject_cast<HeadingLabel*>(object)) return new HeadingAccessible(heading);
  // Pages shown one at a time only lay the window out; a reader would
  // announce an unnamed layered pane on the way into each of them.
  if (auto* stack = qobject_cast<QStackedWidget*>(object)) {
    return new QAccessibleWidget(stack, QAccessible::Client);
  }
  if (auto* handle = qobject_cast<QSplitterHandle*>(object)) {
    return new QAccessibleWidget(handle, QAccessible::Separator);
  }
  // Qt's class for the overflow button is private, its object name is not.
  if (auto* button = qobject_cast<QToolButton*>(object);
      button != nullptr && object->objectName() == QLatin1String("qt_toolbar_ext_button")) {
    return new OverflowButtonAccessible(button);
  }
  return nullptr;
}

}  // namespace

HeadingLabel::HeadingLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {}

void installAccessibleRoles() {
  static std::once_flag installed;
  std::call_once(installed, [] { QAccessible::installFactory(rolesFactory); });
}

void tellAgain(QWidget* widget) {
  if (!QAccessible::isActive() || widget == nullptr) return;
  if (QAccessibleInterface* told = QAccessible::queryAccessibleInterface(widget)) {
    QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(told));
  }
  QAccessibleEvent focus(widget, QAccessible::Focus);
  QAccessible::updateAccessibility(&focus);
}

}  // namespace ombrix
