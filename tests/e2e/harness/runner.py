"""Runs a scenario (scenarios.py: data and steps) against one program on one desktop.

Checks are gathered, not stopped at: a scenario goes on after a wrong text so that one run shows every
difference. A wait that never sees its event ends the scenario at once (nothing after it could be right).
On any failure the report holds each check's expected and actual, a picture of the screen and the program's
standard error."""
import os
import threading
import time
import warnings

from . import texts
from .program import BLACK, MAROON, SPLASH_SIZE, STATUS_STRIP
from .record import Record
from .waits import Deadline, WaitFailed, wait_for


class ScenarioFailed(AssertionError):
    pass


class Run:
    def __init__(self, program, scenario):
        self.p, self.s = program, scenario
        program.tag = scenario.name.replace(" ", "_").replace(":", "")
        self.lines, self.failed = [], 0
        self.rec_before_box = None

    # --- reporting --------------------------------------------------------------------------------------
    def check(self, what, expected, actual):
        if expected == actual:
            self.lines.append(f"ok   - {what}")
            return True
        self.failed += 1
        self.lines.append(f"FAIL - {what}\n         expected: {expected!r}\n         actual:   {actual!r}")
        return False

    def truth(self, what, cond, detail=""):
        if cond:
            self.lines.append(f"ok   - {what}{' (' + detail + ')' if detail else ''}")
        else:
            self.failed += 1
            self.lines.append(f"FAIL - {what}{': ' + detail if detail else ''}")
        return cond

    def info(self, text):
        self.lines.append(f"info - {text}")

    def todo(self, what, detail):
        """A known fault seen again: reported, not counted (the line says when it can go)."""
        self.lines.append(f"todo - {what}: {detail}")
        warnings.warn(f"[{self.p.kind} on {self.p.desktop.kind}] {self.s.name}: todo - {what}: {detail}")

    def report(self, error=None):
        head = f"[{self.p.kind} on {self.p.desktop.kind}] {self.s.name}"
        body = "\n".join(self.lines)
        if error is None and self.failed == 0:
            return head + "\n" + body
        shot = self.p.shot("failed")
        err = self.p.stderr()[-2000:]
        return (f"{head}: {self.failed} check(s) failed" + (f"; stopped: {error}" if error else "") +
                f"\n{body}\npicture of the screen: {shot}\nthe program's standard error and output "
                f"({self.p.log_path}):\n{err}")

    # --- the steps --------------------------------------------------------------------------------------
    def run(self):
        try:
            self.p.set_record(self.s.record_before)
            for step in self.s.steps:
                step.run(self)
        except (WaitFailed, AssertionError) as e:
            raise ScenarioFailed(self.report(e)) from None
        finally:
            self.p.stop()
        if self.failed:
            raise ScenarioFailed(self.report())
        return self.report()


# --- steps -----------------------------------------------------------------------------------------------

class Start:
    """The program started through the play command. From then on a watcher looks at the screen on its own
    connection until window 1 shows (or the program ends), so that the splash's stages are seen however long
    the answers to the greetings take."""

    def __init__(self, session=False):
        self.session = session   # the desktop's session manager is there (for a log-off later)

    def run(self, r):
        if self.session:
            r.p.prepare_session()
        r.rec_before_box = r.p.record_bytes()
        r.p.start()
        r.watch = SplashWatch(r.p)


