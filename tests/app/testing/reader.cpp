/*
 * Reader installs itself as Qt's accessibility update handler and reaches the live instance
 * through a static pointer, because the callback is a static function. Only the Reader built last
 * hears events, and destroying any Reader stops all hearing. Construction turns platform
 * accessibility on, and destruction restores the earlier state and handler. hear records each
 * event and holds the id of the object it names, and holdEverything adds ids by walking the
 * visible windows. askEverythingHeld and askAsTheFocusArrives then query those objects as a reader
 * would.
 */
#include "testing/reader.h"

#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>

#include <QtGui/private/qguiapplication_p.h>
#include <QApplication>
#include <QWidget>
#include <algorithm>
#include <functional>

namespace ombrix::testing {
namespace {

std::string text(const QString& value) {
  return value.toStdString();
}

std::string describe(QAccessibleInterface* object) {
  const QObject* owner = object->object();
  // Gives the owning class or "item", the role number and the name, as in QPushButton (role N,
  // "OK").
  return std::string(owner ? owner->metaObject()->className() : "item") + " (role " +
         std::to_string(static_cast<int>(object->role())) + ", \"" +
         text(object->text(QAccessible::Name)) + "\")";
}

}  // namespace

Reader::Reader()
    : platform_(QGuiApplicationPrivate::platformIntegration()->accessibility()),
      wasActive_(platform_->isActive()) {
  // current_ is set before the handler goes in, so the first event already finds this Reader.
  current_ = this;
  previous_ = QAccessible::installUpdateHandler(&Reader::hear);
  platform_->setActive(true);
}

Reader::~Reader() {
  // Undoes the constructor in reverse order.
  platform_->setActive(wasActive_);
  QAccessible::installUpdateHandler(previous_);
  current_ = nullptr;
}

void Reader::hear(QAccessibleEvent* event) {
  // Events that arrive while no Reader exists are dropped.
  if (current_ == nullptr) return;
  Heard heard{event->type()};
  // What the bridge does with each event: it resolves the object the event
  // names and takes its id, which registers the object if it was not yet.
  if (QAccessibleInterface* object = event->accessibleInterface()) {
    // The id is taken even from an invalid object. Role, name and description are read only from a
    // valid one; otherwise they keep NoRole and empty text.
    heard.id = QAccessible::uniqueId(object);
    current_->hold(object);
    if (object->isValid()) {
      heard.role = object->role();
      heard.name = object->text(QAccessible::Name);
      heard.description = object->text(QAccessible::Description);
    }
  }
  if (event->type() == QAccessible::StateChanged) {
    // The cast relies on every StateChanged event being a QAccessibleStateChangeEvent.
    heard.changed = static_cast<QAccessibleStateChangeEvent*>(event)->changedStates();
  }
  current_->heard_.push_back(heard);
}

QStringList Reader::focusNames() const {
  QStringList names;
  for (const Heard& heard : heard_) {
    // A focus event whose object was invalid adds an empty name.
    if (heard.type == QAccessible::Focus) names << heard.name;
  }
  return names;
}

QAccessibleInterface* Reader::lastFocus() const {
  for (auto it = heard_.rbegin(); it != heard_.rend(); ++it) {
    // Looks only at the latest Focus event. If its id is no longer registered, the result is
    // nullptr rather than an earlier focus.
    if (it->type == QAccessible::Focus) return QAccessible::accessibleInterface(it->id);
  }
  return nullptr;
}

void Reader::hold(QAccessibleInterface* object) {
  const QAccessible::Id id = QAccessible::uniqueId(object);
  // holding_ drops duplicates, while held_ keeps the order of first holding, so held() counts
  // distinct ids.
  if (holding_.insert(id).second) held_.push_back(id);
}

std::size_t Reader::holdEverything() {
  std::function<void(QAccessibleInterface*)> walk = [&](QAccessibleInterface* object) {
    if (object == nullptr || !object->isValid()) return;
    hold(object);
    // A null or invalid child stops only its own branch.
    for (int i = 0; i < object->childCount(); ++i) walk(object->child(i));
  };
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (!window->isVisible()) continue;
    walk(QAccessible::queryAccessibleInterface(window));
    // findChildren returns every descendant, hidden ones included, so widgets the accessible tree
    // does not reach are held too.
    for (QWidget* widget : window->findChildren<QWidget*>()) {
      if (QAccessibleInterface* object = QAccessible::queryAccessibleInterface(widget)) {
        hold(object);
      }
    }
  }
  return held_.size();
}

