"""The X server as a user meets it: a private Xvfb, the windows on it, their pixels, real input (XTest).

One connection per display, kept open by the suite: asking the server is then a round trip, not a process
start (xwininfo, xdotool and import cost a process each, which under load is most of a wait's time).
"""
import array
import os
import struct
import subprocess
import time
import zlib

from Xlib import X, XK, Xatom, display as xdisplay, error as xerror
from Xlib.ext import xtest

from .waits import Deadline


class Xvfb:
    """A private Xvfb on the first free display number in [first, last]; stopped by its PID only. The range is
    WK_XVFB_FIRST..WK_XVFB_LAST when set (as scripts/wine-env.sh takes it), so that runs sharing a machine keep
    to their own numbers."""

    def __init__(self, first=None, last=None, size=(1024, 768)):
        self.proc = None
        self.name = None
        # The numbers a run may take, as scripts/wine-env.sh's wk_xvfb_start reads them (a shared machine gives
        # each user a range).
        first = first if first is not None else int(os.environ.get("WK_XVFB_FIRST", 90))
        last = last if last is not None else int(os.environ.get("WK_XVFB_LAST", 140))
        for n in range(first, last + 1):
            if os.path.exists(f"/tmp/.X{n}-lock") or os.path.exists(f"/tmp/.X11-unix/X{n}"):
                continue
            proc = subprocess.Popen(
                ["Xvfb", f":{n}", "-screen", "0", f"{size[0]}x{size[1]}x24", "-nolisten", "tcp"],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
            # Ready once the socket exists and the lock names this process (else another run won the number).
            deadline = Deadline(10, f"Xvfb :{n} to listen")
            while proc.poll() is None and not deadline.passed():
                try:
                    with open(f"/tmp/.X{n}-lock") as f:
                        mine = f.read().strip() == str(proc.pid)
                except OSError:
                    mine = False
                if mine and os.path.exists(f"/tmp/.X11-unix/X{n}"):
                    self.proc, self.name = proc, f":{n}"
                    return
                time.sleep(0.02)
            proc.kill()
            proc.wait()
        raise RuntimeError(f"no free X display in :{first}..:{last}")

    def stop(self):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


class Win:
    """A window as the screen shows it: name, absolute rectangle, viewable, its top-level (child of root)."""

    __slots__ = ("xid", "name", "x", "y", "w", "h", "viewable", "top", "override")

    def __init__(self, xid, name, x, y, w, h, viewable, top, override):
        self.xid, self.name, self.x, self.y, self.w, self.h = xid, name, x, y, w, h
        self.viewable, self.top, self.override = viewable, top, override

    @property
    def rect(self):
        return (self.x, self.y, self.w, self.h)

    def __repr__(self):
        return f"<{self.name!r} 0x{self.xid:x} {self.w}x{self.h}+{self.x}+{self.y}{'' if self.viewable else ' unmapped'}>"


class Screen:
    """One client connection to a display, for looking and for real input."""

    def __init__(self, name):
        self.name = name
        self.d = xdisplay.Display(name)
        self.root = self.d.screen().root
        self.width = self.d.screen().width_in_pixels
        self.height = self.d.screen().height_in_pixels
        self._net_wm_name = self.d.intern_atom("_NET_WM_NAME")
        self._utf8 = self.d.intern_atom("UTF8_STRING")

    def close(self):
        self.d.close()

    # --- windows ----------------------------------------------------------------------------------------
    def _name(self, w):
        try:
            p = w.get_full_property(self._net_wm_name, self._utf8)
            if p is not None and p.value:
                v = p.value
                return v.decode("utf-8", "replace") if isinstance(v, bytes) else str(v)
            p = w.get_full_property(Xatom.WM_NAME, X.AnyPropertyType)
            if p is not None and p.value:
                v = p.value
                if isinstance(v, bytes):
                    try:
                        return v.decode("utf-8")
                    except UnicodeDecodeError:
                        return v.decode("latin-1")
                return str(v)
        except xerror.XError:
            pass
        return None

    def windows(self, depth=4):
        """Every window down to `depth` levels (frames of a window manager, docked icons in a tray), top of
        the stacking first at each level. Windows that vanish while we look are left out."""
        out = []

        def walk(w, x0, y0, level, top):
            try:
                children = w.query_tree().children
            except xerror.XError:
                return
            for c in reversed(children):  # query_tree lists bottom first
                # The map state before the place: a program moves a window before it maps it, so a window
                # seen mapped is then seen where it was mapped (the other order can pair a viewable window
                # with the place it had before its move, two requests earlier).
                try:
                    a = c.get_attributes()
                    g = c.get_geometry()
                except xerror.XError:
                    continue
                x, y = x0 + g.x + g.border_width, y0 + g.y + g.border_width
                t = top if top is not None else c.id
                out.append(Win(c.id, self._name(c), x, y, g.width, g.height,
                               a.map_state == X.IsViewable, t, bool(a.override_redirect)))
                if level + 1 < depth:
                    walk(c, x, y, level + 1, t)

        walk(self.root, 0, 0, 0, None)
        return out

    def named(self, name, viewable=True, wins=None):
        """Windows of that exact name (viewable ones only, by default)."""
        return [w for w in (wins if wins is not None else self.windows())
                if w.name == name and (w.viewable or not viewable)]

    def one(self, name, wins=None):
        found = self.named(name, wins=wins)
        return found[0] if found else None

    def covered_by(self, win, names, wins=None):
        """The viewable top-level windows with one of `names` (or frames holding them) that stand above
        win's top-level and overlap it."""
        wins = wins if wins is not None else self.windows()
        above = {t.xid for t in self.tops_above(win, wins)}
        res = []
        for w in wins:
            if w.name in names and w.viewable and w.top in above and _overlap(w.rect, win.rect):
                res.append(w.name)
        return sorted(set(res))

    def tops_above(self, win, wins=None):
        """The top-level windows (or the frames holding them) stacked above win's top-level, topmost first."""
        wins = wins if wins is not None else self.windows()
        tops = [w for w in wins if w.top == w.xid]
        order = [w.xid for w in tops]
        if win.top not in order:
            return []
        return tops[:order.index(win.top)]

    def origin(self, xid):
        """Where that window's top-left corner is on the screen now (one round trip), or None once it is gone
        or unmapped."""
        try:
            w = self.d.create_resource_object("window", xid)
            if w.get_attributes().map_state != X.IsViewable:
                return None
            t = w.translate_coords(self.root, 0, 0)
            return (-t.x, -t.y)
        except xerror.XError:
            return None

    # --- pixels -----------------------------------------------------------------------------------------
    def grab(self, x, y, w, h):
        """The screen's pixels in that rectangle (clipped to the screen), as a Picture."""
        x0, y0 = max(0, x), max(0, y)
        x1, y1 = min(self.width, x + w), min(self.height, y + h)
        if x1 <= x0 or y1 <= y0:
            return Picture(0, 0, b"")
        img = self.root.get_image(x0, y0, x1 - x0, y1 - y0, X.ZPixmap, 0xFFFFFFFF)
        return Picture(x1 - x0, y1 - y0, img.data)

    def shot(self, path):
        """The whole screen into a PNG, for whoever reads a failure."""
        self.grab(0, 0, self.width, self.height).save_png(path)
        return path

    # --- real input -------------------------------------------------------------------------------------
    def pointer(self):
        p = self.root.query_pointer()
        return p.root_x, p.root_y

    def move(self, x, y):
        xtest.fake_input(self.d, X.MotionNotify, x=int(x), y=int(y), root=self.root)
        self.d.sync()

    def click(self, x, y, button=1):
        """Move there, press and release: one click, as a hand gives it."""
        self.move(x, y)
        xtest.fake_input(self.d, X.ButtonPress, button)
        self.d.sync()
        xtest.fake_input(self.d, X.ButtonRelease, button)
        self.d.sync()

    def press(self, x, y, button=1):
        self.move(x, y)
        xtest.fake_input(self.d, X.ButtonPress, button)
        self.d.sync()

    def release(self, button=1):
        xtest.fake_input(self.d, X.ButtonRelease, button)
        self.d.sync()

    def key(self, name):
        """A key typed: press, a moment, release (names as X keysyms: Return, y, n, Escape)."""
        code = self.d.keysym_to_keycode(XK.string_to_keysym(name))
        if not code:
            raise ValueError(f"no key code for {name!r}")
        xtest.fake_input(self.d, X.KeyPress, code)
        self.d.sync()
        time.sleep(0.03)
        xtest.fake_input(self.d, X.KeyRelease, code)
        self.d.sync()

    def focus_name(self):
        """The name of the window holding X's input focus (or of its nearest named ancestor)."""
        try:
            w = self.d.get_input_focus().focus
            for _ in range(8):
                if not hasattr(w, "id") or w.id in (0, 1, self.root.id):
                    return None
                n = self._name(w)
                if n:
                    return n
                w = w.query_tree().parent
        except xerror.XError:
            return None
        return None


def _overlap(a, b):
    return a[0] < b[0] + b[2] and b[0] < a[0] + a[2] and a[1] < b[1] + b[3] and b[1] < a[1] + a[3]


class Picture:
    """Pixels as the X server gave them (32 bits a pixel, blue green red pad)."""

    def __init__(self, w, h, data):
        self.w, self.h, self.data = w, h, bytes(data)

    def at(self, x, y):
        i = (y * self.w + x) * 4
        b, g, r = self.data[i], self.data[i + 1], self.data[i + 2]
        return "#%02X%02X%02X" % (r, g, b)

    def count(self, colour, rect=None):
        """How many pixels of that colour ("#RRGGBB") the picture (or a rectangle of it) holds."""
        pic = self.crop(*rect) if rect else self
        v = int(colour[1:3], 16) << 16 | int(colour[3:5], 16) << 8 | int(colour[5:7], 16)
        words = array.array("I", pic.data)
        return words.count(v) + words.count(v | 0xFF000000)

    def colours(self, rect=None):
        """The colours of a rectangle, most frequent first."""
        x0, y0, w, h = rect if rect else (0, 0, self.w, self.h)
        seen = {}
        for y in range(max(0, y0), min(self.h, y0 + h)):
            for x in range(max(0, x0), min(self.w, x0 + w)):
                c = self.at(x, y)
                seen[c] = seen.get(c, 0) + 1
        return [c for c, _ in sorted(seen.items(), key=lambda kv: -kv[1])]

    def crop(self, x0, y0, w, h):
        x0, y0 = max(0, x0), max(0, y0)
        rows = []
        for y in range(y0, min(self.h, y0 + h)):
            rows.append(self.data[(y * self.w + x0) * 4:(y * self.w + min(self.w, x0 + w)) * 4])
        return Picture(min(w, self.w - x0), len(rows), b"".join(rows))

    def ink_span(self, colour, rect):
        """The first and last column of the rectangle holding a pixel of that colour, or None."""
        x0, y0, w, h = rect
        cols = [x for x in range(x0, min(self.w, x0 + w))
                if any(self.at(x, y) == colour for y in range(y0, min(self.h, y0 + h)))]
        return (cols[0], cols[-1]) if cols else None

    def key(self):
        return zlib.crc32(self.data) & 0xFFFFFFFF

    def save_png(self, path):
        raw = bytearray()
        for y in range(self.h):
            raw.append(0)
            row = self.data[y * self.w * 4:(y + 1) * self.w * 4]
            for x in range(self.w):
                raw += bytes((row[x * 4 + 2], row[x * 4 + 1], row[x * 4]))

        def chunk(kind, body):
            c = struct.pack(">I", len(body)) + kind + body
            return c + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

        with open(path, "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n")
            f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", self.w, self.h, 8, 2, 0, 0, 0)))
            f.write(chunk(b"IDAT", zlib.compress(bytes(raw), 6)))
            f.write(chunk(b"IEND", b""))
