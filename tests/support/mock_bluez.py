#!/usr/bin/python3
"""A stand-in for BlueZ on a private bus, with one simulated stick behind it, for tests.

It owns org.bluez and offers the object manager, an adapter, the agent manager, the stick as a
device and, once connected, its GATT service and characteristics. The stick runs its side of the
sealed session (its crypto in python3-cryptography, apart from the C++ code it checks) and of
Bluetooth linking; bonding asks the registered agent to confirm the code. A test drives and
inspects it through app.veilvox.test.Stick at /test."""

import argparse
import hmac
import os
import struct

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

from stick_session import (MAC_DIRECTION, MAC_PROOF_LABEL, SESSION_LABEL, STICK_DIRECTION,
                           STICK_PROOF_LABEL, derive, key_id, open_frame, seal)

OBJECT_MANAGER = "org.freedesktop.DBus.ObjectManager"
PROPERTIES = "org.freedesktop.DBus.Properties"
ADAPTER = "org.bluez.Adapter1"
AGENT_MANAGER = "org.bluez.AgentManager1"
DEVICE = "org.bluez.Device1"
SERVICE = "org.bluez.GattService1"
CHARACTERISTIC = "org.bluez.GattCharacteristic1"
AGENT = "org.bluez.Agent1"
CONTROL = "app.veilvox.test.Stick"
UNPAIR = 0x41  # the command that makes the stick forget its pairing key


def uuid(number):
    return "0b7e00%02x-5a1d-4c8e-9f3a-2d6c0e4b7a10" % number


def byte_array(data):
    return dbus.Array([dbus.Byte(b) for b in data], signature="y")


