// System-wide shortcuts as passive key grabs on the root window, one per lock-modifier variant
// (with and without each of Caps Lock, Num Lock and Scroll Lock, the last two where the map
// gives them a modifier) so that a lit lock key does not disable them.
//
// A combination names a virtual key, and grabs the key that injection would press for it. A
// letter that the layout lacks (Russian alone) is the key that carries it on the US layout, as
// on Windows. When the map or the active group changes the grabs move with the keys.
//
// The injector's spare keycodes are never grabbed: it binds characters there for a moment while
// it types, and the grabs must stay on the user's keys meanwhile.
//
// On a press the keyboard grab that the passive grab started is released at once: otherwise
// everything the macro then types would go to us instead of the focused window. The release
// of the key, which then goes to the focused window, is seen through a raw XInput 2 event.
//
// A registration whose key a layout change took away keeps its handler without a grab; its
// owner hears of the loss, and of the grab coming back with a later change.
//
// While suspended (a window of the program has the keyboard focus) the grabs are let go, so
// that the combinations reach that window; the registrations stay, and take their grabs again
// on resuming.
//
// A registration whose combination another program holds (taken while suspended, or on a key
// that a layout change moved it to) is lost once, and tried again on every resume and, while
// not suspended, every RETAKE_MS: the server tells no one when a grab is let go, so a hotkey
// daemon that quits is noticed only by trying.
#include "platform/linux/x11/x11_keys.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/linux/x11/x11_backend.hpp"
#include "platform/thread.hpp"

namespace drovanel::platform::x11 {

namespace {

// What a change asks to take anew, each including the ones before.
enum class Refresh : uint8_t { Nothing, Group, Map };

struct Registration {
  ShortcutCombo combo;
  ShortcutHandler handler;
  ShortcutGrabHandler on_grab;
  KeyCode kc = 0;
  unsigned mods = 0;
  bool pressed = false;
  // Without a grab because another program holds the combination: tried again.
  bool held_elsewhere = false;
};

// The lock modifiers that a grab is taken with and without, besides Caps Lock; 0 for a lock
// key without a modifier.
struct Locks {
  unsigned num = 0;
  unsigned scroll = 0;
  bool operator==(const Locks&) const = default;
};

class X11Shortcuts final : public ShortcutService {
 public:
  X11Shortcuts(Display* dpy, int xi_opcode, std::shared_ptr<Shared> shared)
      : dpy_(dpy), xi_opcode_(xi_opcode), shared_(std::move(shared)) {
    root_ = DefaultRootWindow(dpy_);
    stop_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    XkbSetDetectableAutoRepeat(dpy_, True, nullptr);
    int opcode = 0, err = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    if (XkbQueryExtension(dpy_, &opcode, &xkb_event_, &err, &major, &minor)) {
      XkbSelectEvents(dpy_, XkbUseCoreKbd, XkbNewKeyboardNotifyMask, XkbNewKeyboardNotifyMask);
      XkbSelectEventDetails(dpy_, XkbUseCoreKbd, XkbStateNotify, XkbGroupStateMask,
                            XkbGroupStateMask);
    } else {
      xkb_event_ = -1;
    }
    if (xi_opcode_ >= 0) {
      unsigned char mask[XIMaskLen(XI_LASTEVENT)] = {};
      XISetMask(mask, XI_RawKeyRelease);
      XIEventMask em{XIAllMasterDevices, sizeof mask, mask};
      XISelectEvents(dpy_, root_, &em, 1);
    }
    load_modifiers();
    load_keymap();
    XkbStateRec st{};
    if (XkbGetState(dpy_, XkbUseCoreKbd, &st) == Success) group_ = st.group;
    XSync(dpy_, False);
    thread_ = std::thread([this] {
      platform::set_current_thread_name("drovanel-shortcuts");
      run();
    });
  }

  ~X11Shortcuts() override {
    uint64_t one = 1;
    [[maybe_unused]] auto n = write(stop_fd_, &one, sizeof one);
    thread_.join();
    unregister_all();
    XCloseDisplay(dpy_);
    close(stop_fd_);
    close(wake_fd_);
  }

