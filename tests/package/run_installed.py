#!/usr/bin/python3
"""The installed program as a user meets it (run by package_test.sh once the package is installed):

    run_installed.py DESKTOP_ENTRY VERSION

1. Its command line: --help and --version print and exit 0 with no display at all; a known option given
   wrongly exits 2 naming it; a display that cannot be opened is named (exit 1).
2. Started from the desktop entry as a desktop starts it (`gio launch`, GLib's own launcher: it reads the
   entry's Exec line), on a private Xvfb, with a session bus of its own where a stand-in session manager
   listens, and a fresh home (first run): the program registers with the session manager under the
   application id the entry is named after, and its first window appears on the X server, belonging to a
   process of the entry's program (found by the window's _NET_WM_PID), whose WM_CLASS is the entry's
   StartupWMClass. It is then ended with SIGTERM.
3. Started once more directly, DISPLAY unset and GTK's own --display option naming the Xvfb, among
   unknown options and plain arguments: its window appears there (every other argument is ignored, as the
   Windows program ignores its command line), and each unknown option, only those, is named on standard
   error.
Nothing started here outlives it (checked by what the processes carry: the run's folder or display).
"""
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

from Xlib import X, Xatom, display as xdisplay, error as xerror  # noqa: E402

from harness import leftovers  # noqa: E402
from harness.waits import Deadline  # noqa: E402
from harness.xdisplay import Xvfb  # noqa: E402

STANDIN = os.path.join(ROOT, "tests", "e2e", "harness", "session_standin.py")
# The PATH a Debian user's desktop session has (systemd's user PATH on Debian, /etc/profile's for users).
USER_PATH = "/usr/local/bin:/usr/bin:/bin:/usr/local/games:/usr/games"
START_TIMEOUT = 60   # a first GTK start on a loaded machine; the wait ends as soon as the window is there


class Failed(Exception):
    pass


def read_entry(path):
    entry, section = {}, None
    for line in open(path, encoding="utf-8"):
        line = line.rstrip("\n")
        if line.startswith("["):
            section = line
        elif section == "[Desktop Entry]" and "=" in line and not line.startswith("#"):
            k, v = line.split("=", 1)
            entry[k.strip()] = v.strip()
    return entry


