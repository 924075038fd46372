"""Processes a run started, found by what they carry: the run's display or folder in their environment or
command line. Used at the end of a run to end what a bus activated for it and to check that nothing is left."""
import os
import signal
import time


def _ancestors():
    pids, pid = set(), os.getpid()
    while pid > 1:
        pids.add(pid)
        try:
            with open(f"/proc/{pid}/stat") as f:
                pid = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, ValueError, IndexError):
            break
    return pids


def _parent(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return int(f.read().rsplit(")", 1)[1].split()[1])
    except (OSError, ValueError, IndexError):
        return 0


def _under(pid, roots):
    """The process is one of roots or was started by one (the X server's own keymap compiler, say)."""
    for _ in range(16):
        if pid in roots:
            return True
        if pid <= 1:
            return False
        pid = _parent(pid)
    return False


def _describe(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            cmd = f.read().replace(b"\0", b" ").decode("utf-8", "replace").strip()
        with open(f"/proc/{pid}/stat") as f:
            state = f.read().rsplit(")", 1)[1].split()[0]
    except OSError:
        return None, None
    return cmd, state


def start_time(pid):
    """When the process started (clock ticks since boot), or None."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return int(f.read().rsplit(")", 1)[1].split()[19])
    except (OSError, ValueError, IndexError):
        return None


def find(folder, display=None, since=None, exclude=()):
    """'PID command' of every live process (not this one, nor those that started it) whose environment or
    command line names the folder, or whose DISPLAY is the display and that started no sooner than `since`
    (the display's server: a process left by an earlier server of the same number is not this run's)."""
    mine, found = _ancestors(), []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) in mine or _under(int(entry), set(exclude)):
            continue
        pid = int(entry)
        try:
            with open(f"/proc/{pid}/environ", "rb") as f:
                env = f.read().split(b"\0")
        except OSError:
            continue
        cmd, state = _describe(pid)
        if cmd is None or state == "Z":
            continue
        hit = bool(folder) and (folder.encode() in b"\0".join(env) or folder in cmd)
        if display and (b"DISPLAY=" + display.encode()) in env:
            st = start_time(pid)
            hit = hit or since is None or (st is not None and st >= since)
        if hit:
            found.append(f"{pid} {cmd}")
    return found


def end(folder, display=None, only=(), wait=5.0, since=None, exclude=()):
    """Ends those processes whose command line holds one of `only` (TERM, then KILL after `wait` seconds);
    returns what it ended."""
    victims = [v for v in find(folder, display, since, exclude) if any(o in v for o in only)]
    pids = [int(v.split()[0]) for v in victims]
    for pid in pids:
        try:
            os.kill(pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
    deadline = time.monotonic() + wait
    while time.monotonic() < deadline and any(_alive(p) for p in pids):
        time.sleep(0.05)
    for pid in pids:
        if _alive(pid):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
    return victims


def _alive(pid):
    cmd, state = _describe(pid)
    return cmd is not None and state != "Z"
