#!/usr/bin/python3
"""A stand-in for a desktop's notification area on a private session bus: the watcher's side of the
StatusNotifierItem protocol, with a host that draws nothing but clicks as a host does.

    sni_standin.py

Owns org.kde.StatusNotifierWatcher and serves /StatusNotifierWatcher (org.kde.StatusNotifierWatcher):
    RegisterStatusNotifierItem(s service)    a bus name (its object at /StatusNotifierItem) or an object path
                                             (of the caller's connection); the item is dropped when its name
                                             leaves the bus
    RegisterStatusNotifierHost(s service)
    properties RegisteredStatusNotifierItems (as), IsStatusNotifierHostRegistered (b, always true: this
    stand-in is a host too), ProtocolVersion (i)
    signals StatusNotifierItemRegistered(s), StatusNotifierItemUnregistered(s), StatusNotifierHostRegistered()
Reads commands on standard input, one a line:
    click METHOD       the host's click: METHOD(0, 0) (Activate, SecondaryActivate, ContextMenu) called on
                       every registered item over the bus
    tip                every registered item's ToolTip title, read over the bus
Prints what happens, one line each, flushed (the test reads them):
    ready | registered SERVICE | unregistered SERVICE | clicked SERVICE METHOD | click-failed SERVICE ERROR
    tip SERVICE TITLE | pixmaps SERVICE WxH...
Run with Debian's /usr/bin/python3 (python3-gi), inside the program's session bus.
"""
import sys

from gi.repository import Gio, GLib

XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" name="service" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" name="service" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>"""
WATCHER = "org.kde.StatusNotifierWatcher"
PATH = "/StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"


def say(*words):
    print(" ".join(str(w) for w in words), flush=True)


class Watcher:
    def __init__(self, bus):
        self.bus = bus
        self.items = {}   # service string as registered -> (bus name, object path, watch id)

    def method(self, conn, sender, path, iface, name, params, inv):
        if name == "RegisterStatusNotifierItem":
            service = params.unpack()[0]
            if service.startswith("/"):
                bus_name, obj = sender, service
                key = sender + service
            else:
                bus_name, obj, key = service, "/StatusNotifierItem", service
            if not Gio.dbus_is_name(bus_name):
                inv.return_dbus_error("org.freedesktop.DBus.Error.InvalidArgs", f"not a bus name: {bus_name}")
                return
            if key not in self.items:
                watch = Gio.bus_watch_name_on_connection(self.bus, bus_name, Gio.BusNameWatcherFlags.NONE, None,
                                                         lambda c, n, k=key: self.gone(k))
                self.items[key] = (bus_name, obj, watch)
                say("registered", key)
                self.emit("StatusNotifierItemRegistered", GLib.Variant("(s)", (key,)))
            inv.return_value(None)
        elif name == "RegisterStatusNotifierHost":
            inv.return_value(None)
        else:
            inv.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", name)

    def gone(self, key):
        item = self.items.pop(key, None)
        if item is None:
            return
        Gio.bus_unwatch_name(item[2])
        say("unregistered", key)
        self.emit("StatusNotifierItemUnregistered", GLib.Variant("(s)", (key,)))

    def prop(self, conn, sender, path, iface, name):
        if name == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", sorted(self.items))
        if name == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        if name == "ProtocolVersion":
            return GLib.Variant("i", 0)
        return None

    def emit(self, signal, params):
        self.bus.emit_signal(None, PATH, WATCHER, signal, params)

    # --- the host's side ---
    def click(self, method):
        for key, (bus_name, obj, _) in sorted(self.items.items()):
            try:
                self.bus.call_sync(bus_name, obj, ITEM, method, GLib.Variant("(ii)", (0, 0)), None,
                                   Gio.DBusCallFlags.NONE, 5000, None)
                say("clicked", key, method)
            except GLib.Error as e:
                say("click-failed", key, e.message.replace("\n", " "))

    def tip(self):
        for key, (bus_name, obj, _) in sorted(self.items.items()):
            try:
                got = self.bus.call_sync(bus_name, obj, "org.freedesktop.DBus.Properties", "GetAll",
                                         GLib.Variant("(s)", (ITEM,)), None, Gio.DBusCallFlags.NONE, 5000, None)
                props = got.unpack()[0]
                say("tip", key, props.get("ToolTip", ("", [], "", ""))[2])
                say("pixmaps", key, " ".join(f"{w}x{h}:{len(data)}" for w, h, data in props.get("IconPixmap", [])))
            except GLib.Error as e:
                say("tip-failed", key, e.message.replace("\n", " "))


def main():
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    watcher = Watcher(bus)
    node = Gio.DBusNodeInfo.new_for_xml(XML)
    bus.register_object(PATH, node.interfaces[0], watcher.method, watcher.prop, None)
    loop = GLib.MainLoop()

    def acquired(conn, name):
        say("ready")
        watcher.emit("StatusNotifierHostRegistered", None)

    def lost(conn, name):
        say("name-lost", name)
        loop.quit()

    Gio.bus_own_name_on_connection(bus, WATCHER, Gio.BusNameOwnerFlags.DO_NOT_QUEUE, acquired, lost)

    def command(channel, cond):
        line = sys.stdin.readline()
        if not line:
            loop.quit()
            return False
        words = line.split()
        if words[:1] == ["click"] and len(words) == 2:
            watcher.click(words[1])
        elif words[:1] == ["tip"]:
            watcher.tip()
        else:
            say("unknown-command", line.strip())
        return True

    GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP,
                      command)
    loop.run()


if __name__ == "__main__":
    main()
