#!/usr/bin/python3
# Answers the desktop portal's "Screen Share" dialog through the accessibility bus, as a user
# would: every monitor selected, "Remember this selection" left on, then Share (or Cancel).
#   share_dialog.py share|cancel   waits up to 60 s for the dialog; exit 0 once answered
#   share_dialog.py count          prints how many such dialogs are open now
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


def find_all(node, predicate, depth=0, found=None):
    found = [] if found is None else found
    if node is None or depth > 16:
        return found
    try:
        if predicate(node):
            found.append(node)
        children = [node.get_child_at_index(i) for i in range(node.get_child_count())]
    except gi.repository.GLib.Error:
        return found
    for child in children:
        find_all(child, predicate, depth + 1, found)
    return found


def dialogs():
    desktop = Atspi.get_desktop(0)
    result = []
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and app.get_name() == "xdg-desktop-portal-gnome":
            result += find_all(app, lambda n: n.get_role() == Atspi.Role.FRAME and n.get_name() == "Screen Share")
    return result


def press(dialog, label):
    buttons = find_all(dialog, lambda n: n.get_role() == Atspi.Role.PUSH_BUTTON and label in n.get_name())
    if not buttons:
        sys.exit(f"no {label} button")
    Atspi.Action.do_action(buttons[0], 0)


mode = sys.argv[1]
if mode == "count":
    print(len(dialogs()))
    sys.exit(0)
limit = time.monotonic() + 60
while not dialogs():
    if time.monotonic() > limit:
        sys.exit("no Screen Share dialog appeared")
    time.sleep(0.2)
dialog = dialogs()[0]
if mode == "cancel":
    press(dialog, "Cancel")
    sys.exit(0)
for monitors in find_all(dialog, lambda n: n.get_role() == Atspi.Role.LIST):
    for i in range(monitors.get_child_count()):
        Atspi.Selection.select_child(monitors, i)
press(dialog, "Share")
