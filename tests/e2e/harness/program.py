"""What a scenario asks of a program under test, answered the same way for both programs.

An adapter starts its program exactly as the play command starts it (it runs `scripts/play.sh`, with the
user's folders pointed at the test's own), and answers the questions below from outside, as a user or the
desktop would see and act: the box now on the screen, a click on its button or keys typed into it, a click on
a window's quit label, a click on the icon where the desktop shows it, the run record, a kill, a log-off.
What both programs show on the X server (the roaming windows "1".."8", the splash) is read from the X server
here, once, for both.
"""
import contextlib
import os
import signal
import subprocess
import time
from dataclasses import dataclass, field

from .waits import Deadline, WaitFailed, wait_for
from .xdisplay import _overlap

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))

# Colours as the screen shows them.
MAROON, LIME, YELLOW, AQUA, BLACK = "#800000", "#00FF00", "#FFFF00", "#00FFFF", "#000000"
# The quit label in a roaming window's client area: at (72, 56), sized to its text (about 32 x 12; the font may
# make it a little larger). Nothing else there is lime, yellow or aqua.
LABEL_AREA = (72, 56, 44, 16)
LABEL_POINT = (85, 62)
SPLASH_SIZE = (427, 273)
# Two presses on one window within this time and distance are a double-click, which counts once: Windows' and
# Wine's default time (GTK's is 400 ms) and GTK's distance (Windows' is 2 pixels either way).
DOUBLE_CLICK_S = 0.5
DOUBLE_CLICK_PX = 5
# The splash's status line (its last label), across the whole splash: where the stage captions are written.
STATUS_STRIP = (0, 214, 427, 26)


@dataclass
class Box:
    caption: str
    text: str
    icon: str                      # warning | information | question | error | none
    buttons: list                  # OK, YES, NO
    ref: object = field(default=None, repr=False)   # the adapter's own handle on it

    def form(self):
        return (self.text, self.caption, self.icon, tuple(self.buttons))


