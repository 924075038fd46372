"""The scenarios both programs are held to, as data: the record before, the steps (boxes expected and how
each is answered, the splash, the running game, clicks on labels and on the icon, kills, log-offs) and the
record after. tests/e2e/test_scenarios.py runs each one on each program and desktop it names."""
from dataclasses import dataclass, field

from harness import texts
from harness.record import KEY, Record, RecordFile
from harness.runner import (ErrorThenStill, Expect, Finale, Greetings, HideAll, Kill, KillDuringSplash, LogOff,
                            RecordIs, RecordUnchanged, Retire, Running, Splash, Start, WatcherComesAndGoes)

FIRST_PAUSES = (2000, 3000, 3000)
LATER_PAUSES = (2000, 2000, 2000)
ALL_DESKTOPS = ("bare", "fluxbox", "trayer")


@dataclass
class Scenario:
    name: str
    record_before: object
    steps: list
    desktops: tuple = ("bare",)
    programs: tuple = ("native", "wine")
    doc: str = ""


def rec(m, r, earlier=False):
    return Record.of(m, r, earlier)


SCENARIOS = [
    Scenario(
        "first_start", None, [
            Start(),
            Greetings(None, how=("click", "key")),
            Splash(FIRST_PAUSES, record_during=rec(1, 1)),
            Running(record=rec(1, 1)),
            Retire(button=1, answer="NO", how="key"),
            Retire(button=1, answer="YES", how="click"),
            RecordIs(rec(1, 2)),
        ], desktops=ALL_DESKTOPS,
        doc="No record: the first-run greeting and the earlier edition's notice, nothing written while they are "
            "open; the splash's three stages; the icon where the desktop shows it; retire: No typed keeps the "
            "run, はい clicked ends it."),
    Scenario(
        "second_start", rec(1, 2), [
            Start(),
            Greetings(rec(1, 2), how=("key",)),
            Splash(LATER_PAUSES, record_during=rec(2, 1)),
            Running(record=rec(2, 1)),
            Retire(button=3, answer="YES", how="key"),
            RecordIs(rec(2, 2)),
        ], desktops=("bare", "fluxbox"),
        doc="After a retired run: the greeting says so; a right click on the icon asks too; はい typed ends it."),
    Scenario(
        "won_run", rec(2, 2), [
            Start(),
            Greetings(rec(2, 2), how=("click",)),
            Running(record=rec(3, 1)),
            HideAll(),
            Finale(3, record_during=rec(3, 1), answers=("click",)),
            RecordIs(rec(3, 0)),
        ], desktops=("bare", "fluxbox"),
        doc="Every window hidden by real clicks on its label, the colours click by click; the congratulation "
            "with the record still saying the run goes on; exit code 0, RINGO 0."),
    Scenario(
        "won_by_key", rec(2, 0), [
            Start(),
            Greetings(rec(2, 0), how=("key",)),
            Running(record=rec(3, 1)),
            HideAll(),
            Finale(3, record_during=rec(3, 1), answers=("key",)),
            RecordIs(rec(3, 0)),
        ], desktops=("bare", "fluxbox"),
        doc="The congratulation answered by Return right after the last label's real click: the box holds the "
            "keyboard focus although the window that had it has just gone (the focus falls back on the root as "
            "it goes, by the window manager or, without one, by the X server)."),
    Scenario(
        "tenth_run", rec(9, 0), [
            Start(),
            Greetings(rec(9, 0), how=("key",)),
            Splash(LATER_PAUSES, record_during=rec(10, 1)),
            Running(record=rec(10, 1)),
            Retire(button=1, answer="YES", how="click"),
            RecordIs(rec(10, 2)),
        ],
        doc="Run 10 after a won run: the tenth-run captions (the third in the Japanese face)."),
    Scenario(
        "fifth_run", rec(4, 0), [
            Start(),
            Greetings(rec(4, 0), how=("click",)),
            Running(record=rec(5, 1)),
            HideAll(),
            Finale(5, record_during=rec(5, 1)),
            RecordIs(rec(5, 0)),
        ],
        doc="Run 5: the congratulation, the sequels' announcement and its retraction, each answered."),
    Scenario(
        "killed_running", rec(6, 0), [
            Start(),
            Greetings(rec(6, 0), how=("click",)),
            Running(record=rec(7, 1)),
            Kill(),
            RecordIs(rec(7, 1)),
            Start(),
            Expect(f"8{texts.SUFFIX[1]}", answer=None),
            Kill(),
            RecordUnchanged("killed during the greeting"),
        ],
        doc="Killed while running: RINGO stays 1 and the next greeting says the run did not end properly; "
            "killed during that greeting: the record as it was."),
    Scenario(
        "killed_stages", rec(0, 2, earlier=True), [
            Start(),
            Expect(texts.FIRST_RUN, answer=None),
            Kill(),
            RecordUnchanged("killed during the first-run greeting"),
            Start(),
            Expect(texts.FIRST_RUN, how="key"),
            KillDuringSplash(),
            RecordIs(rec(1, 1, earlier=True)),
            Start(),
            Expect(f"2{texts.SUFFIX[1]}", answer=None),
            Kill(),
            RecordUnchanged("killed during the greeting after a kill during the splash"),
        ],
        doc="MAJIN 0 greets as a first run; with the earlier edition's key no notice; killed during the greeting "
            "the record is untouched; killed during the splash it says MAJIN 1, RINGO 1, and the earlier "
            "edition's key stays; the next start calls it an improper end."),
    Scenario(
        "killed_finale", rec(7, 0), [
            Start(),
            Greetings(rec(7, 0), how=("click",)),
            Running(record=rec(8, 1)),
            HideAll(),
            Expect(texts.CONGRATULATION, icon="information", answer=None, record_untouched=False),
            Kill(),
            RecordIs(rec(8, 1)),
            Start(),
            Expect(f"9{texts.SUFFIX[1]}", how="key"),
            Running(record=rec(9, 1)),
            Kill(),
        ],
        doc="Killed while the congratulation is open: the run had not ended, RINGO stays 1, and the next start "
            "says so."),
    Scenario(
        "logoff", rec(4, 2), [
            Start(session=True),
            Greetings(rec(4, 2), how=("click",)),
            Running(record=rec(5, 1)),
            LogOff("refused"),
            HideAll(),
            Expect(texts.CONGRATULATION, icon="information", answer=None, record_untouched=False),
            LogOff("allowed"),
            RecordIs(rec(5, 1)),
        ], desktops=("bare", "fluxbox"),
        doc="A log-off while windows are up is refused, the run goes on; with every window hidden and the "
            "congratulation open it is allowed, the session's end ends the process, RINGO stays 1."),
]

