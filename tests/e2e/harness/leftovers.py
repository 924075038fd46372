#!/usr/bin/env python3
"""Processes a run left behind: those that refer to one of the run's folders (a Wine prefix, an output
folder) or that belong to one of its X displays. Meant for the end of a run, after it has stopped what it
started; whatever is still listed then was left running.

    leftovers.py [--since EPOCH] [--wait SECONDS] [--kill] TARGET...

TARGET is a folder, or a display (":N"). A process refers to a folder when its environment (any value, such
as WINEPREFIX, XDG_DATA_HOME, LOCPATH, or one entry of a PATH-like list), its command line, its working
folder, its executable or one of its open files lies in it: an orphaned Wine process of a prefix shows it in
WINEPREFIX and in its open files, a companion holding a log of the output folder in its open files. A process
belongs to display :N when its DISPLAY is that display (":N", ":N.0", "unix:N"), when it is the X server
holding /tmp/.XN-lock, or when ":N" is one of its arguments (an X server or a proxy serving that number).

Never listed: this process and those that started it (the caller, whose own environment may name the
folders), the other end of a pipe into or out of it (`leftovers.py DIR | cut ...`), zombies (already dead, only
not reaped). Processes of other users cannot be read without root and are
not seen.

--since EPOCH  display matches only for processes started at or after that time (seconds since the epoch):
               display numbers are reused, and an earlier run's processes on the same number are not ours
--wait S       look again every 0.1 s for up to S seconds while something is listed (processes that are
               ending anyway, e.g. after `wineserver -k`, are not reported)
--kill         after reporting them, end them (SIGKILL, by PID); the exit status still says they were there

Exit status: 0 nothing left, 1 something left (one line each on stdout: "PID why: command line"), 2 usage.
From Python: find(targets, since=None) returns the list of Leftover(pid, why, cmd).
"""
import argparse
import os
import re
import signal
import stat
import sys
import time
from collections import namedtuple

Leftover = namedtuple("Leftover", "pid why cmd")

# Characters that may follow a folder's path inside a longer string and still mean that folder (or a file in
# it): /tmp/wk-1 must not match /tmp/wk-12.
_PATH_END = set("/:;,= \"'\0\n")
_DISPLAY_RE = re.compile(r"^(?:unix)?:(\d+)(?:\.\d+)?$")


def _read(path, mode="rb"):
    try:
        with open(path, mode) as f:
            return f.read()
    except OSError:
        return None


def _stat_fields(pid):
    """/proc/PID/stat after the command name (which may hold spaces and parentheses): field 3 is at [0]."""
    raw = _read(f"/proc/{pid}/stat", "r")
    if raw is None:
        return None
    try:
        return raw.rsplit(")", 1)[1].split()
    except IndexError:
        return None


def _ancestors():
    pids, pid = set(), os.getpid()
    while pid > 1:
        pids.add(pid)
        fields = _stat_fields(pid)
        if not fields:
            break
        pid = int(fields[1])
    return pids


def _pipe_partners():
    """Processes at the other end of our standard pipes, e.g. `cut` in `leftovers.py ... | cut`: they run
    with the caller's environment and would otherwise be listed. Only a reader of our stdout pipe (its fd 0)
    and a writer of our stdin pipe (its fd 1) count, so a leftover that merely holds the same pipe open for
    writing, as an orphaned Wine process holds its starter's stdout, is still listed."""
    ends = {}
    for fd, their_fd, their_mode in ((1, 0, os.O_RDONLY), (0, 1, os.O_WRONLY)):
        try:
            st = os.fstat(fd)
        except OSError:
            continue
        if stat.S_ISFIFO(st.st_mode):
            ends[their_fd] = (f"pipe:[{st.st_ino}]", their_mode)
    partners = set()
    if not ends:
        return partners
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        for their_fd, (link, mode) in ends.items():
            try:
                if os.readlink(f"/proc/{entry}/fd/{their_fd}") != link:
                    continue
                flags = next(int(line.split()[1], 8) for line in _read(f"/proc/{entry}/fdinfo/{their_fd}", "r").splitlines()
                             if line.startswith("flags:"))
            except (OSError, AttributeError, StopIteration, ValueError):
                continue
            if flags & os.O_ACCMODE == mode:
                partners.add(int(entry))
    return partners


def _boot_time():
    for line in (_read("/proc/stat", "r") or "").splitlines():
        if line.startswith("btime "):
            return int(line.split()[1])
    return 0


def _started(fields, boot, hz):
    """Start time of a process, in seconds since the epoch."""
    return boot + int(fields[19]) / hz


def _refers(text, paths):
    """The path of `paths` that `text` names (itself or something inside it), or None."""
    for p in paths:
        start = 0
        while True:
            i = text.find(p, start)
            if i < 0:
                break
            end = i + len(p)
            if end == len(text) or text[end] in _PATH_END:
                return p
            start = i + 1
    return None


def _display_number(value):
    m = _DISPLAY_RE.match(value.strip())
    return m.group(1) if m else None


def _xserver_pid(number):
    raw = _read(f"/tmp/.X{number}-lock", "r")
    try:
        return int(raw.strip()) if raw else None
    except ValueError:
        return None


def _folder_forms(folder):
    """The folder as given and as resolved (a caller may name /tmp/x through a link, a process the other way)."""
    forms = {os.path.abspath(folder).rstrip("/") or "/"}
    forms.add(os.path.realpath(folder))
    return sorted(forms, key=len, reverse=True)


