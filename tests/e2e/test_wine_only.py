"""What the shared scenarios leave out: the backend's conformance cases, the windows' picture and placement, clicks
other than a plain left click, a box disabling the windows, a press voided by a box, the user's colour scheme, a
screen change, run 15, the icon drawn where the desktop shows it, and the bookkeeping that every kind of box is
answered both ways. Most of it is held against both programs (test ids: program-desktop-name); what only the
Windows program has (window handles and styles, close requests and log-off queries from outside, the registry's
colour scheme, Wine's screen) is skipped for the native one with the reason.

    python3 -m pytest tests/e2e/test_wine_only.py [--program wine|native] [--desktop bare|fluxbox|trayer]
"""
import os
import re
import subprocess
import time
from dataclasses import dataclass, field

import pytest

from harness import texts
from harness.program import AQUA, BLACK, LABEL_POINT, LIME, MAROON, ROOT, YELLOW
from harness.record import Record
from harness.runner import (Do, ErrorThenStill, Expect, Finale, Greetings, HideAll, Kill, RecordIs, RecordUnchanged,
                            Retire, Run, Running, Splash, Start, answer, label_step)
from harness.waits import Deadline, WaitFailed, wait_for
from scenarios import LATER_PAUSES, SCENARIOS, Scenario, rec

GREY, SILVER, WHITE, RED, BLUE = "#808080", "#C0C0C0", "#FFFFFF", "#FF0000", "#0000FF"
WIN32_ONLY = "a Win32 window's own state, asked by the robot in the Wine prefix; the native program has no such door"


def box_rect(x0, y0, x1, y1):
    """An inclusive rectangle as (x, y, w, h)."""
    return (x0, y0, x1 - x0 + 1, y1 - y0 + 1)


def colour_set(pic, x0, y0, x1, y1):
    return sorted(pic.colours(box_rect(x0, y0, x1, y1)))


# --- pictures ------------------------------------------------------------------------------------------------

def settled_picture(p, name, timeout=20):
    """Window `name` as the screen shows it, whole on the screen and with no other window of the program over
    it: taken twice in a row at the same place with the same pixels (a window that has just moved may show its
    old surroundings for a moment)."""
    scr = p.screen
    others = [str(k) for k in range(1, 9) if str(k) != name] + ["Splash"]
    last = {}

    def look():
        wins = scr.windows()
        w = p.window(name, wins)
        last["w"] = w
        if w is None or w.x < 0 or w.y < 0 or w.x + w.w > scr.width or w.y + w.h > scr.height:
            return None
        if scr.covered_by(w, others, wins):
            return None
        a = scr.grab(*w.rect)
        b = scr.grab(*w.rect)
        w2 = p.window(name)
        if w2 is None or w2.rect != w.rect or a.data != b.data or scr.covered_by(w2, others):
            return None
        return a
    return wait_for(f"a settled picture of window {name}", look, timeout, interval=0.03, seen=lambda: last.get("w"))


def check_bevel(r, what, pic, w, h, colours):
    """A raised bevel: the top row and left column in the highlight, the bottom row and right column in the
    shadow (the scheme's colours when the suite knows them, else two different colours)."""
    light = colour_set(pic, 0, 0, w - 2, 0) + colour_set(pic, 0, 0, 0, h - 2)
    dark = colour_set(pic, 0, h - 1, w - 1, h - 1) + colour_set(pic, w - 1, 0, w - 1, h - 1)
    if colours:
        r.check(f"{what}: raised bevel, light top and left", [colours["ButtonHilight"]] * 2, light)
        r.check(f"{what}: raised bevel, dark bottom and right", [colours["ButtonShadow"]] * 2, dark)
    else:
        r.truth(f"{what}: raised bevel, one light colour top and left, another dark one bottom and right",
                len(set(light)) == 1 and len(light) == 2 and len(set(dark)) == 1 and len(dark) == 2 and
                light[0] != dark[0], f"light {light}, dark {dark}")


def window1_bevel(r, colours=None):
    p = r.p
    pic = settled_picture(p, "1")
    pic.save_png(os.path.join(p.out, f"{p.kind}-{p.desktop.kind}-{p.tag}-window1.png"))
    check_bevel(r, "window 1", pic, 122, 82, colours if colours is not None else p.system_colours())
    return pic


