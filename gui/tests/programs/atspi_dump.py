#!/usr/bin/env python3
"""What a screen reader finds in one window of a running program.

    atspi_dump.py TITLE

Looks over the accessibility bus (AT-SPI) for a window or dialog named
TITLE in any application on the desktop and prints one line for every
element under it that has a name or a description:

    <role>: <name> -- <description>   (" [checked]" / " [disabled]" after)

and, for an element a label names (as Qt tells a combo box's label, whose
own name is its current choice), one more line:

    <role> labelled by: <label's name>

and "no window TITLE" when none is found. Exits 0 either way; the caller
decides what must be there.
"""
import sys

import pyatspi


def describe(node):
    try:
        name = node.name or ""
        description = node.description or ""
        role = node.getRoleName()
        states = node.getState()
    except Exception:  # an element that went away while being read
        return None
    if not name and not description:
        return None
    # What is not on screen (a page of a stack behind the one shown) is not
    # read out.
    if not states.contains(pyatspi.STATE_SHOWING):
        return None
    line = f"{role}: {name}"
    if description:
        line += f" -- {description}"
    if states.contains(pyatspi.STATE_CHECKED):
        line += " [checked]"
    if not states.contains(pyatspi.STATE_ENABLED):
        line += " [disabled]"
    return line


def labels(node):
    try:
        relations = node.getRelationSet()
        role = node.getRoleName()
    except Exception:
        return []
    found = []
    for relation in relations:
        if relation.getRelationType() != pyatspi.RELATION_LABELLED_BY:
            continue
        for i in range(relation.getNTargets()):
            target = relation.getTarget(i)
            if target is not None and target.name:
                found.append(f"{role} labelled by: {target.name}")
    return found


def walk(node, depth=0):
    if depth > 40:
        return
    line = describe(node)
    if line is not None:
        print(line)
        for label in labels(node):
            print(label)
    try:
        children = list(node)
    except Exception:
        return
    for child in children:
        if child is not None:
            walk(child, depth + 1)


def main():
    if len(sys.argv) != 2:
        print("usage: atspi_dump.py TITLE")
        return 2
    title = sys.argv[1]
    desktop = pyatspi.Registry.getDesktop(0)
    for application in desktop:
        if application is None:
            continue
        for window in application:
            if window is not None and window.name == title:
                walk(window)
                return 0
    print(f"no window {title}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
