#!/usr/bin/python3
"""Owns org.freedesktop.secrets on the session bus and never answers a call: the
Secret Service that hangs, for the credential store's timeout."""
from gi.repository import Gio, GLib

bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)


def swallow_calls(connection, message, incoming):
    if incoming and message.get_message_type() == Gio.DBusMessageType.METHOD_CALL:
        return None
    return message


bus.add_filter(swallow_calls)
Gio.bus_own_name_on_connection(bus, "org.freedesktop.secrets", Gio.BusNameOwnerFlags.NONE, None, None)
GLib.MainLoop().run()
