"""python3-dbusmock template: a RealtimeKit that grants or refuses, for the thread priority test.

It changes no thread's scheduling; the test reads the calls it received through
org.freedesktop.DBus.Mock.GetMethodCalls. Parameters: MaxRealtimePriority, MinNiceLevel,
RTTimeUSecMax (the daemon's limits), GrantRealtime and GrantNice (false: refuse as the daemon
does, with AccessDenied)."""

import dbus

BUS_NAME = "org.freedesktop.RealtimeKit1"
MAIN_OBJ = "/org/freedesktop/RealtimeKit1"
MAIN_IFACE = "org.freedesktop.RealtimeKit1"
SYSTEM_BUS = True

REFUSE = ("raise dbus.exceptions.DBusException('Operation not permitted', "
          "name='org.freedesktop.DBus.Error.AccessDenied')")


def load(mock, parameters):
    mock.AddProperties(MAIN_IFACE, dbus.Dictionary({
        "MaxRealtimePriority": dbus.Int32(parameters.get("MaxRealtimePriority", 20)),
        "MinNiceLevel": dbus.Int32(parameters.get("MinNiceLevel", -15)),
        "RTTimeUSecMax": dbus.Int64(parameters.get("RTTimeUSecMax", 200000)),
    }, signature="sv"))
    realtime = "" if parameters.get("GrantRealtime", True) else REFUSE
    nice = "" if parameters.get("GrantNice", True) else REFUSE
    mock.AddMethods(MAIN_IFACE, [
        ("MakeThreadRealtime", "tu", "", realtime),
        ("MakeThreadRealtimeWithPID", "ttu", "", realtime),
        ("MakeThreadHighPriority", "ti", "", nice),
        ("MakeThreadHighPriorityWithPID", "tti", "", nice),
    ])
