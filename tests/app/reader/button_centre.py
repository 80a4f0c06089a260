# Prints where on the screen the centre of a shown push button of the
# program is, as "X Y", looking the button up by its name through the
# accessibility bus, as a reader would find it: a click lands on the button
# wherever the window lays it out. Exits 1 when no such button is shown.
#   button_centre.py PROGRAM NAME_PATTERN
import re
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

program = sys.argv[1].lower()
pattern = re.compile(sys.argv[2])
Atspi.set_timeout(10000, 10000)

# The rows of a list hold no push button of the window, and may be many.
LISTS = (Atspi.Role.TABLE, Atspi.Role.TREE_TABLE, Atspi.Role.TREE, Atspi.Role.LIST)


def find(node, depth):
    if node is None or depth > 30:
        return None
    role = node.get_role()
    if role == Atspi.Role.PUSH_BUTTON and pattern.search(node.get_name() or ""):
        if node.get_state_set().contains(Atspi.StateType.SHOWING):
            return node
    if role in LISTS:
        return None
    for i in range(node.get_child_count()):
        found = find(node.get_child_at_index(i), depth + 1)
        if found:
            return found
    return None


desktop = Atspi.get_desktop(0)
for i in range(desktop.get_child_count()):
    app = desktop.get_child_at_index(i)
    if app is None or program not in (app.get_name() or "").lower():
        continue
    button = find(app, 0)
    if button:
        box = button.get_extents(Atspi.CoordType.SCREEN)
        print(box.x + box.width // 2, box.y + box.height // 2)
        sys.exit(0)
sys.exit(1)