def window1_picture(r):
    """Window 1 as the screen shows it: the bevel, the miniature desktop (icons, taskbar, flag, start button) and
    the lime quit label, underlined."""
    pic = window1_bevel(r)
    r.check("picture: maroon desktop right of the icons", [MAROON], colour_set(pic, 57, 1, 120, 55))
    r.check("picture: maroon right of and below the label", [[MAROON], [MAROON]],
            [colour_set(pic, 116, 56, 120, 73), colour_set(pic, 57, 72, 120, 73)])
    r.check("picture: the taskbar's grey top row", [GREY], colour_set(pic, 1, 74, 120, 74))
    r.check("picture: the taskbar silver right of the start button", [SILVER], colour_set(pic, 17, 75, 120, 80))
    r.check("picture: the flag's four colours", [YELLOW, LIME, RED, BLUE],
            [pic.at(3, 77), pic.at(4, 77), pic.at(3, 78), pic.at(4, 78)])
    start = colour_set(pic, 2, 76, 15, 79)
    r.truth("picture: a grey start button with black lettering", GREY in start and BLACK in start, f"{start}")
    icons = colour_set(pic, 1, 1, 56, 73)
    r.truth("picture: desktop icons in white, black and touches of colour",
            WHITE in icons and BLACK in icons and MAROON in icons and len(icons) >= 6, f"{len(icons)} colours: {icons}")
    area = box_rect(72, 56, 115, 71)
    counts = {c: pic.count(v, area) for c, v in (("lime", LIME), ("yellow", YELLOW), ("aqua", AQUA))}
    r.truth("picture: the label in lime on maroon", counts["lime"] > 20 and counts["yellow"] == counts["aqua"] == 0,
            f"{counts}")
    longest = max(pic.count(LIME, box_rect(72, y, 115, y)) for y in range(60, 72))
    r.truth("picture: the label underlined (a row of lime from end to end)", longest >= 28,
            f"{longest} lime pixels in its longest row")


def splash_first_stage(r):
    r.watch.done.wait(120)
    pics = r.watch.pictures.get((2, 3))
    if not pics:
        raise WaitFailed("no picture of the splash's first stage")
    return pics[-1][1]


def splash_colours(r, colours=None, backgrounds=False):
    """The splash's first stage: bevel, button-face panel, the labels' colours (black title, red edition name,
    blue notice); with `backgrounds`, each label's area holds its ink and the button face only (areas clear of
    the screen's middle, where windows 2 and 3 stand)."""
    p = r.p
    pic = splash_first_stage(r)
    colours = colours if colours is not None else p.system_colours()
    check_bevel(r, "splash", pic, 427, 273, colours)
    panel = [pic.at(10, 10), pic.at(415, 260)]
    if colours:
        r.check("splash: the panel in the button face", [colours["ButtonFace"]] * 2, panel)
    else:
        r.truth("splash: the panel in one colour", panel[0] == panel[1], f"{panel}")
    black, red, blue = (pic.count(BLACK, box_rect(128, 40, 310, 63)), pic.count(RED, box_rect(40, 80, 152, 134)),
                        pic.count(BLUE, box_rect(88, 144, 152, 167)))
    r.truth("splash: black title, red edition name, blue notice", black > 200 and red > 500 and blue > 100,
            f"{black}, {red}, {blue} pixels (want more than 200, 500, 100)")
    if backgrounds:
        face = colours["ButtonFace"]
        for what, rect, ink in (("Label1 (title)", (128, 40, 310, 63), BLACK),
                                ("Label2 (edition name, its left part)", (40, 80, 150, 134), RED),
                                ("Label3 (notice, its left part)", (88, 144, 150, 167), BLUE),
                                ("Label4 (status line)", (151, 216, 275, 237), BLACK)):
            r.check(f"splash: {what} on the button face", sorted([ink, face]), colour_set(pic, *rect))


# --- real input on labels --------------------------------------------------------------------------------------

def give(p, n, verb, timeout=30):
    """Real input on window n's label, once it can be given (the label on the screen, no window over it)."""
    deadline = Deadline(timeout)
    while not p.label_input(n, verb):
        if deadline.passed():
            raise WaitFailed(f"{verb} on window {n}'s label: never on the screen and uncovered in {timeout} s")
        time.sleep(0.1)


def stays(p, n, seconds=1.0):
    """The colours window n's label shows for `seconds` after an input that must do nothing (looked at until it
    has been seen whole a few times: a moving window is often covered or off the screen)."""
    seen, looks = set(), 0
    end, limit = Deadline(seconds), Deadline(seconds + 10)
    while (not end.passed() or looks < 3) and not limit.passed():
        c = p.label_colour(n)
        if c is not None:
            seen.add(c)
            looks += 1
        time.sleep(0.03)
    return sorted(seen)


