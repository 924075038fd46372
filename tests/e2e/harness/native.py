"""The native Linux program (GTK 3 on X11), driven as a user drives it: started by `scripts/play.sh`, its boxes
read through the accessibility bus (AT-SPI, as a screen reader reads them: atspi_box.py) and answered by real
clicks and keys through the X server, its icon clicked where the desktop shows it, its record read from the
file in the user's configuration folder, the log-off asked by the desktop's session manager (a stand-in on
the run's session bus, session_standin.py)."""
import os
import shutil
import stat
import subprocess
import time

from .program import Box, Program
from .record import RecordFile, from_reg_text, to_reg_text
from .waits import Deadline, WaitFailed, wait_for

HERE = os.path.dirname(os.path.abspath(__file__))
PY = "/usr/bin/python3"   # Debian's, where python3-pyatspi and python3-gi are
BUTTONS = {"OK": "OK", "はい": "YES", "いいえ": "NO"}
KEYS = {"OK": "Return", "YES": "y", "NO": "n"}


def _unescape(s):
    out, i = [], 0
    while i < len(s):
        if s[i] == "\\" and i + 1 < len(s):
            out.append("\n" if s[i + 1] == "n" else s[i + 1])
            i += 2
        else:
            out.append(s[i])
            i += 1
    return "".join(out)


