#!/usr/bin/python3
"""What a tick of the native program costs, counted beside two reference movers of ours, on one private Xvfb
in one run. Started by bench/native-cost.sh (which says what it needs); figures only, nothing is asserted.

Each program talks to the X server through an xtrace proxy display, so that every X11 request it makes is
written down; the bench's own looking and clicking goes to the X server directly and is not in the trace.
Three states:
  a  all eight windows in flight;
  b  the same with the retire question open;
  c  every window hidden and the congratulation open (no tick runs).
The native program is started as the play command starts it (scripts/play.sh, with XDG_CONFIG_HOME at a
record of the run's own), and brought from one state to the next as a user does it, through the end-to-end
suite's own steps (tests/e2e/harness): its greeting read through the accessibility bus and answered by a real
click, the retire question opened by a real click on its icon (its own window in the corner of this bare X
server) and answered No by a real click, the windows hidden by real clicks on their quit labels. The movers
(bench/linux) are started once per state, in that state.

In each state, for each program:
  system calls   `strace -c -f` attached to the process (all its threads) for --count-seconds (state c:
                 --idle-seconds). restart_syscall is left out: strace's attach interrupts a thread blocked in
                 a call, which the kernel then resumes under that name; it is the call made before the window.
  X11 requests   the request lines of the program's connection in the xtrace log written during that window.
  ticks          counted, not assumed: bursts of window moves in the same slice of the trace (ConfigureWindow
                 with a position; a burst ends when a window already moved in it moves again, unless it was
                 the last one moved: a program may set a window's left and top with a move each). The notes
                 under each table give ticks a second and moves a tick, to see that the count is sound.
  allocations    calls of malloc, calloc and realloc (operator new comes through malloc; GLib's slice
                 allocator may hand out memory it holds without a call) counted by gdb breakpoints over another
                 window as long as the count window, the ticks in it counted the same way (--no-allocs: left out).
  CPU            utime+stime from /proc/PID/stat (all threads) over --cpu-seconds without strace (state c:
                 over --idle-seconds), the ticks in that window counted the same way; the X server's CPU over
                 the same window beside it.
"""
import argparse
import collections
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

from harness import leftovers, texts  # noqa: E402
from harness.desktops import Desktop  # noqa: E402
from harness.native import Native  # noqa: E402
from harness.record import Record  # noqa: E402
from harness.runner import Greetings, HideAll, Run, Running, Start, answer  # noqa: E402
from harness.waits import wait_for  # noqa: E402
from harness.xdisplay import Screen, Xvfb  # noqa: E402

HZ = os.sysconf("SC_CLK_TCK")
STATES = {"a": "all eight windows in flight", "b": "the retire question open, the windows in flight",
          "c": "every window hidden, the congratulation open"}
PROGRAMS = ("native", "gtk-mover", "xlib-mover")
# The record the program starts with: run 3 after a won run, which opens with one greeting box.
RECORD = Record.of(2, 0)


def log(msg):
    print(f"bench: {msg}", file=sys.stderr, flush=True)


# --- processes and their counters ------------------------------------------------------------------------

