#!/usr/bin/python3
# Gives a headless mutter's seat a keyboard: mutter --headless has no input devices, so its
# seat offers none, and a Wayland client that copies through wl_data_device (wl-copy without
# a data-control global) has no keyboard focus to copy with. A remote-desktop session of
# mutter's own D-Bus API adds virtual input devices; one key pressed and released makes the
# keyboard appear on the seat. The session lasts as long as this process. Prints "ready".
#
#   DBUS_SESSION_BUS_ADDRESS=... /usr/bin/python3 mutter_keyboard.py
import sys

from gi.repository import Gio, GLib

NAME = "org.gnome.Mutter.RemoteDesktop"
SHIFT_L = 0xFFE1


def call(conn, path, iface, method, args=None, reply=None):
    return conn.call_sync(NAME, path, iface, method, args, reply, Gio.DBusCallFlags.NONE, 10000, None)


def main():
    conn = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    (session,) = call(conn, "/org/gnome/Mutter/RemoteDesktop", NAME, "CreateSession", None,
                      GLib.VariantType("(o)")).unpack()
    iface = NAME + ".Session"
    call(conn, session, iface, "Start")
    for pressed in (True, False):
        call(conn, session, iface, "NotifyKeyboardKeysym", GLib.Variant("(ub)", (SHIFT_L, pressed)))
    print(f"ready {session}", flush=True)
    GLib.MainLoop().run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
