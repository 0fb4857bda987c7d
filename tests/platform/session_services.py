#!/usr/bin/python3
"""Fake desktop session services on one bus, for the session monitor's test.

Serves the two screen savers (org.freedesktop.ScreenSaver, org.gnome.ScreenSaver) and logind's
manager with one session ("c7"). The test drives them through test.SessionServices on /control:
ScreenSaver(s name, b active), LockedHint(b), Active(b), Lock(), Unlock(), PrepareForSleep(b).
The initial state is the first argument: a comma-separated list of "saver", "gnome-saver",
"locked", "inactive".
"""
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

MANAGER = "org.freedesktop.login1.Manager"
SESSION = "org.freedesktop.login1.Session"
PROPS = "org.freedesktop.DBus.Properties"
SESSION_PATH = "/org/freedesktop/login1/session/c7"
start = set(filter(None, (sys.argv[1] if len(sys.argv) > 1 else "").split(",")))


class Saver(dbus.service.Object):
    def __init__(self, bus, name, path, active):
        self.iface = name
        self.active = active
        self.names = [dbus.service.BusName(name, bus)]
        super().__init__(bus, path)

    def set(self, active):
        self.active = active
        self.emit(active)

    def emit(self, active):
        self._connection.send_message(signal(self._object_path, self.iface, "ActiveChanged", "b",
                                             [dbus.Boolean(active)]))


class FreedesktopSaver(Saver):
    @dbus.service.method("org.freedesktop.ScreenSaver", out_signature="b")
    def GetActive(self):
        return self.active


class GnomeSaver(Saver):
    @dbus.service.method("org.gnome.ScreenSaver", out_signature="b")
    def GetActive(self):
        return self.active


def signal(path, iface, member, signature="", args=()):
    message = dbus.lowlevel.SignalMessage(path, iface, member)
    if signature:
        message.append(*args, signature=signature)
    return message


class Session(dbus.service.Object):
    def __init__(self, bus):
        self.props = {"Id": "c7", "LockedHint": "locked" in start, "Active": "inactive" not in start}
        super().__init__(bus, SESSION_PATH)

    @dbus.service.method(PROPS, in_signature="ss", out_signature="v")
    def Get(self, iface, name):
        return self.props[name]

    @dbus.service.method(PROPS, in_signature="s", out_signature="a{sv}")
    def GetAll(self, iface):
        return self.props

    def change(self, name, value):
        self.props[name] = dbus.Boolean(value)
        self._connection.send_message(signal(SESSION_PATH, PROPS, "PropertiesChanged", "sa{sv}as",
                                             [SESSION, {name: self.props[name]}, []]))


class Manager(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, "/org/freedesktop/login1")

    @dbus.service.method(MANAGER, in_signature="s", out_signature="o")
    def GetSession(self, session_id):
        if session_id != "c7":
            raise dbus.exceptions.DBusException("No session", name="org.freedesktop.login1.NoSuchSession")
        return SESSION_PATH

    @dbus.service.method(MANAGER, in_signature="u", out_signature="o")
    def GetSessionByPID(self, pid):
        return SESSION_PATH


class Control(dbus.service.Object):
    def __init__(self, bus, savers, session):
        self.savers = savers
        self.session = session
        super().__init__(bus, "/control")

    @dbus.service.method("test.SessionServices", in_signature="sb")
    def ScreenSaver(self, name, active):
        self.savers[name].set(bool(active))

    @dbus.service.method("test.SessionServices", in_signature="b")
    def LockedHint(self, locked):
        self.session.change("LockedHint", locked)

    @dbus.service.method("test.SessionServices", in_signature="b")
    def Active(self, active):
        self.session.change("Active", active)

    @dbus.service.method("test.SessionServices")
    def Lock(self):
        self._connection.send_message(signal(SESSION_PATH, SESSION, "Lock"))

    @dbus.service.method("test.SessionServices")
    def Unlock(self):
        self._connection.send_message(signal(SESSION_PATH, SESSION, "Unlock"))

    @dbus.service.method("test.SessionServices", in_signature="b")
    def PrepareForSleep(self, sleeping):
        self._connection.send_message(signal("/org/freedesktop/login1", MANAGER, "PrepareForSleep",
                                             "b", [dbus.Boolean(sleeping)]))


dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
savers = {
    "freedesktop": FreedesktopSaver(bus, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                         "saver" in start),
    "gnome": GnomeSaver(bus, "org.gnome.ScreenSaver", "/org/gnome/ScreenSaver", "gnome-saver" in start),
}
session = Session(bus)
manager = Manager(bus)
login1 = dbus.service.BusName("org.freedesktop.login1", bus)
control = Control(bus, savers, session)
# The test waits for this name: everything above is served once it is owned.
ready = dbus.service.BusName("test.SessionServices", bus)
GLib.MainLoop().run()