def clicks_other_than_left(r):
    p = r.p
    r.check("clicks: window 1 starts lime", "lime",
            wait_for("window 1's label to be seen whole", lambda: p.label_colour(1), 30))
    give(p, 1, "rclick")
    r.check("clicks: a right-button click does nothing", ["lime"], stays(p, 1))
    state, owed = label_step(r, "clicks: a double-click counts once: yellow", p, 1, "dblclick", "lime")
    r.check("clicks: ... and no further", [state], stays(p, 1))
    while state != "hidden":
        state, owed = label_step(r, f"clicks: a click on {state}", p, 1, "click", state, owed)
    r.check("clicks: the other windows still up", [2, 3, 4, 5, 6, 7, 8], p.windows_up())


# --- Wine only: what the robot sees of the Win32 windows ---------------------------------------------------------

def app_window(p):
    rc, f, _ = p.session.robot("find", "--exe-name", p.exe_name, "--class", "TWhirligoApplication", "--timeout", 3000)
    if rc != 0:
        raise WaitFailed("the application window is not there")
    return f["hwnd"]


def forms(p):
    """{caption: fields} of the program's roaming windows, as Windows sees them."""
    rc, f, _ = p.session.robot("list-windows", "--exe-name", p.exe_name)
    out, i = {}, 0
    while f"window.{i}.hwnd" in f:
        if f[f"window.{i}.class"] == "TWhirligoForm":
            out[f[f"window.{i}.caption"]] = {k[len(f"window.{i}."):]: v for k, v in f.items()
                                             if k.startswith(f"window.{i}.")}
        i += 1
    return out


def win32_windows(r):
    p = r.p
    app = app_window(p)
    _, a, _ = p.session.robot("info", app)
    r.check("application window: caption, client size, owner", ("Whirligo KABLOOEY", "0x0", "0x0"),
            (a.get("caption"), a.get("client"), a.get("owner")))
    boxes_owned_by_app(r)
    fs = forms(p)
    r.check("roaming windows: captions 1 to 8, all shown", ["1", "2", "3", "4", "5", "6", "7", "8"],
            sorted(c for c, f in fs.items() if f["visible"] == "1"))
    wrong = []
    for c, f in sorted(fs.items()):
        left, top, right, bottom = (int(v) for v in f["rect"].split(","))
        style, ex = int(f["style"], 16), int(f["exstyle"], 16)
        if f["client"] != "122x82" or (right - left, bottom - top) != (122, 82):
            wrong.append(f"{c}: client {f['client']}, rect {f['rect']}")
        if f["owner"] != app:
            wrong.append(f"{c}: owner {f['owner']}")
        if not style & 0x80000000 or style & 0x00C40000:
            wrong.append(f"{c}: style {f['style']} (a popup without caption bar or sizing frame expected)")
        if ex & 0x00040008:
            wrong.append(f"{c}: exstyle {f['exstyle']} (topmost or app window)")
    r.check("roaming windows: borderless popups of 122 x 82, owned by the application window", [], wrong)


def splash_win32(r):
    """The splash as Windows sees it: centred, 427 x 273, stay-on-top, owned by the application window."""
    p = r.p
    rc, f, _ = p.session.robot("find", "--exe-name", p.exe_name, "--caption", "Splash", "--visible", "--timeout", 30000)
    if rc != 0:
        raise WaitFailed("the splash (Windows' view)")
    _, i, _ = p.session.robot("info", f["hwnd"])
    sw, sh = p.screen.width, p.screen.height
    x, y = (sw - 427) // 2, (sh - 273) // 2
    r.check("splash: centred 427 x 273, stay-on-top, owned by the application window",
            (f"{x},{y},{x + 427},{y + 273}", "427x273", "1", app_window(p)),
            (i.get("rect"), i.get("client"), i.get("topmost"), i.get("owner")))


def under_preloader(r):
    """Wine's preloader runs the program: it takes the addresses Windows programs expect (the shared user data
    at 0x7ffe0000 among them) before the loader's heap, placed at random, can take them; without it about one
    start in thousands ended with "failed to map the shared user data"."""
    exe = os.readlink(f"/proc/{r.p.pid()}/exe")
    r.truth("started by Wine's preloader", os.path.basename(exe).startswith("wine64-preloader"), exe)


def remember_app(r):
    r.app = app_window(r.p)


def boxes_owned_by_app(r):
    """Every box of this start owned by the application window (remembered while the program ran)."""
    p = r.p
    app = getattr(r, "app", None) or app_window(p)
    r.check(f"boxes of this start ({len(p.boxes_seen)}) owned by the application window",
            [(b.caption, app) for b in p.boxes_seen], [(b.caption, b.ref["owner"]) for b in p.boxes_seen])


