/* A small X client for the integration tests: one window that takes the focus and prints every
 * event it receives as a line on standard output:
 *   ready <window-id>
 *   key <down|up> kc=<keycode> ks=0x<keysym> state=0x<mask> cp=<code point or 0>
 *   button <down|up> b=<n> x=<root x> y=<root y> state=0x<mask>
 *   text <utf-8>            (with --text: one line per typed character is replaced by raw text)
 * Options: --title TEXT (UTF-8), --no-pid (no _NET_WM_PID), --text, --geometry X Y W H,
 * --lag-us N (a busy client: sleeps N µs after each key event). It answers _NET_WM_PING in
 * order with its other events, as toolkits do. */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <unistd.h>

static unsigned long keysym_to_cp(KeySym ks) {
  if (ks == XK_Return || ks == XK_KP_Enter) return '\n';
  if (ks == XK_Tab) return '\t';
  if ((ks >= 0x20 && ks <= 0x7e) || (ks >= 0xa0 && ks <= 0xff)) return ks;
  if ((ks & 0xff000000ul) == 0x01000000ul) return ks & 0x00fffffful;
  if (ks >= XK_KP_0 && ks <= XK_KP_9) return '0' + (ks - XK_KP_0);
  return 0;
}

static int put_utf8(unsigned long cp, char* out) {
  if (cp < 0x80) {
    out[0] = (char)cp;
    return 1;
  }
  if (cp < 0x800) {
    out[0] = 0xC0 | (cp >> 6);
    out[1] = 0x80 | (cp & 0x3F);
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = 0xE0 | (cp >> 12);
    out[1] = 0x80 | ((cp >> 6) & 0x3F);
    out[2] = 0x80 | (cp & 0x3F);
    return 3;
  }
  out[0] = 0xF0 | (cp >> 18);
  out[1] = 0x80 | ((cp >> 12) & 0x3F);
  out[2] = 0x80 | ((cp >> 6) & 0x3F);
  out[3] = 0x80 | (cp & 0x3F);
  return 4;
}