def _parent(pid):
    fields = _stat_fields(pid)
    return int(fields[1]) if fields else 0


def _under(pid, roots):
    """The process is one of roots or was started by one (the X server's own keymap compiler, say)."""
    for _ in range(16):
        if pid in roots:
            return True
        if pid <= 1:
            return False
        pid = _parent(pid)
    return False


def started(pid):
    """When the process started, in seconds since the epoch (for --since), or None when it is gone."""
    fields = _stat_fields(pid)
    return _started(fields, _boot_time(), os.sysconf("SC_CLK_TCK")) if fields else None


def find(targets, since=None, exclude=()):
    """Leftover processes for these folders and displays (":N"), see the module's description; the processes
    `exclude` names, and those they started, are the caller's own (a run's X server, its session bus)."""
    folders, displays = [], []
    for t in targets:
        n = _display_number(t)
        if n is not None:
            displays.append(n)
        else:
            folders.extend(_folder_forms(t))
    servers = {}
    for n in displays:
        pid = _xserver_pid(n)
        if pid:
            servers[pid] = n
    mine, boot, hz = _ancestors() | _pipe_partners(), _boot_time(), os.sysconf("SC_CLK_TCK")
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        pid = int(entry)
        if pid in mine or (exclude and _under(pid, exclude)):
            continue
        fields = _stat_fields(pid)
        if not fields or fields[0] == "Z":
            continue
        raw_cmd = _read(f"/proc/{pid}/cmdline")
        raw_env = _read(f"/proc/{pid}/environ")
        if not raw_cmd and not raw_env:
            continue   # a kernel thread, or not ours to read
        argv = [a.decode("utf-8", "replace") for a in (raw_cmd or b"").split(b"\0") if a]
        env = [e.decode("utf-8", "replace") for e in (raw_env or b"").split(b"\0") if e]
        why = _why_folder(pid, argv, env, folders) if folders else None
        if why is None and displays:
            why = _why_display(pid, argv, env, displays, servers)
            if why is not None and since is not None and _started(fields, boot, hz) < since - 1:
                why = None
        if why is not None:
            found.append(Leftover(pid, why, " ".join(argv) or "[%s]" % (_read(f"/proc/{pid}/comm", "r") or "?").strip()))
    return sorted(found)


def _why_folder(pid, argv, env, folders):
    for e in env:
        name, _, value = e.partition("=")
        p = _refers(value, folders)
        if p:
            return f"{name}={value}" if len(value) < 120 else f"{name} names {p}"
    for a in argv:
        p = _refers(a, folders)
        if p:
            return f"argument names {p}"
    for what in ("cwd", "exe"):
        try:
            target = os.readlink(f"/proc/{pid}/{what}")
        except OSError:
            continue
        p = _refers(target, folders)
        if p:
            return f"{what} {target}"
    try:
        fds = os.listdir(f"/proc/{pid}/fd")
    except OSError:
        fds = []
    for fd in fds:
        try:
            target = os.readlink(f"/proc/{pid}/fd/{fd}")
        except OSError:
            continue
        p = _refers(target, folders)
        if p:
            return f"open file {target}"
    return None


def _why_display(pid, argv, env, displays, servers):
    if pid in servers:
        return f"X server of :{servers[pid]}"
    for e in env:
        if e.startswith("DISPLAY="):
            n = _display_number(e[len("DISPLAY="):])
            if n in displays:
                return f"DISPLAY=:{n}"
    for a in argv[1:]:
        n = _display_number(a)
        if n in displays and a.startswith(":"):
            return f"serves :{n}"
    return None


def end(targets, only, since=None, wait=5.0, exclude=()):
    """Ends the leftovers whose command line holds one of `only` (TERM, then KILL after `wait` seconds), for
    what a run's bus started on its behalf and does not end itself; returns them."""
    victims = [p for p in find(targets, since, exclude) if any(o in p.cmd for o in only)]
    for sig in (signal.SIGTERM, signal.SIGKILL):
        for p in victims:
            try:
                os.kill(p.pid, sig)
            except (ProcessLookupError, PermissionError):
                pass
        deadline = time.monotonic() + wait
        while time.monotonic() < deadline and any(_alive(p.pid) for p in victims):
            time.sleep(0.05)
    return victims


def _alive(pid):
    fields = _stat_fields(pid)
    return bool(fields) and fields[0] != "Z"


def main(argv=None):
    ap = argparse.ArgumentParser(description="List (and optionally end) the processes a run left behind.")
    ap.add_argument("targets", nargs="+", metavar="TARGET", help="a folder, or a display :N")
    ap.add_argument("--since", type=float, help="display matches only for processes started from then on")
    ap.add_argument("--wait", type=float, default=0.0, help="seconds to let ending processes go")
    ap.add_argument("--kill", action="store_true", help="end what is listed (SIGKILL)")
    args = ap.parse_args(argv)
    deadline = time.monotonic() + max(0.0, args.wait)
    while True:
        left = find(args.targets, args.since)
        if not left or time.monotonic() >= deadline:
            break
        time.sleep(0.1)
    for p in left:
        print(f"{p.pid} {p.why}: {p.cmd}")
    if left and args.kill:
        for p in left:
            try:
                os.kill(p.pid, signal.SIGKILL)
            except (ProcessLookupError, PermissionError):
                pass
    return 1 if left else 0


if __name__ == "__main__":
    sys.exit(main())
