#!/usr/bin/python3
"""A stand-in for the desktop's session manager on a private session bus: the manager's side of the
org.gnome.SessionManager client protocol that GTK 3's GtkApplication (register-session) speaks.

    session_standin.py

Owns org.gnome.SessionManager and serves /org/gnome/SessionManager (org.gnome.SessionManager):
    RegisterClient(s app_id, s startup_id) -> o     a client object, org.gnome.SessionManager.ClientPrivate:
        EndSessionResponse(b is_ok, s reason)       its answer to QueryEndSession / EndSession
        signals QueryEndSession(u), EndSession(u), CancelEndSession(), Stop()
    UnregisterClient(o), Inhibit(s app_id, u toplevel_xid, s reason, u flags) -> u, Uninhibit(u),
    IsInhibited(u flags) -> b
    Logout(u mode)   the log-off, as gnome-session runs it: QueryEndSession to every client, their answers
                     awaited; a log-off inhibitor then (or a client answering no) refuses it, and every client
                     is told CancelEndSession (gnome-session would ask the user first; this manager's user
                     always cancels); otherwise EndSession to every client, whose answers and ends are
                     awaited. Unlike gnome-session, the reply comes when the log-off is decided and done.
A client leaving the bus takes its inhibitors with it, as in gnome-session.

Prints what happens, one line each, flushed (the test reads them):
    ready | registered APP_ID PATH NAME | query PATH | response PATH ok|no REASON | inhibit COOKIE APP_ID REASON
    uninhibit COOKIE | refused BY... | allowed | end PATH | cancel PATH | gone|unregistered NAME PATH
    left NAME | still-there NAME... | ended    (after EndSession: the clients that left the bus, those that did not)
Run with Debian's /usr/bin/python3 (python3-gi), inside the program's session bus (dbus-run-session).
"""
import sys

from gi.repository import Gio, GLib

XML = """
<node>
  <interface name="org.gnome.SessionManager">
    <method name="RegisterClient">
      <arg type="s" name="app_id" direction="in"/><arg type="s" name="client_startup_id" direction="in"/>
      <arg type="o" name="client_id" direction="out"/>
    </method>
    <method name="UnregisterClient"><arg type="o" name="client_id" direction="in"/></method>
    <method name="Inhibit">
      <arg type="s" name="app_id" direction="in"/><arg type="u" name="toplevel_xid" direction="in"/>
      <arg type="s" name="reason" direction="in"/><arg type="u" name="flags" direction="in"/>
      <arg type="u" name="inhibit_cookie" direction="out"/>
    </method>
    <method name="Uninhibit"><arg type="u" name="inhibit_cookie" direction="in"/></method>
    <method name="IsInhibited">
      <arg type="u" name="flags" direction="in"/><arg type="b" name="is_inhibited" direction="out"/>
    </method>
    <method name="Logout"><arg type="u" name="mode" direction="in"/></method>
  </interface>
</node>"""
CLIENT_XML = """
<node>
  <interface name="org.gnome.SessionManager.ClientPrivate">
    <method name="EndSessionResponse">
      <arg type="b" name="is_ok" direction="in"/><arg type="s" name="reason" direction="in"/>
    </method>
    <signal name="Stop"/>
    <signal name="QueryEndSession"><arg type="u" name="flags"/></signal>
    <signal name="EndSession"><arg type="u" name="flags"/></signal>
    <signal name="CancelEndSession"/>
  </interface>
</node>"""
MANAGER = "org.gnome.SessionManager"
CLIENT_IFACE = "org.gnome.SessionManager.ClientPrivate"
INHIBIT_LOGOUT = 1
ANSWER_MS = 10000  # how long a client has to answer
LEAVE_MS = 3000    # how long the clients are watched leaving after EndSession


def say(*words):
    print(" ".join(str(w) for w in words), flush=True)


