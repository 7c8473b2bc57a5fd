#pragma once
// The keyboard map and key state as the server holds them, read on a test connection.
#include <X11/Xlib.h>
#undef Status

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

namespace drovanel::test {

using namespace std::chrono_literals;

// The whole keyboard map as the server holds it, and how many keycodes are without symbols.
struct Keymap {
  std::vector<KeySym> syms;
  int per = 0;
  bool operator==(const Keymap&) const = default;
  bool has(KeySym s) const { return std::find(syms.begin(), syms.end(), s) != syms.end(); }
  int empty_keys() const {
    int n = 0;
    for (size_t i = 0; i + per <= syms.size(); i += per)
      n += std::all_of(syms.begin() + i, syms.begin() + i + per,
                       [](KeySym s) { return s == NoSymbol; });
    return n;
  }
};

inline Keymap read_keymap(Display* dpy) {
  int lo = 0, hi = 0;
  XDisplayKeycodes(dpy, &lo, &hi);
  Keymap k;
  KeySym* m = XGetKeyboardMapping(dpy, static_cast<KeyCode>(lo), hi - lo + 1, &k.per);
  k.syms.assign(m, m + (hi - lo + 1) * k.per);
  XFree(m);
  return k;
}

// The map once it equals `want`, or as it is after four seconds (the injector sets its spare
// keys back a second after typing was last idle).
inline Keymap keymap_when(Display* dpy, const Keymap& want) {
  auto now = read_keymap(dpy);
  for (int i = 0; i < 40 && now != want; ++i) {
    std::this_thread::sleep_for(100ms);
    now = read_keymap(dpy);
  }
  return now;
}

inline bool key_down(Display* dpy, KeySym s) {
  XSync(dpy, False);
  char keys[32];
  XQueryKeymap(dpy, keys);
  KeyCode kc = XKeysymToKeycode(dpy, s);
  return kc && (keys[kc / 8] & (1 << (kc % 8)));
}

}  // namespace drovanel::test