def placement(r):
    """Window 1 starts at the screen's centre and moves up and left by 12 and 8 a tick until it meets an edge: its
    first position seen tells whether it started there (a tick sets the top, then the left, so the top may be one
    step ahead)."""
    p, scr = r.p, r.p.screen
    w = wait_for("window 1", lambda: p.window("1"), 60, interval=0.02)
    x0, y0 = (scr.width - 122) // 2, (scr.height - 82) // 2
    ticks = [n for n in range(36) if w.x == x0 - 12 * n and w.y in (y0 - 8 * n, y0 - 8 * (n + 1))]
    r.truth("window 1 placed at the screen's centre", bool(ticks),
            f"first seen at {w.x},{w.y}" + (f", {ticks[0]} ticks on" if ticks else f"; centre {x0},{y0}"))
    r.check("window 1: 122 x 82", (122, 82), (w.w, w.h))


def close_gate(r):
    """Below three clicks the log-off query is refused and close requests from outside change nothing; at three
    clicks window 1 agrees, window 2 (no clicks) still refuses, and a close request ends the run."""
    p = r.p
    f1, app = p.hwnd("1"), app_window(p)
    r.check("close gate: window 1 starts lime", "lime",
            wait_for("window 1's label to be seen whole", lambda: p.label_colour(1), 30))
    state, owed = label_step(r, "close gate: one click", p, 1, "click", "lime")
    _, q, _ = p.session.robot("query-end-session", f1)
    r.check("close gate: window 1 refuses the log-off below three clicks", "0", q.get("result"))
    p.session.robot("close", f1)
    p.session.robot("close", app)
    r.check("close gate: close requests to window 1 and the application window below three clicks: still running",
            None, p.wait_exit(1.0))
    r.check("close gate: window 1 still shown", "1", p.session.robot("info", f1)[1].get("visible"))
    while state != "hidden":
        state, owed = label_step(r, f"close gate: a click on {state}", p, 1, "click", state, owed)
    rc, info, _ = p.session.robot("info", f1)
    r.check("close gate: the third click hides window 1 (hidden, not destroyed)", (0, "0"), (rc, info.get("visible")))
    r.check("close gate: window 1 agrees to the log-off at three clicks", "1",
            p.session.robot("query-end-session", f1)[1].get("result"))
    r.check("close gate: window 2 (no clicks) still refuses", "0",
            p.session.robot("query-end-session", p.hwnd("2"))[1].get("result"))
    p.session.robot("close", f1)
    r.check("close gate: a close request at three clicks ends the process, exit code 0", 0, p.wait_exit(10))


def enabled_states(p):
    return sorted(f"{c}:{f['enabled']}" for c, f in forms(p).items() if f["visible"] == "1")


def box_disables_windows(r):
    """While a box is open (the retire question, asked by a real click on the icon) the windows take no
    input; once it is answered they do again."""
    p = r.p
    wait_for("window 1's label to be seen whole", lambda: p.label_colour(1), 30)
    box = p.ask_by_icon(1)
    if box is None:
        raise WaitFailed("no question after clicks on the icon")
    r.check("box: the retire question", texts.RETIRE, box.text)
    if p.kind == "wine":
        states = enabled_states(p)
        r.truth("box: every shown window disabled while it is open (Win32 state)",
                len(states) == 8 and all(s.endswith(":0") for s in states), f"{states}")
    # A hand's click on window 1's label where the screen shows it (the box may stand over the label for a while).
    sent = False
    deadline = Deadline(20)
    while not sent and not deadline.passed():
        sent = p.hand_input(1, "click", also_over=[box.caption])
        if not sent:
            time.sleep(0.1)
    r.truth("box: a click on window 1's label given while it is open", sent)
    r.check("box: that click does nothing", ["lime"], stays(p, 1))
    answer(r, box, "NO", "click")
    if p.kind == "wine":
        states = enabled_states(p)
        r.truth("box: all enabled again once answered (Win32 state)",
                len(states) == 8 and all(s.endswith(":1") for s in states), f"{states}")
    label_step(r, "box: a click on the label counts again once it is answered", p, 1, "click", "lime")


