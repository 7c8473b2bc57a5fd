// Input injection through XTest.
//
// Characters that the keyboard map lacks are typed on spare keycodes (those without any
// keysym), eight characters per keycode (four groups of two levels); the group is locked for
// the press, and each key event carries it, so the client decodes it without ambiguity. When
// a cell may take another character is SpareKeys' rule (spare_keys.hpp); the focused client's
// answers to pings tell when it has looked up the presses sent before them.
//
// A change of the whole map by another program (setxkbmap, a layout switcher) replaces our
// bindings too: every reload checks each spare keycode against what we last wrote on it, and
// one that now holds other symbols is a real key of the new map and is never touched again.
//
// Virtual keys press the key that carries their meaning at its base level, never a shifted
// level nor a key bound for text: a combination then arrives with exactly the modifiers it
// names. Windows assigns digits and punctuation codes to keys per layout; the same is done here
// for the layouts whose assignment is known, and recorded keys are pressed where their scan
// code points.

#include "platform/linux/x11/x11_keys.hpp"

#include <poll.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "model/key_names.hpp"
#include "platform/linux/x11/spare_keys.hpp"
#include "platform/linux/x11/x11_backend.hpp"
#include "platform/thread.hpp"

namespace drovanel::platform::x11 {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto BUTTONS_SETTLE = std::chrono::milliseconds(500);
constexpr int GROUPS = SpareKeys::GROUPS;
static_assert(GROUPS == XkbNumKbdGroups);
// Our pings carry this above their number: a window manager's carry server timestamps.
constexpr long PING_MARK = 0x40000000;
// How often a focus that did not answer pings is asked again whether it does.
constexpr auto PING_RETRY = std::chrono::milliseconds(50);
// How long the keyboard state a batch was answered stands for the server's: a batch that
// follows within it takes that answer instead of asking anew. Well under the pause between
// typed characters, so a text step asks before every character.
constexpr auto STATE_FRESH = std::chrono::microseconds(250);
// How long a client may take to learn of a change of the map before a key bound by it is
// pressed (settle_binding).
constexpr auto BINDING_SETTLE = std::chrono::milliseconds(50);

KeySym char_to_keysym(char32_t cp) {
  switch (cp) {
    case 0x08: return XK_BackSpace;
    case 0x09: return XK_Tab;
    case 0x0A:
    case 0x0D: return XK_Return;
    case 0x1B: return XK_Escape;
    case 0x7F: return XK_Delete;
    default: break;
  }
  if (cp < 0x20 || (cp >= 0x80 && cp < 0xA0) || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
    return NoSymbol;
  if (cp <= 0xFF) return cp;
  return 0x01000000 | cp;
}

bool presses(const InputRecord& r) {
  if (auto* k = std::get_if<KeyInput>(&r)) return !k->up;
  if (auto* c = std::get_if<CharInput>(&r)) return !c->up;
  return false;
}

class X11Injector final : public InputInjector {
 public:
  X11Injector(Display* dpy, std::shared_ptr<Shared> shared)
      : dpy_(dpy), shared_(std::move(shared)) {
    root_ = DefaultRootWindow(dpy_);
    wm_protocols_ = XInternAtom(dpy_, "WM_PROTOCOLS", False);
    net_wm_ping_ = XInternAtom(dpy_, "_NET_WM_PING", False);
    XTestGrabControl(dpy_, True);  // our input passes server grabs
    // 2.2: raw events reach the root window during grabs too (the wait for the buttons).
    int xi_ev = 0, xi_err = 0, xi_major = 2, xi_minor = 2;
    xi2_ = XQueryExtension(dpy_, "XInputExtension", &xi_opcode_, &xi_ev, &xi_err) &&
           XIQueryVersion(dpy_, &xi_major, &xi_minor) == Success;
    XDisplayKeycodes(dpy_, &min_kc_, &max_kc_);
    // A map loaded whole (setxkbmap, a layout switcher) is announced as a new keyboard, which
    // reaches a client only when asked for: without it the change was seen only once a key of
    // ours had been pressed by the old map.
    int opcode = 0, err = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    if (XkbQueryExtension(dpy_, &opcode, &xkb_event_, &err, &major, &minor))
      XkbSelectEvents(dpy_, XkbUseCoreKbd, XkbNewKeyboardNotifyMask, XkbNewKeyboardNotifyMask);
    else
      xkb_event_ = -1;
    reload_keymap();
    restorer_ = std::thread([this] {
      platform::set_current_thread_name("drovanel-key-restorer");
      restore_loop();
    });
  }

  ~X11Injector() override {
    {
      std::lock_guard l(mu_);
      quit_ = true;
    }
    cv_.notify_all();
    restorer_.join();
    std::lock_guard l(mu_);
    release_all_held();
    auto wait = SpareKeys::REUSE_AFTER - (Clock::now() - spares_.last_use());
    if (wait.count() > 0) std::this_thread::sleep_for(wait);
    restore_spares(/*force=*/true);
    XSync(dpy_, False);
    shared_->set_spares(this, {});
    XCloseDisplay(dpy_);
  }

  void send(std::span<const InputRecord> records) override {
    std::lock_guard l(mu_);
    batch_ = {};
    // A batch that presses keys or types asks for the keyboard state first, and so waits for
    // the server: the notice of every map change it made before is in when the keys are looked
    // up. Notices alone come too late for a map another program loads (setxkbmap): the server
    // compiles it while the characters sent meanwhile queue up, and would press them all by
    // the new map. So at most the one character on its way when the load began goes astray.
    // A batch that follows the last one at once takes the answer that one got at its end.
    const bool asks = xkb_event_ >= 0 && std::any_of(records.begin(), records.end(), presses);
    if (asks) batch_state();
    // The answer has queued what came before it: the events need no further read then.
    drain_events(asks ? QueuedAlready : QueuedAfterFlush);
    // Bind every missing character of the batch at once: one keymap change per keycode.
    std::vector<KeySym> wanted;
    for (const auto& r : records)
      if (auto* c = std::get_if<CharInput>(&r); c && !c->up)
        if (KeySym s = char_to_keysym(c->code_point)) wanted.push_back(s);
    if (!wanted.empty()) bind_ahead(wanted);
    ahead_ = std::move(wanted);
    for (const auto& r : records) std::visit([this](const auto& v) { apply(v); }, r);
    end_text_mode();
    end_group();
    ahead_.clear();
    // The keys go out with the question of the next batch's state, so that typing a character
    // at a time waits for the server once per character, as sending it and syncing would.
    if (asks) {
      ask_state();
    } else {
      XFlush(dpy_);
    }
    spares_.note_use();
    wake_restorer();
  }

  void set_cursor_pos(int32_t x, int32_t y) override {
    std::lock_guard l(mu_);
    int w = DisplayWidth(dpy_, DefaultScreen(dpy_)), h = DisplayHeight(dpy_, DefaultScreen(dpy_));
    x = std::clamp<int32_t>(x, 0, std::max(0, w - 1));
    y = std::clamp<int32_t>(y, 0, std::max(0, h - 1));
    // A move to where the pointer already is makes no event, and must leave no ledger entry
    // that another program's move could later match.
    auto at = settled_pointer();
    if (at && at->first == x && at->second == y) return;
    shared_->ledger_add(LedgerKind::Motion, 0);
    XTestFakeMotionEvent(dpy_, DefaultScreen(dpy_), x, y, CurrentTime);
    XFlush(dpy_);
  }

  bool holds_down(const ShortcutCombo& combo) override {
    std::lock_guard l(mu_);
    return !down_keys_of(combo).empty();
  }

  void let_go(const ShortcutCombo& combo) override {
    std::lock_guard l(mu_);
    for (KeyCode kc : down_keys_of(combo)) key(kc, false);
    XFlush(dpy_);
  }

  void prepare_text(std::u32string_view text) override {
    std::lock_guard l(mu_);
    drain_events();
    std::vector<KeySym> wanted;
    for (char32_t cp : text)
      if (KeySym s = char_to_keysym(cp)) wanted.push_back(s);
    bind_ahead(wanted);
    hint_ = std::move(wanted);
    hint_at_ = 0;
    XFlush(dpy_);
    spares_.note_use();
    wake_restorer();
  }

 private:
  // The restorer sleeps until a spare keycode may be set back (bound, none of its keys held),
  // then follows the last use on its own: waking it for every batch would only make it contend
  // for the lock with the next one.
  void wake_restorer() {
    if (spares_.take_news()) cv_.notify_all();
  }

  // --- pointer -----------------------------------------------------------------------------

  // Where the pointer is, once the server has processed the button events sent so far. A
  // window manager that focuses on click freezes the pointer on each press and queues what
  // follows until it lets go; a move sent meanwhile would be taken at once, and the queued
  // release would then land where the move went (a click turning into a drag). So the answer
  // waits until the buttons are as they were last sent, or BUTTONS_SETTLE has passed (a grab
  // that never lets go must not stop playback). The master device's raw button events tell
  // when: the server sends one as the master takes a press or release, so the wait lasts
  // what the grab does.
  std::optional<std::pair<int, int>> settled_pointer() {
    const bool waits = !sent_buttons_.empty();
    // Selected before the look: every change after it is then announced.
    if (waits) watch_buttons(true);
    Window r = 0, c = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    const bool ok = XQueryPointer(dpy_, root_, &r, &c, &rx, &ry, &wx, &wy, &mask);
    if (ok && waits) {
      auto buttons = server_buttons(mask);
      const auto limit = Clock::now() + BUTTONS_SETTLE;
      while (buttons != sent_buttons_ && wait_button_event(limit, buttons)) {
      }
      sent_buttons_.clear();
    }
    if (waits) watch_buttons(false);
    if (!ok) return std::nullopt;
    return std::pair{rx, ry};
  }

  // The server's state of the buttons this injector sent. The core state has the first five;
  // the others are asked of the input extension, and taken as sent where it does not answer.
  std::map<unsigned, bool> server_buttons(unsigned core_mask) {
    std::optional<std::vector<unsigned char>> xi;
    std::map<unsigned, bool> out;
    for (const auto& [b, down] : sent_buttons_) {
      if (b <= 5) {
        out[b] = core_mask & (Button1Mask << (b - 1));
        continue;
      }
      if (!xi) xi = xi_buttons();
      out[b] = xi->empty() ? down : b / 8 < xi->size() && ((*xi)[b / 8] >> (b % 8)) & 1;
    }
    return out;
  }

  // Raw button events of the master devices on the root window, only while a wait needs them:
  // an idle connection must not gather every click of the session.
  void watch_buttons(bool on) {
    if (!xi2_) return;
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    if (on) {
      XISetMask(bits, XI_RawButtonPress);
      XISetMask(bits, XI_RawButtonRelease);
    }
    XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
    XISelectEvents(dpy_, root_, &mask, 1);
  }

  // Takes the raw button events of the client pointer's master into `buttons` (those of the
  // sent buttons), waiting until one arrives; false once the limit has passed. Other events
  // met meanwhile are taken as drain_events takes them. Without the input extension it looks
  // at the core state again after a millisecond.
  bool wait_button_event(Clock::time_point limit, std::map<unsigned, bool>& buttons) {
    if (Clock::now() >= limit) return false;
    if (!xi2_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      Window r = 0, c = 0;
      int rx = 0, ry = 0, wx = 0, wy = 0;
      unsigned mask = 0;
      if (!XQueryPointer(dpy_, root_, &r, &c, &rx, &ry, &wx, &wy, &mask)) return false;
      buttons = server_buttons(mask);
      return true;
    }
    for (bool got = false;;) {
      while (XPending(dpy_) > 0) {
        XEvent ev;
        XNextEvent(dpy_, &ev);
        const auto type = ev.xcookie.evtype;
        if (ev.type != GenericEvent || ev.xcookie.extension != xi_opcode_ ||
            (type != XI_RawButtonPress && type != XI_RawButtonRelease)) {
          take_event(ev);
          continue;
        }
        if (!XGetEventData(dpy_, &ev.xcookie)) continue;
        const auto* raw = static_cast<const XIRawEvent*>(ev.xcookie.data);
        const auto b = static_cast<unsigned>(raw->detail);
        if (raw->deviceid == client_pointer() && buttons.count(b)) {
          buttons[b] = type == XI_RawButtonPress;
          got = true;
        }
        XFreeEventData(dpy_, &ev.xcookie);
      }
      if (got) return true;
      if (!wait_readable(limit)) return false;
    }
  }

  // Sleeps until the connection has something to read or `until` has passed; false then.
  bool wait_readable(Clock::time_point until) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0) return false;
    pollfd fd{ConnectionNumber(dpy_), POLLIN, 0};
    poll(&fd, 1, static_cast<int>(left.count()));
    return true;
  }

