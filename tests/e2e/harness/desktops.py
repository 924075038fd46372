"""The desktops the programs meet on the private X server: a bare server (no window manager, no tray),
fluxbox (a window manager whose toolbar holds an XEmbed tray), trayer (a stand-alone XEmbed tray with no
window manager) and xfce (Xfce's panel in its default layout under xfwm4: its notification area hosts
StatusNotifierItems through the watcher it owns on the session bus, and docks XEmbed icons too). Each is
started in a private configuration and stopped by the PIDs it started."""
import glob
import os
import shutil
import signal
import subprocess
import tempfile
import time

from Xlib import X

from . import sni
from .waits import wait_for

DESKTOPS = ("bare", "fluxbox", "trayer", "xfce")


def tray_owner(screen):
    """The X window owning the system-tray selection (0: no XEmbed tray on the display)."""
    atom = screen.d.intern_atom("_NET_SYSTEM_TRAY_S0")
    owner = screen.d.get_selection_owner(atom)
    return getattr(owner, "id", 0) or 0


def wm_running(screen):
    """A window manager runs: a client holds the root's SubstructureRedirect (only one may, and a window
    manager does). The EWMH name on the root is no proof: fluxbox leaves it behind when it ends."""
    return bool(screen.root.get_attributes().all_event_masks & X.SubstructureRedirectMask)



def _group_alive(pgid):
    """Some process of that group is still there (zombies left for their parent aside)."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[2]) == pgid and fields[0] != "Z":
            return True
    return False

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
        elif kind == "xfce":
            self._start_xfce(env)
        else:
            self._spawn(["trayer", "--edge", "bottom", "--align", "right", "--widthtype", "pixel", "--width",
                         "120", "--heighttype", "pixel", "--height", "24", "--transparent", "false",
                         "--tint", "0x808080"], env)
        wait_for(f"{kind} to own the system tray", lambda: tray_owner(screen), 20, seen=self._log_tail)

    def _start_xfce(self, env):
        """Xfce's own parts on the run's session bus: its settings daemon (started here rather than activated
        by the bus, so that it reads this desktop's configuration and is stopped with it), its window manager,
        then the panel with the default layout Debian ships (put in place first: without it the panel asks at
        its first start which layout to take)."""
        config = os.path.join(self.dir, "config")
        channel = os.path.join(config, "xfce4", "xfconf", "xfce-perchannel-xml")
        os.makedirs(channel)
        shutil.copy("/etc/xdg/xfce4/panel/default.xml", os.path.join(channel, "xfce4-panel.xml"))
        env = dict(env, XDG_CONFIG_HOME=config, HOME=os.path.join(self.dir, "home"),
                   XDG_CACHE_HOME=os.path.join(self.dir, "cache"), XDG_DATA_HOME=os.path.join(self.dir, "data"))
        os.makedirs(env["HOME"])
        for name in ("org.xfce.Xfconf", sni.WATCHER):
            assert not sni.has_owner(name), f"{name} is already on the session bus"
        xfconfd = sorted(glob.glob("/usr/lib/*/xfce4/xfconf/xfconfd"))
        assert xfconfd, "no xfconfd (bash scripts/install-deps.sh)"
        self._spawn([xfconfd[0]], env)
        wait_for("xfconfd to serve the session bus", lambda: sni.has_owner("org.xfce.Xfconf"), 20, seen=self._log_tail)
        self._spawn(["xfwm4", "--compositor=off"], env)
        wait_for("xfwm4 to manage the screen", lambda: wm_running(self.screen), 20, seen=self._log_tail)
        self._spawn(["xfce4-panel"], env)
        wait_for("the panel's notification area to watch for items with a host",
                 lambda: sni.has_owner(sni.WATCHER) and sni.host_registered(), 30, seen=self._log_tail)

    def systray_rect(self):
        """Where the xfce panel's notification area (its systray plugin, a window of the plugin's own process)
        is on the screen: (x, y, w, h), or None."""
        for w in self.screen.windows(depth=6):
            if w.name != "wrapper-2.0" or not w.viewable or w.w < 8 or w.h < 8:
                continue
            try:
                pid = self.screen.d.create_resource_object("window", w.xid).get_full_property(
                    self.screen.d.intern_atom("_NET_WM_PID"), X.AnyPropertyType)
                with open(f"/proc/{pid.value[0]}/cmdline", "rb") as f:
                    if b"libsystray.so" in f.read():
                        return w.rect
            except (OSError, AttributeError, IndexError, TypeError):
                continue
        return None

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
        # Stopped in the reverse order of their start, each (with its process group: the panel's plugins run in
        # processes of their own) gone before the next is asked: the panel saves its settings through xfconfd
        # as it ends, and with xfconfd already gone the session bus started another one for it, left running.
        for p in reversed(self.procs):
            group = p.pid
            if p.poll() is None:
                if self.kind == "xfce":
                    os.killpg(group, signal.SIGTERM)
                else:
                    p.terminate()
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                # fluxbox can hang for good inside its own SIGTERM handler (seen: a futex wait, under load).
                os.killpg(group, signal.SIGKILL)
                p.wait()
            if self.kind == "xfce":
                for sig in (signal.SIGKILL, None):   # what does not end within 5 s is killed, then named by the
                    deadline = time.monotonic() + 5  # run's check of what it left running
                    while _group_alive(group) and time.monotonic() < deadline:
                        time.sleep(0.02)
                    if sig is None or not _group_alive(group):
                        break
                    try:
                        os.killpg(group, sig)
                    except ProcessLookupError:
                        break
        self.procs = []
        shutil.rmtree(self.dir, ignore_errors=True)
        # The server forgets the tray selection once its owner's connection is gone.
        deadline = time.monotonic() + 5
        while tray_owner(self.screen) and time.monotonic() < deadline:
            time.sleep(0.05)