# The native program on desktops whose notification area is a StatusNotifierItem host.
SCENARIOS += [
    Scenario(
        "xfce_panel", rec(3, 0), [
            Start(),
            Greetings(rec(3, 0), how=("key",)),
            Running(record=rec(4, 1)),
            Retire(button=2, answer="NO", how="key"),
            Retire(button=1, answer="YES", how="click", within=1.0),
            RecordIs(rec(4, 2)),
        ], desktops=("xfce",), programs=("native",),
        doc="Xfce's panel hosts the icon as a StatusNotifierItem (found through its watcher, drawn by the panel, "
            "not also docked as an XEmbed icon); real clicks on what the panel draws: the middle button (the "
            "panel's SecondaryActivate; its right button opens the panel's own menu) asks, No typed keeps the "
            "run; the left button (Activate) asks, はい clicked ends the process within 1 s."),
    Scenario(
        "icon_follows_watcher", rec(5, 0), [
            Start(),
            Greetings(rec(5, 0), how=("key",)),
            Running(record=rec(6, 1)),
            WatcherComesAndGoes(),
            Retire(button=1, answer="YES", how="click"),
            RecordIs(rec(6, 2)),
        ], desktops=("bare", "trayer"), programs=("native",),
        doc="A StatusNotifierWatcher with a host (a stand-in) comes after the start, goes and comes back: the icon "
            "moves to the item and back to the tray or the corner each time, never in two places, never "
            "nowhere for long; the host's Activate, then SecondaryActivate, asks the question; the icon still "
            "answers a real click where it is at the end."),
]

# Damaged records: the report each damage earns, then window 1 motionless in the middle; the record untouched.
DAMAGED = [
    # name, values stored, the report's text
    ("no MAJIN", {"RINGO": 1}, texts.GET_FAILED.format("MAJIN")),
    ("RINGO a one-character string", {"MAJIN": 3, "RINGO": "1"}, texts.BAD_TYPE.format("RINGO")),
    ("RINGO a three-character string", {"MAJIN": 3, "RINGO": "123"}, texts.BAD_TYPE.format("RINGO")),
    ("RINGO a five-character string", {"MAJIN": 3, "RINGO": "12345"}, texts.GET_FAILED.format("RINGO")),
]
for i, (name, values, report) in enumerate(DAMAGED):
    SCENARIOS.append(Scenario(
        f"damaged: {name}", Record(dict(values)), [
            Start(),
            Expect(report, icon="error", how=("click", "key")[i % 2]),
            ErrorThenStill(),
            Kill(),
            RecordUnchanged("after the error report"),
        ], doc="A damaged record: the report, a motionless window 1, the record untouched."))


class StderrNames:
    """The program's standard error says what is wrong with the record file (its line)."""

    def __init__(self, what):
        self.what = what

    def run(self, r):
        r.truth(f"the standard error names {self.what}", self.what in r.p.stderr(), r.p.stderr()[-300:])


class NothingBesideRecord:
    def run(self, r):
        r.check("no new file left beside the record", [], r.p.leftovers_beside_record())


HEAD = f"Windows Registry Editor Version 5.00\n\n[{KEY}]\n"
# The native program's record is a file a user may edit or protect: one that does not parse is left for the
# user to mend (the game starts as a first run and says which line is wrong); one without write permission is
# a key the user may not change: no record, so a first start, and the file stays as it was.
for name, raw, said in [
    ("a file that does not parse", RecordFile(HEAD + '"MAJIN"=dword:00000003\n"RINGO"=dword:0000000Z\n'), "user.reg:5: "),
    ("a read-only file", RecordFile(HEAD + '"MAJIN"=dword:00000005\n"RINGO"=dword:00000000\n', 0o444), None),
]:
    SCENARIOS.append(Scenario(
        f"damaged: {name}", raw, [
            Start(),
            Expect(texts.FIRST_RUN, how="click"),
            Kill(),
            RecordUnchanged(f"{name}"),
            NothingBesideRecord(),
        ] + ([StderrNames(said)] if said else []), programs=("native",),
        doc="A record file the program cannot use: a first start, the file as it was."))

BY_NAME = {s.name: s for s in SCENARIOS}