class SplashWatch(threading.Thread):
    """Samples which roaming windows are up and, while the splash is there, its picture, until window 1 is
    up or the program has ended. A picture counts for a group of windows only when the same windows were up
    before and after it was taken."""

    def __init__(self, program):
        super().__init__(daemon=True)
        self.p = program
        self.samples = []    # (time asked, windows up, has splash, time answered)
        self.pictures = {}   # windows up -> [(strip key, picture, windows, splash)]
        self.fronts = []     # the program's window in front of the others, while the splash and some are up
        self.done = threading.Event()
        self.error = None
        self.start()

    @staticmethod
    def front(wins):
        """The name of the program's window (roaming or splash) whose top-level stands highest."""
        tops = [w.xid for w in wins if w.top == w.xid]
        ours = [w for w in wins if w.viewable and w.name in ("Splash", "1", "2", "3", "4", "5", "6", "7", "8")
                and w.w >= 100 and w.top in tops]
        return min(ours, key=lambda w: tops.index(w.top)).name if ours else None

    def run(self):
        from .xdisplay import Screen
        try:
            scr = Screen(self.p.screen.name)
        except Exception as e:
            self.error = e
            self.done.set()
            return
        try:
            deadline = Deadline(120)
            while not deadline.passed():
                t = time.monotonic()
                wins = scr.windows()
                t_answered = time.monotonic()
                up = self.p.windows_up(wins)
                sp = self.p.window("Splash", wins)
                self.samples.append((t, up, sp is not None, t_answered))
                if sp is not None and up:
                    self.fronts.append((tuple(up), self.front(wins)))
                if 1 in up or not self.p.alive():
                    break
                if sp is not None:
                    pic = scr.grab(*sp.rect)
                    wins2 = scr.windows()
                    if self.p.windows_up(wins2) == up and (pic.w, pic.h) == SPLASH_SIZE:
                        self.pictures.setdefault(tuple(up), []).append(
                            (pic.crop(*STATUS_STRIP).key(), pic, {n: self.p.window(str(n), wins) for n in up}, sp))
                time.sleep(0.02)
        except Exception as e:
            self.error = e
        finally:
            scr.close()
            self.done.set()


class Expect:
    """A box: its text, caption, icon and buttons as given; the record untouched while it is open (the
    start-up writes nothing before its greetings are answered). Answered by `answer` (a button) `how`
    (click: a real click on the button; key: typed into the box); answer None leaves it open."""

    def __init__(self, text, caption=texts.TITLE, icon="warning", buttons=("OK",), answer="OK", how="click",
                 record_untouched=True, timeout=30):
        self.want = (text, caption, icon, tuple(buttons))
        self.answer, self.how, self.untouched, self.timeout = answer, how, record_untouched, timeout

    def run(self, r):
        box = r.p.box(self.timeout)
        if box is None:
            raise WaitFailed(f'no box within {self.timeout} s; expected "{self.want[1]}": {self.want[0]!r}')
        r.box = box
        name = f'box "{self.want[0][:24]}..."' if len(self.want[0]) > 24 else f'box "{self.want[0]}"'
        r.check(f"{name}: text, caption, icon, buttons", self.want, box.form())
        if self.untouched:
            r.check(f"{name}: the record untouched while it is open", r.rec_before_box, r.p.record_bytes())
        if getattr(r.p, "box_in_front", None):
            r.check(f"{name}: in front of the roaming windows (those above it)", [], r.p.box_in_front(box))
        if self.answer is not None:
            answer(r, box, self.answer, self.how)


def answer(r, box, button, how):
    t0 = time.monotonic()
    if how == "click":
        r.p.click_button(box, button)
    else:
        try:
            r.p.type_key(box, {"OK": "Return", "YES": "y", "NO": "n"}[button])
        except WaitFailed as e:
            known = r.p.known_focus_fault()
            if known is None:
                raise
            # Only where the fault is known: seen and reported, then answered by a click so that the rest of the
            # scenario still runs. Where the box did get the focus the key was typed above, as everywhere.
            r.todo(f'box "{box.caption}": {button} by key', f"{known} ({e})")
            how = "click (the key could not be given)"
            r.p.click_button(box, button)
    gone = r.p.box_gone(box, 10)
    if not gone:
        r.p.shot(f"box-not-closed-{r.p.runs}")
    r.truth(f'box "{box.caption}": {button} by {how} closes it', gone,
            f"{int((time.monotonic() - t0) * 1000)} ms")
    return gone