  // Both calls wait for the server, and Xlib queues the events that arrive meanwhile where the
  // event thread, asleep on the socket, does not see them: wake it.
  Status register_shortcut(const ShortcutCombo& combo, ShortcutHandler handler,
                           ShortcutGrabHandler on_grab) override {
    Status st = register_locked(combo, std::move(handler), std::move(on_grab));
    wake();
    return st;
  }

  void unregister_all() override {
    {
      std::lock_guard l(mu_);
      for (const auto& r : regs_)
        if (r.kc) ungrab(r.kc, r.mods, locks_);
      regs_.clear();
      grab_calls_.clear();
      XSync(dpy_, False);
    }
    wake();
    // Handlers must not outlive their registration: wait for one the event thread is calling
    // now, unless this is that call.
    if (std::this_thread::get_id() != thread_.get_id()) std::lock_guard delivered(deliver_mu_);
  }

  void set_suspended(bool suspended) override {
    {
      std::lock_guard l(mu_);
      if (suspended_ == suspended) return;
      suspended_ = suspended;
      for (auto& r : regs_) {
        if (!suspended && r.held_elsewhere) {
          retake(r);  // lost earlier: it may be free by now
        } else if (!r.kc) {
          continue;
        } else if (suspended) {
          ungrab(r.kc, r.mods, locks_);
        } else if (int err = grab(r.kc, r.mods, locks_)) {
          // Taken by another program meanwhile: lost as to a layout change.
          ungrab(r.kc, r.mods, locks_);
          r.kc = 0;
          note_held_elsewhere(r, err);
          if (r.on_grab) grab_calls_.emplace_back(r.on_grab, Status(fail(grab_failure(err))));
        }
      }
      XSync(dpy_, False);
    }
    wake();
  }

 private:
  void wake() {
    uint64_t one = 1;
    [[maybe_unused]] auto n = write(wake_fd_, &one, sizeof one);
  }

  static constexpr const char* NO_KEY = "当前键盘布局中没有这个按键";
  static constexpr const char* TAKEN = "该组合键已经注册";

  static std::string grab_failure(int x_error) {
    if (x_error == BadAccess) return "组合键已被其他程序占用";
    return "注册热键失败（X 错误 " + std::to_string(x_error) + "）";
  }

  // How often a combination another program holds is tried again while not suspended. Each
  // try is one grab per lock variant and a round trip, on this connection alone.
  static constexpr std::chrono::milliseconds RETAKE_MS{500};

  // After a failed grab: only a combination another client holds (BadAccess) can come free.
  void note_held_elsewhere(Registration& r, int x_error) {
    r.held_elsewhere = x_error == BadAccess;
    if (r.held_elsewhere) retake_at_ = std::chrono::steady_clock::now() + RETAKE_MS;
  }

  bool any_held_elsewhere() const {
    return std::any_of(regs_.begin(), regs_.end(),
                       [](const Registration& r) { return r.held_elsewhere; });
  }

  // Grabs again, while not suspended, a combination another program held; silently while it
  // still does, since its loss was told once. Its coming back is told.
  void retake(Registration& r) {
    const KeyCode kc = keycode_of(r.combo.vk);
    const unsigned mods = mods_of(r.combo.mods);
    const bool ours = std::any_of(regs_.begin(), regs_.end(), [&](const Registration& o) {
      return o.kc && o.kc == kc && o.mods == mods;
    });
    // A key the map no longer has, or one another registration holds now, is left to the
    // next layout change, as for those it moved.
    if (!kc || ours) {
      r.held_elsewhere = false;
      return;
    }
    if (int err = grab(kc, mods, locks_)) {
      ungrab(kc, mods, locks_);
      r.held_elsewhere = err == BadAccess;
      return;
    }
    r.kc = kc;
    r.mods = mods;
    r.held_elsewhere = false;
    if (r.on_grab) grab_calls_.emplace_back(r.on_grab, Status{});
  }