class Manager:
    def __init__(self, bus):
        self.bus = bus
        self.clients = {}      # path -> {"name", "app_id", "reg"}
        self.inhibitors = {}   # cookie -> (name, app_id, reason, flags)
        self.next_client = 1
        self.next_cookie = 1
        self.waiting = None    # the clients whose answer the running phase awaits
        self.refusals = []
        self.phase_done = None
        self.timer = 0
        node = Gio.DBusNodeInfo.new_for_xml(XML)
        self.client_node = Gio.DBusNodeInfo.new_for_xml(CLIENT_XML)
        bus.register_object("/org/gnome/SessionManager", node.interfaces[0], self.on_manager_call)
        bus.signal_subscribe("org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
                             "/org/freedesktop/DBus", None, Gio.DBusSignalFlags.NONE, self.on_name_owner)

    # --- the manager's methods ---------------------------------------------------------------------

    def on_manager_call(self, conn, sender, path, iface, method, params, inv):
        if method == "RegisterClient":
            app_id, _startup = params.unpack()
            cpath = "/org/gnome/SessionManager/Client%d" % self.next_client
            self.next_client += 1
            reg = conn.register_object(cpath, self.client_node.interfaces[0], self.on_client_call)
            self.clients[cpath] = {"name": sender, "app_id": app_id, "reg": reg}
            say("registered", app_id, cpath, sender)
            inv.return_value(GLib.Variant("(o)", (cpath,)))
        elif method == "UnregisterClient":
            (cpath,) = params.unpack()
            self.drop_client(cpath, "unregistered")
            inv.return_value(None)
        elif method == "Inhibit":
            app_id, _xid, reason, flags = params.unpack()
            cookie = self.next_cookie
            self.next_cookie += 1
            self.inhibitors[cookie] = (sender, app_id, reason, flags)
            say("inhibit", cookie, app_id, reason)
            inv.return_value(GLib.Variant("(u)", (cookie,)))
        elif method == "Uninhibit":
            (cookie,) = params.unpack()
            if self.inhibitors.pop(cookie, None) is None:
                inv.return_dbus_error("org.gnome.SessionManager.NotInhibited", "no such cookie")
                return
            say("uninhibit", cookie)
            inv.return_value(None)
        elif method == "IsInhibited":
            (flags,) = params.unpack()
            inv.return_value(GLib.Variant("(b)", (any(i[3] & flags for i in self.inhibitors.values()),)))
        elif method == "Logout":
            self.logout(inv)
        else:
            inv.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)

    def on_client_call(self, conn, sender, path, iface, method, params, inv):
        if method != "EndSessionResponse":
            inv.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)
            return
        is_ok, reason = params.unpack()
        say("response", path, "ok" if is_ok else "no", reason)
        if not is_ok:
            self.refusals.append("%s (%s)" % (self.clients.get(path, {}).get("app_id", path), reason))
        inv.return_value(None)
        self.answered(path)

    # --- clients coming and going --------------------------------------------------------------------

    def on_name_owner(self, conn, sender, path, iface, signal, params):
        name, _old, new = params.unpack()
        if new:
            return
        for cpath, c in list(self.clients.items()):
            if c["name"] == name:
                self.drop_client(cpath, "gone")
        for cookie, i in list(self.inhibitors.items()):
            if i[0] == name:
                del self.inhibitors[cookie]

    def drop_client(self, cpath, why):
        c = self.clients.pop(cpath, None)
        if c is None:
            return
        self.bus.unregister_object(c["reg"])
        say(why, c["name"], cpath)
        self.answered(cpath)

    # --- the log-off ----------------------------------------------------------------------------------

    def emit(self, cpath, signal, args):
        self.bus.emit_signal(None, cpath, CLIENT_IFACE, signal, args)

    def phase(self, signal, args, then):
        """Sends the signal to every client, then runs `then` once all have answered (or left), or on time."""
        self.waiting = set(self.clients)
        self.phase_done = then
        for cpath in list(self.waiting):
            say("query" if signal == "QueryEndSession" else "end", cpath)
            self.emit(cpath, signal, args)
        self.timer = GLib.timeout_add(ANSWER_MS, self.phase_over)
        if not self.waiting:
            self.phase_over()

    def answered(self, cpath):
        if self.waiting is None:
            return
        self.waiting.discard(cpath)
        if not self.waiting:
            self.phase_over()

    def phase_over(self):
        if self.timer:
            GLib.source_remove(self.timer)
            self.timer = 0
        if self.waiting:
            say("no-answer", *sorted(self.waiting))
        then, self.waiting, self.phase_done = self.phase_done, None, None
        if then is not None:
            then()
        return False

    def logout(self, inv):
        if self.waiting is not None:
            inv.return_dbus_error("org.gnome.SessionManager.AlreadyEnding", "a log-off is under way")
            return
        self.refusals = []

        def queried():
            held = ["%s (%s)" % (i[1], i[2]) for i in self.inhibitors.values() if i[3] & INHIBIT_LOGOUT]
            if held or self.refusals:
                say("refused", *(held + self.refusals))
                for cpath in list(self.clients):
                    say("cancel", cpath)
                    self.emit(cpath, "CancelEndSession", None)
                inv.return_value(None)
                return
            say("allowed")
            names = {c["name"] for c in self.clients.values()}
            self.phase("EndSession", GLib.Variant("(u)", (0,)), lambda: self.await_gone(names, inv))

        self.phase("QueryEndSession", GLib.Variant("(u)", (0,)), queried)

    def await_gone(self, names, inv):
        """After EndSession: which clients end (leave the bus) within the leave time. Not every client ends
        by itself (the accessibility bus stays for the session's last moments), so none is waited for beyond it."""
        deadline = GLib.get_monotonic_time() + LEAVE_MS * 1000
        reported = set()

        def look():
            for n in sorted(names - reported):
                if not self.has_owner(n):
                    say("left", n)
                    reported.add(n)
            if reported != names and GLib.get_monotonic_time() < deadline:
                return True
            if reported != names:
                say("still-there", *sorted(names - reported))
            say("ended")
            inv.return_value(None)
            return False

        if look():
            GLib.timeout_add(50, look)

    def has_owner(self, name):
        r = self.bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               "NameHasOwner", GLib.Variant("(s)", (name,)), GLib.VariantType("(b)"),
                               Gio.DBusCallFlags.NONE, -1, None)
        return r.unpack()[0]


def main():
    loop = GLib.MainLoop()
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    manager = Manager(bus)

    def acquired(_conn, _name):
        say("ready")

    def lost(_conn, _name):
        say("lost the name", MANAGER)
        loop.quit()

    Gio.bus_own_name_on_connection(bus, MANAGER, Gio.BusNameOwnerFlags.NONE, acquired, lost)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, 15, lambda: (loop.quit(), False)[1])
    loop.run()
    del manager
    return 0


if __name__ == "__main__":
    sys.exit(main())
