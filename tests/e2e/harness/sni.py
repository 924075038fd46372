"""The session bus's notification area, as the tests look at it: the StatusNotifierWatcher's owner, whether it
says a host draws the items, the items it lists. Asked over the run's session bus (DBUS_SESSION_BUS_ADDRESS) on
a connection of the test's own."""
import os

from gi.repository import Gio, GLib

WATCHER = "org.kde.StatusNotifierWatcher"
WATCHER_PATH = "/StatusNotifierWatcher"
_bus = {}


def bus():
    address = os.environ["DBUS_SESSION_BUS_ADDRESS"]
    if address not in _bus:
        _bus[address] = Gio.DBusConnection.new_for_address_sync(
            address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
            None, None)
    return _bus[address]


def _call(name, path, iface, method, args, reply):
    return bus().call_sync(name, path, iface, method, args, GLib.VariantType(reply) if reply else None,
                           Gio.DBusCallFlags.NONE, 5000, None).unpack()


def has_owner(name):
    return _call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                 GLib.Variant("(s)", (name,)), "(b)")[0]


def _watcher_property(name):
    try:
        return _call(WATCHER, WATCHER_PATH, "org.freedesktop.DBus.Properties", "Get",
                     GLib.Variant("(ss)", (WATCHER, name)), "(v)")[0]
    except GLib.Error:
        return None


def host_registered():
    return bool(_watcher_property("IsStatusNotifierHostRegistered"))


def items():
    """The items the watcher lists now ([] when there is no watcher)."""
    return list(_watcher_property("RegisteredStatusNotifierItems") or [])


def program_items():
    """The listed items of the native program (their bus names are org.kde.StatusNotifierItem-PID-N)."""
    return [i for i in items() if i.startswith("org.kde.StatusNotifierItem-")]


class StandIn:
    """The stand-in watcher and host (sni_standin.py) on the run's session bus, stopped by its PID."""

    def __init__(self, log_path):
        import subprocess
        from .waits import wait_for
        self.log_path = log_path
        log = open(log_path, "w")
        self.proc = subprocess.Popen(["/usr/bin/python3", os.path.join(os.path.dirname(__file__), "sni_standin.py")],
                                     stdin=subprocess.PIPE, stdout=log, stderr=subprocess.STDOUT, text=True)
        log.close()
        wait_for("the stand-in watcher to own its name", lambda: "ready\n" in self.text() or self.proc.poll() is not None,
                 20, seen=self.text)
        assert self.proc.poll() is None, f"the stand-in watcher ended: {self.text()}"

    def text(self):
        try:
            with open(self.log_path) as f:
                return f.read()
        except OSError:
            return ""

    def click(self, method):
        """The host's click on every item it lists: METHOD called on it over the bus."""
        self.proc.stdin.write(f"click {method}\n")
        self.proc.stdin.flush()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except Exception:
                self.proc.kill()
                self.proc.wait()
        if self.proc.stdin:
            try:
                self.proc.stdin.close()
            except OSError:
                pass