  // The master pointer that takes our XTest events; 0 while the server has not assigned one
  // (it does on the first request about the pointer).
  int client_pointer() {
    if (!client_pointer_ && xi2_ && !XIGetClientPointer(dpy_, None, &client_pointer_))
      client_pointer_ = 0;
    return client_pointer_;
  }

  std::vector<unsigned char> xi_buttons() {
    const int dev = client_pointer();
    if (!dev) return {};
    Window r = 0, c = 0;
    double rx = 0, ry = 0, wx = 0, wy = 0;
    XIButtonState buttons{};
    XIModifierState mods{};
    XIGroupState group{};
    if (!XIQueryPointer(dpy_, dev, root_, &r, &c, &rx, &ry, &wx, &wy, &buttons, &mods, &group))
      return {};
    std::vector<unsigned char> out(buttons.mask, buttons.mask + buttons.mask_len);
    XFree(buttons.mask);
    return out;
  }

  // The keys of the combination that are down now: its main key, on the key that shortcuts
  // take for it, and every key of its modifiers.
  std::vector<KeyCode> down_keys_of(const ShortcutCombo& combo) {
    batch_ = {};
    batch_state();  // before the events: those of a change it waited for are in then
    drain_events();
    std::vector<KeyCode> keys;
    const unsigned mask = combo_mask(combo.mods, masks_);
    for (int mod = 0; mod < 8; ++mod)
      if (mask & (1u << mod)) keys.insert(keys.end(), lift_kc_[mod].begin(), lift_kc_[mod].end());
    if (auto kc = keys_.shortcut_key(combo.vk, active_group())) keys.push_back(*kc);
    char state[32] = {};
    XQueryKeymap(dpy_, state);
    std::erase_if(keys, [&](KeyCode kc) { return !(state[kc / 8] & (1 << (kc % 8))); });
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    return keys;
  }