class Program:
    """Base of both adapters: the process started through the play command, and what the X server shows."""

    kind = "?"
    exe_name = "?"
    # How far the ink of a caption the program centres may stand from the middle (glyph edges are not the
    # text's box).
    centre_slack = 6

    def __init__(self, session, screen, desktop, out):
        self.session, self.screen, self.desktop, self.out = session, screen, desktop, out
        self.proc = None
        self.runs = 0
        self.exit_code = None
        self.log_path = None
        self.tag = "program"   # names its logs and pictures: the scenario
        self._xids = {}
        self._last_press = None   # (window, x, y, when) of the last single press given through the X server

    # --- the process ------------------------------------------------------------------------------------
    def play_env(self):
        """The environment the play command is started with: the user's, with the test's display and the
        program's folders; adapters add their own."""
        return dict(os.environ, DISPLAY=self.screen.name)

    def play_argv(self):
        return ["bash", os.path.join(ROOT, "scripts", "play.sh")]

    def start(self):
        self.runs += 1
        self._xids = {}
        self.exit_code = None
        self.log_path = os.path.join(self.out, f"{self.kind}-{self.desktop.kind}-{self.tag}-run{self.runs}.log")
        log = open(self.log_path, "wb")
        self.proc = subprocess.Popen(self.play_argv(), env=self.play_env(), stdout=log, stderr=log,
                                     stdin=subprocess.DEVNULL, start_new_session=True, cwd=ROOT)
        log.close()
        self.started = time.monotonic()

    def pid(self):
        """The program's own process (the play command runs it as its last step)."""
        return self.proc.pid if self.proc else None

    def alive(self):
        return self.proc is not None and self.proc.poll() is None

    def wait_exit(self, timeout):
        """The exit code once the play command has ended (it ends with the program's code); None if the
        program is still there after timeout seconds."""
        if self.proc is None:
            return self.exit_code
        try:
            self.exit_code = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            return None
        return self.exit_code

    def kill(self):
        """Killed from outside at once (SIGKILL to the program's process), as a task manager ends it."""
        if not self.alive():
            return
        pid = self.pid()
        if pid:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        try:
            self.proc.wait(20)
        except subprocess.TimeoutExpired:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()

    def stop(self):
        """Whatever remains of this start ends (the whole process group of the play command)."""
        if self.proc is not None and self.proc.poll() is None:
            try:
                os.killpg(self.proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.proc.wait()

    def stderr(self):
        try:
            with open(self.log_path, errors="replace") as f:
                return f.read()
        except (OSError, TypeError):
            return ""

    # --- to be given by each adapter --------------------------------------------------------------------
    def set_record(self, rec):
        raise NotImplementedError

    def record(self):
        raise NotImplementedError

    def record_bytes(self):
        """The record as stored, byte for byte (to show that a run left it untouched)."""
        raise NotImplementedError

    def box(self, timeout):
        """The box now open, once it is laid out and stays put; None when none opens in time."""
        raise NotImplementedError

    def box_gone(self, box, timeout):
        raise NotImplementedError

    def click_button(self, box, name):
        """A real left click in the middle of that button (OK, YES, NO)."""
        raise NotImplementedError

    def type_key(self, box, key):
        """The key typed once the box holds the keyboard focus (Return, y, n)."""
        raise NotImplementedError

    def box_windows(self, box, wins):
        """The X windows (from `wins`) that show the box."""
        raise NotImplementedError

    def box_in_front(self, box):
        """The roaming windows that stand above the open box on the X server (none, as on Windows). A box is
        put in front once it is mapped: asked again for a moment while some stand above."""
        names = [str(n) for n in range(1, 9)]

        def look():
            wins = self.screen.windows()
            mine = self.box_windows(box, wins)
            if not mine:
                return ["no box window"]
            return self.screen.covered_by(mine[0], names, wins)
        over = look()
        deadline = Deadline(1)
        while over and not deadline.passed():
            time.sleep(0.05)
            over = look()
        return over

    def icon(self, timeout):
        """Where the desktop shows the program's icon: (kind, (x, y, w, h)), kind one of tray (docked in the
        desktop's XEmbed tray), corner (the native program's own window), wine-tray (Wine's own tray window);
        None when it does not show in time."""
        raise NotImplementedError

    def click_label(self, n):
        """One real click on window n's quit label where the window is now; False when it could not be
        given (the label off the screen, or under another window)."""
        return self.label_input(n, "click")

    def label_input(self, n, verb):
        """Real input on window n's quit label where the X server shows the window now: click, rclick (right
        button), dblclick, press or release (the left button's half of a click); False when nothing could be
        sent (the label off the screen or under another window). Adapters whose input is routed otherwise
        give it their own way."""
        with self.held_still() as pid:
            return pid is not None and self.hand_input(n, verb)

    @contextlib.contextmanager
    def held_still(self):
        """The program stands still (SIGSTOP, then SIGCONT) while the screen is read and input is sent there:
        a window moves a label's width in one tick, and on a busy machine the tick after a look may come
        before the click (the click then took whatever stood there next). The input waits in the program's
        connection and reaches the window the X server gave it to, as a hand's click on what it saw.
        Yields the program's process, None when there is none."""
        pid = self.pid()
        if pid is None:
            yield None
            return
        try:
            os.kill(pid, signal.SIGSTOP)
        except ProcessLookupError:
            yield None
            return
        try:
            yield pid
        finally:
            try:
                os.kill(pid, signal.SIGCONT)
            except ProcessLookupError:
                pass

    def hand_input(self, n, verb="click", also_over=()):
        """Input through the X server where the screen shows window n's label, as a hand gives it, when the
        label is on the screen and no other window stands over it there; False when it could not be given."""
        at = self.free_label_point(n, also_over)
        if at is None:
            return False
        x, y = at
        if verb in ("click", "press", "dblclick"):
            self.apart_from_last_press(n, x, y)
        if verb == "click":
            self.screen.click(x, y)
        elif verb == "rclick":
            self.screen.click(x, y, 3)
        elif verb == "dblclick":
            self.screen.click(x, y)
            self.screen.click(x, y)
        elif verb == "press":
            self.screen.press(x, y)
        elif verb == "release":
            self.screen.move(x, y)
            self.screen.release()
        else:
            raise ValueError(verb)
        if verb in ("click", "press"):
            self._last_press = (n, x, y, time.monotonic())   # taken after the press reached the server
        elif verb != "release":
            self._last_press = None   # a right press, or the end of a double-click, starts afresh
        return True

    def apart_from_last_press(self, n, x, y):
        """A press meant as a click of its own is not given where and while it would make a double-click with
        the last one (a hand clicking three times in a row gets a double-click and one more click). When the
        window still stands where the last press was, the rest of the double-click time is let pass; the
        program is held still meanwhile, so the point stays right."""
        if self._last_press is None:
            return
        m, px, py, when = self._last_press
        if m == n and abs(x - px) <= DOUBLE_CLICK_PX and abs(y - py) <= DOUBLE_CLICK_PX:
            rest = when + DOUBLE_CLICK_S + 0.05 - time.monotonic()
            if rest > 0:
                time.sleep(rest)

    def free_label_point(self, n, also_over=(), origin=None, wins=None):
        """The screen point of window n's label (the window at `origin`, or where the X server has it now) when
        it is on the screen and no other window stands over it there (in `wins`, a list of the windows taken a
        moment ago, or now); None otherwise. Not only the roaming windows, the splash and a window named in
        `also_over` (a box's caption) count, but every top level stacked above it (a box's frame, the icon's
        corner window, Wine's tray window, a tray, a panel): a hand's click there goes to that window (a click
        meant for a label under the native program's corner window once opened the retire question)."""
        wins = wins if wins is not None else self.screen.windows()
        w = self.window(str(n), wins)
        if w is None:
            return None
        wx, wy = origin if origin is not None else (w.x, w.y)
        x, y = wx + LABEL_POINT[0], wy + LABEL_POINT[1]
        if not (0 <= x < self.screen.width and 0 <= y < self.screen.height):
            return None
        names = [str(k) for k in range(1, 9) if k != n] + ["Splash", *also_over]
        over = set(self.screen.covered_by(w, names, wins))
        if any(o.viewable and o.name in over and o.x <= x < o.x + o.w and o.y <= y < o.y + o.h for o in wins):
            return None
        if any(o.xid != w.top and o.viewable and o.x <= x < o.x + o.w and o.y <= y < o.y + o.h
               for o in self.screen.tops_above(w, wins)):
            return None
        return x, y

    def input_until_changed(self, n, verb, was, timeout=30):
        """Real input on window n's label until its colour is no longer `was`: (the new colour, how many inputs
        were given). A click goes as the adapter's click_label gives it, other input as label_input does. Given
        again while it cannot be given (the label off the screen or under another window) or while it shows no
        effect after 1.5 s (under load about one click in nine showed none in that time). Then the first one's
        effect may still come, after the next was given, and both count: the caller judges the colour by the
        number given (`runner.label_step`), never as if one had been given. A change seen while no input can
        be given (the window gone) is returned too, with the inputs given so far (none, when a late effect of
        an earlier step's input made it)."""
        deadline = Deadline(timeout)
        sent = 0
        while not deadline.passed():
            if not (self.click_label(n) if verb == "click" else self.label_input(n, verb)):
                # A late effect of input given before may have come meanwhile (the window gone, say).
                c = self.label_colour(n)
                if c is not None and c != was:
                    return c, sent
                time.sleep(0.05)
                continue
            sent += 1
            t = Deadline(1.5)
            while not t.passed():
                c = self.label_colour(n)
                if c is not None and c != was:
                    if sent > 1:
                        self.note_inputs(n, verb, was, c, sent)
                    return c, sent
                time.sleep(0.03)
        wins = [w for w in self.screen.windows() if w.viewable]
        raise WaitFailed(f"window {n}'s label stayed {was} through {timeout} s of {verb} ({sent} sent); "
                         f"the pointer at {self.screen.pointer()}; windows up: {wins}")

    def note_inputs(self, n, verb, was, now, sent):
        """A label that changed only after more than one input, kept in inputs.log of the run's folder."""
        with open(os.path.join(self.out, "inputs.log"), "a") as log:
            log.write(f"{time.strftime('%H:%M:%S')} {self.kind}-{self.desktop.kind}-{self.tag}: window {n} "
                      f"{was} -> {now} after {sent} {verb}s\n")

    def known_focus_fault(self):
        """Why a box on this program and desktop may open without the keyboard focus (a known fault, not yet
        mended), or None where it must always get it."""
        return None

    def system_colours(self):
        """The colour scheme the program paints in ({'ButtonFace': '#RRGGBB', 'ButtonHilight': ...,
        'ButtonShadow': ...}), or None when the suite cannot know it (it comes from a desktop theme)."""
        return None

    def log_off(self):
        """The desktop asks whether the session may end, as a log-off does; returns 'refused' or
        'allowed' (and, when allowed, the session's end is told to the program)."""
        raise NotImplementedError

    def icon_place(self):
        """Where this desktop should show the icon (a kind as icon() names it)."""
        raise NotImplementedError

    def prepare_session(self):
        """Whatever the desktop's session needs before a start whose log-off will be asked."""

    # --- the icon, as a hand clicks it --------------------------------------------------------------------
    def click_icon(self, button=1):
        """A real click on the icon where the desktop shows it; False (nothing sent) when the icon is not
        there or a window stands over it (a roaming window passing by would take the click, as a user's)."""
        found = self.icon(10)
        if found is None:
            return False
        _, (x, y, w, h) = found
        cx, cy = x + w // 2, y + h // 2
        for win in self.screen.windows():
            if (win.viewable and win.name in [str(k) for k in range(1, 9)] + ["Splash"] and
                    win.x <= cx < win.x + win.w and win.y <= cy < win.y + win.h):
                return False
        back = self.screen.pointer()
        self.screen.click(cx, cy, button)
        # The pointer goes back: window 8 chases it, and would come to sit on the icon.
        self.screen.move(*back)
        return True

    def ask_by_icon(self, button=1, tries=5):
        """The question the icon asks, brought by real clicks on it: up to `tries` clicks, each awaited
        for a box 5 s (a click is not sent while a roaming window stands over the icon). The box, or None."""
        for _ in range(tries):
            if not self.click_icon(button):
                time.sleep(0.2)
                continue
            box = self.box(5)
            if box is not None:
                return box
        return None

    # --- what the X server shows ------------------------------------------------------------------------
    def windows_up(self, wins=None):
        """The roaming windows (1..8) on the screen now."""
        wins = wins if wins is not None else self.screen.windows()
        return sorted({int(w.name) for w in wins
                       if w.viewable and w.name and len(w.name) == 1 and w.name in "12345678" and w.w >= 100})

    def window(self, name, wins=None):
        wins = wins if wins is not None else self.screen.windows()
        for w in wins:
            if w.name == name and w.viewable and w.w >= 100:
                return w
        return None

    def _roaming_xids(self):
        """The X windows of the roaming windows seen so far (looked up again when one is not known)."""
        if len(self._xids) < 8:
            for w in self.screen.windows():
                if w.name and len(w.name) == 1 and w.name in "12345678" and w.w >= 100:
                    self._xids.setdefault(int(w.name), w.xid)
        return self._xids

    def label_colour(self, n):
        """The colour window n's label shows now (lime, yellow, aqua), 'hidden' once the window is gone,
        None when it cannot be seen whole (off the screen, another window over it, or moving while it was
        looked at)."""
        xid = self._roaming_xids().get(n)
        if xid is None:
            return "hidden" if self.window(str(n)) is None else None
        # The window moves every tick: its pixels count only when it stood in the same place before and after
        # they were taken.
        before = self.screen.origin(xid)
        if before is None:
            return "hidden"
        x, y = before[0] + LABEL_AREA[0], before[1] + LABEL_AREA[1]
        area = (x, y, LABEL_AREA[2], LABEL_AREA[3])
        if x < 0 or y < 0 or x + LABEL_AREA[2] > self.screen.width or y + LABEL_AREA[3] > self.screen.height:
            self.label_why = f"window {n} at {before}: its label is off the screen"
            return None
        pic = self.screen.grab(*area)
        if self.screen.origin(xid) != before:
            self.label_why = f"window {n} moved while its label was looked at"
            return None
        # Another roaming window over the label (its own label may be another colour, or the same).
        for k, other in self._xids.items():
            at = self.screen.origin(other) if k != n else None
            if at is not None and _overlap((at[0], at[1], 122, 82), area):
                self.label_why = f"window {n} at {before}: window {k} at {at} over its label"
                return None
        counts = {c: pic.count(v) for c, v in (("lime", LIME), ("yellow", YELLOW), ("aqua", AQUA))}
        shown = [c for c, k in counts.items() if k > 20]
        if len(shown) == 1 and all(counts[c] == 0 for c in counts if c not in shown):
            return shown[0]
        self.label_why = f"window {n} at {before}: label pixels {counts}"
        return None

    def shot(self, what):
        path = os.path.join(self.out, f"{self.kind}-{self.desktop.kind}-{self.tag}-{what}.png")
        try:
            return self.screen.shot(path)
        except Exception as e:  # a picture is for the reader; its failure must not hide the real one
            return f"(no picture: {e})"
