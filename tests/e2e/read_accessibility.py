#!/usr/bin/python3
"""Reads the tool's window as a screen reader does, through AT-SPI, and checks it.

    read_accessibility.py en|ar

Waits (up to 60 s) for the application "Dorv Twitter" on the accessibility bus, shows the "Search
Twitts" tab through its action (as a screen reader's user would), and checks every
control of both tabs: named, and in English the window's captions as they are; in Arabic, Arabic
names and a mirrored window. Prints the tree it read. Exit status 1 with the reasons on failure.
"""
import sys
import time

import pyatspi

CONTROLS = {"push button", "check box", "text", "table", "progress bar", "page tab", "page tab list",
            "document frame", "paragraph"}
ENGLISH = {
    ("page tab", "Download Twitts"), ("page tab", "Search Twitts"),
    ("push button", "Get Twitts"), ("push button", "Cancel"), ("push button", "Find"),
    ("check box", "Get Duplicat data"), ("check box", "Ignore marks and letter forms"),
}


def wait_for(what, condition, seconds=60):
    deadline = time.monotonic() + seconds
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            sys.exit(f"FAIL: {what} within {seconds} s")
        time.sleep(0.1)


def application():
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.name == "Dorv Twitter":
            return app
    return None


def nodes(node, inside_scroll=False):
    """Every node below `node`, with its role, name, description and place on the screen."""
    for child in node:
        if child is None:
            continue
        role = child.getRoleName()
        try:
            box = child.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            place = (box.x, box.y, box.width, box.height)
        except NotImplementedError:
            place = None
        yield child, role, child.name, child.description, place
        # The scroll bars and viewports inside a text area or grid are Qt's own parts.
        if role not in ("scroll bar",):
            yield from nodes(child)


def arabic(text):
    return any("\u0600" <= c <= "\u06ff" for c in text)


def main():
    language = sys.argv[1]
    app = wait_for("the application on the accessibility bus", application)
    tabs = wait_for("the two tabs", lambda: [n for n, role, *_ in nodes(app) if role == "page tab"][:2] or None)
    # The second tab's controls have a place on the screen only while it shows: switch to it as a
    # screen reader's user does, through the tab's action.
    tabs[1].queryAction().doAction(0)
    def grid_shows():
        return any(role == "table" and place and place[2] > 0 for _, role, _, _, place in nodes(app))

    wait_for("the search tab shown", grid_shows)
    seen = list(nodes(app))
    tabs[0].queryAction().doAction(0)
    wait_for("the download tab shown again", lambda: not grid_shows())
    seen += [n for n in nodes(app) if n[1] in ("push button", "check box", "text", "progress bar")]

    failures = []
    for _, role, name, description, place in seen:
        print(f"{role}\t{name!r}\t{description!r}\t{place}")
        if role in CONTROLS and not name.strip() and place and place[2] > 0:
            failures.append(f"a {role} at {place} has no name")
    named = {(role, name) for _, role, name, _, _ in seen}
    if language == "en":
        for want in sorted(ENGLISH - named):
            failures.append(f"no {want[0]} named {want[1]!r}")
    else:
        for role in ("page tab", "push button", "check box"):
            for _, r, name, _, place in seen:
                if r == role and place and place[2] > 0 and not arabic(name):
                    failures.append(f"the {role} {name!r} is not named in Arabic")
        tabs = [(place, name) for _, r, name, _, place in seen if r == "page tab"]
        if len(tabs) >= 2 and not tabs[0][0][0] > tabs[1][0][0]:
            failures.append(f"the first tab {tabs[0][1]!r} is not right of the second: {tabs}")
        edits = [place for _, r, _, _, place in seen if r == "text" and place and 0 < place[3] < 40]
        buttons = [place for _, r, name, _, place in seen if r == "push button" and place and place[2] > 0]
        if edits and buttons and not edits[0][0] > max(b[0] for b in buttons[:2]):
            failures.append(f"the user name field {edits[0]} is not right of its buttons {buttons[:2]}")
    if failures:
        sys.exit("FAIL: " + "; ".join(failures))
    print(f"{language}: {len(seen)} nodes read, every control named")


main()
