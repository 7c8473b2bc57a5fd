/*
 * Backs the X11 code with a process-wide Xlib error handler, conversions between virtual keys,
 * keysyms, evdev keycodes and scan codes, the timed ledger and spare keycodes held in Shared, and
 * window-property and modifier-map lookups. The error state is three globals behind one mutex:
 * open_display installs the handler and marks the connection as ours, and an ErrorTrap on that
 * display claims its errors until it is destroyed. Errors that no trap claims on our connections
 * are dropped, and those on other connections go to the handler that was installed before ours.
 */
#include "platform/linux/x11/x11_util.hpp"
#include "platform/linux/x11/x11_backend.hpp"

#include <deque>
#include <map>
#include <set>
#include <unordered_map>

#include "model/key_names.hpp"

namespace drovanel::platform::x11 {

namespace {

// Guards the three globals below; the handler runs on whichever thread's Xlib call reads the
// error.
std::mutex ERRORS_MU;
// An entry exists only while an ErrorTrap lives, and 0 means no error yet; it is keyed by display
// alone, so only one trap per display can be live at a time.
std::map<Display*, int> TRAPS;  // display -> first error code seen while trapped
std::set<Display*> OUR_DISPLAYS;
XErrorHandler PREV_HANDLER = nullptr;

// Xlib ignores the return value; the previous handler is read under the lock but called after it
// is released.
int on_x_error(Display* dpy, XErrorEvent* ev) {
  XErrorHandler prev = nullptr;
  {
    std::lock_guard l(ERRORS_MU);
    auto it = TRAPS.find(dpy);
    if (it != TRAPS.end()) {
      // Only the first error is kept: a trap spanning several grabs that fail with BadAccess and
      // then BadValue reports BadAccess.
      if (it->second == 0) it->second = ev->error_code;
      return 0;
    }
    // Errors nobody waits for on our own connections are of no consequence (a window that
    // vanished between two requests, for instance): drop them instead of ending the process.
    if (OUR_DISPLAYS.count(dpy)) return 0;
    prev = PREV_HANDLER;
  }
  return prev ? prev(dpy, ev) : 0;
}

}  // namespace

// XInitThreads must come before any other Xlib call for connections to be shared between threads;
// call_once makes repeat calls harmless.
void init() {
  static std::once_flag once;
  std::call_once(once, [] { XInitThreads(); });
}

// Calls init first so that XInitThreads precedes XSetErrorHandler; the handler is process-wide, so
// it is installed once and the one it replaces is kept for connections that are not ours.
void install_error_handler() {
  init();
  static std::once_flag once;
  std::call_once(once, [] {
    std::lock_guard l(ERRORS_MU);
    PREV_HANDLER = XSetErrorHandler(on_x_error);
  });
}

Result<Display*> open_display(const std::string& name) {
  install_error_handler();
  // An empty name lets Xlib take the display from DISPLAY.
  Display* dpy = XOpenDisplay(name.empty() ? nullptr : name.c_str());
  if (!dpy) {
    // The message names the display that was tried: the given name, else DISPLAY if it is set.
    const char* env = name.empty() ? std::getenv("DISPLAY") : name.c_str();
    return fail(std::string("无法连接到 X 显示服务器") + (env ? std::string(" ") + env : ""));
  }
  std::lock_guard l(ERRORS_MU);
  // From here on, errors on this connection that no trap claims are dropped instead of being
  // passed on.
  OUR_DISPLAYS.insert(dpy);
  return dpy;
}

ErrorTrap::ErrorTrap(Display* dpy) : dpy_(dpy) {
  XSync(dpy_, False);  // errors of earlier requests are not ours
  std::lock_guard l(ERRORS_MU);
  // Resets any code left by an earlier trap on this display.
  TRAPS[dpy_] = 0;
}

// The sync makes errors of requests sent inside the trap arrive before the entry goes; without it
// they would come later, unclaimed, and be dropped.
ErrorTrap::~ErrorTrap() {
  XSync(dpy_, False);
  std::lock_guard l(ERRORS_MU);
  TRAPS.erase(dpy_);
}

// Waits for a round trip and then reads the entry: 0 when every request so far succeeded, else the
// first error code. Repeated calls keep returning that first code.
int ErrorTrap::sync_error() {
  XSync(dpy_, False);
  std::lock_guard l(ERRORS_MU);
  return TRAPS[dpy_];
}

// --- virtual keys --------------------------------------------------------------------------

namespace {

struct VkSym {
  uint16_t vk;
  unsigned long sym;
};

// Windows virtual-key codes in their US meaning. The first entry for a vk is the one injected;
// later ones are only read back (keysym -> vk).
const VkSym VK_TABLE[] = {
    {vk::BACK, XK_BackSpace},
    {vk::TAB, XK_Tab},
    {vk::TAB, XK_ISO_Left_Tab},
    {vk::CLEAR, XK_Clear},
    {vk::RETURN, XK_Return},
    {vk::SHIFT, XK_Shift_L},
    {vk::CONTROL, XK_Control_L},
    {vk::MENU, XK_Alt_L},
    {vk::PAUSE, XK_Pause},
    {vk::CAPITAL, XK_Caps_Lock},
    {vk::ESCAPE, XK_Escape},
    {vk::SPACE, XK_space},
    {vk::PRIOR, XK_Prior},
    {vk::NEXT, XK_Next},
    {vk::END, XK_End},
    {vk::HOME, XK_Home},
    {vk::LEFT, XK_Left},
    {vk::UP, XK_Up},
    {vk::RIGHT, XK_Right},
    {vk::DOWN, XK_Down},
    {vk::SELECT, XK_Select},
    {vk::EXECUTE, XK_Execute},
    {vk::SNAPSHOT, XK_Print},
    {vk::INSERT, XK_Insert},
    {vk::DEL, XK_Delete},
    {vk::HELP, XK_Help},
    {vk::LWIN, XK_Super_L},
    {vk::RWIN, XK_Super_R},
    {vk::APPS, XK_Menu},
    {vk::SLEEP, XF86XK_Sleep},
    {vk::NUMPAD0 + 0, XK_KP_0},
    {vk::NUMPAD0 + 1, XK_KP_1},
    {vk::NUMPAD0 + 2, XK_KP_2},
    {vk::NUMPAD0 + 3, XK_KP_3},
    {vk::NUMPAD0 + 4, XK_KP_4},
    {vk::NUMPAD0 + 5, XK_KP_5},
    {vk::NUMPAD0 + 6, XK_KP_6},
    {vk::NUMPAD0 + 7, XK_KP_7},
    {vk::NUMPAD0 + 8, XK_KP_8},
    {vk::NUMPAD0 + 9, XK_KP_9},
    {vk::MULTIPLY, XK_KP_Multiply},
    {vk::ADD, XK_KP_Add},
    {vk::SEPARATOR, XK_KP_Separator},
    {vk::SUBTRACT, XK_KP_Subtract},
    {vk::DECIMAL, XK_KP_Decimal},
    {vk::DIVIDE, XK_KP_Divide},
    {vk::NUMLOCK, XK_Num_Lock},
    {vk::SCROLL, XK_Scroll_Lock},
    {vk::LSHIFT, XK_Shift_L},
    {vk::RSHIFT, XK_Shift_R},
    {vk::LCONTROL, XK_Control_L},
    {vk::RCONTROL, XK_Control_R},
    {vk::LMENU, XK_Alt_L},
    {vk::RMENU, XK_Alt_R},
    {vk::RMENU, XK_ISO_Level3_Shift},
    {vk::BROWSER_BACK, XF86XK_Back},
    {vk::BROWSER_FORWARD, XF86XK_Forward},
    {vk::BROWSER_REFRESH, XF86XK_Refresh},
    {vk::BROWSER_STOP, XF86XK_Stop},
    {vk::BROWSER_SEARCH, XF86XK_Search},
    {vk::BROWSER_FAVORITES, XF86XK_Favorites},
    {vk::BROWSER_HOME, XF86XK_HomePage},
    {vk::VOLUME_MUTE, XF86XK_AudioMute},
    {vk::VOLUME_DOWN, XF86XK_AudioLowerVolume},
    {vk::VOLUME_UP, XF86XK_AudioRaiseVolume},
    {vk::MEDIA_NEXT_TRACK, XF86XK_AudioNext},
    {vk::MEDIA_PREV_TRACK, XF86XK_AudioPrev},
    {vk::MEDIA_STOP, XF86XK_AudioStop},
    {vk::MEDIA_PLAY_PAUSE, XF86XK_AudioPlay},
    {vk::LAUNCH_MAIL, XF86XK_Mail},
    {vk::OEM_1, XK_semicolon},
    {vk::OEM_PLUS, XK_equal},
    {vk::OEM_COMMA, XK_comma},
    {vk::OEM_MINUS, XK_minus},
    {vk::OEM_PERIOD, XK_period},
    {vk::OEM_2, XK_slash},
    {vk::OEM_3, XK_grave},
    {vk::OEM_4, XK_bracketleft},
    {vk::OEM_5, XK_backslash},
    {vk::OEM_6, XK_bracketright},
    {vk::OEM_7, XK_apostrophe},
    {vk::OEM_102, XK_less},
    // Keypad keys as they read without Num Lock (Windows reports the navigation codes).
    {vk::RETURN, XK_KP_Enter},
    {vk::HOME, XK_KP_Home},
    {vk::UP, XK_KP_Up},
    {vk::PRIOR, XK_KP_Prior},
    {vk::LEFT, XK_KP_Left},
    {vk::CLEAR, XK_KP_Begin},
    {vk::RIGHT, XK_KP_Right},
    {vk::END, XK_KP_End},
    {vk::DOWN, XK_KP_Down},
    {vk::NEXT, XK_KP_Next},
    {vk::INSERT, XK_KP_Insert},
    {vk::DEL, XK_KP_Delete},
    {vk::MENU, XK_Meta_L},
    {vk::RMENU, XK_Meta_R},
};

}  // namespace

// Letters map to lowercase keysyms (KEY_A + 2 gives XK_a + 2, 'c'), and digits and F-keys map by
// offset. The extended flag chooses the right-hand or keypad keysym for three codes only;
// otherwise the first table entry wins, so TAB gives XK_Tab, not XK_ISO_Left_Tab. Unknown codes
// give NoSymbol.
unsigned long vk_to_keysym(uint16_t code, bool extended) {
  if (code >= vk::KEY_A && code <= vk::KEY_A + 25) return XK_a + (code - vk::KEY_A);
  if (code >= vk::DIGIT0 && code <= vk::DIGIT0 + 9) return XK_0 + (code - vk::DIGIT0);
  if (code >= vk::F1 && code <= vk::F24) return XK_F1 + (code - vk::F1);
  if (extended) {
    switch (code) {
      case vk::RETURN: return XK_KP_Enter;
      case vk::CONTROL: return XK_Control_R;
      case vk::MENU: return XK_Alt_R;
      default: break;
    }
  }
  for (const auto& e : VK_TABLE)
    if (e.vk == code) return e.sym;
  return NoSymbol;
}

uint16_t keysym_to_vk(unsigned long sym) {
  static const std::unordered_map<unsigned long, uint16_t> table = [] {
    std::unordered_map<unsigned long, uint16_t> m;
    // Left/right distinct codes win over the generic ones when reading back.
    for (const auto& e : VK_TABLE)
      if (e.vk < vk::SHIFT || e.vk > vk::MENU) m.emplace(e.sym, e.vk);
    return m;
  }();
  if (sym >= XK_a && sym <= XK_z) return static_cast<uint16_t>(vk::KEY_A + (sym - XK_a));
  // Both cases read back as the same letter key.
  if (sym >= XK_A && sym <= XK_Z) return static_cast<uint16_t>(vk::KEY_A + (sym - XK_A));
  if (sym >= XK_0 && sym <= XK_9) return static_cast<uint16_t>(vk::DIGIT0 + (sym - XK_0));
  if (sym >= XK_F1 && sym <= XK_F24) return static_cast<uint16_t>(vk::F1 + (sym - XK_F1));
  auto it = table.find(sym);
  return it == table.end() ? 0 : it->second;
}

// Evdev codes 1 to 83 equal set-1 scan codes: keycode 38 gives evdev 30 and scan 0x1E. Other codes
// go through the switch and ranges below, and anything else gives an empty ScanCode.
ScanCode keycode_to_scan(unsigned keycode) {
  if (keycode < 8) return {};
  unsigned ev = keycode - 8;                                              // evdev code
  if (ev >= 1 && ev <= 83) return {static_cast<uint16_t>(ev), ev == 69};  // Num Lock: extended
  switch (ev) {
    case 86: return {0x56, false};
    case 87: return {0x57, false};
    case 88: return {0x58, false};
    case 96: return {0x1C, true};   // keypad Enter
    case 97: return {0x1D, true};   // right Ctrl
    case 98: return {0x35, true};   // keypad /
    case 99: return {0x37, true};   // Print Screen
    case 100: return {0x38, true};  // right Alt
    case 102: return {0x47, true};
    case 103: return {0x48, true};
    case 104: return {0x49, true};
    case 105: return {0x4B, true};
    case 106: return {0x4D, true};
    case 107: return {0x4F, true};
    case 108: return {0x50, true};
    case 109: return {0x51, true};
    case 110: return {0x52, true};
    case 111: return {0x53, true};
    case 113: return {0x20, true};  // mute
    case 114: return {0x2E, true};
    case 115: return {0x30, true};
    case 119: return {0x45, false};  // Pause
    case 125: return {0x5B, true};
    case 126: return {0x5C, true};
    case 127: return {0x5D, true};
    case 163: return {0x19, true};
    case 164: return {0x22, true};
    case 165: return {0x10, true};
    case 166: return {0x24, true};
    default: break;
  }
  // Consecutive scan codes from 0x64: evdev 185 gives 0x66.
  if (ev >= 183 && ev <= 193) return {static_cast<uint16_t>(0x64 + (ev - 183)), false};
  if (ev == 194) return {0x76, false};
  return {};
}

// The inverse is built once by running keycodes 8 to 255 through keycode_to_scan; emplace keeps
// the lowest keycode for each pair. For example (0x1C, extended) gives evdev 96, which is keycode
// 104. Returns 0 when no keycode matches.
unsigned scan_to_keycode(uint16_t scan, bool extended) {
  static const std::map<std::pair<uint16_t, bool>, unsigned> table = [] {
    std::map<std::pair<uint16_t, bool>, unsigned> m;
    for (unsigned kc = 8; kc < 256; ++kc) {
      ScanCode sc = keycode_to_scan(kc);
      if (sc.scan) m.emplace(std::pair{sc.scan, sc.extended}, kc);
    }
    return m;
  }();
  auto it = table.find({scan, extended});
  return it == table.end() ? 0 : it->second;
}

// --- ledger --------------------------------------------------------------------------------

namespace {
// Entries live for one second, and the deque holds at most 2^20 of them.
constexpr auto LEDGER_LIFE = std::chrono::seconds(1);
constexpr size_t LEDGER_MAX = 1 << 20;
}  // namespace

std::shared_ptr<Shared> make_shared() { return std::make_shared<Shared>(); }

// Entries are pushed in time order, so pruning from the front stops at the first live one. At the
// cap, the oldest entry is dropped to make room.
void Shared::ledger_add(LedgerKind kind, unsigned detail) {
  auto now = std::chrono::steady_clock::now();
  std::lock_guard l(ledger_mu_);
  while (!ledger_.empty() &&
         (now - ledger_.front().at > LEDGER_LIFE || ledger_.size() >= LEDGER_MAX))
    ledger_.pop_front();
  ledger_.push_back({kind, detail, now});
}

// Takes the oldest live entry of the kind, which must also match on detail unless the kind is
// Motion. One entry goes per call, so two adds of the same key need two takes to clear.
bool Shared::ledger_take(LedgerKind kind, unsigned detail) {
  auto now = std::chrono::steady_clock::now();
  std::lock_guard l(ledger_mu_);
  while (!ledger_.empty() && now - ledger_.front().at > LEDGER_LIFE) ledger_.pop_front();
  for (auto it = ledger_.begin(); it != ledger_.end(); ++it) {
    if (it->kind == kind && (kind == LedgerKind::Motion || it->detail == detail)) {
      ledger_.erase(it);
      return true;
    }
  }
  return false;
}

// An empty list removes the owner's entry, so the map holds only owners that have spares.
void Shared::set_spares(const void* owner, std::vector<KeyCode> keycodes) {
  std::lock_guard l(spares_mu_);
  if (keycodes.empty()) {
    spares_.erase(owner);
  } else {
    spares_[owner] = std::move(keycodes);
  }
}

// Has 256 entries, one per possible 8-bit KeyCode, and the spares of all owners are merged.
std::vector<bool> Shared::spares() const {
  std::vector<bool> out(256, false);
  std::lock_guard l(spares_mu_);
  for (const auto& [owner, kcs] : spares_)
    for (KeyCode kc : kcs) out[kc] = true;
  return out;
}

// --- properties ----------------------------------------------------------------------------

std::optional<std::vector<unsigned char>> get_property(Display* dpy, Window w, Atom prop, Atom type,
                                                       int* format_out, unsigned long* items_out) {
  Atom actual = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  // Asks for up to 1<<16 32-bit units and leaves the property in place. A failed request or an
  // absent property (actual None) gives nullopt.
  if (XGetWindowProperty(dpy, w, prop, 0, 1 << 16, False, type, &actual, &format, &items, &after,
                         &data) != Success ||
      actual == None) {
    if (data) XFree(data);
    return std::nullopt;
  }
  // Xlib returns format-32 items as longs, so three items on a 64-bit build come to 24 bytes.
  size_t unit = format == 32 ? sizeof(long) : format == 16 ? sizeof(short) : 1;
  std::vector<unsigned char> out(data, data + items * unit);
  XFree(data);
  if (format_out) *format_out = format;
  if (items_out) *items_out = items;
  return out;
}

std::optional<Window> get_window_property(Display* dpy, Window w, const char* name) {
  int format = 0;
  unsigned long items = 0;
  // With False, XInternAtom creates the atom if it does not exist yet.
  auto v = get_property(dpy, w, XInternAtom(dpy, name, False), XA_WINDOW, &format, &items);
  if (!v || format != 32 || items < 1) return std::nullopt;
  return static_cast<Window>(*reinterpret_cast<const unsigned long*>(v->data()));
}

// Asks the server for the PID of the client that owns the window through X-Resource and takes the
// first positive value. Otherwise it falls back to _NET_WM_PID, which the client sets itself.
// Returns 0 when neither answers.
uint32_t window_pid(Display* dpy, Window w) {
  if (w == None) return 0;
  int ev_base = 0, err_base = 0;
  if (XResQueryExtension(dpy, &ev_base, &err_base)) {
    XResClientIdSpec spec{w, XRES_CLIENT_ID_PID_MASK};
    long num = 0;
    XResClientIdValue* ids = nullptr;
    if (XResQueryClientIds(dpy, 1, &spec, &num, &ids) == Success) {
      pid_t pid = -1;
      for (long i = 0; i < num && pid <= 0; ++i) pid = XResGetClientPid(&ids[i]);
      XResClientIdsDestroy(num, ids);
      if (pid > 0) return static_cast<uint32_t>(pid);
    }
  }
  int format = 0;
  unsigned long items = 0;
  auto v =
      get_property(dpy, w, XInternAtom(dpy, "_NET_WM_PID", False), XA_CARDINAL, &format, &items);
  if (v && format == 32 && items >= 1)
    return static_cast<uint32_t>(*reinterpret_cast<const unsigned long*>(v->data()));
  return 0;
}

// Searches breadth-first, down to three levels below w, so the shallowest window carrying WM_STATE
// wins; w itself is returned when none has it.
Window find_client_window(Display* dpy, Window w) {
  Atom wm_state = XInternAtom(dpy, "WM_STATE", False);
  std::deque<std::pair<Window, int>> todo{{w, 0}};
  while (!todo.empty()) {
    auto [cur, depth] = todo.front();
    todo.pop_front();
    if (get_property(dpy, cur, wm_state, AnyPropertyType)) return cur;
    if (depth >= 3) continue;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    if (XQueryTree(dpy, cur, &root, &parent, &children, &n)) {
      for (unsigned i = 0; i < n; ++i) todo.push_back({children[i], depth + 1});
      if (children) XFree(children);
    }
  }
  return w;
}

// Walks all 8 modifier rows, listing each nonzero keycode with its row and its keysym at group 0,
// level 0.
std::vector<ModifierKey> modifier_keys(Display* dpy) {
  std::vector<ModifierKey> out;
  XModifierKeymap* mm = XGetModifierMapping(dpy);
  if (!mm) return out;
  for (int mod = 0; mod < 8; ++mod) {
    for (int j = 0; j < mm->max_keypermod; ++j) {
      KeyCode kc = mm->modifiermap[mod * mm->max_keypermod + j];
      if (kc) out.push_back({mod, kc, XkbKeycodeToKeysym(dpy, kc, 0, 0)});
    }
  }
  XFreeModifiermap(mm);
  return out;
}

// Rows below Mod1 (Shift, Lock, Control) are skipped. Num Lock and Scroll Lock take the last row
// that matches, Alt and Super the first: Alt_L on Mod1 gives alt = 1 << 3 = 0x8. A lock key not on
// any Mod row leaves its mask at 0.
ModifierMasks modifier_masks(const std::vector<ModifierKey>& keys) {
  ModifierMasks m;
  bool alt = false, super = false;
  for (const auto& [mod, kc, s] : keys) {
    if (mod < Mod1MapIndex) continue;
    if (s == XK_Num_Lock) m.num_lock = 1u << mod;
    if (s == XK_Scroll_Lock) m.scroll_lock = 1u << mod;
    if ((s == XK_Alt_L || s == XK_Alt_R) && !alt) m.alt = 1u << mod, alt = true;
    if ((s == XK_Super_L || s == XK_Super_R) && !super) m.super = 1u << mod, super = true;
  }
  return m;
}

// Ctrl and Shift use the fixed core masks. Alt and Super use whatever row the map gives them, so
// with no Alt key mapped, MOD_ALT adds nothing to the mask.
unsigned combo_mask(uint32_t mods, const ModifierMasks& masks) {
  unsigned x = 0;
  if (mods & MOD_CTRL) x |= ControlMask;
  if (mods & MOD_SHIFT) x |= ShiftMask;
  if (mods & MOD_ALT) x |= masks.alt;
  if (mods & MOD_SUPER) x |= masks.super;
  return x;
}

}  // namespace drovanel::platform::x11
