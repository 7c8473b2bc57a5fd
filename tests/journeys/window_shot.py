#!/usr/bin/python3
"""Writes what the X server shows of the visible top-level window titled exactly TITLE as a PNG.
  window_shot.py TITLE OUT.png"""
import subprocess, sys

import gi
gi.require_version('Gdk', '3.0')
gi.require_version('GdkX11', '3.0')
from gi.repository import Gdk, GdkX11

title, out = sys.argv[1], sys.argv[2]
found = subprocess.run(['xdotool', 'search', '--onlyvisible', '--name', '^%s$' % title],
                       capture_output=True, text=True).stdout.split()
if not found:
    sys.exit('no visible window titled %r' % title)
Gdk.init([])
window = GdkX11.X11Window.foreign_new_for_display(Gdk.Display.get_default(), int(found[0]))
pixbuf = Gdk.pixbuf_get_from_window(window, 0, 0, window.get_width(), window.get_height())
if pixbuf is None:
    sys.exit('window %s could not be read' % found[0])
pixbuf.savev(out, 'png', [], [])