def cpu_ticks(pid):
    """utime+stime of the process (all its threads), in clock ticks; None once it is gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except OSError:
        return None
    return int(fields[11]) + int(fields[12])


class XtraceProxy:
    """An xtrace proxy display in front of the real one, its log in a file. The display number is claimed with
    a lock file of ours (as an X server claims one), so that no other run's server takes it meanwhile."""

    def __init__(self, real, log_path, first=None, last=None):
        # Above the X server's own number, within the range the run keeps to (WK_XVFB_FIRST..WK_XVFB_LAST).
        first = int(real.lstrip(":")) + 1 if first is None else first
        last = int(os.environ.get("WK_XVFB_LAST", 199)) if last is None else last
        self.log_path, self.proc, self.lock, self.name = log_path, None, None, None
        for n in range(first, last + 1):
            lock = f"/tmp/.X{n}-lock"
            if os.path.exists(f"/tmp/.X11-unix/X{n}"):
                continue
            try:
                fd = os.open(lock, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o444)
            except FileExistsError:
                continue
            os.write(fd, b"%10d\n" % os.getpid())
            os.close(fd)
            self.lock, self.name, self.number = lock, f":{n}", n
            break
        if self.name is None:
            raise RuntimeError(f"no free display number for the xtrace proxy in :{first}..:{last}")
        try:
            # -n: Xvfb runs without authorisation; -k: keep serving after a client leaves (one proxy for the
            # run); -m 0: lists in replies cut short (the setup reply alone lists hundreds of visuals).
            self.proc = subprocess.Popen(["xtrace", "-n", "-k", "-m", "0", "-d", real, "-D", self.name, "-o", log_path],
                                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                         stderr=subprocess.DEVNULL, start_new_session=True)
            sock = f"/tmp/.X11-unix/X{self.number}"
            wait_for(f"the xtrace proxy to listen on {self.name}",
                     lambda: os.path.exists(sock) or self.proc.poll() is not None, 10)
            if self.proc.poll() is not None:
                raise RuntimeError(f"xtrace ended at once (exit {self.proc.returncode})")
        except BaseException:
            self.stop()
            raise

    def offset(self):
        try:
            return os.path.getsize(self.log_path)
        except OSError:
            return 0

    def text(self, start, end=None):
        """The log's lines written between two offsets (whole lines only)."""
        with open(self.log_path, "rb") as f:
            f.seek(start)
            data = f.read() if end is None else f.read(max(0, end - start))
        if start > 0:
            with open(self.log_path, "rb") as f:
                f.seek(start - 1)
                if f.read(1) != b"\n":
                    cut = data.find(b"\n")
                    data = data[cut + 1:] if cut >= 0 else b""
        cut = data.rfind(b"\n")
        data = data[:cut + 1] if cut >= 0 else b""
        return data.decode("utf-8", "replace")

    def stop(self):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        # The proxy leaves its socket behind; the number would look taken from then on.
        if self.name is not None:
            for path in (f"/tmp/.X11-unix/X{self.number}", self.lock):
                try:
                    os.unlink(path)
                except OSError:
                    pass


# --- reading the X11 trace -------------------------------------------------------------------------------

REQUEST = re.compile(r"^(\d+):<:[0-9a-f]+:\s*\d+: (?:([\w-]+)-)?Request\([\d,]+\): (\w+)(.*)$")
MOVE = re.compile(r"^ window=(0x[0-9a-f]+) values=\{.*\bx=-?\d+")


def connections_in(text):
    """The connection numbers in a slice of the trace, in the order they first appear."""
    seen = []
    for line in text.splitlines():
        m = re.match(r"^(\d+):[<>]:", line)
        if m and m.group(1) not in seen:
            seen.append(m.group(1))
    return seen


def read_trace(text, conn):
    """The requests of one connection in a slice of the trace: (count by name, ticks, moves, other connections'
    requests). A tick is a burst of moves: it ends when a window already moved in it moves again, other than
    the window moved just before (a program may set a window's left and its top with a move each)."""
    names = collections.Counter()
    ticks, moves, others = 0, 0, 0
    moved, last = set(), None
    for line in text.splitlines():
        m = REQUEST.match(line)
        if not m:
            continue
        if m.group(1) != conn:
            others += 1
            continue
        name = f"{m.group(2)}:{m.group(3)}" if m.group(2) else m.group(3)
        names[name] += 1
        if m.group(3) == "ConfigureWindow":
            mv = MOVE.match(m.group(4))
            if mv:
                moves += 1
                win = mv.group(1)
                if not moved or (win in moved and win != last):
                    ticks += 1
                    moved = set()
                moved.add(win)
                last = win
    return names, ticks, moves, others


# --- strace ----------------------------------------------------------------------------------------------

STRACE_ROW = re.compile(r"^\s*[\d.]+\s+[\d.]+\s+\d+\s+(\d+)\s+(?:(\d+)\s+)?(\w+)\s*$")


def read_strace_summary(path):
    calls = collections.Counter()
    with open(path) as f:
        for line in f:
            m = STRACE_ROW.match(line)
            if m and m.group(3) != "total":
                calls[m.group(3)] += int(m.group(1))
    return calls


