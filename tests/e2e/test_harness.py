"""The harness's own rules, against canned answers: the Wine adapter's handling of a tool's answer (a
start that gave no answer of the tool's own, silent or ended by Wine's loader, is made again only when
doing it twice changes nothing, and the repeat is noted in the session's log), and how a label's colour
is judged when a click was given again.

    python3 -m pytest tests/e2e/test_harness.py
"""
import subprocess

import pytest

from harness.runner import Run, label_step
from harness.wine import ROBOT, WineSession

SILENT = (1, b"", b"")                      # Wine ended the start before the tool's code ran
WINE_ERR = (1, b"", b"0024:err:module:xyz\n")  # Wine's own error line, still no answer from the tool
FIELDS = (0, b"box=0x10058\n", b"")
NO_WINDOW = (2, b"", b"robot: info: no window 0x1\n")
REG_OK = (0, b"\r\nHKEY_CURRENT_USER\\Software\\Q\r\n", b"")
REG_NOT_FOUND = (1, b"reg: \x83\x4c\x81\x5b\n", b"")
# Wine's loader ended the start (seen under load: exit 1 and this line, with output all the same).
LOADER_FAILED = (1, REG_OK[1], b"err:virtual:virtual_alloc_first_teb wine: failed to map the shared user "
                               b"data: c0000018\n")
RECORD = (0, b"\r\nHKEY_CURRENT_USER\\Software\\Quillfenworks\\Whirligo\\KABLOOEY\r\n"
             b"    MAJIN    REG_DWORD    0x3\r\n    RINGO    REG_SZ    123\r\n\r\n", b"")


def session(tmp_path, answers):
    """A WineSession whose Wine is a list of canned answers, one per start; the starts are recorded."""
    s = object.__new__(WineSession)
    s.log = str(tmp_path / "wine-session.log")
    s.starts = []
    queue = list(answers)

    def run(argv, timeout=60):
        s.starts.append(argv)
        rc, out, err = queue.pop(0)
        return subprocess.CompletedProcess(argv, rc, out, err)

    s.run = run
    s.server_pid = lambda: 4242
    return s


@pytest.mark.parametrize("call, answers, starts, result", [
    # A look with no answer is asked again; what the second start says is the answer.
    (("robot", "info", "0x1"), [SILENT, FIELDS], 2, 0),
    (("robot", "wait-box", "--timeout", "100"), [WINE_ERR, FIELDS], 2, 0),
    # Twice silent: given up, the caller sees the failure.
    (("robot", "find", "--caption", "x"), [SILENT, SILENT], 2, 1),
    # The robot's own "no" is an answer: not repeated.
    (("robot", "info", "0x1"), [NO_WINDOW], 1, 2),
    (("robot", "info", "0x1"), [FIELDS], 1, 0),
    # A verb that acts may have acted before its answer was lost: never repeated.
    (("robot", "click", "0x1", "5", "5"), [SILENT], 1, 1),
    (("robot", "answer-box", "IDOK"), [SILENT], 1, 1),
    (("robot", "close", "0x1"), [SILENT], 1, 1),
    # reg prints a line on every outcome; its verbs here come out the same when made twice.
    (("reg", "query", "HKCU\\Software\\Q", "/s"), [SILENT, REG_OK], 2, 0),
    (("reg", "add", "HKCU\\Software\\Q", "/f"), [SILENT, REG_OK], 2, 0),
    (("reg", "query", "HKCU\\Software\\Q", "/s"), [REG_NOT_FOUND], 1, 1),
    (("reg", "query", "HKCU\\Software\\Q", "/s"), [SILENT, SILENT], 2, 1),
    # Whatever a start printed, Wine's loader ending it means the tool did not answer.
    (("reg", "query", "HKCU\\Software\\Q", "/s"), [LOADER_FAILED, REG_OK], 2, 0),
    (("robot", "info", "0x1"), [(2, b"", NO_WINDOW[2] + LOADER_FAILED[2]), FIELDS], 2, 0),
    (("robot", "click", "0x1", "5", "5"), [LOADER_FAILED], 1, 1),
    # Wine's thread ids grow past four hex digits.
    (("reg", "query", "HKCU\\Software\\Q", "/s"), [(1, REG_OK[1], b"1002a:" + LOADER_FAILED[2]), REG_OK], 2, 0),
], ids=lambda v: " ".join(v) if isinstance(v, tuple) else None)
def test_tool_answers(tmp_path, call, answers, starts, result):
    s = session(tmp_path, answers)
    if call[0] == "robot":
        rc, fields, _ = s.robot(*call[1:])
        if rc == 0:
            assert fields == {"box": "0x10058"}
    else:
        rc = s.reg(*call[1:]).returncode
    assert rc == result
    assert len(s.starts) == starts
    assert s.starts[0][0] == (ROBOT if call[0] == "robot" else "reg")
    log = (tmp_path / "wine-session.log").read_text() if starts > 1 else ""
    assert log.count("no answer from the tool") == starts - 1
    if starts > 1:
        assert "server 4242" in log