def run(argv, env):
    p = subprocess.run(argv, env=env, stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
    return p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace")


def check_command_line(exe, version, env):
    """Each case: arguments, exit code, what stdout must hold, what stderr must hold (None: must be empty)."""
    cases = [
        (["--help"], 0, ["Usage:", "--version", "user.reg"], None),
        (["-h"], 0, ["Usage:"], None),
        (["--version"], 0, [f"whirligo-kablooey {version}\n"], None),
        (["-V"], 0, [f"whirligo-kablooey {version}\n"], None),
        (["--display"], 2, [], ["--display"]),
        (["--display=:4095"], 1, [], [":4095"]),
    ]
    bad = []
    for args, code, out_has, err_has in cases:
        rc, out, err = run([exe] + args, env)
        problems = []
        if rc != code:
            problems.append(f"exit {rc}, expected {code}")
        if args[0] in ("--version", "-V") and out != out_has[0]:
            problems.append(f"stdout {out!r}, expected {out_has[0]!r}")
        problems += [f"stdout lacks {s!r}" for s in out_has if s not in out]
        if err_has is None:
            if err:
                problems.append(f"stderr not empty: {err!r}")
        else:
            problems += [f"stderr lacks {s!r}" for s in err_has if s not in err]
            if out:
                problems.append(f"stdout not empty: {out!r}")
        print(f"  {exe} {' '.join(args)}: exit {rc}" + ("" if not problems else "  <- " + "; ".join(problems)))
        if problems:
            bad.append(" ".join(args))
    if bad:
        raise Failed(f"command line cases failed: {bad}")


class Lines:
    """A child's standard output, line by line, awaited with a deadline."""

    def __init__(self, proc):
        self.proc, self.buf, self.seen = proc, b"", []

    def wait_for(self, prefix, timeout, what):
        deadline = Deadline(timeout)
        while True:
            while b"\n" in self.buf:
                line, self.buf = self.buf.split(b"\n", 1)
                text = line.decode("utf-8", "replace")
                self.seen.append(text)
                if text.startswith(prefix):
                    return text
            if deadline.passed():
                raise Failed(f"waited {timeout} s for {what}; the session manager said: {self.seen}")
            ready, _, _ = select.select([self.proc.stdout], [], [], min(deadline.left(), 1.0))
            if ready:
                chunk = os.read(self.proc.stdout.fileno(), 4096)
                if not chunk:
                    raise Failed(f"the stand-in session manager ended before {what}; it said: {self.seen}")
                self.buf += chunk


def exe_of(pid):
    try:
        return os.readlink(f"/proc/{pid}/exe")
    except OSError:
        return None


def environ_of(pid):
    try:
        with open(f"/proc/{pid}/environ", "rb") as f:
            return dict(v.split(b"=", 1) for v in f.read().split(b"\0") if b"=" in v)
    except OSError:
        return {}


def wait_window(dpy, exe, timeout, want_pid=None):
    """The first viewable top-level window of a process running `exe` (of process want_pid when given):
    (pid, xid, title, WM_CLASS). Woken by the X server's notifications on the root window; fails with the
    windows it saw."""
    root = dpy.screen().root
    root.change_attributes(event_mask=X.SubstructureNotifyMask)
    dpy.sync()
    net_wm_pid = dpy.intern_atom("_NET_WM_PID")
    net_wm_name, utf8 = dpy.intern_atom("_NET_WM_NAME"), dpy.intern_atom("UTF8_STRING")
    deadline, seen = Deadline(timeout), {}

    def look():
        for w in root.query_tree().children:
            try:
                if w.get_attributes().map_state != X.IsViewable:
                    continue
                p = w.get_full_property(net_wm_pid, Xatom.CARDINAL)
                pid = int(p.value[0]) if p is not None and len(p.value) else None
                name = w.get_full_property(net_wm_name, utf8)
                title = name.value.decode("utf-8", "replace") if name is not None else ""
                cls = w.get_wm_class()
            except xerror.XError:
                continue   # gone while we looked
            seen[w.id] = (pid, exe_of(pid) if pid else None, title, cls)
            if pid and exe_of(pid) == exe and want_pid in (None, pid):
                return pid, w.id, title, cls
        return None

    while True:
        found = look()
        if found:
            return found
        if deadline.passed():
            raise Failed(f"waited {timeout} s for a window of {exe}; viewable windows seen: {list(seen.values())}")
        # Any map, unmap or new window on the root wakes the look; the timeout only bounds a silent server.
        ready, _, _ = select.select([dpy.fileno()], [], [], min(deadline.left(), 1.0))
        while dpy.pending_events():
            dpy.next_event()


def end_process(pid, what):
    """SIGTERM, then SIGKILL if it is still there after 10 s; waits until it is gone (it is not our child:
    gio launch started it, so its end is seen in /proc)."""
    for sig, grace in ((signal.SIGTERM, 10), (signal.SIGKILL, 10)):
        try:
            os.kill(pid, sig)
        except ProcessLookupError:
            return
        deadline = Deadline(grace)
        while not deadline.passed():
            try:
                with open(f"/proc/{pid}/stat") as f:
                    if f.read().rsplit(")", 1)[1].split()[0] == "Z":
                        return
            except OSError:
                return
            time.sleep(0.02)
    raise Failed(f"{what} (pid {pid}) did not end after SIGKILL")


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    entry_path, version = sys.argv[1], sys.argv[2]
    entry = read_entry(entry_path)
    app_id = os.path.basename(entry_path)[: -len(".desktop")]
    exec_words = entry.get("Exec", "").split()
    exe = exec_words[0] if exec_words else ""
    if not exe.startswith("/"):
        exe = shutil.which(exe, path=USER_PATH) or exe
    if not os.access(exe, os.X_OK):
        raise Failed(f"the entry's Exec line {entry.get('Exec')!r} names no installed program")
    exe = os.path.realpath(exe)

    run_dir = tempfile.mkdtemp(prefix="wk-package-test.")
    os.chmod(run_dir, 0o755)
    home = os.path.join(run_dir, "home")
    runtime = os.path.join(run_dir, "runtime")
    for d in (home, runtime):
        os.makedirs(d, mode=0o700)
    env = {
        "PATH": USER_PATH, "HOME": home, "USER": os.environ.get("USER", "root"), "LANG": "C.UTF-8",
        "XDG_CONFIG_HOME": os.path.join(home, ".config"), "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
        "XDG_CACHE_HOME": os.path.join(home, ".cache"), "XDG_STATE_HOME": os.path.join(home, ".local", "state"),
        "XDG_RUNTIME_DIR": runtime,
        # No accessibility bus: nothing here reads the boxes, and it would outlive the program.
        "NO_AT_BRIDGE": "1",
    }

    print(f"the command line of {exe} (no display):")
    check_command_line(exe, version, env)

    xvfb = daemon = standin = None
    started, left = [], []
    try:
        xvfb = Xvfb()
        since = leftovers.started(xvfb.proc.pid)
        address = f"unix:path={runtime}/bus"
        daemon = subprocess.Popen(["dbus-daemon", "--session", "--nofork", f"--address={address}", "--print-address"],
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL, env=env)
        daemon.stdout.readline()   # printed once it listens
        env.update(DISPLAY=xvfb.name, DBUS_SESSION_BUS_ADDRESS=address)
        standin = subprocess.Popen(["/usr/bin/python3", STANDIN], env=env, stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        said = Lines(standin)
        said.wait_for("ready", 30, "the stand-in session manager to own its name")
        dpy = xdisplay.Display(xvfb.name)

        print(f"started from the entry: gio launch {entry_path} (Exec={entry.get('Exec')})")
        t0 = time.monotonic()
        # Its output to a file, not a pipe: the program inherits it and would hold a pipe open.
        with open(os.path.join(run_dir, "gio.log"), "w+b") as log:
            rc = subprocess.run(["gio", "launch", entry_path], env=env, stdin=subprocess.DEVNULL, stdout=log,
                                stderr=log, timeout=60).returncode
            if rc != 0:
                log.seek(0)
                raise Failed(f"gio launch exited {rc}: {log.read().decode(errors='replace').strip()}")
        registered = said.wait_for("registered ", START_TIMEOUT, "the program to register with the session manager")
        got_id = registered.split()[1]
        pid, xid, title, cls = wait_window(dpy, exe, START_TIMEOUT)
        started.append(pid)
        ms = int((time.monotonic() - t0) * 1000)
        # GLib's launcher marks what it starts with the started process's own PID.
        launched_pid = environ_of(pid).get(b"GIO_LAUNCHED_DESKTOP_FILE_PID", b"").decode()
        print(f"  pid {pid}: window 0x{xid:x} {title!r}, WM_CLASS {cls}, after {ms} ms; registered as {got_id!r};"
              f" GIO_LAUNCHED_DESKTOP_FILE_PID={launched_pid}")
        problems = []
        if got_id != app_id:
            problems.append(f"registered with the session manager as {got_id!r}, but the entry is {app_id}.desktop")
        if launched_pid != str(pid):
            problems.append(f"the process was not started by the launcher (GIO_LAUNCHED_DESKTOP_FILE_PID={launched_pid!r})")
        wm_class = entry.get("StartupWMClass")
        if wm_class and (cls is None or wm_class not in cls):
            problems.append(f"WM_CLASS {cls} does not hold the entry's StartupWMClass {wm_class!r}")
        if problems:
            raise Failed("; ".join(problems))
        end_process(pid, "the program started from the entry")
        print("  ended with SIGTERM")

        ignored = ["--no-such-option", "-q", "plain", "-", "--", "-x"]
        print(f"started with GTK's --display={xvfb.name}, no DISPLAY, and {' '.join(ignored)}:")
        direct_env = {k: v for k, v in env.items() if k != "DISPLAY"}
        direct = subprocess.Popen([exe, "--no-such-option", f"--display={xvfb.name}"] + ignored[1:],
                                  env=direct_env, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        started.append(direct.pid)
        try:
            pid, xid, title, cls = wait_window(dpy, exe, START_TIMEOUT, want_pid=direct.pid)
        except Failed as e:
            if direct.poll() is not None:
                raise Failed(f"it exited {direct.returncode}: {direct.stderr.read().decode(errors='replace')}") from e
            raise
        print(f"  pid {pid}: window 0x{xid:x} {title!r}")
        direct.terminate()
        direct.wait(20)
        named = [line for line in direct.stderr.read().decode(errors="replace").splitlines()
                 if "ignoring the unknown option" in line]
        direct.stderr.close()
        want = ["whirligo-kablooey: ignoring the unknown option --no-such-option",
                "whirligo-kablooey: ignoring the unknown option -q"]
        print(f"  named on standard error: {named}")
        if named != want:
            raise Failed(f"unknown options named {named}, expected {want}")
        dpy.close()
    finally:
        for pid in started:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        for p in (standin, daemon):
            if p is not None and p.poll() is None:
                p.terminate()
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
            if p is not None and p.stdout is not None:
                p.stdout.close()
        if xvfb is not None:
            # Checked while the display number is still ours.
            deadline = Deadline(10)
            while True:
                left = [f"{q.pid} {q.why}: {q.cmd}" for q in leftovers.find([run_dir, xvfb.name], since, exclude=[xvfb.proc.pid])]
                if not left or deadline.passed():
                    break
                time.sleep(0.05)
            if left:
                # Ours (they carry the run's folder or display): ended, and still a failure.
                leftovers.end([run_dir, xvfb.name], only=("",), since=since, exclude=[xvfb.proc.pid])
            xvfb.stop()
        shutil.rmtree(run_dir, ignore_errors=True)
        if left:
            print("left running:\n  " + "\n  ".join(left), file=sys.stderr)
    if left:
        raise Failed("processes of the run were left running")
    print("the installed program: command line, start from the entry, --display: all as expected")


if __name__ == "__main__":
    try:
        main()
    except Failed as e:
        print(f"FAIL: {e}", file=sys.stderr)
        sys.exit(1)