def press_then_box(r):
    """A real press on window 1's label, then a box opens (the icon's callback posted to window 1 sets it up),
    then the release, while the box is open and, the second time, after it has closed: no click either way
    (the box disabled the window and cancelled the press). A click afterwards counts."""
    p = r.p
    f1 = p.hwnd("1")
    wait_for("window 1's label to be seen whole", lambda: p.label_colour(1), 30)
    for when, how in (("open", "click"), ("closed", "key")):
        give(p, 1, "press")
        p.session.robot("post", f1, "WM_USER", 0, "WM_LBUTTONUP")
        box = p.box(5)
        if box is None:
            p.session.robot("release", f1, *LABEL_POINT)
            raise WaitFailed(f"press, box {when}: the question did not open")
        if when == "open":
            p.session.robot("release", f1, *LABEL_POINT)
            answer(r, box, "NO", how)
        else:
            answer(r, box, "NO", how)
            give(p, 1, "release")
        r.check(f"press, released while the box is {when}: no click", ["lime"], stays(p, 1))
    label_step(r, "press: a click afterwards counts", p, 1, "click", "lime")


# --- the colour scheme (Wine: the registry's HKCU\Control Panel\Colors) ------------------------------------------

UNUSUAL = {"ButtonFace": "#4DAA21", "ButtonHilight": "#FAF00A", "ButtonShadow": "#78145A"}


def set_unusual_colours(r):
    p = r.p
    r.saved_colours = p.system_colours()
    p.set_system_colours(UNUSUAL)


def restore_colours(p, saved):
    if saved:
        p.set_system_colours(saved)


# --- the screen changes under the running program (Wine: xrandr on the test's own X server) ----------------------

def xrandr(p, *args):
    return subprocess.run(["xrandr", *args], env=dict(os.environ, DISPLAY=p.screen.name), capture_output=True,
                          text=True, timeout=30)


def screen_change(r):
    """The X server's one output switched off and on (Xvfb offers no other size): Wine then reports a 0x0 screen
    and the full size again, with no WM_DISPLAYCHANGE. Window 3 (8 px right a tick, wrapping to x -122 past the
    right edge, and to y 0 on a screen no taller than itself) wraps at the new right edge, 0, tick after tick;
    once the output is back it travels right again."""
    p = r.p
    output = next((l.split()[0] for l in xrandr(p).stdout.splitlines() if " connected" in l), None)
    if output is None:
        raise WaitFailed(f"xrandr names no connected output: {xrandr(p).stdout}")
    _, s, _ = p.session.robot("screen")
    full = f"{s['width']}x{s['height']}"
    h3 = p.hwnd("3")

    def pos():
        _, f, _ = p.session.robot("info", h3)
        left, top, _, _ = (int(v) for v in f["rect"].split(","))
        return left, top
    # Well inside the screen, so that on the old size it would go on to the right for a while.
    wait_for("window 3 between x 100 and 700", lambda: 100 <= pos()[0] <= 700, 20, interval=0.1, seen=pos)
    try:
        xrandr(p, "--output", output, "--off")   # exits 1 on Xvfb, but the output goes off
        rc, _, _ = p.session.robot("screen", "--until", "0x0", "--timeout", 10000)
        r.check("screen: Wine reports a 0x0 screen once the output is off", 0, rc)
        samples = []
        wait_for("window 3 to wrap at the new right edge", lambda: -122 <= pos()[0] <= 0 and pos()[1] == 0, 5,
                 interval=0.05, seen=pos)
        for _ in range(6):
            samples.append(pos())
            time.sleep(0.15)   # a few ticks apart
        r.truth("screen: off (0x0), window 3 wraps at the new right edge, tick after tick",
                all(-122 <= x <= 0 and y == 0 for x, y in samples), f"{samples}")
    finally:
        xrandr(p, "--output", output, "--auto")
    rc, _, _ = p.session.robot("screen", "--until", full, "--timeout", 10000)
    r.check(f"screen: Wine reports {full} again once the output is back", 0, rc)
    wait_for("window 3 to travel right again", lambda: pos()[0] > 40, 5, interval=0.1, seen=pos)
    r.truth("screen: back to full size, window 3 travels right again", True)
    m = re.search(r"current (\d+) x (\d+)", xrandr(p).stdout)
    r.check("screen: the X server back to its size", full, f"{m.group(1)}x{m.group(2)}" if m else None)


# --- the icon, drawn where the desktop shows it ---------------------------------------------------------------

def icon_face_black():
    with open(os.path.join(ROOT, "resources", "icon.txt")) as f:
        return sum(line.count("0") for line in f if not line.startswith("#"))