class Strace:
    """strace -c -f attached to a running process until stopped; the counts by call."""

    def __init__(self, pid, out_path, err_path):
        self.out, self.err = out_path, err_path
        self.errf = open(err_path, "w")
        self.proc = subprocess.Popen(["strace", "-c", "-f", "-p", str(pid), "-o", out_path], stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=self.errf)

        # "Process N attached with M threads" once it holds them all.
        def attached():
            with open(err_path) as f:
                return " attached" in f.read() or self.proc.poll() is not None
        try:
            wait_for(f"strace to attach to process {pid}", attached, 20, seen=lambda: open(err_path).read()[-300:])
            if self.proc.poll() is not None:
                raise RuntimeError(f"strace ended: {open(err_path).read()[-300:]}")
        except BaseException:
            self.end()
            raise

    def end(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGINT)
            try:
                self.proc.wait(30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.errf.close()

    def stop(self):
        self.end()
        calls = read_strace_summary(self.out)
        artefact = calls.pop("restart_syscall", 0)
        return calls, artefact


# --- heap allocations, counted by gdb ---------------------------------------------------------------------

ALLOCATORS = ("malloc", "calloc", "realloc")


class GdbAllocs:
    """gdb attached to a running process with a breakpoint on each allocator, told to go on past every hit
    (ignore counts), until stopped; then the hit counts. Each hit stops the process for a moment: the ticks
    come later, the count per tick stays what it is."""

    def __init__(self, pid, log_path):
        self.log_path = log_path
        cmds = ["set pagination off", "set confirm off", "set debuginfod enabled off"]
        for i, name in enumerate(ALLOCATORS, 1):
            cmds += [f"break {name}", f"ignore {i} 1000000000"]
        cmds += ["echo breakpoints set\\n", "continue", "info breakpoints"]
        args = ["gdb", "-nx", "-p", str(pid), "-batch"]
        for c in cmds:
            args += ["-ex", c]
        self.logf = open(log_path, "w")
        # In the output folder: a core file of gdb's, should it ever abort, lands there.
        self.proc = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=self.logf, stderr=subprocess.STDOUT,
                                     env=dict(os.environ, DEBUGINFOD_URLS=""), cwd=os.path.dirname(log_path))
        try:
            wait_for(f"gdb to set its breakpoints in process {pid} and let it go on",
                     lambda: "breakpoints set" in self.text() or self.proc.poll() is not None, 120,
                     seen=lambda: self.text()[-300:])
            if self.proc.poll() is not None:
                raise RuntimeError(f"gdb ended: {self.text()[-300:]}")
        except BaseException:
            self.end()
            raise

    def text(self):
        with open(self.log_path, errors="replace") as f:
            return f.read()

    def end(self):
        # An interrupted gdb stops the process, runs the commands left ("info breakpoints") and, in batch
        # mode, detaches: the process goes on.
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGINT)
            try:
                self.proc.wait(60)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.logf.close()

    def stop(self):
        self.end()
        hits, current = collections.Counter(), None
        for line in self.text().splitlines():
            m = re.match(r"^(\d+)\s+breakpoint\s", line)
            if m:
                current = ALLOCATORS[int(m.group(1)) - 1]
                hits[current] += 0
                continue
            m = re.match(r"^\s+breakpoint already hit (\d+) times?", line)
            if m and current:
                hits[current] = int(m.group(1))
        if set(hits) != set(ALLOCATORS):
            raise RuntimeError(f"gdb did not list its breakpoints: {self.text()[-400:]}")
        return hits


# --- one measured window ---------------------------------------------------------------------------------

class Figures:
    """What one program showed in one state."""

    def __init__(self):
        self.calls = collections.Counter()   # system calls by name, over the count window
        self.restarts = 0                    # restart_syscall seen (left out)
        self.requests = collections.Counter()
        self.ticks = 0                       # ticks in the count window
        self.moves = 0
        self.count_s = 0.0
        self.others = 0                      # requests of other connections in the slice (expected none)
        self.cpu = None                      # clock ticks over the CPU window
        self.cpu_ticks = 0                   # program ticks in the CPU window
        self.cpu_s = 0.0
        self.server_cpu = None
        self.allocs = None                   # heap allocations by allocator, over the allocation window
        self.alloc_ticks = 0
        self.alloc_s = 0.0

    def per_tick(self, n):
        return n / self.ticks if self.ticks else None