  void retake_held_elsewhere() {
    for (auto& r : regs_)
      if (r.held_elsewhere) retake(r);
    retake_at_ = std::chrono::steady_clock::now() + RETAKE_MS;
  }

  // Poll's time-out: until the next try, or -1 with nothing to try.
  int retake_timeout() {
    if (suspended_ || !any_held_elsewhere()) return -1;
    const auto now = std::chrono::steady_clock::now();
    if (now >= retake_at_) retake_held_elsewhere();
    if (!any_held_elsewhere()) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(retake_at_ - now);
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 1));
  }

  Status register_locked(const ShortcutCombo& combo, ShortcutHandler handler,
                         ShortcutGrabHandler on_grab) {
    std::lock_guard l(mu_);
    take_queued_changes();
    Registration r{combo, std::move(handler), std::move(on_grab)};
    r.mods = mods_of(combo.mods);
    r.kc = keycode_of(combo.vk);
    if (!r.kc) return fail(NO_KEY);
    for (const auto& o : regs_)
      if (o.combo == combo || (o.kc == r.kc && o.mods == r.mods)) return fail(TAKEN);
    // Taken also while suspended, so that a combination another program holds is refused now.
    if (int err = grab(r.kc, r.mods, locks_)) {
      ungrab(r.kc, r.mods, locks_);
      XSync(dpy_, False);
      return fail(grab_failure(err));
    }
    if (suspended_) ungrab(r.kc, r.mods, locks_);
    regs_.push_back(std::move(r));
    return {};
  }

  // Every combination of the lock modifiers, each once: a lock without a modifier, or sharing
  // one with another, adds none.
  static std::vector<unsigned> lock_variants(Locks locks) {
    std::vector<unsigned> out{0u};
    for (unsigned lock : {static_cast<unsigned>(LockMask), locks.num, locks.scroll}) {
      if (!lock || std::find(out.begin(), out.end(), lock) != out.end()) continue;
      const size_t n = out.size();
      for (size_t i = 0; i < n; ++i) out.push_back(out[i] | lock);
    }
    return out;
  }

  int grab(KeyCode kc, unsigned mods, Locks locks) {
    ErrorTrap trap(dpy_);
    for (unsigned v : lock_variants(locks))
      XGrabKey(dpy_, kc, mods | v, root_, False, GrabModeAsync, GrabModeAsync);
    return trap.sync_error();
  }

  void ungrab(KeyCode kc, unsigned mods, Locks locks) {
    ErrorTrap trap(dpy_);
    for (unsigned v : lock_variants(locks)) XUngrabKey(dpy_, kc, mods | v, root_);
    trap.sync_error();
  }

  unsigned mods_of(uint32_t m) const { return combo_mask(m, masks_); }

  KeyCode keycode_of(uint16_t vk) const { return keys_.shortcut_key(vk, group_).value_or(0); }

