"""The Windows program under Wine, driven as a user drives it: started by `scripts/play.sh --wine` (its prefix in
the run's own data folder), its boxes read by our robot (tests/e2e/robot.exe, run in the same prefix) and
answered by real clicks and keys through the X server, its icon clicked where the desktop shows it (docked in a
tray, or in Wine's own "Wine System Tray" window), its labels clicked by the robot's real input (SendInput), its
record read and written with `wine reg`, the log-off asked as Wine's own (`wineboot --end-session`)."""
import os
import re
import subprocess
import tempfile
import time

from Xlib import X, error as xerror

from .program import ROOT, Box, LABEL_POINT, Program
from .record import Record
from .waits import Deadline, WaitFailed, wait_for

BUILD = os.path.join(ROOT, "build", "win64")
ROBOT = os.path.join(BUILD, "tests", "e2e", "robot.exe")
EXE_NAME = "whirligo-kablooey.exe"
KEY = r"HKCU\Software\Quillfenworks\Whirligo\KABLOOEY"
EARLIER_KEY = r"HKCU\Software\Quillfenworks\Whirligo\Spinflux"
VENDOR_KEY = r"HKCU\Software\Quillfenworks\Whirligo"
# The play command makes its prefix at the first start (wineboot, about 15 s, much more under load) and builds
# the program before that: a box is looked for once the program's process is there.
SETUP_S = 600


def _unescape(s):
    """A robot value: \\\\ \\n \\r \\t and \\xHH escaped."""
    out, i = [], 0
    while i < len(s):
        c = s[i]
        if c == "\\" and i + 1 < len(s):
            n = s[i + 1]
            if n == "x" and i + 3 < len(s):
                out.append(chr(int(s[i + 2:i + 4], 16)))
                i += 4
                continue
            out.append({"n": "\n", "r": "\r", "t": "\t"}.get(n, n))
            i += 2
            continue
        out.append(c)
        i += 1
    return "".join(out)


def parse_kv(text):
    fields = {}
    for line in text.splitlines():
        k, sep, v = line.partition("=")
        if sep and k not in fields:
            fields[k] = _unescape(v)
    return fields


def _children(pid):
    kids = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                if int(f.read().rsplit(")", 1)[1].split()[1]) == pid:
                    kids.append(int(entry))
        except (OSError, ValueError, IndexError):
            pass
    return kids


