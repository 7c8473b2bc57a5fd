#pragma once
// Window properties as a test's own X connection reads and writes them.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#undef Status  // Xlib's macro would shadow drovanel::Status

#include <string>

namespace drovanel::test {

// The window in front: the active window the window manager names, or without one the input
// focus (the test client focuses its top-level window itself).
inline Window front_window(Display* dpy) {
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  Window w = None;
  if (XGetWindowProperty(dpy, DefaultRootWindow(dpy), XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False),
                         0, 1, False, XA_WINDOW, &type, &format, &items, &after,
                         &data) == Success &&
      data && items == 1)
    w = *reinterpret_cast<Window*>(data);
  if (data) XFree(data);
  if (w != None) return w;
  int revert = 0;
  XGetInputFocus(dpy, &w, &revert);
  return w;
}

// Gives the window a new title, as its program would, and waits for the server to have it.
inline void retitle(Display* dpy, Window w, const std::string& title) {
  XChangeProperty(dpy, w, XInternAtom(dpy, "_NET_WM_NAME", False),
                  XInternAtom(dpy, "UTF8_STRING", False), 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(title.data()),
                  static_cast<int>(title.size()));
  XSync(dpy, False);
}

}  // namespace drovanel::test
