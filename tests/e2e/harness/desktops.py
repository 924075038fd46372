"""The desktops the programs meet on the private X server: a bare server (no window manager, no tray),
fluxbox (a window manager whose toolbar holds an XEmbed tray) and trayer (a stand-alone XEmbed tray with no
window manager). Each is started in a private configuration and stopped by the PIDs it started."""
import os
import shutil
import signal
import subprocess
import tempfile
import time

from Xlib import X

from .waits import wait_for

DESKTOPS = ("bare", "fluxbox", "trayer")


def tray_owner(screen):
    """The X window owning the system-tray selection (0: no XEmbed tray on the display)."""
    atom = screen.d.intern_atom("_NET_SYSTEM_TRAY_S0")
    owner = screen.d.get_selection_owner(atom)
    return getattr(owner, "id", 0) or 0


def wm_running(screen):
    """A window manager runs: a client holds the root's SubstructureRedirect (only one may, and a window
    manager does). The EWMH name on the root is no proof: fluxbox leaves it behind when it ends."""
    return bool(screen.root.get_attributes().all_event_masks & X.SubstructureRedirectMask)


class Desktop:
    def __init__(self, kind, screen, display_name):
        if kind not in DESKTOPS:
            raise ValueError(f"unknown desktop {kind}")
        self.kind, self.screen = kind, screen
        self.dir = tempfile.mkdtemp(prefix=f"wk-desktop-{kind}-")
        self.log = os.path.join(self.dir, "desktop.log")
        self.procs = []
        env = dict(os.environ, DISPLAY=display_name)
        if kind == "bare":
            assert tray_owner(screen) == 0, "the bare X server already has a tray"
            assert not wm_running(screen), "the bare X server already has a window manager"
            return
        if kind == "fluxbox":
            # A private home: fluxbox writes its files there. Debian's default style sets a wallpaper through
            # fbsetbg, which opens an error dialog on a bare Xvfb; "background: none" keeps the root as it is.
            home = os.path.join(self.dir, "home")
            os.makedirs(os.path.join(home, ".fluxbox"))
            with open(os.path.join(home, ".fluxbox", "init"), "w") as f:
                f.write("session.screen0.toolbar.tools: workspacename, iconbar, systemtray, clock\n"
                        "session.screen0.toolbar.widthPercent: 100\n"
                        "session.screen0.toolbar.placement: BottomCenter\n"
                        "session.screen0.strftimeFormat: %H:%M\n"
                        "session.styleFile: /usr/share/fluxbox/styles/Squared_for_Debian\n"
                        f"session.styleOverlay: {home}/.fluxbox/overlay\n")
            with open(os.path.join(home, ".fluxbox", "overlay"), "w") as f:
                f.write("background: none\n")
            self._spawn(["fluxbox", "-rc", os.path.join(home, ".fluxbox", "init")], dict(env, HOME=home))
            wait_for("fluxbox to manage the screen", lambda: wm_running(screen), 20, seen=self._log_tail)
        else:
            self._spawn(["trayer", "--edge", "bottom", "--align", "right", "--widthtype", "pixel", "--width",
                         "120", "--heighttype", "pixel", "--height", "24", "--transparent", "false",
                         "--tint", "0x808080"], env)
        wait_for(f"{kind} to own the system tray", lambda: tray_owner(screen), 20, seen=self._log_tail)

    def _spawn(self, argv, env):
        with open(self.log, "ab") as log:
            self.procs.append(subprocess.Popen(argv, env=env, stdout=log, stderr=log, stdin=subprocess.DEVNULL,
                                               start_new_session=True))

    def _log_tail(self):
        try:
            with open(self.log, errors="replace") as f:
                return f.read()[-600:]
        except OSError:
            return ""

    def alive(self):
        return all(p.poll() is None for p in self.procs)

    @property
    def has_tray(self):
        return self.kind != "bare"

    @property
    def has_wm(self):
        return wm_running(self.screen)

    def stop(self):
        for p in self.procs:
            if p.poll() is None:
                p.terminate()
        for p in self.procs:
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                # fluxbox can hang for good inside its own SIGTERM handler (seen: a futex wait, under load).
                os.killpg(p.pid, signal.SIGKILL)
                p.wait()
        self.procs = []
        shutil.rmtree(self.dir, ignore_errors=True)
        # The server forgets the tray selection once its owner's connection is gone.
        deadline = time.monotonic() + 5
        while tray_owner(self.screen) and time.monotonic() < deadline:
            time.sleep(0.05)
