#!/usr/bin/python3
"""Prints one application's accessibility tree as a screen reader reads it
over AT-SPI, for the accessibility smoke test.

Usage: atspi_tree.py APP

Waits for the application named APP to join the accessibility bus (the
registry's own event says so; 30 s at most, a guard against a hang), then
prints one line per node, depth first: two spaces per level, then
"role|name|description". Exits 0 once printed, 1 when APP never joins.
"""
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

GUARD_SECONDS = 30


def find(name):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and app.get_name() == name:
            return app
    return None


def dump(node, depth, out):
    try:
        role = node.get_role_name()
        name = node.get_name() or ""
        description = node.get_description() or ""
        count = node.get_child_count()
    except GLib.Error:
        return  # the node went while it was read
    flat = lambda text: text.replace("\n", "\\n")
    out.append("  " * depth + "|".join((role, flat(name), flat(description))))
    for i in range(count):
        child = node.get_child_at_index(i)
        if child is not None:
            dump(child, depth + 1, out)


def main():
    if len(sys.argv) != 2:
        sys.stderr.write("usage: atspi_tree.py APP\n")
        return 2
    name = sys.argv[1]
    loop = GLib.MainLoop()
    found = []

    def joined(event):
        if find(name) is not None:
            found.append(True)
            loop.quit()

    listener = Atspi.EventListener.new(joined)
    listener.register("object:children-changed")
    if find(name) is None:
        GLib.timeout_add_seconds(GUARD_SECONDS, loop.quit)
        loop.run()
    app = find(name)
    if app is None:
        sys.stderr.write("atspi_tree: %s never joined the accessibility bus\n" % name)
        return 1
    out = []
    dump(app, 0, out)
    print("\n".join(out))
    return 0


if __name__ == "__main__":
    sys.exit(main())