def measure(proxy, conn, pid, server_pid, seconds_cpu, seconds_count, out, tag, allocs, detail=0, stacks=0):
    f = Figures()
    # CPU first, with nothing attached to the process.
    a, c0, s0, t0 = proxy.offset(), cpu_ticks(pid), cpu_ticks(server_pid), time.monotonic()
    time.sleep(seconds_cpu)
    b, c1, s1, t1 = proxy.offset(), cpu_ticks(pid), cpu_ticks(server_pid), time.monotonic()
    if c0 is None or c1 is None:
        raise RuntimeError(f"{tag}: the process ended during the CPU window")
    f.cpu, f.cpu_s = c1 - c0, t1 - t0
    f.server_cpu = (s1 - s0) if s0 is not None and s1 is not None else None
    _, f.cpu_ticks, _, _ = read_trace(proxy.text(a, b), conn)
    # Then the counts, under strace.
    st = Strace(pid, os.path.join(out, f"{tag}.strace-c"), os.path.join(out, f"{tag}.strace-c.err"))
    try:
        a, t0 = proxy.offset(), time.monotonic()
        time.sleep(seconds_count)
        b, t1 = proxy.offset(), time.monotonic()
    except BaseException:
        st.end()
        raise
    f.calls, f.restarts = st.stop()
    f.count_s = t1 - t0
    slice_ = proxy.text(a, b)
    with open(os.path.join(out, f"{tag}.xtrace"), "w") as fh:
        fh.write(slice_)
    f.requests, f.ticks, f.moves, f.others = read_trace(slice_, conn)
    # For reading where a tick's cost goes (kept in the output folder): a few ticks written down call by call
    # with their times, and with the stack of each call (strace -k: much slower, so the ticks come late and
    # fewer), each with the X11 requests of the same stretch.
    for seconds, kind, extra in ((detail, "detail", []), (stacks, "stacks", ["-k"])):
        if not seconds:
            continue
        a = proxy.offset()
        tr = subprocess.Popen(["strace", "-f", "-tt", *extra, "-p", str(pid), "-o", os.path.join(out, f"{tag}.{kind}.strace")],
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            time.sleep(seconds)
        finally:
            tr.send_signal(signal.SIGINT)
            tr.wait(60)
        with open(os.path.join(out, f"{tag}.{kind}.xtrace"), "w") as fh:
            fh.write(proxy.text(a))
    # Last, the heap allocations, under gdb (it slows the process most).
    if allocs:
        g = GdbAllocs(pid, os.path.join(out, f"{tag}.gdb"))
        try:
            a, t0 = proxy.offset(), time.monotonic()
            time.sleep(seconds_count)
            b, t1 = proxy.offset(), time.monotonic()
        except BaseException:
            g.end()
            raise
        f.allocs = g.stop()
        f.alloc_s = t1 - t0
        _, f.alloc_ticks, _, _ = read_trace(proxy.text(a, b), conn)
    return f


# --- the programs ----------------------------------------------------------------------------------------

class ProxiedNative(Native):
    """The native program started by the play command as the end-to-end suite starts it, only with its
    DISPLAY at the xtrace proxy; everything the suite looks at and clicks goes to the X server directly."""

    proxy_display = None

    def play_env(self):
        return dict(super().play_env(), DISPLAY=self.proxy_display)


class Bench:
    def __init__(self, args):
        self.args = args
        self.results = {}   # (program, state) -> Figures
        self.notes = []

    # The program's connection: the first one that appears in the trace after it was started.
    def connection_after(self, mark, what, proc):
        def first():
            seen = connections_in(self.proxy.text(mark))
            return seen[0] if seen else None
        return wait_for(f"{what} to connect through the proxy", lambda: first() or (proc.poll() is not None and "gone"),
                        30)

    def run_movers(self):
        movers = {"gtk-mover": os.path.join(self.args.build, "bench", "linux", "gtk-mover"),
                  "xlib-mover": os.path.join(self.args.build, "bench", "linux", "xlib-mover")}
        for state in self.args.states:
            for name, exe in movers.items():
                log(f"{name}, state {state}: {STATES[state]}")
                mark = self.proxy.offset()
                errp = os.path.join(self.out, f"{name}-{state}.err")
                with open(errp, "w") as err:
                    proc = subprocess.Popen([exe, {"a": "run", "b": "box", "c": "idle"}[state]],
                                            env=dict(os.environ, DISPLAY=self.proxy.name), stdout=subprocess.PIPE,
                                            stderr=err, stdin=subprocess.DEVNULL, start_new_session=True,
                                            cwd=self.out)
                try:
                    ready, _, _ = select.select([proc.stdout], [], [], 30)
                    line = proc.stdout.readline() if ready else b""
                    if line.strip() != b"ready":
                        raise RuntimeError(f"{name} did not get ready: {line!r}; {open(errp).read()[-300:]}")
                    conn = self.connection_after(mark, name, proc)
                    time.sleep(self.args.settle)
                    cpu_s, count_s = self.windows(state)
                    self.results[(name, state)] = measure(self.proxy, conn, proc.pid, self.xvfb.proc.pid, cpu_s,
                                                          count_s, self.out, f"{name}-{state}", self.args.allocs)
                finally:
                    proc.terminate()
                    try:
                        proc.wait(10)
                    except subprocess.TimeoutExpired:
                        proc.kill()
                        proc.wait()
                    proc.stdout.close()

    def windows(self, state):
        if state == "c":
            return self.args.idle_seconds, self.args.idle_seconds
        return self.args.cpu_seconds, self.args.count_seconds

    def run_native(self):
        p = ProxiedNative(None, self.screen, self.desktop, os.path.join(self.out, "native"))
        p.proxy_display = self.proxy.name
        os.makedirs(p.out, exist_ok=True)

        class Bench_:   # what the runner needs of a scenario
            name = "bench"
            record_before = RECORD
            steps = []
        r = Run(p, Bench_)
        self.native_run = r

        def ok(step):
            step.run(r)
            if r.failed:
                raise RuntimeError("the program did not come to the state asked:\n" + r.report())

        def take(state):
            time.sleep(self.args.settle)
            cpu_s, count_s = self.windows(state)
            log(f"native, state {state}: {STATES[state]}")
            self.results[("native", state)] = measure(self.proxy, conn, p.pid(), self.xvfb.proc.pid, cpu_s, count_s,
                                                      self.out, f"native-{state}", self.args.allocs, self.args.detail,
                                                      self.args.stacks)

        try:
            p.set_record(RECORD)
            mark = self.proxy.offset()
            ok(Start())
            conn = self.connection_after(mark, "the native program", p.proc)
            ok(Greetings(RECORD, how=("click",)))
            ok(Running())
            up = p.windows_up()
            if up != list(range(1, 9)):
                raise RuntimeError(f"not all eight windows up: {up}")
            if "a" in self.args.states:
                take("a")
            if "b" in self.args.states or "c" in self.args.states:
                box = p.ask_by_icon(1)
                if box is None:
                    raise RuntimeError("no retire question after clicks on the icon")
                r.check("the retire question", (texts.RETIRE, texts.RETIRE_CAPTION, "question", ("YES", "NO")),
                        box.form())
                if "b" in self.args.states:
                    take("b")
                if not answer(r, box, "NO", "click"):
                    raise RuntimeError("the retire question did not close on No:\n" + r.report())
            if "c" in self.args.states:
                log("native: hiding the eight windows by clicks on their labels")
                self.hide_all(p)
                box = p.box(30)
                if box is None:
                    raise RuntimeError("no congratulation once every window was hidden")
                r.check("the congratulation", (texts.CONGRATULATION, texts.TITLE, "information", ("OK",)), box.form())
                if p.windows_up():
                    raise RuntimeError(f"windows still up: {p.windows_up()}")
                take("c")
            if r.failed:
                raise RuntimeError(r.report())
        finally:
            p.stop()

    @staticmethod
    def hide_all(p):
        """Every roaming window hidden by real clicks on its quit label, in the end-to-end suite's order. Unlike
        the suite's step, which checks each colour on the way, it clicks on until the window is gone: a click
        given again because the colour could not be seen in time (the window moving, another over it) would
        otherwise leave the window up. The colours seen are told when they are not the usual three."""
        for n in HideAll.ORDER:
            seen, clicks = [], 0
            deadline = time.monotonic() + 90
            while p.window(str(n)) is not None:
                if time.monotonic() > deadline:
                    raise RuntimeError(f"window {n} still up after {clicks} clicks on its label; colours seen {seen}")
                c = p.label_colour(n)
                if c is not None and (not seen or seen[-1] != c):
                    seen.append(c)
                if c is None or not p.click_label(n):
                    time.sleep(0.05)
                    continue
                clicks += 1
                # The colour the click gives, or the window gone; a click that changed nothing is given again.
                until = time.monotonic() + 1.5
                while time.monotonic() < until and p.window(str(n)) is not None:
                    now = p.label_colour(n)
                    if now is not None and now != c:
                        break
                    time.sleep(0.03)
            seen.append("hidden")
            if seen != ["lime", "yellow", "aqua", "hidden"] or clicks != 3:
                log(f"native: window {n}: colours seen {seen} after {clicks} clicks")

    # --- the whole run -------------------------------------------------------------------------------
    def run(self):
        a = self.args
        self.dir = tempfile.mkdtemp(prefix="wk-native-cost-")
        self.out = a.out or os.path.join(self.dir, "out")
        os.makedirs(self.out, exist_ok=True)
        self.proxy = self.xvfb = self.screen = self.desktop = self.bus = None
        saved = {k: os.environ.get(k) for k in ("DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR")}
        try:
            # A session bus and runtime folder of the run's own, as a desktop session has (GTK's accessibility
            # bridge talks over it; without one GTK would launch a bus that outlives the run).
            runtime = os.path.join(self.dir, "runtime")
            os.makedirs(runtime, mode=0o700)
            address = f"unix:path={runtime}/bus"
            self.bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", f"--address={address}",
                                         "--print-address"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                        stdin=subprocess.DEVNULL, env=dict(os.environ, XDG_RUNTIME_DIR=runtime))
            self.bus.stdout.readline()
            os.environ["DBUS_SESSION_BUS_ADDRESS"] = address
            os.environ["XDG_RUNTIME_DIR"] = runtime
            self.xvfb = Xvfb()
            self.since = leftovers.started(self.xvfb.proc.pid)
            os.environ["DISPLAY"] = self.xvfb.name
            self.screen = Screen(self.xvfb.name)
            self.desktop = Desktop("bare", self.screen, self.xvfb.name)
            self.proxy = XtraceProxy(self.xvfb.name, os.path.join(self.out, "xtrace.log"))
            log(f"X server {self.xvfb.name}, programs on the xtrace proxy {self.proxy.name}; logs in {self.out}")
            if "native" in a.programs:
                self.run_native()
            if a.programs != ["native"]:
                self.run_movers()
            self.report()
            if a.out:
                self.save(os.path.join(a.out, "figures.json"))
        finally:
            self.cleanup(saved)

    def cleanup(self, saved):
        if self.proxy is not None:
            self.proxy.stop()
        if self.desktop is not None:
            self.desktop.stop()
        if self.screen is not None:
            self.screen.close()
        left = []
        if self.xvfb is not None:
            # What the session bus started for this display (the accessibility bus and its registry) goes with it.
            ours = [self.xvfb.proc.pid] + ([self.bus.pid] if self.bus else [])
            leftovers.end([self.dir, self.xvfb.name], since=self.since, exclude=ours,
                          only=("at-spi-bus-launcher", "at-spi2-registryd", "dbus-daemon --config-file=/usr/share/defaults/at-spi2"))
            left = [f"{q.pid} {q.why}: {q.cmd}" for q in leftovers.find([self.dir, self.xvfb.name], self.since, exclude=ours)]
            self.xvfb.stop()
        if self.bus is not None:
            self.bus.terminate()
            self.bus.wait(10)
            self.bus.stdout.close()
        for k, v in saved.items():
            if v is None:
                os.environ.pop(k, None)
            else:
                os.environ[k] = v
        if left:
            log("left running (not ended by the bench):\n  " + "\n  ".join(left))
        shutil.rmtree(self.dir, ignore_errors=True)
        if self.args.out is not None:
            log(f"logs kept in {self.args.out}")

    def save(self, path):
        """Every figure of the run, for comparing runs (raw counts; per tick is count / ticks)."""
        import json
        out = {}
        for (prog, state), f in self.results.items():
            out.setdefault(prog, {})[state] = {
                "system_calls": dict(f.calls), "restart_syscall_left_out": f.restarts,
                "x11_requests": dict(f.requests), "ticks": f.ticks, "moves": f.moves, "count_seconds": f.count_s,
                "cpu_clock_ticks": f.cpu, "cpu_seconds": f.cpu_s, "ticks_in_cpu_window": f.cpu_ticks,
                "x_server_cpu_clock_ticks": f.server_cpu, "clock_ticks_per_second": HZ,
                "heap_allocations": dict(f.allocs) if f.allocs is not None else None,
                "ticks_in_allocation_window": f.alloc_ticks, "allocation_seconds": f.alloc_s}
        with open(path, "w") as fh:
            json.dump(out, fh, indent=1, sort_keys=True)

    # --- the table -----------------------------------------------------------------------------------
    def report(self):
        a = self.args
        res = self.results
        progs = [p for p in PROGRAMS if p in a.programs]

        def cell(v, d=1):
            return "-" if v is None else f"{v:.{d}f}"

        def ratio(x, y):
            return "-" if x is None or y is None or y == 0 else f"{x / y:.2f}"

        short = {"native": "native", "gtk-mover": "gtk", "xlib-mover": "xlib"}
        head = f"{'':34}" + "".join(f"{p:>12}" for p in progs)
        if "xlib-mover" in progs:
            head += "".join(f"{short[p] + '/xlib':>13}" for p in progs if p != "xlib-mover")
        print()
        print("The native program against the reference movers (bench/linux), one Xvfb, each through an xtrace proxy.")
        for state in a.states:
            got = {p: res.get((p, state)) for p in progs}
            print()
            print(f"State {state}: {STATES[state]}")
            print(head)
            rows = []
            if state != "c":
                rows.append(("ticks counted (count window)", {p: (f.ticks if f else None) for p, f in got.items()}, 0))
                rows.append(("system calls per tick", {p: (f.per_tick(sum(f.calls.values())) if f else None)
                                                       for p, f in got.items()}, 1))
                rows.append(("X11 requests per tick", {p: (f.per_tick(sum(f.requests.values())) if f else None)
                                                       for p, f in got.items()}, 1))
                if a.allocs:
                    rows.append(("heap allocations per tick", {p: (sum(f.allocs.values()) / f.alloc_ticks
                                                                   if f and f.allocs is not None and f.alloc_ticks
                                                                   else None) for p, f in got.items()}, 1))
                rows.append((f"CPU over {a.cpu_seconds:g} s (1/{HZ} s)", {p: (f.cpu if f else None)
                                                                          for p, f in got.items()}, 0))
                rows.append(("  ticks in that window", {p: (f.cpu_ticks if f else None) for p, f in got.items()}, 0))
                rows.append(("CPU per tick (ms)", {p: (f.cpu * 1000 / HZ / f.cpu_ticks if f and f.cpu_ticks else None)
                                                   for p, f in got.items()}, 2))
                rows.append(("  X server CPU (1/{} s)".format(HZ), {p: (f.server_cpu if f else None)
                                                                    for p, f in got.items()}, 0))
            else:
                s = a.idle_seconds
                rows.append((f"system calls over {s:g} s", {p: (sum(f.calls.values()) if f else None)
                                                            for p, f in got.items()}, 0))
                rows.append((f"X11 requests over {s:g} s", {p: (sum(f.requests.values()) if f else None)
                                                            for p, f in got.items()}, 0))
                if a.allocs:
                    rows.append((f"heap allocations over {s:g} s", {p: (sum(f.allocs.values()) if f and f.allocs is not None
                                                                         else None) for p, f in got.items()}, 0))
                rows.append((f"CPU over {s:g} s (1/{HZ} s)", {p: (f.cpu if f else None) for p, f in got.items()}, 0))
                rows.append(("  ticks seen", {p: (f.ticks if f else None) for p, f in got.items()}, 0))
            for label, vals, d in rows:
                line = f"{label:34}" + "".join(f"{cell(vals[p], d):>12}" for p in progs)
                if "xlib-mover" in progs and not label.startswith("  ") and not label.startswith("ticks"):
                    line += "".join(f"{ratio(vals[p], vals['xlib-mover']):>13}" for p in progs if p != "xlib-mover")
                print(line)
            # By name: where each program's calls and requests go.
            for what, attr in (("system calls", "calls"), ("X11 requests", "requests")):
                names = collections.Counter()
                for f in got.values():
                    if f:
                        names.update(getattr(f, attr))
                if not names:
                    continue
                print(f"  {what} by name, " + ("per tick" if state != "c" else f"over {a.idle_seconds:g} s"))
                for name, _ in names.most_common():
                    vals = []
                    for p in progs:
                        f = got[p]
                        n = getattr(f, attr).get(name, 0) if f else None
                        vals.append(None if f is None else (f.per_tick(n) if state != "c" else n))
                    print(f"    {name:30}" + "".join(f"{cell(v, 2 if state != 'c' else 0):>12}" for v in vals))
            notes = []
            for p, f in got.items():
                if f and f.others:
                    notes.append(f"{p}: {f.others} requests of other connections in its slice (not counted)")
                if f and f.restarts:
                    notes.append(f"{p}: {f.restarts} restart_syscall left out (strace's attach)")
                if f and state != "c" and f.allocs is not None and f.alloc_ticks:
                    notes.append(f"{p}: allocations " + ", ".join(f"{k} {v / f.alloc_ticks:.1f}" for k, v in
                                                                  sorted(f.allocs.items())) +
                                 f" a tick over {f.alloc_ticks} ticks under gdb")
                if f and state != "c" and f.ticks:
                    notes.append(f"{p}: {f.ticks} ticks in {f.count_s:.1f} s under strace "
                                 f"({f.ticks / f.count_s:.1f}/s), {f.moves / f.ticks:.2f} moves a tick")
            for n in notes:
                print(f"  note: {n}")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=os.path.join(ROOT, "build", "linux"))
    ap.add_argument("--cpu-seconds", type=float, default=60)
    ap.add_argument("--count-seconds", type=float, default=10)
    ap.add_argument("--idle-seconds", type=float, default=5)
    ap.add_argument("--settle", type=float, default=2, help="seconds a state is left to settle before measuring")
    ap.add_argument("--no-allocs", dest="allocs", action="store_false",
                    help="leave out the heap allocations (counted with gdb)")
    ap.add_argument("--states", default="abc")
    ap.add_argument("--programs", default=",".join(PROGRAMS))
    ap.add_argument("--detail", type=float, default=0,
                    help="also keep a call-by-call strace (strace -f -tt) and the X11 trace of the native program "
                         "over this many seconds in each state (in --out)")
    ap.add_argument("--stacks", type=float, default=0,
                    help="also keep a call-by-call strace with each call's stack (strace -k) of the native program "
                         "over this many seconds in each state (in --out)")
    ap.add_argument("--out", help="keep the logs and traces here")
    a = ap.parse_args()
    a.states = [s for s in a.states if s in STATES]
    a.programs = [p for p in a.programs.split(",") if p]
    if not a.states or any(p not in PROGRAMS for p in a.programs):
        ap.error("--states from a, b, c; --programs from " + ", ".join(PROGRAMS))
    if a.out:
        os.makedirs(a.out, exist_ok=True)
        a.out = os.path.abspath(a.out)
    # Ended from outside, the run still ends what it started.
    def ended(sig, _frame):
        raise SystemExit(128 + sig)
    for sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
        signal.signal(sig, ended)
    Bench(a).run()


if __name__ == "__main__":
    main()