std::vector<std::string> Reader::askEverythingHeld() const {
  std::vector<std::string> faults;
  for (const QAccessible::Id id : held_) {
    QAccessibleInterface* object = QAccessible::accessibleInterface(id);
    // An id no longer registered counts as fine and is skipped.
    if (object == nullptr) continue;
    if (!object->isValid()) {
      faults.push_back("still registered, but describes nothing: id " + std::to_string(id));
      continue;
    }
    // The results are thrown away. These calls only make the object answer, as a reader would.
    object->state();
    object->rect();
    if (QAccessibleTableCellInterface* cell = object->tableCellInterface()) {
      cell->rowIndex();
      cell->columnIndex();
    }
    QAccessibleInterface* parent = object->parent();
    if (parent == nullptr) continue;
    // An index of -1, where the parent does not list the object, is not reported. Only a position
    // that holds some other object is reported.
    const int index = parent->indexOfChild(object);
    QAccessibleInterface* there = index >= 0 ? parent->child(index) : nullptr;
    // A widget may have had a second object made for it while it was being
    // built; either is the widget. An item has one object only.
    const bool same =
        there == object || (there && object->object() && there->object() == object->object());
    if (index >= 0 && !same) {
      faults.push_back(describe(object) + " is not child " + std::to_string(index) + " of " +
                       describe(parent));
    }
  }
  return faults;
}

std::size_t Reader::askAsTheFocusArrives(QAccessibleInterface* object) const {
  std::size_t asked = 0;
  // Counts every object asked, including the same object asked twice.
  const auto ask = [&asked](QAccessibleInterface* about) {
    ++asked;
    about->text(QAccessible::Name);
    about->text(QAccessible::Description);
    about->role();
    return about->state();
  };
  // Depth first, as pyatspi's findDescendant, which Orca uses to find the
  // item of a list that has the focus. The list itself is not asked: the
  // bridge told the reader that it passed the focus on to the item.
  std::function<QAccessibleInterface*(QAccessibleInterface*, bool)> focused =
      [&](QAccessibleInterface* at, bool top) -> QAccessibleInterface* {
    if (at == nullptr || !at->isValid()) return nullptr;
    // top keeps the list itself from being asked. The search returns the first focused descendant
    // in preorder.
    if (!top && ask(at).focused) return at;
    for (int i = 0; i < at->childCount(); ++i) {
      if (QAccessibleInterface* found = focused(at->child(i), false)) return found;
    }
    return nullptr;
  };
  // Climbs from object through its parents, and stops at a null or invalid one or after the first
  // window.
  for (QAccessibleInterface* at = object; at != nullptr && at->isValid(); at = at->parent()) {
    ask(at);
    if (const auto* cell = at->tableCellInterface()) {
      cell->rowIndex();
      cell->columnIndex();
    }
    QAccessibleInterface* parent = at->parent();
    if (parent == nullptr) break;
    parent->indexOfChild(at);
    parent->childCount();
    // The role asked here is not counted in asked.
    if (at->role() == QAccessible::List) focused(at, true);
    // The window is asked before the climb stops, so nothing above it is asked.
    if (at->object() && at->object()->isWidgetType() &&
        static_cast<QWidget*>(at->object())->isWindow()) {
      break;
    }
  }
  return asked;
}

}  // namespace ombrix::testing