  // --- keymap ------------------------------------------------------------------------------

  // Reads the whole map from the server and takes it as it is now.
  void reload_keymap() {
    XkbDescPtr xkb = XkbGetMap(dpy_, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
    if (!xkb) return;
    take_keymap(xkb);
    XkbFreeKeyboard(xkb, 0, True);
  }

  static int groups_of(const SpareKeys::Syms& syms) {
    int groups = 0;
    for (int g = 0; g < GROUPS; ++g)
      if (syms[g * 2] != NoSymbol || syms[g * 2 + 1] != NoSymbol) groups = g + 1;
    return groups;
  }

  // Whether the server holds on the key what we last wrote there.
  static bool holds_written(XkbDescPtr xkb, KeyCode kc, const SpareKeys::Syms& written) {
    const int groups = groups_of(written);
    if (groups == 0) return XkbKeyNumSyms(xkb, kc) == 0;
    if (XkbKeyNumGroups(xkb, kc) != groups || XkbKeyGroupsWidth(xkb, kc) != 2) return false;
    for (int g = 0; g < groups; ++g) {
      KeySym a = written[g * 2], b = written[g * 2 + 1];
      if (XkbKeySymEntry(xkb, kc, 0, g) != a || XkbKeySymEntry(xkb, kc, 1, g) != (b ? b : a))
        return false;
    }
    return true;
  }

  static std::function<bool(SpareKeys::Code, const SpareKeys::Syms&)> holds_in(XkbDescPtr xkb) {
    return
        [xkb](SpareKeys::Code kc, const SpareKeys::Syms& w) { return holds_written(xkb, kc, w); };
  }

  void take_keymap(XkbDescPtr xkb) {
    // Spare keys: ours stay ours while the server holds what we wrote; one set back to no
    // symbol by a new map is spare again with its bindings gone; one that now has symbols we
    // did not write is a key of the new map. Keys without any symbol join the spares.
    spares_.take(min_kc_, max_kc_, holds_in(xkb),
                 [xkb](SpareKeys::Code kc) { return XkbKeyNumSyms(xkb, kc) == 0; });
    std::vector<KeyCode> spare_kcs = spares_.keycodes();
    std::vector<bool> is_spare(256, false);
    for (KeyCode kc : spare_kcs) is_spare[kc] = true;
    shared_->set_spares(this, std::move(spare_kcs));

    symmap_.clear();
    for (int kc = min_kc_; kc <= max_kc_; ++kc) {
      if (is_spare[kc] || XkbKeyNumGroups(xkb, kc) == 0) continue;
      const KeyCode k = static_cast<KeyCode>(kc);
      // Text: the first group's two levels.
      for (int lvl = 0; lvl < 2 && lvl < XkbKeyGroupWidth(xkb, k, 0); ++lvl) {
        KeySym s = XkbKeySymEntry(xkb, k, lvl, 0);
        if (s == NoSymbol) continue;
        auto it = symmap_.find(s);
        if (it == symmap_.end() || it->second.level > lvl) symmap_[s] = KeyPos{k, lvl};
      }
    }
    keys_.take(dpy_, xkb, is_spare);

    // Modifier keys: those to lift around typed text, and a Shift for the second level.
    for (auto& keys : lift_kc_) keys.clear();
    shift_kc_ = 0;
    const auto modifiers = modifier_keys(dpy_);
    masks_ = modifier_masks(modifiers);
    for (const auto& [mod, kc, s] : modifiers) {
      if (mod == ShiftMapIndex && !shift_kc_) shift_kc_ = kc;
      if (mod == LockMapIndex || s == XK_Num_Lock || s == XK_Caps_Lock || s == XK_Scroll_Lock)
        continue;
      lift_kc_[mod].push_back(kc);
    }
  }

  void drain_events(int mode = QueuedAfterFlush) {
    while (XEventsQueued(dpy_, mode) > 0) {
      XEvent ev;
      XNextEvent(dpy_, &ev);
      take_event(ev);
    }
    if (std::exchange(reload_due_, false)) reload_keymap();
  }

  // Keymap changes, ours included, and new keyboards reload the map: what a reload finds on our
  // spare keys tells our own changes from another program's. Answers to our pings arrive here
  // too.
  void take_event(XEvent& ev) {
    if (ev.type == ClientMessage) {
      take_pong(ev.xclient);
      return;
    }
    if (xkb_event_ >= 0 && ev.type == xkb_event_) {
      const int type = reinterpret_cast<const XkbEvent&>(ev).any.xkb_type;
      if (type == XkbNewKeyboardNotify) reload_due_ = true;
      return;
    }
    if (ev.type != MappingNotify) return;
    XRefreshKeyboardMapping(&ev.xmapping);
    if (ev.xmapping.request != MappingPointer) reload_due_ = true;
  }

  // --- pings -------------------------------------------------------------------------------

  // The top-level window of the keyboard focus, when it answers pings; None otherwise.
  Window pingable_focus() {
    Window w = None;
    int revert = 0;
    XGetInputFocus(dpy_, &w, &revert);
    for (int depth = 0; w != None && w != PointerRoot && w != root_ && depth < 8; ++depth) {
      Atom* protocols = nullptr;
      int n = 0;
      if (XGetWMProtocols(dpy_, w, &protocols, &n)) {
        bool ping = std::find(protocols, protocols + n, net_wm_ping_) != protocols + n;
        XFree(protocols);
        return ping ? w : None;
      }
      Window root = 0, parent = None, *children = nullptr;
      unsigned count = 0;
      if (!XQueryTree(dpy_, w, &root, &parent, &children, &count)) break;
      if (children) XFree(children);
      w = parent;
    }
    return None;
  }

  // Asks the focused client to answer once it has handled the events sent so far. Answers go
  // to the root window, so only while one is awaited do we listen there.
  void send_ping() {
    // A focus that does not answer is asked again only now and then: the question costs
    // round trips.
    const auto now = Clock::now();
    if (!focus_answers_ && now - last_ping_try_ < PING_RETRY) return;
    last_ping_try_ = now;
    Window w = pingable_focus();
    focus_answers_ = w != None;
    spares_.set_answers(focus_answers_);
    if (w == None) return;
    XSelectInput(dpy_, root_, SubstructureNotifyMask);
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = wm_protocols_;
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(net_wm_ping_);
    ev.xclient.data.l[1] = PING_MARK + static_cast<long>(spares_.ping() % PING_MARK);
    ev.xclient.data.l[2] = static_cast<long>(w);
    XSendEvent(dpy_, w, False, NoEventMask, &ev);
    XFlush(dpy_);
  }

  void take_pong(const XClientMessageEvent& m) {
    if (m.window != root_ || m.message_type != wm_protocols_ || m.format != 32 ||
        static_cast<Atom>(m.data.l[0]) != net_wm_ping_ || m.data.l[1] < PING_MARK)
      return;
    spares_.pong(static_cast<uint64_t>(m.data.l[1] - PING_MARK));
    if (!spares_.ping_pending()) XSelectInput(dpy_, root_, NoEventMask);
  }

  // --- spare keycodes ----------------------------------------------------------------------

  // Writes the keys whose cells changed in one XKB request for the whole keycode range they
  // span: every window manager and client then refreshes its keymap once, not once per key.
  // The keys in between are written back exactly as the server holds them. When the server no
  // longer holds what we last wrote on some spare, another program changed the map since the
  // last reload: nothing is written, the map is taken anew and the answer is false.
  bool write_spares() {
    const auto writes = spares_.pending();
    if (writes.empty()) return true;
    XkbDescPtr xkb = XkbGetMap(dpy_, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
    if (!xkb) return false;
    if (!spares_.all_hold(holds_in(xkb))) {
      take_keymap(xkb);
      XkbFreeKeyboard(xkb, 0, True);
      return false;
    }
    XkbMapChangesRec ch{};
    int lo = 256, hi = 0;
    for (const auto& [kc, cells] : writes) {
      const int groups = groups_of(cells);
      // Every group two levels wide; groups beyond the key's last one are clamped to it.
      KeySym* dst = XkbResizeKeySyms(xkb, kc, groups * 2);
      if (groups > 0 && !dst) continue;
      XkbSymMapRec& m = xkb->map->key_sym_map[kc];
      for (int g = 0; g < GROUPS; ++g) m.kt_index[g] = XkbTwoLevelIndex;
      m.width = groups > 0 ? 2 : 0;
      m.group_info = static_cast<unsigned char>(XkbSetGroupInfo(groups, XkbClampIntoRange, 0));
      for (int g = 0; g < groups; ++g) {
        KeySym a = cells[g * 2], b = cells[g * 2 + 1];
        dst[g * 2] = a;
        dst[g * 2 + 1] = b == NoSymbol ? a : b;
      }
      spares_.written(kc);
      lo = std::min<int>(lo, kc);
      hi = std::max<int>(hi, kc);
    }
    if (lo <= hi) {
      ch.changed |= XkbKeySymsMask;
      ch.first_key_sym = static_cast<KeyCode>(lo);
      ch.num_key_syms = static_cast<unsigned char>(hi - lo + 1);
      XkbChangeMap(dpy_, xkb, &ch);
      written_at_ = Clock::now();
    }
    XkbFreeKeyboard(xkb, 0, True);
    return true;
  }

  // Binds as many of the characters as free cells allow, in one change of the map.
  void bind_ahead(const std::vector<KeySym>& wanted) {
    // A second round only after another program's map change, which leaves nothing bound.
    for (int round = 0; round < 2; ++round) {
      for (KeySym s : wanted) {
        if (symmap_.count(s) || spares_.find(s)) continue;
        if (!spares_.bind(s)) break;
      }
      if (write_spares()) return;
    }
  }

  // Waits for a cell to become free, asking the focused client for an answer where a cell
  // waits for one (at once, so that it is in when the reuse delay ends); false when every
  // spare key is held, as none becomes free while this thread holds the lock. It sleeps until
  // a cell's time comes or an event (the answer) arrives, and looks again at least every
  // PING_RETRY, when a focus that does not answer may be asked again.
  bool wait_free_cell(bool base_only) {
    XFlush(dpy_);
    while (!spares_.any_free(base_only)) {
      if (spares_.all_held()) return false;
      if (!spares_.ping_pending() && spares_.awaits_answer(base_only)) send_ping();
      const auto retry = Clock::now() + PING_RETRY;
      if (XPending(dpy_) == 0)
        wait_readable(std::min(spares_.free_at(base_only).value_or(retry), retry));
      drain_events();
    }
    return true;
  }

  // A spare key is pressed no sooner than BINDING_SETTLE after the last change of the map:
  // Chromium decodes text through its input method's toolkit connection, which takes a change
  // on its own, unordered with the key events on the browser's connection (whose own decoding
  // never takes our changes); a press right after the change was decoded by neither, and the
  // first character of a text was lost (7 of 50 fresh pages). Neither its answer to a ping
  // nor anything else on the browser's connection tells when the toolkit has it.
  void settle_binding(KeyCode kc) {
    if (!spares_.is_spare(kc)) return;
    const auto at = written_at_ + BINDING_SETTLE;
    if (Clock::now() >= at) return;
    XFlush(dpy_);
    std::this_thread::sleep_until(at);
  }

  // Binds the keysym alone on a free cell; false when none is free or the map changed.
  bool bind_one(KeySym s, bool base_only) { return spares_.bind(s, base_only) && write_spares(); }

  KeyPos at_cell(SpareKeys::Ref c) {
    auto p = spares_.use(c);
    return KeyPos{p.kc, p.level, p.group};
  }

  // The key and level that type the keysym as text; binds a spare cell, waiting for one if
  // needed.
  std::optional<KeyPos> text_position(KeySym s) {
    for (int round = 0; round < 2; ++round) {
      if (auto it = symmap_.find(s); it != symmap_.end()) return it->second;
      if (auto c = spares_.find(s)) return at_cell(c);
      if (spares_.empty() || !wait_free_cell(false)) return std::nullopt;
      // Bind in the same change the rest of the batch's characters, from this one on, then the
      // rest of the hinted text: one sent a character at a time would change the map for each.
      std::vector<KeySym> rest{s};
      if (auto from = std::find(ahead_.begin(), ahead_.end(), s); from != ahead_.end()) {
        rest.insert(rest.end(), from + 1, ahead_.end());
        ahead_.erase(ahead_.begin(), from);
      }
      rest.insert(rest.end(), hint_.begin() + static_cast<long>(hint_at_), hint_.end());
      bind_ahead(rest);
      if (auto c = spares_.find(s)) return at_cell(c);
      if (bind_one(s, false)) return at_cell(spares_.find(s));
    }
    return std::nullopt;
  }

  // The key a virtual key presses: its base level, in the active group where it is there,
  // else in another group (locked for the press), else on a spare cell of a first level.
  // `bind`: false to only look (a release of a key this injector did not press).
  std::optional<KeyPos> vk_position(const KeyInput& k, bool bind) {
    // A recorded key: the physical key its scan code names, when the map has it.
    if (k.scan && keys_.evdev()) {
      unsigned kc = scan_to_keycode(k.scan, k.extended);
      if (kc >= static_cast<unsigned>(min_kc_) && kc <= static_cast<unsigned>(max_kc_) &&
          !spares_.is_spare(static_cast<KeyCode>(kc)))
        return KeyPos{static_cast<KeyCode>(kc), 0, -1};
    }
    if (auto p = keys_.find(k.vk, k.extended, active_group())) return p;
    KeySym s = vk_to_keysym(k.vk, k.extended);
    if (!bind || s == NoSymbol) return std::nullopt;
    for (int round = 0; round < 2; ++round) {
      if (auto c = spares_.find(s, true)) return at_cell(c);
      if (spares_.empty() || !wait_free_cell(true)) return std::nullopt;
      if (bind_one(s, true)) return at_cell(spares_.find(s, true));
    }
    return std::nullopt;
  }

  int active_group() {
    const XkbStateRec* st = batch_state();
    return st ? st->group : 0;
  }

  void restore_spares(bool force = false) {
    spares_.restore(force);
    write_spares();
    XFlush(dpy_);
  }

  void restore_loop() {
    std::unique_lock l(mu_);
    while (!quit_) {
      // Keys still held keep their bindings; their release wakes this loop again.
      auto due = spares_.restore_due();
      if (!due) {
        cv_.wait(l);
        continue;
      }
      if (Clock::now() < *due) {
        cv_.wait_until(l, *due);
        continue;
      }
      drain_events();
      if (spares_.restore_awaits_answer()) {
        if (!spares_.ping_pending()) send_ping();
        cv_.wait_for(l, std::chrono::milliseconds(5));
        drain_events();
      }
      restore_spares();
    }
  }

  // --- sending -----------------------------------------------------------------------------

  void key(KeyCode kc, bool down) {
    shared_->ledger_add(down ? LedgerKind::KeyDown : LedgerKind::KeyUp, kc);
    XTestFakeKeyEvent(dpy_, kc, down ? True : False, CurrentTime);
  }

  void lock_group(int g) {
    if (g == cur_group_) return;
    XkbLockGroup(dpy_, XkbUseCoreKbd, static_cast<unsigned>(g));
    cur_group_ = g;
  }

  // Presses the key at its group and level. Keys of the keyboard map are read in group 1
  // (where symmap_ found them); a group changed here is put back by end_group.
  void press_at(const KeyPos& p, bool shift) {
    if (p.group >= 0) {
      if (orig_group_ < 0) {
        const XkbStateRec* st = batch_state();
        orig_group_ = st ? st->locked_group : 0;
        cur_group_ = orig_group_;
      }
      lock_group(p.group);
    }
    if (shift && shift_kc_) key(shift_kc_, true);
    key(p.kc, true);
    if (shift && shift_kc_) key(shift_kc_, false);
  }

  void end_group() {
    if (orig_group_ >= 0) lock_group(orig_group_);
    orig_group_ = cur_group_ = -1;
  }

  // Typed text must not combine with modifiers still held nor with Caps Lock: lift them for
  // the batch. Only modifiers this injector holds itself are pressed again afterwards: one held
  // by another program may be let go while the text is typed, and the server drops that
  // release while the key is up, so pressing it again would leave it stuck. Keys held on a
  // physical keyboard cannot be lifted through XTest and stay as they are.
  void begin_text_mode() {
    if (batch_.text_mode) return;
    batch_.text_mode = true;
    const XkbStateRec* st = batch_state();
    if (!st) return;
    if (st->locked_mods & LockMask) {
      XkbLockModifiers(dpy_, XkbUseCoreKbd, LockMask, 0);
      batch_.relock_caps = true;
    }
    // Every key of a held modifier is let go without asking which one is down: the server
    // drops a release of a key that is up, and the question would cost a round trip.
    for (int mod = 0; mod < 8; ++mod) {
      if (!(st->base_mods & (1u << mod))) continue;
      for (KeyCode kc : lift_kc_[mod]) lift(kc);
    }
    // Modifiers this batch pressed itself, after the state was asked (text, a key, more text).
    for (const auto& [vk, kc] : vk_pressed_)
      for (const auto& keys : lift_kc_)
        if (std::find(keys.begin(), keys.end(), kc) != keys.end()) lift(kc);
  }

  void lift(KeyCode kc) {
    if (std::find(batch_.lifted.begin(), batch_.lifted.end(), kc) != batch_.lifted.end()) return;
    key(kc, false);
    if (holds(kc)) batch_.lifted.push_back(kc);
  }

  // The keyboard state as the batch found it, asked once per batch (our own group and lock
  // changes within the batch are put back before it ends). An answer less than STATE_FRESH old
  // serves as well as asking again.
  const XkbStateRec* batch_state() {
    if (!batch_.state_taken) {
      batch_.state_taken = true;
      if (Clock::now() - last_state_.at >= STATE_FRESH) ask_state();
      batch_.state = last_state_.rec;
      batch_.state_ok = last_state_.ok;
    }
    return batch_.state_ok ? &batch_.state : nullptr;
  }

  // Waits for the server's answer: every notice of a change it made before is queued then.
  void ask_state() {
    last_state_.ok = XkbGetState(dpy_, XkbUseCoreKbd, &last_state_.rec) == Success;
    last_state_.at = Clock::now();
  }

  bool holds(KeyCode kc) const {
    return std::any_of(vk_pressed_.begin(), vk_pressed_.end(),
                       [&](const auto& p) { return p.second == kc; });
  }

  void end_text_mode() {
    if (!batch_.text_mode) return;
    if (batch_.relock_caps) XkbLockModifiers(dpy_, XkbUseCoreKbd, LockMask, LockMask);
    for (auto it = batch_.lifted.rbegin(); it != batch_.lifted.rend(); ++it) key(*it, true);
    batch_.text_mode = batch_.relock_caps = false;
    batch_.lifted.clear();
  }

  void type_char(char32_t cp, bool up) {
    if (up) {
      auto it = char_pressed_.find(cp);
      if (it == char_pressed_.end()) return;
      key(it->second, false);
      spares_.touch(it->second, -1);
      char_pressed_.erase(it);
      return;
    }
    KeySym s = char_to_keysym(cp);
    if (s == NoSymbol) return;
    follow_hint(s);
    begin_text_mode();
    auto pos = text_position(s);
    if (!pos) return;
    if (auto it = char_pressed_.find(cp); it != char_pressed_.end()) {
      key(it->second, false);  // pressed again without a release
      spares_.touch(it->second, -1);
    }
    settle_binding(pos->kc);
    KeyPos at = *pos;
    if (at.group < 0) at.group = 0;  // characters of the map were looked up in group 1
    press_at(at, at.level == 1);
    spares_.touch(at.kc, +1);
    char_pressed_[cp] = at.kc;
  }

  // Typing moves on in the hinted text (past characters sent otherwise, such as a line feed
  // pressed as Enter); a character that is not in the rest of it ends the hint.
  void follow_hint(KeySym s) {
    auto it = std::find(hint_.begin() + static_cast<long>(hint_at_), hint_.end(), s);
    if (it == hint_.end()) {
      hint_.clear();
      hint_at_ = 0;
    } else {
      hint_at_ = static_cast<size_t>(it - hint_.begin()) + 1;
    }
  }

  void apply(const KeyInput& k) {
    // A key between characters: the modifiers lifted for the text are down again for it, and
    // text after it lifts them anew.
    end_text_mode();
    if (k.up) {
      auto it = vk_pressed_.find({k.vk, k.extended});
      if (it == vk_pressed_.end()) {
        if (auto p = vk_position(k, false)) key(p->kc, false);
        return;
      }
      key(it->second, false);
      spares_.touch(it->second, -1);
      vk_pressed_.erase(it);
      return;
    }
    auto pos = vk_position(k, true);
    if (!pos) return;
    // A repeated press (auto-repeat in a recorded track) is released once, so it is held once;
    // one that now lands on another key lets go of the first.
    auto prev = vk_pressed_.find({k.vk, k.extended});
    if (prev != vk_pressed_.end() && prev->second != pos->kc) {
      key(prev->second, false);
      spares_.touch(prev->second, -1);
      vk_pressed_.erase(prev);
      prev = vk_pressed_.end();
    }
    if (pos->level == 1) {
      // A keypad digit: lock Num Lock for the press when it is off, as the virtual key names
      // the digit whatever the lock state.
      const XkbStateRec* st = batch_state();
      const unsigned numlock_mask = masks_.num_lock;
      bool numlock = !numlock_mask || (st && (st->locked_mods & numlock_mask));
      if (!numlock) XkbLockModifiers(dpy_, XkbUseCoreKbd, numlock_mask, numlock_mask);
      key(pos->kc, true);
      if (!numlock) XkbLockModifiers(dpy_, XkbUseCoreKbd, numlock_mask, 0);
    } else {
      settle_binding(pos->kc);
      press_at(*pos, false);
    }
    if (prev == vk_pressed_.end()) {
      spares_.touch(pos->kc, +1);
      vk_pressed_[{k.vk, k.extended}] = pos->kc;
    }
  }

  void apply(const CharInput& c) { type_char(c.code_point, c.up); }

  void apply(const MouseButtonInput& m) {
    unsigned b = 1;
    switch (m.button) {
      case MouseButton::Left: b = 1; break;
      case MouseButton::Middle: b = 2; break;
      case MouseButton::Right: b = 3; break;
      case MouseButton::X1: b = 8; break;
      case MouseButton::X2: b = 9; break;
    }
    shared_->ledger_add(m.up ? LedgerKind::ButtonUp : LedgerKind::ButtonDown, b);
    XTestFakeButtonEvent(dpy_, b, m.up ? False : True, CurrentTime);
    sent_buttons_[b] = !m.up;
  }

  void apply(const WheelInput& w) {
    // A wheel message carries a 16-bit delta (at most 273 notches); a larger turn would scroll
    // for minutes with the lock held and no way to stop it.
    const int32_t delta = std::clamp<int32_t>(w.delta, INT16_MIN, INT16_MAX);
    // Whole notches only; the remainder waits for the next turn in the same direction.
    if ((wheel_rem_ > 0 && delta < 0) || (wheel_rem_ < 0 && delta > 0)) wheel_rem_ = 0;
    long total = static_cast<long>(wheel_rem_) + delta;
    long clicks = total / 120;
    wheel_rem_ = static_cast<int>(total % 120);
    unsigned b = clicks > 0 ? 4 : 5;
    for (long i = 0; i < std::labs(clicks); ++i) {
      shared_->ledger_add(LedgerKind::ButtonDown, b);
      XTestFakeButtonEvent(dpy_, b, True, CurrentTime);
      shared_->ledger_add(LedgerKind::ButtonUp, b);
      XTestFakeButtonEvent(dpy_, b, False, CurrentTime);
    }
  }

  void release_all_held() {
    for (auto& [vk, kc] : vk_pressed_) key(kc, false);
    for (auto& [cp, kc] : char_pressed_) key(kc, false);
    vk_pressed_.clear();
    char_pressed_.clear();
    spares_.release_all();
  }

  Display* dpy_;
  std::shared_ptr<Shared> shared_;
  Window root_ = 0;
  bool xi2_ = false;
  int xi_opcode_ = -1;
  int client_pointer_ = 0;
  int xkb_event_ = -1;
  bool reload_due_ = false;                // a keymap change or new keyboard was announced
  std::map<unsigned, bool> sent_buttons_;  // button -> pressed, until the server has them
  int min_kc_ = 8, max_kc_ = 255;
  std::mutex mu_;
  std::condition_variable cv_;
  bool quit_ = false;
  std::thread restorer_;
  platform::SystemClock clock_;
  SpareKeys spares_{clock_};
  Atom wm_protocols_ = None, net_wm_ping_ = None;
  Clock::time_point last_ping_try_{};
  bool focus_answers_ = true;

  std::unordered_map<KeySym, KeyPos> symmap_;    // text: first group, two levels
  VkKeys keys_;                                  // where virtual keys sit
  std::array<std::vector<KeyCode>, 8> lift_kc_;  // per modifier: its keys to lift for text
  KeyCode shift_kc_ = 0;
  ModifierMasks masks_;

  // Right and left Enter, Ctrl, the arrows ... share a code and differ in the extended flag.
  std::map<std::pair<uint16_t, bool>, KeyCode> vk_pressed_;
  std::map<char32_t, KeyCode> char_pressed_;
  int wheel_rem_ = 0;
  std::vector<KeySym> ahead_;  // characters of the current batch, in order
  std::vector<KeySym> hint_;   // characters of the last hinted text, in order
  size_t hint_at_ = 0;         // how far typing has come in it
  int orig_group_ = -1, cur_group_ = -1;

  Clock::time_point written_at_{};  // our last change of the map

  struct StateAnswer {
    bool ok = false;
    XkbStateRec rec{};
    Clock::time_point at{};  // when it came
  } last_state_;

  struct Batch {
    bool state_taken = false, state_ok = false;
    XkbStateRec state{};
    bool text_mode = false;
    bool relock_caps = false;
    std::vector<KeyCode> lifted;
  } batch_;
};

}  // namespace

Result<std::unique_ptr<InputInjector>> make_injector(std::shared_ptr<Shared> shared,
                                                     const std::string& display) {
  auto dpy = TRY(open_display(display));
  int ev = 0, err = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(dpy, &ev, &err, &major, &minor)) {
    XCloseDisplay(dpy);
    return fail("X 服务器不支持 XTEST 扩展");
  }
  return std::unique_ptr<InputInjector>(new X11Injector(dpy, std::move(shared)));
}