def icon_drawn(r):
    """The icon's face on the screen: at least 3/4 of its black pixels (resources/icon.txt) black where the
    desktop shows the icon, and pixels other than the tray's background (its corner), within 3 s of being found
    and seen while nothing covers it."""
    p = r.p
    want = icon_face_black()
    last = {}

    def look():
        found = p.icon(1)
        if found is None:
            return None
        _, (x, y, w, h) = found
        cx, cy = x + w // 2, y + h // 2
        if any(win.viewable and win.name in [str(k) for k in range(1, 9)] + ["Splash"] and
               win.x <= cx < win.x + win.w and win.y <= cy < win.y + win.h for win in p.screen.windows()):
            return None
        pic = p.screen.grab(x, y, w, h)
        bg = pic.at(0, 0)
        black = pic.count(BLACK)
        other = sum(1 for yy in range(pic.h) for xx in range(pic.w) if pic.at(xx, yy) != bg)
        last.update(rect=(x, y, w, h), black=black, other=other, bg=bg, pic=pic)
        return black * 4 >= want * 3 and other > 0
    t0 = time.monotonic()
    try:
        wait_for("the icon drawn", look, 3, interval=0.1, seen=lambda: {k: v for k, v in last.items() if k != "pic"})
        drawn = True
    except WaitFailed:
        drawn = False
    if "pic" in last:
        last["pic"].save_png(os.path.join(p.out, f"{p.kind}-{p.desktop.kind}-{p.tag}-icon.png"))
    r.truth("icon: drawn where the desktop shows it", drawn,
            f"black {last.get('black')} of the face's {want}, {last.get('other')} pixels unlike the background "
            f"{last.get('bg')} at {last.get('rect')}, {int((time.monotonic() - t0) * 1000)} ms")


# --- the bookkeeping: every kind of box answered both ways ---------------------------------------------------------

def box_kind(text, caption, icon, buttons):
    """What a kind of box leaves out from one box of it to the next: a greeting's run number, an error's text."""
    return f"{caption}|{icon}|{','.join(buttons)}|{'' if icon == 'error' else re.sub(r'^-?[0-9]+', '', text)}"


def answers(scenario):
    """(kind, how) of every box the scenario answers, as its steps say."""
    out = []
    for step in scenario.steps:
        if isinstance(step, Greetings):
            d = step.record.dwords() if step.record is not None else None
            boxes = texts.greeting_boxes(d[0] if d else None, d[1] if d else None,
                                         bool(step.record and step.record.earlier_edition))
            out += [(box_kind(t, c, i, ("OK",)), step.how[k % len(step.how)]) for k, (t, c, i) in enumerate(boxes)]
        elif isinstance(step, Expect) and step.answer is not None:
            out.append((box_kind(step.want[0], step.want[1], step.want[2], step.want[3]), step.how))
        elif isinstance(step, Retire):
            out.append((box_kind(texts.RETIRE, texts.RETIRE_CAPTION, "question", ("YES", "NO")), step.how))
        elif isinstance(step, Finale):
            out += [(box_kind(t, c, i, ("OK",)), step.answers[k % len(step.answers)])
                    for k, (t, c, i) in enumerate(texts.finale_boxes(step.run_no))]
    return out


# --- the scenarios of this file --------------------------------------------------------------------------------

@dataclass
class Extra:
    scenario: Scenario
    skip: dict = field(default_factory=dict)      # program -> why it does not apply
    cleanup: object = None                         # fn(program, run) after the run, whatever happened


def extra(name, record, steps, desktops=("bare",), skip=None, cleanup=None, doc=""):
    return Extra(Scenario(name, record, steps, desktops=desktops, doc=doc), skip or {}, cleanup)


def wine_only(fn, what):
    def step(r):
        if r.p.kind == "wine":
            fn(r)
    return Do(what, step)


