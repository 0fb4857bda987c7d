#!/usr/bin/python3
"""A stand-in for the desktop's settings portal on a private bus, for tests.

It owns org.freedesktop.portal.Desktop and answers org.freedesktop.portal.Settings.Read as older
portals do (the value wrapped in a second variant), with the settings given on the command line
as group/key=value (an integer, true or false). A test changes one through
app.veilvox.test.Portal.Set, which emits SettingChanged as the portal does."""

import argparse

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

SETTINGS = "org.freedesktop.portal.Settings"
TEST = "app.veilvox.test.Portal"


def typed(text):
    if text in ("true", "false"):
        return dbus.Boolean(text == "true")
    if "." in text:
        return dbus.Double(float(text))
    return dbus.UInt32(int(text))


class Portal(dbus.service.Object):
    def __init__(self, bus, values):
        super().__init__(bus, "/org/freedesktop/portal/desktop")
        self.values = values

    @dbus.service.method(SETTINGS, in_signature="ss", out_signature="v")
    def Read(self, group, key):
        if (group, key) not in self.values:
            raise dbus.exceptions.DBusException(
                "Requested setting not found", name="org.freedesktop.portal.Error.NotFound")
        value = self.values[(group, key)]
        # variant_level 1 inside the method's own variant: a variant in a variant.
        return type(value)(value, variant_level=1)

    @dbus.service.signal(SETTINGS, signature="ssv")
    def SettingChanged(self, group, key, value):
        pass

    @dbus.service.method(TEST, in_signature="sss")
    def Set(self, group, key, value):
        self.values[(group, key)] = typed(value)
        self.SettingChanged(group, key, self.values[(group, key)])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("setting", nargs="*", help="group/key=value")
    args = parser.parse_args()
    values = {}
    for setting in args.setting:
        name, value = setting.split("=", 1)
        group, key = name.rsplit("/", 1)
        values[(group, key)] = typed(value)
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    portal = Portal(bus, values)
    name = dbus.service.BusName("org.freedesktop.portal.Desktop", bus)
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
