#include "platform/linux/x11/x11_util.hpp"


#include <deque>
#include <map>
#include <set>
#include <span>
#include <unordered_map>

namespace drovanel::platform::x11 {

namespace {

std::mutex g_err_mu;
std::map<Display*, int> g_traps;  // display -> first error code seen while trapped
std::set<Display*> g_ours;
XErrorHandler g_prev_handler = nullptr;

int on_x_error(Display* dpy, XErrorEvent* ev) {
  XErrorHandler prev = nullptr;
  {
    std::lock_guard l(g_err_mu);
    auto it = g_traps.find(dpy);
    if (it != g_traps.end()) {
      if (it->second == 0) it->second = ev->error_code;
      return 0;
    }
    // Errors nobody waits for on our own connections are of no consequence (a window that
    // vanished between two requests, for instance): drop them instead of ending the process.
    if (g_ours.count(dpy)) return 0;
    prev = g_prev_handler;
  }
  return prev ? prev(dpy, ev) : 0;
}

}  // namespace

Result<Display*> open_display(const std::string& name) {
  static std::once_flag once;
  std::call_once(once, [] {
    XInitThreads();
    std::lock_guard l(g_err_mu);
    g_prev_handler = XSetErrorHandler(on_x_error);
  });
  Display* dpy = XOpenDisplay(name.empty() ? nullptr : name.c_str());
  if (!dpy) {
    const char* env = name.empty() ? std::getenv("DISPLAY") : name.c_str();
    return fail(std::string("无法连接到 X 显示服务器") + (env ? std::string(" ") + env : ""));
  }
  std::lock_guard l(g_err_mu);
  g_ours.insert(dpy);
  return dpy;
}

ErrorTrap::ErrorTrap(Display* dpy) : dpy_(dpy) {
  XSync(dpy_, False);  // errors of earlier requests are not ours
  std::lock_guard l(g_err_mu);
  g_traps[dpy_] = 0;
}

ErrorTrap::~ErrorTrap() {
  XSync(dpy_, False);
  std::lock_guard l(g_err_mu);
  g_traps.erase(dpy_);
}

int ErrorTrap::sync_error() {
  XSync(dpy_, False);
  std::lock_guard l(g_err_mu);
  return g_traps[dpy_];
}

// --- virtual keys --------------------------------------------------------------------------

namespace {

struct VkSym {
  uint16_t vk;
  unsigned long sym;
};

// Windows virtual-key codes in their US meaning. The first entry for a vk is the one injected;
// later ones are only read back (keysym -> vk).
const VkSym kVkTable[] = {
    {8, XK_BackSpace}, {9, XK_Tab}, {9, XK_ISO_Left_Tab}, {12, XK_Clear}, {13, XK_Return},
    {16, XK_Shift_L}, {17, XK_Control_L}, {18, XK_Alt_L}, {19, XK_Pause}, {20, XK_Caps_Lock},
    {27, XK_Escape}, {32, XK_space}, {33, XK_Prior}, {34, XK_Next}, {35, XK_End},
    {36, XK_Home}, {37, XK_Left}, {38, XK_Up}, {39, XK_Right}, {40, XK_Down},
    {41, XK_Select}, {43, XK_Execute}, {44, XK_Print}, {45, XK_Insert}, {46, XK_Delete},
    {47, XK_Help}, {91, XK_Super_L}, {92, XK_Super_R}, {93, XK_Menu},
    {95, XF86XK_Sleep}, {96, XK_KP_0}, {97, XK_KP_1}, {98, XK_KP_2}, {99, XK_KP_3},
    {100, XK_KP_4}, {101, XK_KP_5}, {102, XK_KP_6}, {103, XK_KP_7}, {104, XK_KP_8},
    {105, XK_KP_9}, {106, XK_KP_Multiply}, {107, XK_KP_Add}, {108, XK_KP_Separator},
    {109, XK_KP_Subtract}, {110, XK_KP_Decimal}, {111, XK_KP_Divide}, {144, XK_Num_Lock},
    {145, XK_Scroll_Lock}, {160, XK_Shift_L}, {161, XK_Shift_R}, {162, XK_Control_L},
    {163, XK_Control_R}, {164, XK_Alt_L}, {165, XK_Alt_R}, {165, XK_ISO_Level3_Shift},
    {166, XF86XK_Back}, {167, XF86XK_Forward}, {168, XF86XK_Refresh}, {169, XF86XK_Stop},
    {170, XF86XK_Search}, {171, XF86XK_Favorites}, {172, XF86XK_HomePage},
    {173, XF86XK_AudioMute}, {174, XF86XK_AudioLowerVolume}, {175, XF86XK_AudioRaiseVolume},
    {176, XF86XK_AudioNext}, {177, XF86XK_AudioPrev}, {178, XF86XK_AudioStop},
    {179, XF86XK_AudioPlay}, {180, XF86XK_Mail}, {186, XK_semicolon}, {187, XK_equal},
    {188, XK_comma}, {189, XK_minus}, {190, XK_period}, {191, XK_slash}, {192, XK_grave},
    {219, XK_bracketleft}, {220, XK_backslash}, {221, XK_bracketright},
    {222, XK_apostrophe}, {226, XK_less},
    // Keypad keys as they read without Num Lock (Windows reports the navigation codes).
    {13, XK_KP_Enter}, {36, XK_KP_Home}, {38, XK_KP_Up}, {33, XK_KP_Prior}, {37, XK_KP_Left},
    {12, XK_KP_Begin}, {39, XK_KP_Right}, {35, XK_KP_End}, {40, XK_KP_Down}, {34, XK_KP_Next},
    {45, XK_KP_Insert}, {46, XK_KP_Delete}, {18, XK_Meta_L}, {165, XK_Meta_R},
};

}  // namespace

unsigned long vk_to_keysym(uint16_t vk, bool extended) {
  if (vk >= 'A' && vk <= 'Z') return XK_a + (vk - 'A');
  if (vk >= '0' && vk <= '9') return XK_0 + (vk - '0');
  if (vk >= 112 && vk <= 135) return XK_F1 + (vk - 112);
  if (extended) {
    switch (vk) {
      case 13: return XK_KP_Enter;
      case 17: return XK_Control_R;
      case 18: return XK_Alt_R;
      default: break;
    }
  }
  for (const auto& e : kVkTable)
    if (e.vk == vk) return e.sym;
  return NoSymbol;
}

uint16_t keysym_to_vk(unsigned long sym) {
  static const std::unordered_map<unsigned long, uint16_t> table = [] {
    std::unordered_map<unsigned long, uint16_t> m;
    // Left/right distinct codes win over the generic ones when reading back.
    for (const auto& e : kVkTable)
      if (e.vk < 16 || e.vk > 18) m.emplace(e.sym, e.vk);
    return m;
  }();
  if (sym >= XK_a && sym <= XK_z) return static_cast<uint16_t>('A' + (sym - XK_a));
  if (sym >= XK_A && sym <= XK_Z) return static_cast<uint16_t>('A' + (sym - XK_A));
  if (sym >= XK_0 && sym <= XK_9) return static_cast<uint16_t>('0' + (sym - XK_0));
  if (sym >= XK_F1 && sym <= XK_F24) return static_cast<uint16_t>(112 + (sym - XK_F1));
  auto it = table.find(sym);
  return it == table.end() ? 0 : it->second;
}

ScanCode keycode_to_scan(unsigned keycode) {
  if (keycode < 8) return {};
  unsigned ev = keycode - 8;  // evdev code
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
  if (ev >= 183 && ev <= 193) return {static_cast<uint16_t>(0x64 + (ev - 183)), false};
  if (ev == 194) return {0x76, false};
  return {};
}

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

namespace {

struct OemKey {
  uint16_t vk;
  const char* key;
};

// Windows' German layout: the codes follow the keys, not the US characters.
constexpr OemKey kGermanOem[] = {
    {186, "AD11"}, {187, "AD12"}, {188, "AB08"}, {189, "AB10"}, {190, "AB09"}, {191, "BKSL"},
    {192, "AC10"}, {219, "AE11"}, {220, "TLDE"}, {221, "AE12"}, {222, "AC11"},
};
// Windows' French layout (it has no VK_OEM_MINUS: "-" is the 6 key's).
constexpr OemKey kFrenchOem[] = {
    {186, "AD12"}, {187, "AE12"}, {188, "AB07"}, {190, "AB08"}, {191, "AB09"}, {192, "AC11"},
    {219, "AE11"}, {220, "BKSL"}, {221, "AD11"}, {222, "TLDE"}, {223, "AB10"},
};

}  // namespace

const char* layout_oem_key(std::string_view layout, uint16_t vk) {
  if (vk == 226) return "LSGT";  // the key between left Shift and Z on every layout
  std::span<const OemKey> table;
  if (layout == "de" || layout == "at") {
    table = kGermanOem;
  } else if (layout == "fr") {
    table = kFrenchOem;
  }
  for (const auto& e : table)
    if (e.vk == vk) return e.key;
  return nullptr;
}

// --- ledger --------------------------------------------------------------------------------

namespace {

struct LedgerEntry {
  LedgerKind kind;
  unsigned detail;
  std::chrono::steady_clock::time_point at;
};
std::mutex g_ledger_mu;
std::deque<LedgerEntry> g_ledger;
constexpr auto kLedgerLife = std::chrono::seconds(1);
constexpr size_t kLedgerMax = 1 << 20;

}  // namespace

void ledger_add(LedgerKind kind, unsigned detail) {
  auto now = std::chrono::steady_clock::now();
  std::lock_guard l(g_ledger_mu);
  while (!g_ledger.empty() &&
         (now - g_ledger.front().at > kLedgerLife || g_ledger.size() >= kLedgerMax))
    g_ledger.pop_front();
  g_ledger.push_back({kind, detail, now});
}

bool ledger_take(LedgerKind kind, unsigned detail) {
  auto now = std::chrono::steady_clock::now();
  std::lock_guard l(g_ledger_mu);
  while (!g_ledger.empty() && now - g_ledger.front().at > kLedgerLife) g_ledger.pop_front();
  for (auto it = g_ledger.begin(); it != g_ledger.end(); ++it) {
    if (it->kind == kind && (kind == LedgerKind::kMotion || it->detail == detail)) {
      g_ledger.erase(it);
      return true;
    }
  }
  return false;
}

// --- properties ----------------------------------------------------------------------------

std::optional<std::vector<unsigned char>> get_property(Display* dpy, Window w, Atom prop,
                                                       Atom type, int* format_out,
                                                       unsigned long* items_out) {
  Atom actual = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(dpy, w, prop, 0, 1 << 16, False, type, &actual, &format, &items,
                         &after, &data) != Success ||
      actual == None) {
    if (data) XFree(data);
    return std::nullopt;
  }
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
  auto v = get_property(dpy, w, XInternAtom(dpy, name, False), XA_WINDOW, &format, &items);
  if (!v || format != 32 || items < 1) return std::nullopt;
  return static_cast<Window>(*reinterpret_cast<const unsigned long*>(v->data()));
}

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
  auto v = get_property(dpy, w, XInternAtom(dpy, "_NET_WM_PID", False), XA_CARDINAL, &format,
                        &items);
  if (v && format == 32 && items >= 1)
    return static_cast<uint32_t>(*reinterpret_cast<const unsigned long*>(v->data()));
  return 0;
}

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

}  // namespace drovanel::platform::x11