EXTRAS = [
    extra("window picture and placement", None, [
        Start(),
        Greetings(None, how=("key", "click")),
        wine_only(under_preloader, "the program's loader"),
        wine_only(splash_win32, "the splash's Win32 window"),
        Do("window 1 placed at the centre", placement),
        Do("the splash's first stage: bevel, panel, labels", splash_colours),
        Running(record=rec(1, 1)),
        wine_only(win32_windows, "the Win32 windows: application window, owners, styles"),
        Do("window 1's picture", window1_picture),
        Kill(),
    ], doc="The first start's notice answered by a click; the splash's colours; window 1 at the centre; the "
           "windows' picture."),
    extra("clicks other than a left click", rec(40, 0), [
        Start(),
        Greetings(rec(40, 0), how=("click",)),
        Running(record=rec(41, 1)),
        Do("right click, double click, then two clicks", clicks_other_than_left),
        Kill(),
    ], doc="A right click does nothing, a double click counts once, the third click hides the window."),
    extra("close gate", rec(41, 1), [
        Start(),
        Greetings(rec(41, 1), how=("key",)),
        Running(record=rec(42, 1)),
        Do("close requests and log-off queries from outside", close_gate),
        RecordIs(rec(42, 1)),
    ], skip={"native": "close requests and log-off queries sent to one window from outside (" + WIN32_ONLY +
             "; the native log-off is the logoff scenario's)"},
        doc="Below three clicks window 1 refuses the log-off and ignores close requests; at three it agrees, and "
            "a close request ends the run with exit code 0."),
    extra("box disables windows", rec(20, 1), [
        Start(),
        Greetings(rec(20, 1), how=("click",)),
        Running(record=rec(21, 1)),
        Do("a box open: the windows take no input", box_disables_windows),
        wine_only(boxes_owned_by_app, "the boxes' owner"),
        Kill(),
    ], doc="The greeting after an improper end answered by a click; the retire question disables the windows."),
    extra("press then box", rec(22, 0), [
        Start(),
        Greetings(rec(22, 0), how=("click",)),
        Running(record=rec(23, 1)),
        Do("a press voided by a box", press_then_box),
        Kill(),
    ], skip={"native": "the question must open while the pointer's button is held; the Windows program takes the "
                       "icon's callback posted to window 1, the native program has no door but the pointer"},
        doc="A press on the label, a box, the release: no click, while open or after."),
    extra("system colours", rec(24, 0), [
        Do("an unusual colour scheme set", set_unusual_colours),
        Start(),
        Greetings(rec(24, 0), how=("key",)),
        Splash(LATER_PAUSES, record_during=rec(25, 1)),
        Do("the splash in the scheme's colours",
           lambda r: splash_colours(r, UNUSUAL, backgrounds=True)),
        Running(record=rec(25, 1)),
        Do("window 1's bevel in the scheme's colours", lambda r: window1_bevel(r, UNUSUAL)),
        Kill(),
    ], skip={"native": "the native program takes its colours from the GTK theme; the suite cannot set a theme's "
                       "colours (the Windows program's scheme is the registry's HKCU\\Control Panel\\Colors)"},
        cleanup=lambda p, r: restore_colours(p, getattr(r, "saved_colours", None)),
        doc="ButtonFace, ButtonHilight and ButtonShadow set to unusual colours: the splash's panel, its labels' "
            "backgrounds and the bevels of the splash and of window 1 in them."),
    extra("screen change", rec(26, 0), [
        Start(),
        Greetings(rec(26, 0), how=("key",)),
        Running(record=rec(27, 1)),
        Do("the output off and on", screen_change),
        Kill(),
    ], skip={"native": "Xvfb's root keeps its size with the output off; only Wine then tells its programs a 0x0 "
                       "screen"},
        doc="The screen goes to 0x0 and back while the program runs; window 3 wraps at the new edge."),
    extra("run 15", rec(14, 1), [
        Start(),
        Greetings(rec(14, 1), how=("key",)),
        Running(record=rec(15, 1)),
        wine_only(remember_app, "the application window"),
        HideAll(),
        Finale(15, record_during=rec(15, 1), answers=("click", "click", "key")),
        wine_only(boxes_owned_by_app, "the boxes' owner"),
        RecordIs(rec(15, 0)),
    ], doc="Run 15 (after a run that did not end properly): the sequels' announcement and its retraction again, "
           "each box answered the other way than in run 5."),
    extra("damaged: RINGO a three-character string, answered by key", Record({"MAJIN": 3, "RINGO": "123"}), [
        Start(),
        Expect(texts.BAD_TYPE.format("RINGO"), icon="error", how="key"),
        ErrorThenStill(),
        wine_only(boxes_owned_by_app, "the report's owner"),
        Kill(),
        RecordUnchanged("after the error report"),
    ], doc="An error report answered by the keyboard."),
    extra("icon drawn", rec(50, 0), [
        Start(),
        Greetings(rec(50, 0), how=("click",)),
        Running(record=rec(51, 1)),
        Do("the icon's face on the screen", icon_drawn),
        Retire(button=3, answer="NO", how="click"),
        Retire(button=1, answer="YES", how="click"),
        RecordIs(rec(51, 2)),
    ], desktops=("bare", "fluxbox", "trayer"),
        doc="The icon drawn where the desktop shows it (Wine's tray window, fluxbox's toolbar, trayer); a right "
            "and a left click each ask."),
]