int main(int argc, char** argv) {
  const char* title = "drovanel xclient";
  int set_pid = 1, text_mode = 0, gx = 0, gy = 0, gw = 1280, gh = 800;
  long lag_us = 0;
  for (int i = 1; i < argc; ++i) {
    if (!strcmp(argv[i], "--title") && i + 1 < argc)
      title = argv[++i];
    else if (!strcmp(argv[i], "--no-pid"))
      set_pid = 0;
    else if (!strcmp(argv[i], "--text"))
      text_mode = 1;
    else if (!strcmp(argv[i], "--lag-us") && i + 1 < argc)
      lag_us = atol(argv[++i]);
    else if (!strcmp(argv[i], "--geometry") && i + 4 < argc) {
      gx = atoi(argv[++i]);
      gy = atoi(argv[++i]);
      gw = atoi(argv[++i]);
      gh = atoi(argv[++i]);
    }
  }
  setvbuf(stdout, NULL, _IOFBF, 1 << 16);
  if (getenv("XCLIENT_DEBUG")) fprintf(stderr, "xclient: start\n");
  Display* d = XOpenDisplay(NULL);
  if (getenv("XCLIENT_DEBUG")) fprintf(stderr, "xclient: opened\n");
  if (!d) {
    fprintf(stderr, "xclient: no display\n");
    return 1;
  }
  /* Load Xlib's keyboard map now, as toolkits do at start-up. Loaded lazily at the first key
   * event, it is read before Xlib asks for map change events, so a change made in between (a
   * hotkey's macro binding spare keycodes while the chord's first key is looked up) would never
   * reach this client. */
  (void)XKeysymToKeycode(d, XK_a);
  Window root = DefaultRootWindow(d);
  XSetWindowAttributes a;
  a.background_pixel = WhitePixel(d, DefaultScreen(d));
  a.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                 FocusChangeMask | StructureNotifyMask | ExposureMask;
  Window w = XCreateWindow(d, root, gx, gy, gw, gh, 0, CopyFromParent, InputOutput, CopyFromParent,
                           CWBackPixel | CWEventMask, &a);
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  XChangeProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), utf8, 8, PropModeReplace,
                  (const unsigned char*)title, (int)strlen(title));
  XStoreName(d, w, title);
  if (set_pid) {
    unsigned long pid = (unsigned long)getpid();
    XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    (const unsigned char*)&pid, 1);
  }
  XClassHint ch = {"xclient", "DrovanelTest"};
  XSetClassHint(d, w, &ch);
  XWMHints wmh = {.flags = InputHint, .input = True};
  XSetWMHints(d, w, &wmh);
  Atom wm_protocols = XInternAtom(d, "WM_PROTOCOLS", False);
  Atom net_wm_ping = XInternAtom(d, "_NET_WM_PING", False);
  XSetWMProtocols(d, w, &net_wm_ping, 1);
  XMapRaised(d, w);
  XFlush(d);

  int ready = 0, mapped = 0;
  for (;;) {
    XEvent ev;
    if (!XPending(d)) {
      fflush(stdout);
      if (!mapped) {
        /* A window manager that is still starting may drop the map request: repeat it. */
        fd_set fds;
        FD_ZERO(&fds);
        FD_SET(ConnectionNumber(d), &fds);
        struct timeval tv = {0, 500000};
        if (select(ConnectionNumber(d) + 1, &fds, NULL, NULL, &tv) == 0) {
          XMapRaised(d, w);
          XFlush(d);
          continue;
        }
      }
      if (mapped && !ready) {
        /* Until the focus is ours, ask for it again every 50 ms (a window manager may still be
         * busy placing the window). */
        Window f;
        int rev;
        XGetInputFocus(d, &f, &rev);
        if (f == w) {
          ready = 1;
          printf("ready 0x%lx\n", (unsigned long)w);
          fflush(stdout);
          continue;
        }
        if (getenv("XCLIENT_DEBUG")) fprintf(stderr, "xclient: focus 0x%lx, want 0x%lx\n", f, w);
        XSetInputFocus(d, w, RevertToParent, CurrentTime);
        XSync(d, False);
        usleep(50000);
        if (!XPending(d)) continue;
      }
    }
    XNextEvent(d, &ev);
    if (getenv("XCLIENT_DEBUG")) fprintf(stderr, "xclient: event %d\n", ev.type);
    switch (ev.type) {
      case MapNotify: mapped = 1; break;
      case FocusIn:
        if (!ready) {
          ready = 1;
          printf("ready 0x%lx\n", (unsigned long)w);
          fflush(stdout);
        }
        break;
      case MappingNotify: XRefreshKeyboardMapping(&ev.xmapping); break;
      case ClientMessage:
        if (ev.xclient.message_type == wm_protocols && (Atom)ev.xclient.data.l[0] == net_wm_ping) {
          ev.xclient.window = root;
          XSendEvent(d, root, False, SubstructureNotifyMask | SubstructureRedirectMask, &ev);
          XFlush(d);
        }
        break;
      case KeyPress:
      case KeyRelease: {
        char buf[16];
        KeySym ks = NoSymbol;
        XLookupString(&ev.xkey, buf, sizeof buf, &ks, NULL);
        unsigned long cp = keysym_to_cp(ks);
        if (text_mode) {
          if (ev.type == KeyPress && cp) {
            char out[4];
            fwrite(out, 1, put_utf8(cp, out), stdout);
          }
        } else {
          printf("key %s kc=%u ks=0x%lx state=0x%x cp=%lu\n", ev.type == KeyPress ? "down" : "up",
                 ev.xkey.keycode, (unsigned long)ks, ev.xkey.state, cp);
        }
        if (lag_us) usleep((useconds_t)lag_us);
        break;
      }
      case ButtonPress:
      case ButtonRelease:
        if (!text_mode)
          printf("button %s b=%u x=%d y=%d state=0x%x\n", ev.type == ButtonPress ? "down" : "up",
                 ev.xbutton.button, ev.xbutton.x_root, ev.xbutton.y_root, ev.xbutton.state);
        break;
      default: break;
    }
  }
}
