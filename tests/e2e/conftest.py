"""Fixtures of the end-to-end suite: one private X server and one session bus for the whole run (as a desktop
session has one of each), a desktop per test (bare, fluxbox, trayer), the program under test started through
the play command with the user's folders in the run's own folder. Every fixture ends what it started, and the
run ends by checking that nothing it started is left.

    python3 -m pytest tests/e2e [--program native|wine] [--desktop bare|fluxbox|trayer] [-k NAME] [--keep]
"""
import os
import shutil
import subprocess
import sys
import tempfile

import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness import leftovers  # noqa: E402
from harness.desktops import DESKTOPS, Desktop  # noqa: E402
from harness.xdisplay import Screen, Xvfb  # noqa: E402
from scenarios import SCENARIOS  # noqa: E402

PROGRAMS = ("native", "wine")


def pytest_addoption(parser):
    parser.addoption("--program", action="append", choices=PROGRAMS, help="run only this program's scenarios")
    parser.addoption("--desktop", action="append", choices=DESKTOPS, help="run only on this desktop")
    parser.addoption("--keep", action="store_true", help="keep the run's folder (logs, pictures, prefix)")


def pytest_generate_tests(metafunc):
    if "scenario" not in metafunc.fixturenames:
        return
    progs = metafunc.config.getoption("program") or PROGRAMS
    desks = metafunc.config.getoption("desktop") or DESKTOPS
    params = []
    for prog in progs:
        for d in desks:
            for s in SCENARIOS:
                if prog in s.programs and d in s.desktops:
                    params.append(pytest.param(prog, d, s, id=f"{prog}-{d}-{s.name}"))
    metafunc.parametrize(("program_kind", "desktop_kind", "scenario"), params)


@pytest.fixture(scope="session")
def run_dir(request):
    d = tempfile.mkdtemp(prefix="wk-e2e-")
    print(f"\n# the run's folder: {d}")
    yield d
    # Last of all: nothing the run started may be left (the program, Wine's processes, the desktops, the buses).
    left = leftovers.find([d])
    if left:
        pytest.fail("left running after the run:\n" + "\n".join(map(_described, left)), pytrace=False)
    if request.config.getoption("keep") or request.session.testsfailed:
        print(f"\n# kept: {d}")
    else:
        shutil.rmtree(d, ignore_errors=True)


def _described(p):
    return f"{p.pid} {p.why}: {p.cmd}"


SESSION_PIDS = []   # what the run itself keeps up to its very end (the session bus, the X server)


@pytest.fixture(scope="session")
def session_bus(run_dir):
    """A session bus of the run's own, and a runtime folder of its own (the accessibility bus puts its socket
    there; in a shared one another run's bus would take it over)."""
    runtime = os.path.join(run_dir, "runtime")
    os.makedirs(runtime, mode=0o700)
    address = f"unix:path={runtime}/bus"
    daemon = subprocess.Popen(["dbus-daemon", "--session", "--nofork", f"--address={address}", "--print-address"],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL,
                              env=dict(os.environ, XDG_RUNTIME_DIR=runtime))
    daemon.stdout.readline()   # printed once it listens
    saved = {k: os.environ.get(k) for k in ("DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR")}
    os.environ["DBUS_SESSION_BUS_ADDRESS"] = address
    os.environ["XDG_RUNTIME_DIR"] = runtime
    SESSION_PIDS.append(daemon.pid)
    yield address
    daemon.terminate()
    daemon.wait(10)
    for k, v in saved.items():
        if v is None:
            os.environ.pop(k, None)
        else:
            os.environ[k] = v


@pytest.fixture(scope="session")
def xserver(run_dir, session_bus):
    x = Xvfb()
    screen = Screen(x.name)
    yield screen
    screen.close()
    # What the session bus activated for this display (the accessibility bus and its registry) outlives the
    # bus; it goes with the run.
    since = leftovers.started(x.proc.pid)
    ended = leftovers.end([run_dir, x.name], since=since, exclude=SESSION_PIDS + [x.proc.pid],
                          only=("at-spi-bus-launcher", "at-spi2-registryd", "dbus-daemon --config-file=/usr/share/defaults/at-spi2"))
    if ended:
        print("\n# ended with the run (started for it by the session bus):\n# " + "\n# ".join(map(_described, ended)))
    # Checked while the display number is still ours (another run may take it once it is free).
    left = leftovers.find([run_dir, x.name], since, exclude=SESSION_PIDS + [x.proc.pid])
    x.stop()
    if left:
        pytest.fail("left running on the run's display:\n" + "\n".join(map(_described, left)), pytrace=False)


@pytest.fixture(scope="session")
def desktops(xserver):
    """The desktop now on the display, kept while the tests want the same kind (they come ordered by
    desktop), as a user's session keeps its desktop while programs come and go."""
    current = {}
    yield current
    if current:
        current.pop("desk").stop()


@pytest.fixture
def desktop(xserver, desktops, desktop_kind):
    d = desktops.get("desk")
    if d is not None and (d.kind != desktop_kind or not d.alive()):
        desktops.pop("desk").stop()
        d = None
    if d is None:
        d = desktops["desk"] = Desktop(desktop_kind, xserver, xserver.name)
    yield d


@pytest.fixture(scope="session")
def wine_session(run_dir, xserver):
    """The Windows program's user folders for the whole run: one Wine prefix, made by the play command at its
    first start, ended (wineserver -k) with the run."""
    from harness.wine import WineSession
    s = WineSession(run_dir, xserver)
    yield s
    s.end()


@pytest.fixture
def program(request, program_kind, xserver, desktop, run_dir):
    out = os.path.join(run_dir, program_kind)
    os.makedirs(out, exist_ok=True)
    if program_kind == "native":
        from harness.native import Native
        p = Native(None, xserver, desktop, out)
    else:
        from harness.wine import Wine
        p = Wine(request.getfixturevalue("wine_session"), xserver, desktop, out)
    yield p
    p.stop()