  void load_keymap() {
    XkbDescPtr xkb = XkbGetMap(dpy_, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
    if (!xkb) return;
    keys_.take(dpy_, xkb, shared_->spares());
    XkbFreeKeyboard(xkb, 0, True);
  }

  void load_modifiers() {
    masks_ = modifier_masks(modifier_keys(dpy_));
    locks_ = {masks_.num_lock, masks_.scroll_lock};
  }

  // Every change that arrived together is taken at once: an injector binding its spare keys
  // sends a burst of them.
  void refresh() {
    const Refresh what = std::exchange(refresh_, Refresh::Nothing);
    const Locks old_locks = locks_;
    if (what >= Refresh::Map) {
      load_modifiers();
      load_keymap();
    }
    regrab_all(old_locks);
  }

  // Grabs move to the keys the combinations now resolve to. A combination whose key is gone,
  // that resolves where an earlier one sits, or whose new key another program holds keeps its
  // handler without a grab until a later change gives it one; its owner is told of both.
  void regrab_all(Locks old_locks) {
    struct Grab {
      KeyCode kc;
      unsigned mods;
      bool operator==(const Grab&) const = default;
    };
    std::vector<Grab> want;
    for (const auto& r : regs_) want.push_back({keycode_of(r.combo.vk), mods_of(r.combo.mods)});
    const bool lock_changed = locks_ != old_locks;
    const auto kept = [&](const Registration& r) {
      return !lock_changed && std::find(want.begin(), want.end(), Grab{r.kc, r.mods}) != want.end();
    };
    std::vector<Grab> held;
    for (const auto& r : regs_) {
      if (!r.kc) continue;
      if (kept(r))
        held.push_back({r.kc, r.mods});
      else
        ungrab(r.kc, r.mods, old_locks);
    }
    std::vector<Grab> taken;
    for (size_t i = 0; i < regs_.size(); ++i) {
      Registration& r = regs_[i];
      const Grab g = want[i];
      const bool had = r.kc != 0;
      r.kc = 0;
      r.mods = g.mods;
      r.held_elsewhere = false;
      std::string lost;
      if (!g.kc) {
        lost = NO_KEY;
      } else if (std::find(taken.begin(), taken.end(), g) != taken.end()) {
        lost = TAKEN;
      } else if (std::find(held.begin(), held.end(), g) == held.end()) {
        if (int err = grab(g.kc, g.mods, locks_)) {
          ungrab(g.kc, g.mods, locks_);
          note_held_elsewhere(r, err);
          lost = grab_failure(err);
        } else if (suspended_) {
          ungrab(g.kc, g.mods, locks_);
        }
      }
      if (lost.empty()) {
        r.kc = g.kc;
        taken.push_back(g);
      }
      if (r.on_grab && had != (r.kc != 0))
        grab_calls_.emplace_back(r.on_grab, lost.empty() ? Status{} : Status(fail(lost)));
    }
  }

  void run() {
    pollfd fds[3] = {
        {ConnectionNumber(dpy_), POLLIN, 0}, {stop_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    while (true) {
      std::vector<std::pair<ShortcutHandler, bool>> calls;
      std::vector<std::pair<ShortcutGrabHandler, Status>> grab_calls;
      std::unique_lock delivering(deliver_mu_, std::defer_lock);
      int timeout = -1;
      {
        std::lock_guard l(mu_);
        // Moving the grabs waits for the server, which queues the events arriving meanwhile.
        while (true) {
          while (XPending(dpy_) > 0) {
            XEvent ev;
            XNextEvent(dpy_, &ev);
            handle(ev, calls);
          }
          if (refresh_ == Refresh::Nothing) {
            timeout = retake_timeout();
            if (XPending(dpy_) == 0) break;
          } else {
            refresh();
          }
        }
        // Also those of a change that a registration took first.
        grab_calls = std::exchange(grab_calls_, {});
        // Taken before the registrations' lock is let go, so that unregister_all cannot
        // return between here and the calls.
        if (!calls.empty() || !grab_calls.empty()) delivering.lock();
      }
      for (auto& [h, grab] : grab_calls) h(grab);
      for (auto& [h, pressed] : calls) h(pressed);
      if (delivering.owns_lock()) delivering.unlock();
      if (poll(fds, 3, timeout) < 0 && errno != EINTR) return;
      if (fds[1].revents & POLLIN) return;
      if (fds[2].revents & POLLIN) {
        uint64_t n = 0;
        [[maybe_unused]] auto r = read(wake_fd_, &n, sizeof n);
      }
      if (fds[0].revents & (POLLERR | POLLHUP)) return;
    }
  }

  // Whether the event is a change of the keyboard map or group; notes what to take anew.
  bool note_change(const XEvent& ev) {
    Refresh r = Refresh::Nothing;
    if (ev.type == MappingNotify) {
      if (ev.xmapping.request == MappingPointer) return true;
      r = Refresh::Map;
    } else if (xkb_event_ >= 0 && ev.type == xkb_event_) {
      const auto& xe = reinterpret_cast<const XkbEvent&>(ev);
      if (xe.any.xkb_type == XkbNewKeyboardNotify) {
        r = Refresh::Map;  // a new keyboard
      } else if (xe.any.xkb_type == XkbStateNotify && (xe.state.changed & XkbGroupStateMask) &&
                 xe.state.group != group_) {
        group_ = xe.state.group;
        r = Refresh::Group;
      }
    } else {
      return false;
    }
    refresh_ = std::max(refresh_, r);
    return true;
  }

  // A registration right after a layout change must not land on the old map's key: changes
  // still queued for the event thread are taken first (the events stay queued for it).
  void take_queued_changes() {
    XSync(dpy_, False);
    XEvent ev;
    XCheckIfEvent(
        dpy_, &ev,
        [](Display*, XEvent* e, XPointer self) -> Bool {
          reinterpret_cast<X11Shortcuts*>(self)->note_change(*e);
          return False;
        },
        reinterpret_cast<XPointer>(this));
    if (refresh_ != Refresh::Nothing) refresh();
  }

  void handle(XEvent& ev, std::vector<std::pair<ShortcutHandler, bool>>& calls) {
    const unsigned relevant = ShiftMask | ControlMask | masks_.alt | masks_.super;
    if (ev.type == MappingNotify) XRefreshKeyboardMapping(&ev.xmapping);
    if (note_change(ev)) return;
    if (ev.type == KeyPress) {
      XUngrabKeyboard(dpy_, ev.xkey.time);
      XFlush(dpy_);
      for (auto& r : regs_) {
        if (r.kc == ev.xkey.keycode && (ev.xkey.state & relevant) == r.mods) {
          r.pressed = true;
          calls.emplace_back(r.handler, true);
        }
      }
      return;
    }
    unsigned released = 0;
    if (ev.type == KeyRelease) {
      released = ev.xkey.keycode;
    } else if (ev.type == GenericEvent && ev.xcookie.extension == xi_opcode_ &&
               XGetEventData(dpy_, &ev.xcookie)) {
      if (ev.xcookie.evtype == XI_RawKeyRelease)
        released = static_cast<unsigned>(static_cast<XIRawEvent*>(ev.xcookie.data)->detail);
      XFreeEventData(dpy_, &ev.xcookie);
    }
    if (!released) return;
    for (auto& r : regs_) {
      if (r.kc == released && r.pressed) {
        r.pressed = false;
        calls.emplace_back(r.handler, false);
      }
    }
  }

  Display* dpy_;
  int xi_opcode_;
  std::shared_ptr<Shared> shared_;
  Window root_ = 0;
  int stop_fd_ = -1;
  int wake_fd_ = -1;
  std::mutex mu_;
  std::mutex deliver_mu_;  // held while the event thread calls handlers
  std::vector<Registration> regs_;
  ModifierMasks masks_;
  Locks locks_;
  bool suspended_ = false;
  VkKeys keys_;
  int group_ = 0;       // the active keyboard group
  int xkb_event_ = -1;  // XKB's event code; -1: no XKB
  Refresh refresh_ = Refresh::Nothing;
  std::chrono::steady_clock::time_point retake_at_;  // the next try of what others held
  std::vector<std::pair<ShortcutGrabHandler, Status>> grab_calls_;  // for the event thread
  std::thread thread_;
};

}  // namespace

Result<std::unique_ptr<ShortcutService>> make_shortcuts(std::shared_ptr<Shared> shared,
                                                        const std::string& display) {
  auto dpy = TRY(open_display(display));
  int opcode = -1, ev = 0, err = 0, major = 2, minor = 2;
  if (!XQueryExtension(dpy, "XInputExtension", &opcode, &ev, &err) ||
      XIQueryVersion(dpy, &major, &minor) != Success)
    opcode = -1;
  return std::unique_ptr<ShortcutService>(new X11Shortcuts(dpy, opcode, std::move(shared)));
}

}  // namespace drovanel::platform::x11