class BusObject(dbus.service.Object):
    """An object with properties; changes are signalled as BlueZ does."""

    def __init__(self, bus, path, interfaces):
        super().__init__(bus, path)
        self.path = path
        self.interfaces = interfaces

    def set(self, interface, name, value):
        self.interfaces[interface][name] = value
        self.PropertiesChanged(interface, {name: value}, [])

    @dbus.service.method(PROPERTIES, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.interfaces[interface][name]

    @dbus.service.method(PROPERTIES, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return self.interfaces.get(interface, {})

    @dbus.service.signal(PROPERTIES, signature="sa{sv}as")
    def PropertiesChanged(self, interface, changed, invalidated):
        pass


class Root(dbus.service.Object):
    def __init__(self, bus, world):
        super().__init__(bus, "/")
        self.world = world

    @dbus.service.method(OBJECT_MANAGER, out_signature="a{oa{sa{sv}}}")
    def GetManagedObjects(self):
        if self.world.args.deny:
            raise dbus.exceptions.DBusException("Rejected send message",
                                                name="org.freedesktop.DBus.Error.AccessDenied")
        return {o.path: o.interfaces for o in self.world.objects.values()}

    @dbus.service.signal(OBJECT_MANAGER, signature="oa{sa{sv}}")
    def InterfacesAdded(self, path, interfaces):
        pass

    @dbus.service.signal(OBJECT_MANAGER, signature="oas")
    def InterfacesRemoved(self, path, interfaces):
        pass


class AgentManager(dbus.service.Object):
    def __init__(self, bus, world):
        super().__init__(bus, "/org/bluez")
        self.world = world

    @dbus.service.method(AGENT_MANAGER, in_signature="os", sender_keyword="sender")
    def RegisterAgent(self, path, capability, sender):
        self.world.agent = (sender, path)
        self.world.event("RegisterAgent " + capability)

    @dbus.service.method(AGENT_MANAGER, in_signature="o")
    def UnregisterAgent(self, path):
        self.world.agent = None

    @dbus.service.method(AGENT_MANAGER, in_signature="o")
    def RequestDefaultAgent(self, path):
        self.world.event("RequestDefaultAgent")


class Adapter(BusObject):
    def __init__(self, bus, world, powered):
        super().__init__(bus, "/org/bluez/hci0", {ADAPTER: {
            "Address": "00:11:22:33:44:55", "Powered": dbus.Boolean(powered),
            "Discovering": dbus.Boolean(False)}})
        self.world = world

    @dbus.service.method(ADAPTER, in_signature="a{sv}")
    def SetDiscoveryFilter(self, filter):
        self.world.event("SetDiscoveryFilter " + ",".join(str(u) for u in filter.get("UUIDs", [])))

    @dbus.service.method(ADAPTER)
    def StartDiscovery(self):
        self.world.event("StartDiscovery")
        self.set(ADAPTER, "Discovering", dbus.Boolean(True))
        self.world.advertise()

    @dbus.service.method(ADAPTER)
    def StopDiscovery(self):
        self.world.event("StopDiscovery")
        self.set(ADAPTER, "Discovering", dbus.Boolean(False))


class Device(BusObject):
    def __init__(self, bus, world, path, advertisement):
        super().__init__(bus, path, {DEVICE: {
            "Address": "24:0A:C4:00:00:01", "Name": "Veilvox Stick",
            "UUIDs": dbus.Array([uuid(1)], signature="s"),
            "ManufacturerData": dbus.Dictionary(
                {dbus.UInt16(0xFFFF): dbus.Array(advertisement, signature="y", variant_level=1)},
                signature="qv"),
            "RSSI": dbus.Int16(-50), "Connected": dbus.Boolean(False),
            "Paired": dbus.Boolean(False), "ServicesResolved": dbus.Boolean(False)}})
        self.world = world

    @dbus.service.method(DEVICE)
    def Connect(self):
        self.world.event("Connect")
        self.world.connect()

    @dbus.service.method(DEVICE)
    def Disconnect(self):
        self.world.event("Disconnect")
        self.world.disconnect()

    @dbus.service.method(DEVICE, async_callbacks=("ok", "err"))
    def Pair(self, ok, err):
        self.world.event("Pair")
        self.world.pair(ok, err)


class Characteristic(BusObject):
    def __init__(self, bus, world, service_path, number, flags):
        super().__init__(bus, "%s/char%04x" % (service_path, number), {CHARACTERISTIC: {
            "UUID": uuid(number), "Service": dbus.ObjectPath(service_path),
            "Value": byte_array(b""), "Notifying": dbus.Boolean(False),
            "Flags": dbus.Array(flags, signature="s")}})
        self.world = world
        self.number = number

    def notify(self, data):
        if self.interfaces[CHARACTERISTIC]["Notifying"]:
            self.set(CHARACTERISTIC, "Value", byte_array(data))

    @dbus.service.method(CHARACTERISTIC, in_signature="a{sv}", out_signature="ay")
    def ReadValue(self, options):
        self.world.event("ReadValue %02x" % self.number)
        return byte_array(self.world.read(self.number))

    @dbus.service.method(CHARACTERISTIC, in_signature="aya{sv}")
    def WriteValue(self, value, options):
        kind = str(options.get("type", "request"))
        self.world.event("WriteValue %02x %s" % (self.number, kind))
        self.world.write(self.number, bytes(value))

    @dbus.service.method(CHARACTERISTIC)
    def StartNotify(self):
        self.world.event("StartNotify %02x" % self.number)
        self.set(CHARACTERISTIC, "Notifying", dbus.Boolean(True))
        if self.number == 6:
            # The stick offers its nonce on notification too.
            GLib.timeout_add(20, lambda: self.notify(self.world.nonce) and False)

    @dbus.service.method(CHARACTERISTIC)
    def StopNotify(self):
        self.set(CHARACTERISTIC, "Notifying", dbus.Boolean(False))


class Control(dbus.service.Object):
    def __init__(self, bus, world):
        super().__init__(bus, "/test")
        self.world = world

    @dbus.service.method(CONTROL, in_signature="ay")
    def SendStatus(self, payload):
        self.world.send(4, bytes(payload))

    @dbus.service.method(CONTROL, in_signature="ay")
    def SendAudio(self, payload):
        self.world.send(3, bytes(payload))

    @dbus.service.method(CONTROL, out_signature="a(yay)")
    def Received(self):
        return [(dbus.Byte(n), byte_array(p)) for n, p in self.world.received]

    @dbus.service.method(CONTROL, out_signature="as")
    def Events(self):
        return self.world.events

    @dbus.service.method(CONTROL, out_signature="u")
    def Passkey(self):
        return self.world.args.passkey


class World:
    """The adapter, the stick and what the stick knows and has seen."""

    def __init__(self, bus, args):
        self.bus = bus
        self.args = args
        self.events = []
        self.received = []
        self.objects = {}
        self.agent = None
        self.key = bytes.fromhex(args.key) if args.key else None
        self.nonce = b""
        self.session_key = None
        self.tx_counter = 0
        self.link_reads = 0
        self.root = Root(bus, self)
        self.manager = AgentManager(bus, self)
        self.control = Control(bus, self)
        if args.adapter != "none":
            self.adapter = self.add(Adapter(bus, self, args.adapter == "on"))
        self.device = None
        self.characteristics = {}
        if args.system_connected:
            self.device = self.add(self.make_device())
            self.connect()

    def event(self, text):
        self.events.append(text)

    def add(self, obj):
        self.objects[obj.path] = obj
        self.root.InterfacesAdded(obj.path, obj.interfaces)
        return obj

    def remove(self, obj):
        del self.objects[obj.path]
        self.root.InterfacesRemoved(obj.path, list(obj.interfaces))
        obj.remove_from_connection()

    def make_device(self):
        ad = bytes([0x56, 0x56, self.args.firmware, 1 if self.args.link_mode else 0])
        ad += bytes.fromhex(self.args.identity)
        return Device(self.bus, self, "/org/bluez/hci0/dev_24_0A_C4_00_00_01", ad)

    def advertise(self):
        """The stick is heard soon after discovery starts, and again every 200 ms."""
        def heard():
            if not self.adapter.interfaces[ADAPTER]["Discovering"]:
                return False
            if self.device is None:
                self.device = self.add(self.make_device())
            else:
                rssi = self.device.interfaces[DEVICE]["RSSI"]
                self.device.set(DEVICE, "RSSI", dbus.Int16(-40 if rssi != -40 else -41))
            return True
        GLib.timeout_add(50, heard)

    def connect(self):
        if self.device.interfaces[DEVICE]["Connected"]:
            return
        self.nonce = os.urandom(16)
        self.session_key = None
        self.tx_counter = 0
        self.device.set(DEVICE, "Connected", dbus.Boolean(True))
        service = self.add(BusObject(self.bus, self.device.path + "/service0010", {SERVICE: {
            "UUID": uuid(1), "Device": dbus.ObjectPath(self.device.path),
            "Primary": dbus.Boolean(True)}}))
        self.service = service
        numbers = [2, 3, 4, 5, 6] + ([7] if self.args.link_mode else [])
        for n in numbers:
            flags = {2: ["write-without-response"], 3: ["notify"], 4: ["notify"],
                     5: ["write"], 6: ["read", "write", "notify"], 7: ["read", "write"]}[n]
            self.characteristics[n] = self.add(
                Characteristic(self.bus, self, service.path, n, flags))
        self.device.set(DEVICE, "ServicesResolved", dbus.Boolean(True))

    def disconnect(self):
        if not self.device.interfaces[DEVICE]["Connected"]:
            return
        for c in self.characteristics.values():
            self.remove(c)
        self.characteristics = {}
        self.remove(self.service)
        self.device.set(DEVICE, "ServicesResolved", dbus.Boolean(False))
        self.device.set(DEVICE, "Connected", dbus.Boolean(False))

    def pair(self, ok, err):
        if self.agent is None:
            err(dbus.exceptions.DBusException("No agent", name="org.bluez.Error.AuthenticationFailed"))
            return
        sender, path = self.agent
        agent = self.bus.get_object(sender, path)

        def confirmed():
            self.event("Confirmed")
            self.device.set(DEVICE, "Paired", dbus.Boolean(True))
            ok()

        def refused(error):
            self.event("Refused")
            err(dbus.exceptions.DBusException("Authentication Rejected",
                                              name="org.bluez.Error.AuthenticationRejected"))
        agent.RequestConfirmation(dbus.ObjectPath(self.device.path), dbus.UInt32(self.args.passkey),
                                  dbus_interface=AGENT, reply_handler=confirmed,
                                  error_handler=refused, timeout=120)

    def read(self, number):
        if number == 6:
            return self.nonce
        if number == 7:
            self.link_reads += 1
            if self.key is None or self.link_reads <= self.args.waits or self.args.linking == "never":
                return bytes(5)
            if self.args.linking == "decline":
                return bytes([2]) + bytes(4)
            return bytes([1]) + struct.pack("<I", key_id(self.key))
        raise dbus.exceptions.DBusException("Not readable", name="org.bluez.Error.NotPermitted")

    def write(self, number, value):
        if number == 7:
            if not self.device.interfaces[DEVICE]["Paired"]:
                raise dbus.exceptions.DBusException("Insufficient authentication",
                                                    name="org.bluez.Error.NotPermitted")
            self.key = value
            self.event("key " + value.hex())
        elif number == 6:
            self.answer(value)
        elif number in (2, 5) and self.session_key is not None:
            payload = open_frame(self.session_key, MAC_DIRECTION, value)
            if payload is not None:
                self.received.append((number, payload))
                if number == 5 and payload[:1] == bytes([UNPAIR]):
                    self.key = None
                    self.event("unpair")

    def answer(self, response):
        """Checks the Mac's proof and gives the stick's, as the handshake's last step."""
        if self.key is None or len(response) != 32:
            return
        mac_nonce, proof = response[:16], response[16:]
        expected = derive(self.key, MAC_PROOF_LABEL, self.nonce, mac_nonce)
        if not hmac.compare_digest(proof, expected):
            self.event("bad Mac proof")
            return
        self.session_key = derive(self.key, SESSION_LABEL, self.nonce, mac_nonce)
        stick_proof = derive(self.key, STICK_PROOF_LABEL, self.nonce, mac_nonce)
        handshake = self.characteristics[6]
        if self.args.proof == "wrong":
            stick_proof = bytes(b ^ 0xFF for b in stick_proof)
        if self.args.proof == "nonce-first":
            handshake.notify(self.nonce)
        GLib.timeout_add(20, lambda: handshake.notify(stick_proof) and False)

    def send(self, number, payload):
        self.tx_counter += 1
        self.characteristics[number].notify(seal(self.session_key, STICK_DIRECTION,
                                                 self.tx_counter, payload))


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--address", required=True, help="the private bus")
    parser.add_argument("--adapter", choices=["on", "off", "none"], default="on")
    parser.add_argument("--deny", action="store_true", help="refuse to list objects")
    parser.add_argument("--key", help="the pairing key the stick holds, in hex")
    parser.add_argument("--link-mode", action="store_true", help="the stick waits to be linked")
    parser.add_argument("--firmware", type=int, default=5)
    parser.add_argument("--identity", default="0A1B2C3D")
    parser.add_argument("--passkey", type=int, default=123456)
    parser.add_argument("--linking", choices=["accept", "decline", "never"], default="accept")
    parser.add_argument("--waits", type=int, default=2, help="reads answered 'waiting' first")
    parser.add_argument("--proof", choices=["right", "wrong", "nonce-first"], default="right")
    parser.add_argument("--system-connected", action="store_true")
    args = parser.parse_args()

    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(args.address)
    world = World(bus, args)
    name = dbus.service.BusName("org.bluez", bus)
    GLib.MainLoop().run()
    del name, world


if __name__ == "__main__":
    main()