int release_keys_held_by_xtest(const std::string& display) {
  auto opened = open_display(display);
  if (!opened) return 0;
  Display* dpy = *opened;
  int released = 0;
  int opcode = 0, event = 0, error = 0, major = 2, minor = 0;
  if (XQueryExtension(dpy, "XInputExtension", &opcode, &event, &error) &&
      XIQueryVersion(dpy, &major, &minor) == Success) {
    int count = 0;
    XIDeviceInfo* info = XIQueryDevice(dpy, XIAllDevices, &count);
    // Core XTest key events go through the XTest slave of the client pointer's keyboard (the
    // first master keyboard when the client has no pointer of its own).
    int pointer = 0, keyboard = -1;
    XIGetClientPointer(dpy, None, &pointer);
    for (int i = 0; i < count; ++i)
      if (info[i].deviceid == pointer && info[i].use == XIMasterPointer)
        keyboard = info[i].attachment;
    for (int i = 0; i < count && keyboard < 0; ++i)
      if (info[i].use == XIMasterKeyboard) keyboard = info[i].deviceid;
    for (int i = 0; i < count; ++i) {
      const XIDeviceInfo& d = info[i];
      if (d.use != XISlaveKeyboard || d.attachment != keyboard || !d.name ||
          !std::strstr(d.name, "XTEST"))
        continue;
      ErrorTrap trap(dpy);
      XDevice* device = XOpenDevice(dpy, static_cast<XID>(d.deviceid));
      XDeviceState* state = device ? XQueryDeviceState(dpy, device) : nullptr;
      const XInputClass* cls = state ? state->data : nullptr;
      for (int c = 0; state && c < state->num_classes; ++c) {
        if (cls->c_class == KeyClass) {
          const auto* keys = reinterpret_cast<const XKeyState*>(cls);
          for (int kc = 8; kc < 256; ++kc)
            if (keys->keys[kc / 8] & (1 << (kc % 8))) {
              XTestFakeKeyEvent(dpy, static_cast<unsigned>(kc), False, CurrentTime);
              ++released;
            }
        }
        cls =
            reinterpret_cast<const XInputClass*>(reinterpret_cast<const char*>(cls) + cls->length);
      }
      if (state) XFreeDeviceState(state);
      if (device) XCloseDevice(dpy, device);
      (void)trap.sync_error();
    }
    if (info) XIFreeDeviceInfo(info);
  }
  XSync(dpy, False);
  XCloseDisplay(dpy);
  return released;
}

}  // namespace drovanel::platform::x11