def pytest_generate_tests(metafunc):
    progs = metafunc.config.getoption("program") or ("native", "wine")
    desks = metafunc.config.getoption("desktop") or ("bare", "fluxbox", "trayer")
    if "extra" in metafunc.fixturenames:
        params = []
        # Ordered by desktop, as the shared scenarios are: one desktop is kept while the tests want it.
        for prog in progs:
            for d in desks:
                for e in EXTRAS:
                    if d not in e.scenario.desktops:
                        continue
                    marks = [pytest.mark.skip(reason=e.skip[prog])] if prog in e.skip else []
                    params.append(pytest.param(prog, d, e, id=f"{prog}-{d}-{e.scenario.name}", marks=marks))
        metafunc.parametrize(("program_kind", "desktop_kind", "extra"), params)
    elif "conformance_kind" in metafunc.fixturenames:
        # Each backend where its own program runs it: the Win32 one in the play command's prefix on a bare
        # server, the GTK one with a stand-alone tray for its icon.
        where = {"wine": "bare", "native": "trayer"}
        metafunc.parametrize(("program_kind", "desktop_kind", "conformance_kind"),
                             [pytest.param(p, where[p], p, id=f"{p}-{where[p]}") for p in progs if where[p] in desks])


# --- the backend on its own --------------------------------------------------------------------------------------

def conformance_output(text):
    """[verdict, text] per case from a conformance program's lines: 'ok   - <case>', 'FAIL - <case>: <what>' (what
    may run over several lines: an expected/actual table), 'n/a  - <case>: <why>'."""
    cases = []
    for line in text.splitlines():
        m = re.match(r"^(ok  |FAIL|n/a ) - (.*)$", line)
        if m:
            cases.append([m.group(1).strip(), m.group(2)])
        elif line.startswith("# ") or re.match(r"^\S+: \d+ passed", line):
            cases.append(["#", line])
        elif cases and cases[-1][0] == "FAIL":
            cases[-1][1] += "\n" + line
    return [c for c in cases if c[0] != "#"]


def test_backend_conformance(program, conformance_kind):
    """The native interface's conformance cases (app/native/conformance) over the backend: timers, queue order,
    sent messages, boxes, real input routing, the colour scheme, errors, registry, windows, painting. The host
    tests run the same cases on the simulated desktop."""
    if conformance_kind == "wine":
        exe = os.path.join(ROOT, "build", "win64", "win32-conformance.exe")
        if not program.session.exists():
            program.make_prefix()
        r = program.session.run([exe], timeout=300)
    else:
        build = subprocess.run(["cmake", "--build", "--preset", "linux", "-j2", "--target", "gtk-conformance"],
                               cwd=ROOT, capture_output=True, text=True)
        assert build.returncode == 0, f"could not build gtk-conformance:\n{build.stdout[-2000:]}{build.stderr[-2000:]}"
        exe = os.path.join(ROOT, "build", "linux", "gtk-conformance")
        with open(os.path.join(program.out, "gtk-conformance.out"), "wb") as out:
            p = subprocess.run([exe], env=dict(os.environ, DISPLAY=program.screen.name, NO_AT_BRIDGE="1"),
                               stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, timeout=300)
        with open(os.path.join(program.out, "gtk-conformance.out"), "rb") as out:
            r = subprocess.CompletedProcess(exe, p.returncode, out.read(), b"")
    text = r.stdout.decode("utf-8", "replace").replace("\r\n", "\n")
    print(text)
    cases = conformance_output(text)
    failed = [what for verdict, what in cases if verdict == "FAIL"]
    assert any(verdict == "ok" for verdict, _ in cases), f"the conformance program reported no case:\n{text}"
    assert not failed, (f"{len(failed)} of {len(cases)} cases failed on {conformance_kind}:\n" +
                        "\n".join(f"FAIL - {what}" for what in failed))
    assert r.returncode == 0, f"the conformance program exited {r.returncode}:\n{text[-2000:]}"


def test_extra(program, extra):
    run = Run(program, extra.scenario)
    try:
        print(run.run())
    finally:
        if extra.cleanup is not None:
            extra.cleanup(program, run)


@pytest.mark.parametrize("program_kind", ["native", "wine"])
def test_every_kind_of_box_answered_both_ways(program_kind):
    """Across the shared scenarios and this file's, each kind of box a program meets is answered once by a click
    on its button and once by keys."""
    ways = {}
    for s in SCENARIOS + [e.scenario for e in EXTRAS if program_kind not in e.skip]:
        if program_kind not in s.programs:
            continue
        for kind, how in answers(s):
            ways.setdefault(kind, set()).add(how)
    one_way = {k: sorted(v) for k, v in ways.items() if v != {"click", "key"}}
    assert not one_way, "answered one way only:\n" + "\n".join(f"  {k!r}: {v}" for k, v in sorted(one_way.items()))
