/* Another program that holds a key combination, as a hotkey daemon does: a passive grab of
 * the key on the root window with and without Caps Lock and Num Lock, until it is ended (its
 * grabs go with its connection). Prints "grabbed" or "refused <X error code>", then every
 * press of the combination as "pressed".
 *   xgrab <keysym name> <modifier>...    modifiers: control, shift, mod1 (Alt), mod4 (Super) */
#include <X11/Xlib.h>
#include <stdio.h>
#include <string.h>

static int error_code;

static int on_error(Display* d, XErrorEvent* e) {
  (void)d;
  if (!error_code) error_code = e->error_code;
  return 0;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: xgrab KEYSYM [control|shift|mod1|mod4]...\n");
    return 2;
  }
  Display* d = XOpenDisplay(NULL);
  if (!d) {
    fprintf(stderr, "xgrab: no display\n");
    return 1;
  }
  const KeyCode kc = XKeysymToKeycode(d, XStringToKeysym(argv[1]));
  unsigned mods = 0;
  for (int i = 2; i < argc; ++i) {
    if (!strcmp(argv[i], "control")) mods |= ControlMask;
    if (!strcmp(argv[i], "shift")) mods |= ShiftMask;
    if (!strcmp(argv[i], "mod1")) mods |= Mod1Mask;
    if (!strcmp(argv[i], "mod4")) mods |= Mod4Mask;
  }
  if (!kc) {
    fprintf(stderr, "xgrab: no key for %s\n", argv[1]);
    return 1;
  }
  Window root = DefaultRootWindow(d);
  XSetErrorHandler(on_error);
  const unsigned locks[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};
  for (unsigned i = 0; i < sizeof locks / sizeof locks[0]; ++i)
    XGrabKey(d, kc, mods | locks[i], root, False, GrabModeAsync, GrabModeAsync);
  XSync(d, False);
  if (error_code) {
    printf("refused %d\n", error_code);
    fflush(stdout);
    return 3;
  }
  printf("grabbed\n");
  fflush(stdout);
  for (;;) {
    XEvent ev;
    XNextEvent(d, &ev);
    if (ev.type == KeyPress) {
      printf("pressed\n");
      fflush(stdout);
    }
  }
}