@pytest.mark.parametrize("answers, record", [
    ([REG_NOT_FOUND], None),                  # no key: no record, as a first start finds it
    ([SILENT, SILENT], RuntimeError),         # no answer: the record is unknown, not missing
    ([LOADER_FAILED, RECORD], {"MAJIN": 3, "RINGO": "123"}),   # the second start's answer, not "missing"
    ([LOADER_FAILED, LOADER_FAILED], RuntimeError),
])
def test_record_read(tmp_path, answers, record):
    from harness.wine import Wine
    w = object.__new__(Wine)
    w.session = session(tmp_path, answers)
    w.session.exists = lambda: True
    if record is RuntimeError:
        with pytest.raises(RuntimeError, match="no answer"):
            w.record()
    elif record is None:
        assert w.record() is None
    else:
        assert w.record().values == record


class CannedLabel:
    """A program whose label input returns a canned (colour, inputs given)."""
    kind, tag = "canned", ""

    def __init__(self, got, sent):
        self.answer = (got, sent)

    def input_until_changed(self, n, verb, was, timeout=30):
        return self.answer


@pytest.mark.parametrize("was, got, sent, owed, right, owed_after", [
    ("lime", "yellow", 1, 0, True, 0),
    ("lime", "aqua", 1, 0, False, 0),     # one click counted twice
    ("aqua", "hidden", 1, 0, True, 0),
    ("lime", "yellow", 2, 0, True, 1),    # the first click shows nothing yet: it may still count
    ("lime", "aqua", 2, 0, True, 0),      # the first one's effect came late: both counted
    ("lime", "hidden", 2, 0, False, 0),   # three states from two clicks
    ("lime", "hidden", 3, 0, True, 0),
    ("yellow", "hidden", 2, 0, True, 0),
    ("aqua", "hidden", 0, 1, True, 0),    # the window went by the late one, before a click could be given
    ("aqua", "hidden", 0, 0, False, 0),   # a change without any click
    ("yellow", "hidden", 1, 1, True, 0),
])
def test_label_step(was, got, sent, owed, right, owed_after):
    r = object.__new__(Run)
    r.lines, r.failed = [], 0
    now, left = label_step(r, "step", CannedLabel(got, sent), 1, "click", was, owed)
    assert (r.failed == 0) == right, r.lines
    if right:
        assert (now, left) == (got, owed_after)


class Clock:
    def __init__(self):
        self.now, self.slept = 100.0, []

    def monotonic(self):
        return self.now

    def sleep(self, s):
        self.slept.append(round(s, 2))
        self.now += s


class CannedScreen:
    def __init__(self):
        self.given = []

    def click(self, x, y, button=1):
        self.given.append(("click", x, y, button))

    def press(self, x, y):
        self.given.append(("press", x, y))

    def move(self, x, y):
        pass

    def release(self):
        self.given.append(("release",))


@pytest.mark.parametrize("first, then, waits", [
    ((1, (10, 10), "click", 0.1), (1, (10, 10), "click"), [0.45]),    # would be a double-click
    ((1, (10, 10), "click", 0.1), (1, (13, 14), "click"), [0.45]),    # within the distance
    ((1, (10, 10), "click", 0.1), (1, (16, 10), "click"), []),        # the window moved on
    ((1, (10, 10), "click", 0.1), (2, (10, 10), "click"), []),        # another window
    ((1, (10, 10), "click", 0.6), (1, (10, 10), "click"), []),        # the time is over
    ((1, (10, 10), "press", 0.1), (1, (10, 10), "click"), [0.45]),
    ((1, (10, 10), "rclick", 0.1), (1, (10, 10), "click"), []),       # another button
    ((1, (10, 10), "dblclick", 0.1), (1, (10, 10), "click"), []),     # a double-click ends the pair
    ((1, (10, 10), "click", 0.1), (1, (10, 10), "dblclick"), [0.45]),
])
def test_presses_kept_apart(monkeypatch, first, then, waits):
    """A click meant as one of its own is never given as the second half of a double-click."""
    from harness import program
    clock = Clock()
    monkeypatch.setattr(program.time, "monotonic", clock.monotonic)
    monkeypatch.setattr(program.time, "sleep", clock.sleep)
    p = object.__new__(program.Program)
    p.screen, p._last_press = CannedScreen(), None
    (n1, at1, verb1, later), (n2, at2, verb2) = first, then
    p.free_label_point = lambda n, also_over=(): at1
    assert p.hand_input(n1, verb1)
    clock.now += later
    p.free_label_point = lambda n, also_over=(): at2
    assert p.hand_input(n2, verb2)
    assert clock.slept == waits
