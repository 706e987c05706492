#!/usr/bin/python3
"""What a screen reader finds of a running program on the accessibility bus (AT-SPI).

ReadAccessibleTree.py APPLICATION prints one line per object of the application, depth
first: role, name, description and, for objects with a value, its minimum, current value
and maximum, separated by tabs.
ReadAccessibleTree.py APPLICATION --press NAME does a push button's action, as a screen
reader user does.
Exits with 1 while the application is not on the bus or its objects change under it.
"""
import sys

import pyatspi


def value_of(node):
    try:
        value = node.queryValue()
    except NotImplementedError:
        return ""
    return f"{value.minimumValue:g} {value.currentValue:g} {value.maximumValue:g}"


def objects(node):
    yield node
    for child in node:
        if child is not None:
            yield from objects(child)


def application(name):
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.name == name:
            return app
    return None


def main(arguments):
    app = application(arguments[0])
    if app is None:
        return 1
    if len(arguments) == 3 and arguments[1] == "--press":
        for node in objects(app):
            if node.getRole() == pyatspi.ROLE_PUSH_BUTTON and node.name == arguments[2]:
                return 0 if node.queryAction().doAction(0) else 1
        return 1
    lines = ["\t".join([node.getRoleName(), node.name, node.description, value_of(node)]) for node in objects(app)]
    print("\n".join(lines))
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv[1:]))
    except Exception as error:  # an object that went while it was read: the caller asks again
        print(f"{type(error).__name__}: {error}", file=sys.stderr)
        sys.exit(1)
