#!/usr/bin/python3
"""The program's main loop, timed from outside: a D-Bus call to its tray item every 50 ms, each
answered by the main loop, as a panel's calls are. Prints one line per answered call, "SENT
ANSWERED" in seconds of CLOCK_MONOTONIC, until its standard input closes.

  loop_probe.py BUS_NAME OBJECT_PATH [PERIOD_MS]
"""
import sys, threading, time

from gi.repository import Gio, GLib

name, path = sys.argv[1], sys.argv[2]
period = (int(sys.argv[3]) if len(sys.argv) > 3 else 50) / 1000
bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
stop = threading.Event()
threading.Thread(target=lambda: (sys.stdin.read(), stop.set()), daemon=True).start()
while not stop.is_set():
    sent = time.monotonic()
    try:
        bus.call_sync(name, path, 'org.freedesktop.DBus.Properties', 'Get',
                      GLib.Variant('(ss)', ('org.kde.StatusNotifierItem', 'Status')),
                      None, Gio.DBusCallFlags.NONE, 60000, None)
    except GLib.Error as e:
        print('error', e.message, flush=True)
        break
    answered = time.monotonic()
    print('%.6f %.6f' % (sent, answered), flush=True)
    time.sleep(max(0.0, period - (answered - sent)))
