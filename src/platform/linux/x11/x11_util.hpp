#pragma once
// Internal helpers of the X11 backend.
// All X headers are included here, once, before anything of ours: Xlib defines `Status` as a
// macro, which would shadow drovanel::Status.
#include <X11/XF86keysym.h>
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XRes.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef Status

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shortcuts.hpp"
#include "result.hpp"

namespace drovanel::platform::x11 {

// Opens a connection after making Xlib thread-safe. Error: a user-visible text.
Result<Display*> open_display(const std::string& name);

// Collects X errors of one connection between construction and `sync_error` (which syncs).
// Errors on other connections go to the previously installed handler.
class ErrorTrap {
 public:
  explicit ErrorTrap(Display* dpy);
  ~ErrorTrap();
  // Waits for the server, then answers the first error code seen (0: none).
  int sync_error();

 private:
  Display* dpy_;
};

// Translation between Windows virtual keys and X keysyms.
unsigned long vk_to_keysym(uint16_t vk, bool extended);
// Keysym at group 0 level 0 of a key to (vk, extended-by-nature). vk 0: no virtual key.
uint16_t keysym_to_vk(unsigned long keysym);
// Set-1 scan code and extended flag of an X keycode (evdev layout: keycode - 8).
struct ScanCode {
  uint16_t scan = 0;
  bool extended = false;
};
ScanCode keycode_to_scan(unsigned keycode);
// The X keycode of a set-1 scan code (the inverse of keycode_to_scan); 0 when none.
unsigned scan_to_keycode(uint16_t scan, bool extended);

enum class LedgerKind : uint8_t { KeyDown, KeyUp, ButtonDown, ButtonUp, Motion };

class Shared {
 public:
  // What the injector sent, so that capture can tell the program's own input from other
  // programs'. Entries expire after a second.
  void ledger_add(LedgerKind kind, unsigned detail);
  // Removes and answers the oldest live entry that matches.
  bool ledger_take(LedgerKind kind, unsigned detail);

  // The spare keycodes (without symbols of the map) that an injector binds characters on;
  // `owner` names the injector, and an empty list ends its entry.
  void set_spares(const void* owner, std::vector<KeyCode> keycodes);
  // Every injector's spare keycodes, indexed by keycode.
  std::vector<bool> spares() const;

 private:
  struct LedgerEntry {
    LedgerKind kind;
    unsigned detail;
    std::chrono::steady_clock::time_point at;
  };
  std::mutex ledger_mu_;
  std::deque<LedgerEntry> ledger_;
  mutable std::mutex spares_mu_;
  std::map<const void*, std::vector<KeyCode>> spares_;
};

// Reads a window property as bytes; nullopt when absent.
std::optional<std::vector<unsigned char>> get_property(Display* dpy, Window w, Atom prop, Atom type,
                                                       int* format = nullptr,
                                                       unsigned long* items = nullptr);
std::optional<Window> get_window_property(Display* dpy, Window w, const char* name);
// The pid of the client that created the window: XRes first (known to the server), then
// _NET_WM_PID (claimed by the client). 0 when neither answers.
uint32_t window_pid(Display* dpy, Window w);
// The top-level client window (with WM_STATE) at or below w, or w itself.
Window find_client_window(Display* dpy, Window w);

// Every key of the modifier map: its modifier index (ShiftMapIndex ... Mod5MapIndex), keycode
// and the keysym of its first level in the first group.
struct ModifierKey {
  int mod;
  KeyCode kc;
  KeySym sym;
};
std::vector<ModifierKey> modifier_keys(Display* dpy);

// The modifier bits that the map gives the lock keys, Alt and Super. A lock key without a
// modifier has 0; Alt and Super fall back to Mod1 and Mod4.
struct ModifierMasks {
  unsigned num_lock = 0;
  unsigned scroll_lock = 0;
  unsigned alt = Mod1Mask;
  unsigned super = Mod4Mask;
};
ModifierMasks modifier_masks(const std::vector<ModifierKey>& keys);
// The X modifier state of a combination's MOD_* flags.
unsigned combo_mask(uint32_t mods, const ModifierMasks& masks);

}  // namespace drovanel::platform::x11
