// System-wide shortcuts as passive key grabs on the root window, one per lock-modifier variant
// (none, Caps Lock, Num Lock, both) so that a lit lock key does not disable them.
//
// On a press the keyboard grab that the passive grab started is released at once: otherwise
// everything the macro then types would go to us instead of the focused window. The release
// of the key, which then goes to the focused window, is seen through a raw XInput 2 event.
#include "platform/linux/x11/x11_util.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <thread>

#include "platform/linux/x11/x11_backend.hpp"

namespace drovanel::platform::x11 {

namespace {

struct Registration {
  ShortcutCombo combo;
  ShortcutHandler handler;
  KeyCode kc = 0;
  unsigned mods = 0;
  bool pressed = false;
};

class X11Shortcuts final : public ShortcutService {
 public:
  X11Shortcuts(Display* dpy, int xi_opcode, Poster post)
      : dpy_(dpy), xi_opcode_(xi_opcode), post_(std::move(post)) {
    root_ = DefaultRootWindow(dpy_);
    stop_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    XkbSetDetectableAutoRepeat(dpy_, True, nullptr);
    if (xi_opcode_ >= 0) {
      unsigned char mask[XIMaskLen(XI_LASTEVENT)] = {};
      XISetMask(mask, XI_RawKeyRelease);
      XIEventMask em{XIAllMasterDevices, sizeof mask, mask};
      XISelectEvents(dpy_, root_, &em, 1);
    }
    load_modifiers();
    XSync(dpy_, False);
    thread_ = std::thread([this] { run(); });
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
  Status register_shortcut(const ShortcutCombo& combo, ShortcutHandler handler) override {
    Status st = register_locked(combo, std::move(handler));
    wake();
    return st;
  }

  void unregister_all() override {
    {
      std::lock_guard l(mu_);
      for (const auto& r : regs_) ungrab(r.kc, r.mods);
      regs_.clear();
      XSync(dpy_, False);
    }
    wake();
  }

 private:
  void wake() {
    uint64_t one = 1;
    [[maybe_unused]] auto n = write(wake_fd_, &one, sizeof one);
  }

  Status register_locked(const ShortcutCombo& combo, ShortcutHandler handler) {
    std::lock_guard l(mu_);
    Registration r{combo, std::move(handler)};
    r.mods = mods_of(combo.mods);
    r.kc = keycode_of(combo.vk);
    if (!r.kc) return fail("当前键盘布局中没有这个按键");
    for (const auto& o : regs_)
      if (o.kc == r.kc && o.mods == r.mods) return fail("该组合键已经注册");
    if (int err = grab(r.kc, r.mods)) {
      ungrab(r.kc, r.mods);
      XSync(dpy_, False);
      if (err == BadAccess) return fail("组合键已被其他程序占用");
      return fail("注册热键失败（X 错误 " + std::to_string(err) + "）");
    }
    regs_.push_back(std::move(r));
    return {};
  }

  std::vector<unsigned> lock_variants() const {
    return {0u, static_cast<unsigned>(LockMask), numlock_mask_,
            numlock_mask_ | static_cast<unsigned>(LockMask)};
  }

  int grab(KeyCode kc, unsigned mods) {
    ErrorTrap trap(dpy_);
    for (unsigned v : lock_variants())
      XGrabKey(dpy_, kc, mods | v, root_, False, GrabModeAsync, GrabModeAsync);
    return trap.sync_error();
  }

  void ungrab(KeyCode kc, unsigned mods) {
    ErrorTrap trap(dpy_);
    for (unsigned v : lock_variants()) XUngrabKey(dpy_, kc, mods | v, root_);
    trap.sync_error();
  }

  unsigned mods_of(uint32_t m) const {
    unsigned x = 0;
    if (m & kModCtrl) x |= ControlMask;
    if (m & kModShift) x |= ShiftMask;
    if (m & kModAlt) x |= alt_mask_;
    if (m & kModSuper) x |= super_mask_;
    return x;
  }

  KeyCode keycode_of(uint16_t vk) const {
    unsigned long sym = vk_to_keysym(vk, false);
    return sym == NoSymbol ? 0 : XKeysymToKeycode(dpy_, sym);
  }

  void load_modifiers() {
    numlock_mask_ = 0;
    alt_mask_ = Mod1Mask;
    super_mask_ = Mod4Mask;
    bool alt = false, super = false;
    for (const auto& [mod, kc, s] : modifier_keys(dpy_)) {
      if (mod < Mod1MapIndex) continue;
      if (s == XK_Num_Lock) numlock_mask_ = 1u << mod;
      if ((s == XK_Alt_L || s == XK_Alt_R) && !alt) alt_mask_ = 1u << mod, alt = true;
      if ((s == XK_Super_L || s == XK_Super_R) && !super) super_mask_ = 1u << mod, super = true;
    }
  }

  // After a keyboard-map change the combinations may sit on other keycodes: grab those.
  void regrab_all() {
    auto old_numlock = numlock_mask_;
    std::vector<std::pair<KeyCode, unsigned>> old;
    for (const auto& r : regs_) old.emplace_back(r.kc, r.mods);
    load_modifiers();
    for (size_t i = 0; i < regs_.size(); ++i) {
      KeyCode kc = keycode_of(regs_[i].combo.vk);
      unsigned mods = mods_of(regs_[i].combo.mods);
      if (kc == old[i].first && mods == old[i].second && numlock_mask_ == old_numlock) continue;
      std::swap(numlock_mask_, old_numlock);
      ungrab(old[i].first, old[i].second);
      std::swap(numlock_mask_, old_numlock);
      regs_[i].kc = kc;
      regs_[i].mods = mods;
      if (kc) grab(kc, mods);
    }
  }

  void run() {
    pollfd fds[3] = {{ConnectionNumber(dpy_), POLLIN, 0}, {stop_fd_, POLLIN, 0},
                     {wake_fd_, POLLIN, 0}};
    while (true) {
      std::vector<std::pair<ShortcutHandler, bool>> calls;
      {
        std::lock_guard l(mu_);
        while (XPending(dpy_) > 0) {
          XEvent ev;
          XNextEvent(dpy_, &ev);
          handle(ev, calls);
        }
      }
      for (auto& [h, pressed] : calls) {
        if (post_) {
          post_([h = std::move(h), pressed = pressed] { h(pressed); });
        } else {
          h(pressed);
        }
      }
      if (poll(fds, 3, -1) < 0 && errno != EINTR) return;
      if (fds[1].revents & POLLIN) return;
      if (fds[2].revents & POLLIN) {
        uint64_t n = 0;
        [[maybe_unused]] auto r = read(wake_fd_, &n, sizeof n);
      }
      if (fds[0].revents & (POLLERR | POLLHUP)) return;
    }
  }

  void handle(XEvent& ev, std::vector<std::pair<ShortcutHandler, bool>>& calls) {
    const unsigned relevant = ShiftMask | ControlMask | alt_mask_ | super_mask_;
    if (ev.type == MappingNotify) {
      XRefreshKeyboardMapping(&ev.xmapping);
      if (ev.xmapping.request != MappingPointer) regrab_all();
      return;
    }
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
  Poster post_;
  Window root_ = 0;
  int stop_fd_ = -1;
  int wake_fd_ = -1;
  std::mutex mu_;
  std::vector<Registration> regs_;
  unsigned numlock_mask_ = 0, alt_mask_ = Mod1Mask, super_mask_ = Mod4Mask;
  std::thread thread_;
};

}  // namespace

Result<std::unique_ptr<ShortcutService>> make_shortcuts(const std::string& display, Poster post) {
  auto dpy = open_display(display);
  if (!dpy) return fail(dpy.error());
  int opcode = -1, ev = 0, err = 0, major = 2, minor = 2;
  if (!XQueryExtension(*dpy, "XInputExtension", &opcode, &ev, &err) ||
      XIQueryVersion(*dpy, &major, &minor) != Success)
    opcode = -1;
  return std::unique_ptr<ShortcutService>(new X11Shortcuts(*dpy, opcode, std::move(post)));
}

}  // namespace drovanel::platform::x11
