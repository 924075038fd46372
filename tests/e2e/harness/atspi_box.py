#!/usr/bin/python3
"""Reads the program's open message box through the accessibility bus (AT-SPI), as a screen reader does.

    atspi_box.py wait [--timeout S] [--app NAME] [--gone [--caption C --text T]]

Waits for a showing box (a dialog or alert of the application) and prints it, one `key=value` a line
(values escaped: backslash, newline as \\n):
    caption=...      the box's title
    text=...         its labels, in order, joined by a newline
    icon=...         the kind named on its image (warning, information, question, error) or none
    button=NAME X Y W H   one line per button, its place in screen coordinates
    focus=NAME       the button holding the keyboard focus, if any
With --gone, waits instead until no box is showing; with --caption and --text too, until no box with that
caption and text is showing (the next box may open as soon as this one closes). Exit codes: 0 done, 2 timed
out.
Run with Debian's /usr/bin/python3 (where python3-pyatspi installs), inside the program's session bus.
"""
import argparse
import sys
import time

import pyatspi


def esc(s):
    return s.replace("\\", "\\\\").replace("\n", "\\n")


def walk(acc, depth=0):
    if acc is None or depth > 30:
        return
    yield acc
    for i in range(acc.childCount):
        try:
            child = acc.getChildAtIndex(i)
        except Exception:
            continue
        yield from walk(child, depth + 1)


def showing(acc):
    try:
        return acc.getState().contains(pyatspi.STATE_SHOWING)
    except Exception:
        return False


def box_text(box):
    return "\n".join(acc.name for acc in walk(box) if acc.getRoleName() == "label" and acc.name and showing(acc))


def find_box(app_name, caption=None, text=None):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        try:
            app = desktop.getChildAtIndex(i)
            # A program killed a moment ago may still be listed; asking it anything then fails.
            if app is None or app.name != app_name:
                continue
        except Exception:
            continue
        for j in range(app.childCount):
            try:
                win = app.getChildAtIndex(j)
            except Exception:
                continue
            if win is not None and win.getRoleName() in ("dialog", "alert") and showing(win):
                if caption is not None and (win.name != caption or box_text(win) != text):
                    continue
                return win
    return None


def describe(box):
    texts, buttons, icon, focus = [], [], "none", None
    for acc in walk(box):
        role = acc.getRoleName()
        if role == "label" and acc.name and showing(acc):
            texts.append(acc.name)
        elif role == "push button" and showing(acc):
            x, y, w, h = acc.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            buttons.append("%s %d %d %d %d" % (acc.name, x, y, w, h))
            if acc.getState().contains(pyatspi.STATE_FOCUSED):
                focus = acc.name
        elif role in ("icon", "image") and acc.name:
            icon = acc.name
    out = ["caption=" + esc(box.name), "text=" + esc("\n".join(texts)), "icon=" + icon]
    out += ["button=" + b for b in buttons]
    if focus is not None:
        out.append("focus=" + focus)
    return "\n".join(out)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("verb", choices=["wait"])
    ap.add_argument("--timeout", type=float, default=10.0)
    ap.add_argument("--app", default="whirligo-kablooey")
    ap.add_argument("--gone", action="store_true")
    ap.add_argument("--caption")
    ap.add_argument("--text")
    a = ap.parse_args()
    deadline = time.monotonic() + a.timeout
    while time.monotonic() < deadline:
        try:
            box = find_box(a.app, a.caption, a.text) if a.gone else find_box(a.app)
            if a.gone and box is None:
                return 0
            if not a.gone and box is not None:
                text = describe(box)
                # A box just mapped may not have laid out its buttons yet, and a window manager may still
                # move it: its buttons must have a size and stay where they are for a moment.
                if " 0 0\n" not in text + "\n" and "button=" in text:
                    time.sleep(0.2)
                    if describe(box) == text:
                        print(text)
                        return 0
                    continue
        except Exception as e:  # the bus or the box going away under us: look again
            print("atspi: %s" % e, file=sys.stderr)
        time.sleep(0.1)
    print("atspi: timed out", file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
