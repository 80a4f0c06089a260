// A stand-in for a screen reader and the bridge that carries Qt's
// accessibility to it (AT-SPI on Linux). It turns Qt's accessibility on as
// a reader does (the offscreen platform leaves it off), resolves every event
// the window sends to the object it names and takes that object's id, as the
// bridge does, and keeps what it heard. Like a reader, it holds on to every
// object it was handed, by id, and may ask about any of them later.
#pragma once

#include <QAccessible>
#include <QString>
#include <QStringList>
#include <string>
#include <unordered_set>
#include <vector>

class QPlatformAccessibility;
class QWidget;

namespace ombrix::testing {

class Reader {
 public:
  struct Heard {
    QAccessible::Event type;
    // The object the event names, as the bridge resolves it; 0 for none.
    QAccessible::Id id = 0;
    QAccessible::Role role = QAccessible::NoRole;
    // Its name and description when the event was sent.
    QString name;
    QString description;
    // What changed, for a state change.
    QAccessible::State changed;
  };

  Reader();
  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  const std::vector<Heard>& heard() const { return heard_; }
  void clear() { heard_.clear(); }
  // What the focus was given to since the last clear(), in order: each
  // object's name.
  QStringList focusNames() const;
  // The last object the focus was given to, if it is still there.
  QAccessibleInterface* lastFocus() const;

  // Takes hold of every object that a reader walking the windows on show
  // is handed: each object of their accessible trees, and the accessible
  // object of each of their widgets (a bridge hears of a scroll bar when it
  // shows). Returns how many it holds now.
  std::size_t holdEverything();
  std::size_t held() const { return held_.size(); }
  // Asks each object held, as a reader does, for its place in its parent,
  // its parent, its name and its state. An object retired from Qt's
  // registry answers nothing and is fine; one still registered must
  // describe something and sit where its parent says. Returns each fault
  // found, one line each.
  std::vector<std::string> askEverythingHeld() const;

  // Asks what a bridge and a reader ask as the focus comes to `object`:
  // its name, description, role and state; its parent, its place there and
  // the parent's number of children; the same of each object above it up
  // to its window; and, of a list among them, which of its items has the
  // focus, looked for as Orca does: depth first from the list, each object
  // asked for its state, down to the first that is focused. Returns how
  // many objects it asked about.
  std::size_t askAsTheFocusArrives(QAccessibleInterface* object) const;

 private:
  static void hear(QAccessibleEvent* event);
  void hold(QAccessibleInterface* object);

  static inline Reader* current_ = nullptr;
  QPlatformAccessibility* platform_;
  bool wasActive_;
  QAccessible::UpdateHandler previous_ = nullptr;
  std::vector<Heard> heard_;
  std::vector<QAccessible::Id> held_;
  std::unordered_set<QAccessible::Id> holding_;
};

}  // namespace ombrix::testing