class Greetings:
    """The greeting boxes a start shows for the record before it, answered by turns with a click and a
    key, so that every kind of box meets both."""

    def __init__(self, record, how=("click", "key")):
        self.record, self.how = record, how

    def run(self, r):
        rec = self.record
        d = rec.dwords() if rec is not None else None
        if rec is not None and d is None:
            raise ValueError("greetings need a record of two REG_DWORDs")
        boxes = texts.greeting_boxes(d[0] if d else None, d[1] if d else None, bool(rec and rec.earlier_edition))
        for i, (text, caption, icon) in enumerate(boxes):
            Expect(text, caption, icon, answer="OK", how=self.how[i % len(self.how)]).run(r)


class Splash:
    """The splash from the greeting's end until window 1 shows: centred, stay-on-top in front of the windows
    it releases behind it in three groups ([2 3], [2..6], [2..8]) with a new status line each time, each
    caption centred, the pauses at least as long as asked; in the first stage it covers windows 2 and 3."""

    GROUPS = ([2, 3], [2, 3, 4, 5, 6], [2, 3, 4, 5, 6, 7, 8])

    def __init__(self, pauses_ms, record_during=None):
        self.pauses = pauses_ms
        self.record_during = record_during

    def run(self, r):
        p, scr = r.p, r.p.screen
        splash = wait_for("the splash", lambda: p.window("Splash"), 30,
                          seen=lambda: [w for w in scr.windows() if w.viewable and w.name])
        sw, sh = SPLASH_SIZE
        r.check("splash: centred, 427 x 273", ((scr.width - sw) // 2, (scr.height - sh) // 2, sw, sh), splash.rect)
        if self.record_during is not None:
            r.check("splash: the record written before it", self.record_during, p.record())
        r.watch.done.wait(120)
        if r.watch.error is not None:
            raise r.watch.error
        samples, pictures = r.watch.samples, r.watch.pictures
        if not samples or 1 not in samples[-1][1]:
            raise WaitFailed(f"window 1 never showed after the splash; windows seen last: {samples[-1][1] if samples else None}")
        r.truth("start: window 1 shown once the start-up has ended", True)
        # The groups: runs of equal samples while the splash is there; a partial group seen between two of its
        # windows being shown is not a group.
        runs = []
        for t, up, *_ in samples:
            if runs and runs[-1][1] == up:
                continue
            runs.append((t, up))
        # In the order first seen: a window manager that frames a window anew unmaps it for a moment.
        groups = []
        for _, up in runs:
            if up in [list(g) for g in self.GROUPS] and up not in groups:
                groups.append(up)
        r.info("splash: windows up, in order: " + " ".join(
            f"{up}x{sum(1 for s in samples if s[1] == up)}" for _, up in runs) +
            "; pictures per group: " + ", ".join(f"{list(g)}: {len(v)}" for g, v in pictures.items()))
        r.check("splash: windows 2 to 8 released behind it in three groups",
                [list(g) for g in self.GROUPS], groups)
        # The pauses: a group's windows stand alone for at least the pause after it (the next group, or window
        # 1, comes no sooner). From the samples only the longest the pause can have been is known for sure (from
        # the last sample before a group to the first after it); that must reach the pause asked. A sample
        # reads the server over several requests: the one before a change counts from when it was asked (the
        # change came later), the first showing it until it was answered (the change came sooner).
        marks = {}
        for i, (t, up, _, t_answered) in enumerate(samples):
            k = ("1",) if 1 in up else tuple(up)
            if k not in marks:
                marks[k] = (samples[i - 1][0] if i else t, t_answered)   # (last before asked, first seen answered)
        order = [tuple(g) for g in self.GROUPS] + [("1",)]
        for i, pause in enumerate(self.pauses):
            a, b = order[i], order[i + 1]
            if a in marks and b in marks:
                longest = int((marks[b][1] - marks[a][0]) * 1000)
                r.truth(f"splash: stage {i + 1} lasts its pause of {pause} ms", longest >= pause,
                        f"at most {longest} ms seen")
        # One status line per group, a different one each time: each group's last picture (the caption is
        # written right after the group is shown, and stays through the pause).
        per_group, seen = [], []
        for g in self.GROUPS:
            pics = pictures.get(tuple(g))
            if not pics:
                per_group.append("none")
                continue
            key = pics[-1][0]
            per_group.append("same" if key in seen else "new")
            if len(seen) >= 1:
                stale = sum(1 for k, *_ in pics if k == seen[-1])
                r.info(f"splash: group {g}: {len(pics)} pictures, {stale} with the stage before's status line")
            seen.append(key)
        r.check("splash: a new status line with each group (pictures taken at each stage)",
                ["new", "new", "new"], per_group)
        for g in self.GROUPS:
            pics = pictures.get(tuple(g))
            if pics:
                span = pics[-1][1].ink_span(BLACK, STATUS_STRIP)
                centre = (span[0] + span[1]) / 2 if span else None
                r.truth(f"splash: the status line of group {g} centred", span is not None and abs(centre - 213) <= p.centre_slack,
                        f"ink {span}")
                pics[-1][1].save_png(os.path.join(p.out, f"{p.kind}-{p.desktop.kind}-{p.tag}-splash-{len(g)}.png"))
        # In front once each group has been shown (a window just mapped may stand above it for an instant,
        # until it is raised again).
        last_front = {}
        for up, name in r.watch.fronts:
            last_front[up] = name
        r.check("splash: in front of the windows released behind it, at each stage",
                {tuple(g): "Splash" for g in self.GROUPS}, {tuple(g): last_front.get(tuple(g)) for g in self.GROUPS})
        first = pictures.get((2, 3))
        if not first:
            r.truth("splash: a picture of its first stage", False)
        else:
            _, pic, wins, sp = first[-1]
            inside = all(w is not None and w.x >= sp.x and w.y >= sp.y and w.x + w.w <= sp.x + sp.w and
                         w.y + w.h <= sp.y + sp.h for w in wins.values())
            r.truth("splash: windows 2 and 3 stand inside it", inside, f"{list(wins.values())} in {sp}")
            r.check("splash: in front of windows 2 and 3 (their maroon desktop inside it)", 0, pic.count(MAROON))


class Running:
    """The start-up is over: window 1 on the screen, the icon where this desktop shows it."""

    def __init__(self, record=None):
        self.record = record

    def run(self, r):
        p = r.p
        wait_for("window 1", lambda: p.window("1"), 40)
        icon = p.icon(15)
        if icon is None:
            raise WaitFailed("the program's icon is not on the screen")
        kind, rect = icon
        r.check("icon: where this desktop shows it", p.icon_place(), kind)
        r.info(f"icon: {kind} at {rect}")
        if self.record is not None:
            r.check("running: the record", self.record, p.record())
        # The colour the splash is checked for is the one the windows paint their desktop in.
        def maroon():
            n = p.screen.grab(0, 0, p.screen.width, p.screen.height).count(MAROON)
            return n if n > 1000 else None
        try:
            n = wait_for("the windows' maroon desktop on the screen", maroon, 10)
        except WaitFailed:
            n = None
        r.truth("running: the windows' maroon desktop on the screen", n is not None, f"{n} pixels")


class Retire:
    """A real click with `button` (1 left, 3 right) on the icon where the desktop shows it, the question
    checked, answered `answer` by `how`. YES: the process ends with exit code 0 within `within` seconds
    of the answer."""

    def __init__(self, button=1, answer="NO", how="click", within=3.0):
        self.button, self.answer, self.how, self.within = button, answer, how, within

    def run(self, r):
        p = r.p
        box = p.ask_by_icon(self.button)
        if box is None:
            raise WaitFailed(f"no question after clicks with button {self.button} on the icon")
        r.check(f"retire question (button {self.button})",
                (texts.RETIRE, texts.RETIRE_CAPTION, "question", ("YES", "NO")), box.form())
        if getattr(p, "box_in_front", None):
            r.check("retire question: in front of the roaming windows (those above it)", [], p.box_in_front(box))
        rec = p.record_bytes()
        t0 = time.monotonic()
        if not answer(r, box, self.answer, self.how):
            return
        if self.answer == "NO":
            code = p.wait_exit(1.0)
            r.truth(f"retire: No ({self.how}) keeps the run going", code is None, f"exit {code}")
            r.check("retire: No leaves the record", rec, p.record_bytes())
            return
        code = p.wait_exit(30)
        ms = int((time.monotonic() - t0) * 1000)
        r.truth(f"retire: はい ({self.how}) ends the process within {self.within:g} s", code is not None and
                ms <= self.within * 1000, f"{ms} ms")
        r.check("retire: exit code", 0, code)


LABEL_STATES = ("lime", "yellow", "aqua", "hidden")


def may_show(was, given):
    """What a label that showed `was` may show once `given` inputs may still take effect on it: the next state
    after one; after more (the first ones showed nothing in time and were given again), the next or up to one
    state further for each extra one, since a late first input counts as well as the next."""
    i = LABEL_STATES.index(was)
    return LABEL_STATES[i + 1:i + 1 + given]


def still_owed(was, got, given):
    """Of `given` inputs that may take effect, those not yet seen to count once `was` became `got`."""
    return max(given - (LABEL_STATES.index(got) - LABEL_STATES.index(was)), 0) if got in LABEL_STATES else 0


def label_step(r, what, p, n, verb, was, owed=0, timeout=30):
    """Input on window n's label until it changes from `was`, checked against what the program must show for
    the inputs given in this step and those of earlier steps not yet seen to count (`owed`): may_show. The
    new colour, and the inputs still owed an effect."""
    got, sent = p.input_until_changed(n, verb, was, timeout)
    given = sent + owed
    may = may_show(was, given)
    if given == 1:
        r.check(what, may[0], got)
    else:
        r.truth(what, got in may, f"{sent} {verb}s given, {owed} given before not yet seen to count, the "
                f"first ones showing nothing in 1.5 s; may show {' or '.join(may) or 'nothing new'}; shows {got}")
    return got, still_owed(was, got, given)


class HideAll:
    """Every roaming window hidden by real clicks on its quit label, the label's colour checked after each
    click (lime, then yellow, then aqua, then the window is gone). Window 8 first (it chases the pointer),
    window 1 last (7 and 8 speed up with its count)."""

    ORDER = (8, 2, 3, 4, 5, 6, 7, 1)

    def run(self, r):
        p = r.p
        for n in self.ORDER:
            state = wait_for(f"window {n}'s label to be seen whole", lambda: p.label_colour(n), 30,
                             seen=lambda: getattr(p, "label_why", None))
            colours, extra, right, owed = [state], [], state == "lime", 0
            while right and state != "hidden":
                got, sent = p.input_until_changed(n, "click", state, 60)
                given = sent + owed
                right = got in may_show(state, given)
                if given != 1:
                    extra.append(f"{state} -> {got} after {sent} clicks and {owed} before not yet seen to count")
                owed = still_owed(state, got, given)
                colours.append(got)
                state = got
            what = f"window {n}: label colours click by click"
            if extra:
                r.truth(what, right, f"seen {colours}; {'; '.join(extra)}")
            else:
                r.check(what, list(LABEL_STATES), colours)


class Finale:
    """The boxes after the last window went, for run number `run`, each answered; then the process ends
    with exit code 0. While the congratulation is open the record still says the run is going on."""

    def __init__(self, run, record_during=None, answers=("click", "key", "click")):
        self.run_no, self.record_during, self.answers = run, record_during, answers

    def run(self, r):
        boxes = texts.finale_boxes(self.run_no)
        for i, (text, caption, icon) in enumerate(boxes):
            step = Expect(text, caption, icon, answer="OK", how=self.answers[i % len(self.answers)],
                          record_untouched=False)
            if i == 0 and self.record_during is not None:
                box = r.p.box(30)
                if box is None:
                    raise WaitFailed("no congratulation once every window was hidden")
                r.check("congratulation: text, caption, icon, buttons", (text, caption, icon, ("OK",)), box.form())
                r.check("congratulation: the record while it is open", self.record_during, r.p.record())
                answer(r, box, "OK", self.answers[0])
            else:
                step.run(r)
        code = r.p.wait_exit(30)
        r.check("finale: exit code", 0, code)


class Kill:
    """Killed from outside at once."""

    def run(self, r):
        r.p.kill()


class RecordIs:
    def __init__(self, record):
        self.record = record

    def run(self, r):
        r.check(f"record now {self.record}", self.record, r.p.record())


class RecordUnchanged:
    """The record byte for byte as it was when the program last started."""

    def __init__(self, what):
        self.what = what

    def run(self, r):
        r.check(f"{self.what}: the record byte for byte as before the start", r.rec_before_box, r.p.record_bytes())


class WindowsUp:
    """Which roaming windows are up now (checked by `check`, a predicate on the sorted list)."""

    def __init__(self, what, check):
        self.what, self.pred = what, check

    def run(self, r):
        up = r.p.windows_up()
        r.truth(self.what, self.pred(up), f"windows up: {up}")


class LogOff:
    """The desktop asks whether the session may end. expect 'refused': the program and the record go on;
    'allowed': the session's end ends the process with exit code 0, the record as it was."""

    def __init__(self, expect):
        self.expect = expect

    def run(self, r):
        p = r.p
        rec = p.record()
        got = p.log_off()
        r.check("log-off: the program's answer", self.expect, got)
        if self.expect == "refused":
            r.truth("log-off refused: the process keeps running", p.wait_exit(1.5) is None)
            r.truth("log-off refused: window 1 still on the screen", p.window("1") is not None)
            r.check("log-off refused: record unchanged", rec, p.record())
            if hasattr(p, "logoff_refused_extra"):
                p.logoff_refused_extra(r)
        else:
            code = p.wait_exit(15)
            r.check("log-off allowed: the session's end ends the process, exit code", 0, code)
            r.check("log-off allowed: the record as it was", rec, p.record())
            if hasattr(p, "logoff_allowed_extra"):
                p.logoff_allowed_extra(r)


class Do:
    """An adapter's own step (what only one program has), named."""

    def __init__(self, what, fn):
        self.what, self.fn = what, fn

    def run(self, r):
        self.fn(r)


class KillDuringSplash:
    """Killed while the splash is on the screen, before window 1 shows."""

    def run(self, r):
        p = r.p
        wait_for("the splash", lambda: p.window("Splash"), 20,
                 seen=lambda: [w for w in p.screen.windows() if w.viewable and w.name])
        up = p.windows_up()
        p.kill()
        r.truth("killed during the splash, window 1 not yet up", 1 not in up, f"windows up: {up}")


class ErrorThenStill:
    """After a damaged record's error report: window 1 shows, motionless in the middle of the screen, and no
    splash and no other window comes."""

    def run(self, r):
        p = r.p
        w1 = wait_for("window 1 after the error report", lambda: p.window("1"), 20)
        scr = p.screen
        r.check("error: window 1 centred", ((scr.width - w1.w) // 2, (scr.height - w1.h) // 2), (w1.x, w1.y))
        time.sleep(0.5)   # a moving window would be elsewhere by now (ticks are 50 ms)
        w1b = p.window("1")
        r.check("error: window 1 stands still", (w1.x, w1.y), (w1b.x, w1b.y) if w1b else None)
        r.check("error: no other window up", [1], p.windows_up())


class WatcherComesAndGoes:
    """A StatusNotifierWatcher with a host (the stand-in, sni_standin.py) comes on the session bus, goes, comes
    back and goes again. Each time the icon must move: to the item while the watcher is there, back to where the
    desktop shows it otherwise; never in two places at one look (the watcher's list is read before the screen,
    so an item listed and a window seen after it were both there), never nowhere for long. The looks run on
    their own from before the watcher comes or goes until the icon is where it should be. Each time it is an item,
    the host's click (Activate the first time, SecondaryActivate the second, called over the bus as a panel
    does) asks the question, answered No."""

    NOWHERE_MS = 4000   # the longest the icon may be in no place while it moves (a tray's docking included)

    def run(self, r):
        from . import sni
        p = r.p
        without = p.icon_place()
        standin = None
        try:
            for n, event in enumerate(("comes", "goes", "comes", "goes")):
                want = "item" if event == "comes" else without
                looks = _Looks(p, sni, want)
                if event == "comes":
                    standin = sni.StandIn(os.path.join(p.out, f"standin-{p.desktop.kind}-{p.runs}-{n}.log"))
                else:
                    standin.stop()
                    standin = None
                reached = looks.wait(20)
                r.truth(f"watcher {event} ({n + 1}): the icon moves to {want}", reached,
                        f"last seen: {looks.last}; the stand-in said: {standin.text() if standin else '(gone)'}")
                r.truth(f"watcher {event} ({n + 1}): never in two places", looks.both is None,
                        f"seen: {looks.both}")
                r.truth(f"watcher {event} ({n + 1}): nowhere at most {self.NOWHERE_MS} ms",
                        looks.nowhere_ms <= self.NOWHERE_MS, f"{looks.nowhere_ms} ms")
                r.info(f"watcher {event} ({n + 1}): {looks.count} looks, nowhere for {looks.nowhere_ms} ms at most, "
                       f"seen: {' -> '.join(looks.seen)}")
                if event == "comes":
                    # The host's clicks: its left click, then (on the item registered again) its other one.
                    method = "Activate" if n == 0 else "SecondaryActivate"
                    standin.click(method)
                    box = p.box(10)
                    if box is None:
                        raise WaitFailed(f"no question after the host's {method}; the host said: {standin.text()!r}")
                    r.check(f"the host's {method}: the retire question",
                            (texts.RETIRE, texts.RETIRE_CAPTION, "question", ("YES", "NO")), box.form())
                    if answer(r, box, "NO", "key"):
                        r.truth(f"the host's {method}, No: the run goes on", p.wait_exit(1.0) is None)
        finally:
            if standin is not None:
                standin.stop()


class _Looks:
    """Looks at where the icon is, over and over on a thread of its own, until it is in `want` alone: whether a
    look saw it in two places, the longest stretch of looks that saw it nowhere, the places seen in turn."""

    def __init__(self, p, sni, want):
        self.p, self.sni, self.want = p, sni, want
        self.both, self.nowhere_ms, self.last, self.count = None, 0, None, 0
        self.seen = []
        self.done = threading.Event()
        self.stop = threading.Event()
        self.looked = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()
        # The first look is taken before whatever the caller then does: it sees where the icon was.
        self.looked.wait(10)

    def _look(self):
        item = bool(self.sni.program_items())
        # One window once: the look walks the window tree a level at a time, and a tray reparenting the icon's
        # window meanwhile (docking it) shows it both where it was and where it went (seen: 'tray+tray', one
        # window, under load).
        wins = {w.xid: w for w in self.p.screen.named("リタイア！") if w.w >= 8 and w.h >= 8}.values()
        return (["item"] if item else []) + [("corner" if w.w >= 30 else "tray") for w in wins]

    def _run(self):
        nowhere_since = None
        while not self.stop.is_set():
            places = self._look()
            now = time.monotonic()
            self.count += 1
            self.last = places
            self.looked.set()
            label = "+".join(places) or "nowhere"
            if not self.seen or self.seen[-1] != label:
                self.seen.append(label)
            # A stretch of nowhere lasts from its first look to the look that sees the icon again.
            if nowhere_since is not None:
                self.nowhere_ms = max(self.nowhere_ms, int((now - nowhere_since) * 1000))
            if not places:
                nowhere_since = nowhere_since if nowhere_since is not None else now
            else:
                nowhere_since = None
            if len(places) > 1 and self.both is None:
                self.both = places
            if places == [self.want]:
                self.done.set()
                return
            time.sleep(0.01)

    def wait(self, timeout):
        reached = self.done.wait(timeout)
        self.stop.set()
        self.thread.join()
        return reached