class Native(Program):
    kind = "native"
    exe_name = "whirligo-kablooey"

    def __init__(self, session, screen, desktop, out):
        super().__init__(session, screen, desktop, out)
        self.config = os.path.join(out, "config")
        self.rec_path = os.path.join(self.config, "whirligo-kablooey", "user.reg")
        self.sm = None
        self.sm_log = None

    def play_env(self):
        return dict(super().play_env(), XDG_CONFIG_HOME=self.config)

    # --- the record: a text file any editor can change --------------------------------------------------
    def set_record(self, rec):
        d = os.path.dirname(self.rec_path)
        if os.path.isdir(self.config):
            shutil.rmtree(self.config)
        if rec is None:
            return
        os.makedirs(d)
        raw = rec if isinstance(rec, RecordFile) else RecordFile(to_reg_text(rec))
        with open(self.rec_path, "w") as f:
            f.write(raw.text)
        os.chmod(self.rec_path, raw.mode)

    def record(self):
        try:
            with open(self.rec_path) as f:
                return from_reg_text(f.read())
        except FileNotFoundError:
            return None

    def record_bytes(self):
        try:
            with open(self.rec_path, "rb") as f:
                return f.read() + b"|mode=%o" % stat.S_IMODE(os.stat(self.rec_path).st_mode)
        except FileNotFoundError:
            return b"none"

    def leftovers_beside_record(self):
        d = os.path.dirname(self.rec_path)
        return sorted(n for n in os.listdir(d) if n not in ("user.reg", "user.reg.lock")) if os.path.isdir(d) else []

    # --- boxes ------------------------------------------------------------------------------------------
    def _atspi(self, *args, timeout):
        try:
            r = subprocess.run([PY, os.path.join(HERE, "atspi_box.py"), "wait", "--timeout", str(timeout), *args],
                               capture_output=True, text=True, timeout=timeout + 30)
        except subprocess.TimeoutExpired:
            return None
        with open(os.path.join(self.out, "atspi.err"), "a") as f:
            f.write(r.stderr)
        return r.stdout if r.returncode == 0 else None

    def box(self, timeout):
        raw = self._atspi(timeout=timeout)
        if raw is None:
            return None
        fields = {"button": []}
        for line in raw.splitlines():
            k, _, v = line.partition("=")
            if k == "button":
                name, x, y, w, h = v.rsplit(" ", 4)
                fields["button"].append((BUTTONS.get(name, name), int(x), int(y), int(w), int(h)))
            else:
                fields[k] = _unescape(v)
        caption = fields.get("caption", "")
        # Its window on the X server, to see it go: the program does not answer the accessibility bus while it
        # sleeps (the splash's pauses), the X server always answers.
        # (the one holding its buttons: the application's own window carries the same title).
        bx, by, bw, bh = fields["button"][0][1:] if fields["button"] else (0, 0, 0, 0)
        xids = [w.xid for w in self.screen.named(caption)
                if w.x <= bx + bw // 2 < w.x + w.w and w.y <= by + bh // 2 < w.y + w.h]
        return Box(caption=caption, text=fields.get("text", ""), icon=fields.get("icon", "none"),
                   buttons=[b[0] for b in fields["button"]],
                   ref={"buttons": {b[0]: b[1:] for b in fields["button"]}, "xids": xids,
                        "focus": BUTTONS.get(fields.get("focus", ""), fields.get("focus"))})

    def box_gone(self, box, timeout):
        def gone():
            up = {w.xid for w in self.screen.windows() if w.viewable}
            return not any(x in up for x in box.ref["xids"])
        try:
            return wait_for(f'the box "{box.caption}" to go', gone, timeout)
        except WaitFailed:
            return False

    def click_button(self, box, name):
        x, y, w, h = box.ref["buttons"][name]
        self.screen.click(x + w // 2, y + h // 2)

    def type_key(self, box, key):
        # A box puts the keyboard focus on its default button as it opens; AT-SPI reports it, and X's focus
        # is then on the box's window (or its frame's client): keys typed before would go elsewhere.
        t0 = time.monotonic()
        wait_for(f'the box "{box.caption}" to hold the keyboard focus',
                 lambda: box.ref.get("focus") and self.screen.focus_name() == box.caption, 5,
                 seen=lambda: f"AT-SPI focus {box.ref.get('focus')!r}, X focus on {self.screen.focus_name()!r}")
        with open(os.path.join(self.out, "keys.log"), "a") as f:
            f.write(f"{box.caption}: {key} after {int((time.monotonic() - t0) * 1000)} ms waiting for the focus\n")
        self.screen.key(key)

    def box_windows(self, box, wins):
        return [w for w in wins if w.xid in box.ref["xids"]]

    # --- the icon ---------------------------------------------------------------------------------------
    def icon(self, timeout):
        def look():
            # A window of ours: docked in an XEmbed tray, or our own in the corner.
            for w in self.screen.named("リタイア！"):
                if w.w >= 8 and w.h >= 8:
                    kind = "corner" if w.w >= 30 else "tray"
                    return kind, w.rect
            # A StatusNotifierItem, drawn by the panel in its notification area.
            if self.desktop.kind == "xfce":
                return self.panel_item()
            return None
        try:
            return wait_for("the program's icon on the screen", look, timeout)
        except WaitFailed:
            return None

    # The face's black pixels at its own size (resources/icon.txt's '0's): a panel draws it at about that size.
    FACE_BLACK = 134

    def panel_item(self):
        """The program's item as the xfce panel draws it: listed by the watcher, and the face's black drawn in
        the panel's notification area (where nothing else is black, and no window of ours stands over it);
        ("item", the black's bounding rectangle), or None."""
        from . import sni
        if not sni.program_items():
            return None
        area = self.desktop.systray_rect()
        if area is None:
            return None
        ax, ay, aw, ah = area
        for w in self.screen.windows():
            if w.viewable and w.name in [str(k) for k in range(1, 9)] + ["Splash"] and \
                    w.x < ax + aw and ax < w.x + w.w and w.y < ay + ah and ay < w.y + w.h:
                return None
        pic = self.screen.grab(ax, ay, aw, ah)
        black = [(x, y) for y in range(pic.h) for x in range(pic.w) if pic.at(x, y) == "#000000"]
        self.item_pixels = (len(black), pic.count("#FFFFFF"))
        if len(black) * 4 < self.FACE_BLACK * 3 or self.item_pixels[1] == 0:
            return None
        xs, ys = [x for x, _ in black], [y for _, y in black]
        return "item", (ax + min(xs), ay + min(ys), max(xs) - min(xs) + 1, max(ys) - min(ys) + 1)

    def icon_place(self):
        # A watcher with a host: the panel's item. No tray on a bare X server: the program's own window in the
        # corner.
        if self.desktop.kind == "xfce":
            return "item"
        return "tray" if self.desktop.has_tray else "corner"

    # --- labels -----------------------------------------------------------------------------------------
    # --- the session's end ------------------------------------------------------------------------------
    def prepare_session(self):
        """The desktop's session manager on the run's session bus, before the program starts (it registers
        with the manager as it starts). The accessibility bus is up first: started after the manager, it
        would join the session and end with it, and no later box could be read."""
        self._atspi("--gone", timeout=2)
        self.sm_log = os.path.join(self.out, f"session-{self.desktop.kind}.log")
        log = open(self.sm_log, "w")
        self.sm = subprocess.Popen([PY, os.path.join(HERE, "session_standin.py")], stdout=log,
                                   stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        log.close()
        wait_for("the session manager to serve the bus", lambda: "ready\n" in self._sm_text() or self.sm.poll() is not None,
                 10, seen=self._sm_text)
        assert self.sm.poll() is None, f"the session manager ended: {self._sm_text()}"

    def _sm_text(self):
        try:
            with open(self.sm_log) as f:
                return f.read()
        except (OSError, TypeError):
            return ""

    def session_said(self, pattern, timeout=0):
        import re
        rx = re.compile(pattern, re.M)
        try:
            return wait_for(f"the session manager to say /{pattern}/", lambda: rx.search(self._sm_text()), timeout,
                            seen=lambda: self._sm_text()[-400:])
        except WaitFailed:
            return None

    def log_off(self):
        mark = len(self._sm_text())
        subprocess.run(["gdbus", "call", "--session", "--dest", "org.gnome.SessionManager", "--object-path",
                        "/org/gnome/SessionManager", "--method", "org.gnome.SessionManager.Logout", "1"],
                       capture_output=True, timeout=90)
        said = self._sm_text()[mark:]
        self.last_logoff = said
        if "\nrefused" in "\n" + said:
            return "refused"
        if "\nallowed" in "\n" + said:
            return "allowed"
        return f"neither: {said!r}"

    def logoff_refused_extra(self, r):
        r.truth("session: the program registered with the session manager",
                self.session_said(r"^registered com\.quillfenworks\.WhirligoKablooey ", 5) is not None)
        import re
        m = re.findall(r"^inhibit (\d+) com\.quillfenworks\.WhirligoKablooey ", self.last_logoff, re.M)
        if r.truth("log-off refused: the program held the log-off (an inhibitor)", bool(m), self.last_logoff.strip()):
            # The refusal holds that round only: the cancelled log-off takes the hold away.
            r.truth("log-off refused: the hold released once the log-off was cancelled",
                    self.session_said(rf"^uninhibit {m[-1]}$", 5) is not None)

    def logoff_allowed_extra(self, r):
        import re
        names = re.findall(r"^registered com\.quillfenworks\.WhirligoKablooey \S+ (\S+)$", self._sm_text(), re.M)
        r.truth("log-off allowed: the program left the bus with the session's end",
                bool(names) and f"left {names[-1]}" in self.last_logoff.splitlines(), self.last_logoff.strip())

    def end_session_manager(self):
        if self.sm is not None:
            if self.sm.poll() is None:
                self.sm.terminate()
                try:
                    self.sm.wait(5)
                except subprocess.TimeoutExpired:
                    self.sm.kill()
                    self.sm.wait()
            self.sm = None

    def stop(self):
        super().stop()
        self.end_session_manager()