def _running(pid):
    """The process is there and has not ended (a zombie has ended)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (OSError, IndexError):
        return False


def _cmdline(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return f.read().replace(b"\0", b" ").decode("utf-8", "replace")
    except OSError:
        return ""


def _environ(pid):
    try:
        with open(f"/proc/{pid}/environ", "rb") as f:
            return dict(e.split(b"=", 1) for e in f.read().split(b"\0") if b"=" in e)
    except OSError:
        return {}


class WineSession:
    """The run's Wine user folders: XDG_DATA_HOME=<run>/wine-data, where the play command keeps its prefix
    (whirligo-kablooey/wineprefix), made by the play command at its first start. Once the prefix is there its
    server is kept alive between starts (`wineserver -p`: a robot call then costs a tenth of a second instead of
    a server start and Wine's boot services); end() stops it and everything of that prefix."""

    def __init__(self, run_dir, screen):
        self.data_home = os.path.join(run_dir, "wine-data")
        self.prefix = os.path.join(self.data_home, "whirligo-kablooey", "wineprefix")
        self.screen = screen
        self.log = os.path.join(run_dir, "wine-session.log")
        # The kept server's standard error: what it says about a client it ends goes there, not to the client.
        self.server_log = os.path.join(run_dir, "wineserver.log")
        os.makedirs(self.data_home, exist_ok=True)
        self.wine = _which("wine") or _which("wine64")
        self.wineserver = _which("wineserver")
        if not self.wine or not self.wineserver:
            raise RuntimeError("Wine is not installed (bash scripts/install-deps.sh)")
        self.locale = self._play_locale()
        self.persistent = False
        self._build_tools()

    # --- the environment the play command gives Wine -------------------------------------------------------
    def _play_locale(self):
        """LANG, LC_ALL and LOCPATH exactly as the play command sets them (wk_locale of scripts/wine-env.sh)."""
        r = subprocess.run(["bash", "-c", 'source scripts/wine-env.sh && wk_locale >&2 && '
                                          'printf "%s\\0" "LANG=$LANG" "LC_ALL=$LC_ALL" "LOCPATH=${LOCPATH-}"'],
                           cwd=ROOT, capture_output=True, timeout=120)
        if r.returncode != 0:
            raise RuntimeError(f"wk_locale failed: {r.stderr.decode(errors='replace')}")
        vals = dict(p.split("=", 1) for p in r.stdout.decode().split("\0") if "=" in p)
        return {k: v for k, v in vals.items() if v}

    def env(self):
        env = dict(os.environ, DISPLAY=self.screen.name, WINEPREFIX=self.prefix, WINEARCH="win64",
                   WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=", **self.locale)
        if "LOCPATH" not in self.locale:
            env.pop("LOCPATH", None)
        return env

    def _build_tools(self):
        """The robot and the backend's conformance program, from the win64 build (configured as the play
        command configures it when it has not been yet)."""
        if not os.path.isfile(os.path.join(BUILD, "build.ninja")):
            subprocess.run(["cmake", "--preset", "win64"], cwd=ROOT, check=True, stdout=subprocess.DEVNULL)
        r = subprocess.run(["cmake", "--build", "--preset", "win64", "-j2", "--target", "wk_e2e_robot",
                            "win32-conformance"], cwd=ROOT, capture_output=True, text=True)
        if r.returncode != 0 or not os.path.isfile(ROBOT):
            raise RuntimeError(f"could not build the robot:\n{r.stdout[-2000:]}{r.stderr[-2000:]}")

    # --- the prefix and its server -------------------------------------------------------------------------
    def exists(self):
        return os.path.isfile(os.path.join(self.prefix, "system.reg"))

    def server_pid(self):
        """Our prefix's wineserver, if one runs."""
        real = os.path.realpath(self.prefix).encode()
        for entry in os.listdir("/proc"):
            if entry.isdigit() and "wineserver" in _cmdline(int(entry)).split(" ")[0]:
                env = _environ(int(entry))
                if os.path.realpath(env.get(b"WINEPREFIX", b"").decode(errors="replace")).encode() == real:
                    return int(entry)
        return None

    def keep_server(self, wait=False):
        """Once the prefix exists: its server stays up between starts. The server a start of the program
        brought up ends a few seconds after the last Wine process; a persistent one can only be started once
        it has gone: with `wait` (no program of ours running) that is waited for, else it is tried again at the
        next call."""
        if self.persistent or not self.exists():
            return
        pid = self.server_pid()
        if pid is not None:
            # The last -p[N] counts: -p alone or a non-zero N keeps it up (the wrapper puts -p0 first).
            ps = [a for a in _cmdline(pid).split(" ")[1:] if a.startswith("-p")]
            self.persistent = bool(ps) and ps[-1] != "-p0"
            if self.persistent or not wait:
                return
            _run([self.wineserver, "-w"], self.env(), 120)
        _run([self.wineserver, "-p"], self.env(), 30, stderr_to=self.server_log)
        self.persistent = self.server_pid() is not None
        if self.persistent:
            self.note(f"wineserver kept alive (pid {self.server_pid()})")

    def run(self, argv, timeout=60):
        """A Wine program of ours in the prefix (never one that would make the prefix: the play command does).
        Wine's own error channel stays on, so a start that Wine's loader ends says why. Anything but a plain
        success goes into wine-session.log with what it printed."""
        if not self.exists():
            raise RuntimeError("the Wine prefix does not exist yet (the play command makes it)")
        self.keep_server()
        r = _run([self.wine, *argv], dict(self.env(), WINEDEBUG="-all,err+all"), timeout)
        err = r.stderr.decode("utf-8", "replace").strip()
        if err or r.returncode != 0 or not r.stdout:
            with open(self.log, "a") as f:
                f.write(f"{time.strftime('%H:%M:%S')} {_short(argv)}: exit {r.returncode}, "
                        f"{len(r.stdout)} bytes out {r.stdout[:200]!r}: {err}\n")
        return r

    def _asked(self, argv, answered, repeat, timeout=60):
        """One call of a tool of ours that always answers (`answered` tells from the result). Once in some
        thousands of starts under load Wine's loader ends a start itself (exit 1; with its error channel on it
        says why, e.g. `err:virtual:virtual_alloc_first_teb wine: failed to map the shared user data:
        c0000018`, an address it needs already taken): then whatever came out is not the tool's answer, even
        if something did. Such a call is made again, once and noted in the log, when `repeat` says that doing
        it twice changes nothing."""
        r = self.run(argv, timeout)
        if (answered(r) and not wine_failed(r)) or not repeat:
            return r
        self.note(f"{_short(argv)}: no answer from the tool (exit {r.returncode}, server {self.server_pid()}, "
                  f"its complaints in wineserver.log); asked again")
        return self.run(argv, timeout)

    # Verbs that only look: asking one again changes nothing on the screen or in the program.
    ROBOT_LOOKS = {"acp", "find", "list-windows", "info", "focus", "wait-box", "pixel", "screen"}

    def robot(self, *args, timeout=60):
        """(exit code, fields, raw output) of one robot call. The robot answers with fields on stdout or one
        line `robot: <verb>: <why>` on stderr; a verb that acts is never repeated, as it may have acted before
        its answer was lost."""
        args = [str(a) for a in args]
        r = self._asked([ROBOT, *args],
                        lambda r: r.returncode == 0 or bool(r.stdout) or b"robot:" in r.stderr,
                        args[0] in self.ROBOT_LOOKS, timeout)
        out = r.stdout.decode("utf-8", "replace")
        return r.returncode, parse_kv(out), out

    def reg(self, *args):
        """`wine reg`, which prints a line on every outcome (success included), so silence is no answer. Its
        verbs here (query, add /f, delete /f) come out the same when made twice."""
        return self._asked(["reg", *args], reg_answered, True)

    def note(self, text):
        with open(self.log, "a") as f:
            f.write(f"{time.strftime('%H:%M:%S')} {text}\n")

    def end(self):
        """Everything of the prefix ends: the program if still there, Wine's services, the server."""
        if not os.path.isdir(self.prefix):
            return
        # wk_prefix_end: `wineserver -k` and `-w` for this prefix only (and any process of it its server no
        # longer holds).
        r = _run(["bash", "-c", f'cd "{ROOT}" && source scripts/wine-env.sh && WK_PREFIX="$1" wk_prefix_end', "-",
                  self.prefix], self.env(), 300)
        self.note(f"wk_prefix_end: exit {r.returncode} {r.stderr.decode(errors='replace').strip()}")
        self.persistent = False


def wine_failed(r):
    """Wine's loader, not the tool, ended the start: not a success, and a line of Wine's error channel
    (`err:...`, after a thread id of four or more hex digits when Wine has one yet) on standard error."""
    return r.returncode != 0 and re.search(rb"(?m)^(?:[0-9a-f]+:)?err:", r.stderr) is not None


def reg_answered(r):
    """`wine reg` prints a line on every outcome, success included (its "not found" on standard output), so
    silence is no answer."""
    return bool(r.stdout) or b"reg:" in r.stderr


def _short(argv):
    """A tool's command line for the log: the program's file name, then its arguments."""
    return " ".join([os.path.basename(str(argv[0])).removesuffix(".exe"), *map(str, argv[1:])])


def _run(argv, env, timeout, stderr_to=None):
    """Output through files, not pipes: a Wine program may start Wine's services, which would inherit a pipe
    and hold it open long after the program has ended. `stderr_to`: a file that standard error is appended
    to instead (for a server that outlives the call)."""
    with tempfile.TemporaryFile() as out, \
            (open(stderr_to, "ab") if stderr_to else tempfile.TemporaryFile()) as err:
        p = subprocess.Popen(argv, env=env, stdout=out, stderr=err, stdin=subprocess.DEVNULL)
        try:
            rc = p.wait(timeout)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()
            raise
        out.seek(0)
        if stderr_to:
            return subprocess.CompletedProcess(argv, rc, out.read(), b"")
        err.seek(0)
        return subprocess.CompletedProcess(argv, rc, out.read(), err.read())


def _which(name):
    for d in os.environ.get("PATH", "").split(os.pathsep):
        p = os.path.join(d, name)
        if os.path.isfile(p) and os.access(p, os.X_OK):
            return p
    return None


class Wine(Program):
    kind = "wine"
    exe_name = EXE_NAME
    # Wine draws non-antialiased text narrower than GetTextExtentPoint32 measures it (Arial -19, the first
    # run's second status line: 393 px measured, 377 px of ink drawn from the same left edge), and the program
    # centres the measured box: the ink of a long caption stands up to 2 % of its width left of the middle.
    # (That caption left where "Now Loading..." stood would be 130 px off.)
    centre_slack = 10

    def __init__(self, session, screen, desktop, out):
        super().__init__(session, screen, desktop, out)
        self.hwnds = {}          # caption -> handle, for the current start
        self.exe_pid = None
        self.boxes_seen = []

    # --- the process ------------------------------------------------------------------------------------
    def play_argv(self):
        return ["bash", os.path.join(ROOT, "scripts", "play.sh"), "--wine"]

    def play_env(self):
        return dict(super().play_env(), XDG_DATA_HOME=self.session.data_home)

    def start(self):
        self.session.keep_server(wait=True)
        self.hwnds = {}
        self.exe_pid = None
        self.boxes_seen = []     # the boxes of this start, in order
        self.made_prefix = not self.session.exists()
        super().start()

    def pid(self):
        """The Windows program's own process: the play command's, once it has become the program (it ends with
        `exec wine`, and Wine's loader becomes the program), or a process under it running the program."""
        if self.proc is None:
            return None
        # Once found, the program keeps its process until it ends: Wine's loader execs its way into the program
        # in that same process, and its command line reads empty for a moment in between (a second look then
        # found nothing and a started program was taken for a play command that ended). Another command line
        # there is another process that got the number after the program ended.
        if self.exe_pid is not None and _running(self.exe_pid):
            cmd = _cmdline(self.exe_pid).rstrip()
            if cmd == "" or cmd.endswith(EXE_NAME):
                return self.exe_pid
        # The play command may become the program itself (exec), or run it from a subshell.
        todo = [self.proc.pid]
        while todo:
            pid = todo.pop(0)
            if _cmdline(pid).rstrip().endswith(EXE_NAME):
                self.exe_pid = pid
                return pid
            todo += _children(pid)
        return None

    def wait_program(self):
        """Until the play command has built the program, made its prefix (first start) and started it."""
        t0 = time.monotonic()
        got = wait_for("the play command to start whirligo-kablooey.exe (build, prefix)",
                       lambda: self.pid() or (not self.alive() and "ended"), SETUP_S, interval=0.1,
                       seen=lambda: self.stderr()[-600:])
        if got == "ended":
            raise WaitFailed(f"the play command ended (exit {self.proc.poll()}) without starting the program: "
                             f"{self.stderr()[-1200:]}")
        return time.monotonic() - t0

    def kill(self):
        """SIGKILL to the program's process (as a task manager ends it); the play command then ends too."""
        if not self.alive():
            return
        if self.pid() is None:
            self.wait_program()
        super().kill()

    # --- the record: in the prefix's registry ---------------------------------------------------------------
    def _query(self):
        """`wine reg query` of the vendor's key with its subkeys: (exit code, raw bytes), None without a
        prefix (no record: the play command has not run yet)."""
        if not self.session.exists():
            return None
        r = self.session.reg("query", VENDOR_KEY, "/s")
        if not reg_answered(r) or wine_failed(r):
            raise RuntimeError(f"`wine reg query` gave no answer, twice (exit {r.returncode}): the record is "
                               f"unknown; see wine-session.log")
        return r.returncode, r.stdout

    @staticmethod
    def _sections(raw):
        """{key name: [(name, type, data)]} from `reg query /s` output (Shift-JIS, CRLF)."""
        text = raw.decode("cp932", "replace").replace("\r\n", "\n")
        secs, cur = {}, None
        for line in text.split("\n"):
            if line.startswith("HKEY_"):
                cur = line.strip()
                secs.setdefault(cur, [])
            elif line.startswith("    ") and cur is not None:
                parts = line.strip().split("    ")
                parts = [p for p in parts if p != ""]
                name, kind = parts[0], parts[1] if len(parts) > 1 else ""
                data = parts[2] if len(parts) > 2 else ""
                secs[cur].append((name, kind, data))
        return secs

    def record(self):
        q = self._query()
        if q is None or q[0] != 0:
            return None
        secs = self._sections(q[1])
        key = "HKEY_CURRENT_USER" + KEY[4:]
        if key not in secs:
            return None
        rec = Record()
        for name, kind, data in secs[key]:
            if kind == "REG_DWORD":
                v = int(data, 16)
                rec.values[name] = v - (1 << 32) if v >= 1 << 31 else v
            elif kind == "REG_SZ":
                rec.values[name] = data
            else:
                rec.values[name] = f"{kind}:{data}"
        rec.earlier_edition = ("HKEY_CURRENT_USER" + EARLIER_KEY[4:]) in secs
        return rec

    def record_bytes(self):
        """`wine reg query` of the record's key and the earlier edition's, byte for byte ('none' when neither
        is there)."""
        q = self._query()
        if q is None or q[0] != 0 or not self._sections(q[1]):
            return b"none"
        return q[1]

    def set_record(self, rec):
        if not self.session.exists():
            if rec is None:
                return            # no prefix yet: no record, as the first start of the play command finds it
            self.make_prefix()
        self.session.keep_server(wait=True)
        self.session.reg("delete", VENDOR_KEY, "/f")
        if rec is None:
            return
        for name, v in rec.values.items():
            kind = "REG_DWORD" if isinstance(v, int) else "REG_SZ"
            data = str(v & 0xFFFFFFFF) if kind == "REG_DWORD" else v
            r = self.session.reg("add", KEY, "/v", name, "/t", kind, "/d", data, "/f")
            if r.returncode != 0:
                raise RuntimeError(f"reg add {name}: exit {r.returncode}, server {self.session.server_pid()} "
                                   f"(kept: {self.session.persistent}): {r.stdout!r} {r.stderr!r}")
        if rec.earlier_edition:
            self.session.reg("add", EARLIER_KEY, "/f")
        got = self.record()
        if got != rec:
            raise RuntimeError(f"the record set is read back as {got}, not {rec}")

    def make_prefix(self):
        """The prefix as the play command makes it, by its own code (wk_play_prefix: made, then fitted to the
        display), for a test that needs a record before any start."""
        r = _run(["bash", "-c", f'cd "{ROOT}" && source scripts/wine-env.sh && wk_locale && wk_play_prefix "$1"',
                  "-", self.session.prefix], self.play_env(), SETUP_S)
        if r.returncode != 0 or not self.session.exists():
            raise RuntimeError(f"wk_play_prefix failed ({r.returncode}): {r.stderr.decode(errors='replace')[-1500:]}")
        self.session.note("prefix made by wk_play_prefix")

    # --- boxes ------------------------------------------------------------------------------------------
    def box(self, timeout):
        waited = self.wait_program()
        if self.made_prefix and waited > 0:
            timeout += 60      # Wine's first start in a new prefix (its services, the desktop) comes on top
        rc, f, raw = self.session.robot("wait-box", "--exe-name", EXE_NAME, "--timeout", int(timeout * 1000),
                                        timeout=timeout + 60)
        if rc != 0:
            return None
        with open(os.path.join(self.out, "boxes.log"), "a") as log:
            log.write(raw + "\n")
        names = [b for b in f.get("buttons", "").split(",") if b]
        box = Box(caption=f.get("caption", ""), text=f.get("text", ""), icon=f.get("icon", "?"), buttons=names,
                  ref={"hwnd": f["box"], "buttons": {n: f.get(f"button.{n}.hwnd") for n in names},
                       "owner": f.get("owner"), "fields": f})
        if all(b.ref["hwnd"] != box.ref["hwnd"] for b in self.boxes_seen):
            self.boxes_seen.append(box)
        return box

    def box_gone(self, box, timeout):
        def gone():
            rc, f, _ = self.session.robot("info", box.ref["hwnd"])
            return rc != 0 or f.get("visible") != "1"
        try:
            return wait_for(f'the box "{box.caption}" to go', gone, timeout)
        except WaitFailed:
            return False

    def click_button(self, box, name):
        # Its place read right before the click: a window manager may have placed the box meanwhile.
        rc, f, _ = self.session.robot("info", box.ref["buttons"][name])
        if rc != 0:
            raise WaitFailed(f'the button {name} of "{box.caption}" is not there (robot exit {rc}): {f}')
        l, t, r, b = (int(v) for v in f["rect"].split(","))
        self.screen.click((l + r) // 2, (t + b) // 2)

    def type_key(self, box, key):
        # Keys reach the box when the X server gives it the focus and Windows holds it as the foreground
        # window with the focus on one of its buttons (a box takes its window first and focuses its button a
        # moment later: a key in between is lost).
        t0 = time.monotonic()
        last = {}

        def ready():
            rc, f, _ = self.session.robot("focus", box.ref["hwnd"])
            last.update(f, x_focus=self.screen.focus_name())
            return (rc == 0 and last["x_focus"] == box.caption and f.get("focus_inside") == "1" and
                    f.get("foreground_is") == "1")
        wait_for(f'the box "{box.caption}" to hold the keyboard focus', ready, 10,
                 seen=lambda: dict({k: last.get(k) for k in ("x_focus", "focus_inside", "foreground_is", "foreground")},
                                   x_focus_window=self.x_focus_window()))
        with open(os.path.join(self.out, "keys.log"), "a") as f:
            f.write(f"{box.caption}: {key} after {int((time.monotonic() - t0) * 1000)} ms waiting for the focus\n")
        self.screen.key(key)

    def known_focus_fault(self):
        # None known: without a window manager the program asks for the focus again with a time stamp the X
        # server takes (see BoxFocusKeeper); a box without it fails the scenario as everywhere.
        return None

    def x_focus_window(self):
        """X's focus window and its ancestors, as (id, name, class) from the focus up: for a failure's report."""
        d = self.screen.d
        try:
            w = d.get_input_focus().focus
            chain = []
            for _ in range(6):
                if not hasattr(w, "id"):
                    return f"{w} (PointerRoot or None)"
                if w.id == self.screen.root.id:
                    chain.append("root")
                    break
                chain.append((hex(w.id), self.screen._name(w), self._wm_class(w.id)))
                w = w.query_tree().parent
            return chain
        except xerror.XError as e:
            return f"({e})"

    def box_windows(self, box, wins):
        return [w for w in wins if w.name == box.caption and w.viewable and w.w > 50]

    # --- the icon ---------------------------------------------------------------------------------------
    def _x_prop(self, xid, name):
        d = self.screen.d
        try:
            w = d.create_resource_object("window", xid)
            return w.get_full_property(d.intern_atom(name), X.AnyPropertyType)
        except xerror.XError:
            return None

    def _ours(self, xid):
        """The X window belongs to a Wine process of our prefix (Wine sets _NET_WM_PID)."""
        p = self._x_prop(xid, "_NET_WM_PID")
        if p is None or not len(p.value):
            return False
        env = _environ(int(p.value[0]))
        want = os.path.realpath(self.session.prefix)
        return os.path.realpath(env.get(b"WINEPREFIX", b"").decode(errors="replace")) == want

    def _wm_class(self, xid):
        p = self._x_prop(xid, "WM_CLASS")
        if p is None:
            return ()
        v = p.value.decode("latin-1") if isinstance(p.value, bytes) else str(p.value)
        return tuple(s for s in v.split("\0") if s)

    def icon_look(self):
        """One look: (kind, rect) of the program's icon. Docked in a tray: a window of our explorer.exe below
        the top level carrying _XEMBED_INFO; in Wine's own tray window ("Wine System Tray"): its first place, the
        icons standing in one row from the client's left, each as high as the row, eight places wide at least."""
        wins = self.screen.windows(depth=6)
        for w in wins:
            if w.top == w.xid or not w.viewable or w.w < 4 or w.h < 4:
                continue
            if "explorer.exe" not in self._wm_class(w.xid) or self._x_prop(w.xid, "_XEMBED_INFO") is None:
                continue
            if self._ours(w.xid):
                return "tray", w.rect
        for w in wins:
            if w.name == "Wine System Tray" and w.viewable and self._ours(w.xid):
                s = w.w // 8
                b = (w.w - 8 * s) // 2
                if s > 0:
                    return "wine-tray", (w.x + b, w.y + w.h - b - s, s, s)
        return None

    def icon(self, timeout):
        try:
            return wait_for("the program's icon on the screen", self.icon_look, timeout, interval=0.1)
        except WaitFailed:
            return None

    def icon_place(self):
        # Without a tray Wine shows its own small tray window.
        return "tray" if self.desktop.has_tray else "wine-tray"

    # --- labels -----------------------------------------------------------------------------------------
    def hwnd(self, caption, timeout=2.0):
        h = self.hwnds.get(caption)
        if h is None:
            rc, f, _ = self.session.robot("find", "--exe-name", EXE_NAME, "--caption", caption, "--class",
                                          "TWhirligoForm", "--timeout", int(timeout * 1000))
            if rc != 0:
                return None
            h = self.hwnds[caption] = f["hwnd"]
        return h

    def click_label(self, n):
        """A click through the X server, as a hand gives it: it reaches Wine as the X server routes it, with
        the window manager's part in it (a click-to-focus manager focuses the window it lands on; the focus
        a box gets after the last window went depends on that). The program stands still while the X
        stacking is read and the click is sent (a window moves a label's width in one tick); the click then
        waits in the program's connection and lands where it was aimed."""
        with self.held_still() as pid:
            sent = pid is not None and self.hand_input(n, "click")
        with open(os.path.join(self.out, "clicks.log"), "a") as log:
            log.write(f"x-click {n} sent={int(sent)}\n")
        return sent

    def label_input(self, n, verb):
        """The robot's real input (SendInput) at the label's client point, read where the window is at that
        moment: right clicks, double clicks and a press or release alone, where Wine's own input routing is
        what is looked at. Under Wine the stacking that routes input drifts from the X stacking once windows
        move, so nothing is sent while another window would take the input there."""
        h = self.hwnd(str(n))
        if h is None:
            return False
        # SendInput takes 30 to 80 ms under Wine, longer than a tick: a window moving meanwhile may come over
        # the point after the robot found the label on top there, and take the click (seen: one click in about
        # fifty landed on window 7). The program stands still for the click: what is on top at the point when
        # the robot looks is what the system gives the click to.
        with self.held_still() as pid:
            if pid is None:
                return False
            # And only where the screen shows the label uncovered: Wine takes the window for a click from its
            # own stacking when the program fetches it, after catching up with the X server's (the window
            # manager's restacking among it), so a window the screen shows over the label would take it (seen:
            # a click meant for window 8 counted on window 7, though Wine's stacking had 8 on top when sent).
            if self.free_label_point(n) is None:
                return False
            rc, f, raw = self.session.robot(verb, h, *LABEL_POINT, "--if-on-top", "--sync", 0)
        with open(os.path.join(self.out, "clicks.log"), "a") as log:
            log.write(f"{verb} {n} {h} rc={rc}\n{raw}")
        return rc == 0 and f.get("sent") not in (None, "0")

    def windows_up(self, wins=None):
        """As the X server shows them, and those Windows still shows though X has them unmapped for a moment
        (wrapping round the screen's edge). Asked with a list of windows taken (the splash's watch, where a
        robot call per window is too slow), the X server's view alone."""
        up = super().windows_up(wins)
        if wins is not None or len(up) == 8:
            return up
        for n in set(range(1, 9)) - set(up):
            h = self.hwnd(str(n))
            rc, f, _ = self.session.robot("info", h) if h else (1, {}, "")
            if rc == 0 and f.get("visible") == "1":
                up.append(n)
        return sorted(up)

    def label_colour(self, n):
        """As the X server shows it; 'hidden' only once Windows has hidden the window too: a window wholly off
        the screen (wrapping round) may have no X window mapped for a moment, and under a window manager it is
        unmapped and framed anew when it comes back."""
        c = super().label_colour(n)
        if c == "hidden":
            h = self.hwnd(str(n))
            rc, f, _ = self.session.robot("info", h) if h else (1, {}, "")
            if rc == 0 and f.get("visible") == "1":
                return None
        return c

    # --- the colour scheme ---------------------------------------------------------------------------------
    COLOURS_KEY = r"HKCU\Control Panel\Colors"
    # A colour set with SetSysColors is kept by Wine for the server's life in this key, which shadows the
    # scheme above (as a session's colours on Windows outlive registry edits until the next logon).
    SESSION_COLOURS_KEY = r"HKCU\Software\Wine\Temporary System Parameters\Control Panel\Colors"

    def system_colours(self):
        out = {}
        for name in ("ButtonFace", "ButtonHilight", "ButtonShadow"):
            for key in (self.SESSION_COLOURS_KEY, self.COLOURS_KEY):
                r = self.session.reg("query", key, "/v", name)
                m = re.search(rb"REG_SZ\s+(\d+) (\d+) (\d+)", r.stdout)
                if r.returncode == 0 and m:
                    out[name] = "#%02X%02X%02X" % tuple(int(v) for v in m.groups())
                    break
        return out

    def set_system_colours(self, colours):
        """The scheme's entries ({name: '#RRGGBB'}) set for the next start, as a user's settings would."""
        self.session.reg("delete", self.SESSION_COLOURS_KEY, "/f")
        for name, c in colours.items():
            rgb = f"{int(c[1:3], 16)} {int(c[3:5], 16)} {int(c[5:7], 16)}"
            r = self.session.reg("add", self.COLOURS_KEY, "/v", name, "/t", "REG_SZ", "/d", rgb, "/f")
            if r.returncode != 0:
                raise RuntimeError(f"reg add {name}: exit {r.returncode}: {r.stdout!r} {r.stderr!r}")

    # --- the session's end ------------------------------------------------------------------------------
    def log_off(self):
        """Wine's log-off: WM_QUERYENDSESSION to every top-level window; wineboot exits 1 when one refuses,
        and otherwise tells the session's end and ends each process."""
        r = self.session.run(["wineboot", "--end-session"], timeout=90)
        with open(os.path.join(self.out, "wineboot.log"), "ab") as f:
            f.write(r.stdout + r.stderr + b"rc=%d\n" % r.returncode)
        return {1: "refused", 0: "allowed"}.get(r.returncode, f"wineboot exit {r.returncode}")
