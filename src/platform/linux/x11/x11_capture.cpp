// Global input capture through XInput 2 raw events on the root window. Raw events reach us
// whatever grabs other clients hold, and selecting them never holds input back.
//
// Injected input comes from the XTEST slave devices. Which of it is ours is told by the ledger
// the injector writes (and, while a playback runs, by the playback flag), because X has no
// field to carry a marker.
#include "platform/linux/x11/x11_util.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <set>
#include <unordered_map>

#include "platform/linux/x11/x11_backend.hpp"

namespace drovanel::platform::x11 {

namespace {

constexpr long BURST_GATHER_NS = 1'000'000;

class X11CaptureSession final : public CaptureSession {
 public:
  X11CaptureSession(Display* dpy, int xi_opcode, CaptureOptions options,
                    std::shared_ptr<Shared> shared)
      : dpy_(dpy), xi_opcode_(xi_opcode), options_(std::move(options)), shared_(std::move(shared)) {
    root_ = DefaultRootWindow(dpy_);
    stop_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    int xkb_ev = 0, xkb_err = 0, maj = XkbMajorVersion, min = XkbMinorVersion, op = 0;
    if (XkbQueryExtension(dpy_, &op, &xkb_ev, &xkb_err, &maj, &min)) {
      xkb_event_ = xkb_ev;
      XkbSelectEventDetails(dpy_, XkbUseCoreKbd, XkbStateNotify, XkbModifierLockMask,
                            XkbModifierLockMask);
      XkbStateRec st{};
      if (XkbGetState(dpy_, XkbUseCoreKbd, &st) == Success) locked_mods_ = st.locked_mods;
    }
    numlock_mask_ = find_numlock_mask();
    refresh_xtest_devices();
    // Windows made, destroyed and reparented at the top level tell when own_window_at's
    // answers may have changed.
    XSelectInput(dpy_, root_, SubstructureNotifyMask);
  }

  ~X11CaptureSession() override {
    XCloseDisplay(dpy_);
    close(stop_fd_);
  }

  Status install_keyboard() override {
    if (!select(true, mouse_)) return fail("无法选择 XInput 键盘事件");
    keyboard_ = true;
    return {};
  }

  Status install_mouse() override {
    if (!select(keyboard_, true)) return fail("无法选择 XInput 鼠标事件");
    mouse_ = true;
    return {};
  }

  Status pump(const std::function<void(const CapturedEvent&)>& on_event) override {
    pollfd fds[2] = {{ConnectionNumber(dpy_), POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    while (true) {
      // What the server has sent is read in one go and then taken from the queue without a
      // system call per event; handling may read more in with a reply, which is taken too.
      int handled = 0;
      while (XEventsQueued(dpy_, QueuedAfterReading) > 0) {
        while (XQLength(dpy_) > 0) {
          if (stopped()) return {};
          XEvent ev;
          XNextEvent(dpy_, &ev);
          handle(ev, on_event);
          ++handled;
        }
      }
      if (stopped()) return {};
      XFlush(dpy_);
      // Several events at one wake-up: a burst. The next ones are let gather for a moment
      // instead of waking for each; they carry the server's time, so no delay moves.
      if (handled > 1) {
        const timespec gather{0, BURST_GATHER_NS};
        nanosleep(&gather, nullptr);
      }
      if (poll(fds, 2, -1) < 0 && errno != EINTR) return fail(std::strerror(errno));
      if (fds[0].revents & (POLLERR | POLLHUP)) return fail("X 连接已断开");
    }
  }

  void stop() override {
    stop_requested_.store(true, std::memory_order_release);
    uint64_t one = 1;
    [[maybe_unused]] auto n = write(stop_fd_, &one, sizeof one);
  }

  std::optional<Point> pointer_pos() override {
    Window r = 0, c = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    if (!XQueryPointer(dpy_, root_, &r, &c, &rx, &ry, &wx, &wy, &mask)) return std::nullopt;
    return Point{rx, ry};
  }

  // The answer is kept per top-level window: finding the client inside a window manager's
  // frame and its process takes a dozen round trips, too many for every click.
  bool own_window_at(Point p) override {
    Window child = None;
    int x = 0, y = 0;
    if (!XTranslateCoordinates(dpy_, root_, root_, p.x, p.y, &x, &y, &child) || child == None)
      return false;
    // Structure changes read in with the reply but not yet handled count already.
    XEvent unused;
    XCheckIfEvent(dpy_, &unused, &X11CaptureSession::note_structure_change,
                  reinterpret_cast<XPointer>(this));
    if (auto it = own_at_.find(child); it != own_at_.end()) return it->second;
    Window client = find_client_window(dpy_, child);
    uint32_t pid = window_pid(dpy_, client);
    const bool own = pid != 0 && pid == static_cast<uint32_t>(getpid());
    if (own_at_.size() >= 1024) own_at_.clear();
    own_at_.emplace(child, own);
    return own;
  }

 private:
  bool stopped() const { return stop_requested_.load(std::memory_order_acquire); }

  bool select(bool keys, bool mouse) {
    unsigned char mask[XIMaskLen(XI_LASTEVENT)] = {};
    if (keys) {
      XISetMask(mask, XI_RawKeyPress);
      XISetMask(mask, XI_RawKeyRelease);
    }
    if (mouse) {
      XISetMask(mask, XI_RawButtonPress);
      XISetMask(mask, XI_RawButtonRelease);
      XISetMask(mask, XI_RawMotion);
    }
    XIEventMask em{XIAllMasterDevices, sizeof mask, mask};
    unsigned char hmask[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(hmask, XI_HierarchyChanged);
    XIEventMask hm{XIAllDevices, sizeof hmask, hmask};
    ErrorTrap trap(dpy_);
    XISelectEvents(dpy_, root_, &em, 1);
    XISelectEvents(dpy_, root_, &hm, 1);
    return trap.sync_error() == 0;
  }

  unsigned find_numlock_mask() {
    unsigned mask = 0;
    for (const auto& k : modifier_keys(dpy_))
      if (k.sym == XK_Num_Lock) mask = 1u << k.mod;
    return mask;
  }

  void refresh_xtest_devices() {
    xtest_.clear();
    int n = 0;
    XIDeviceInfo* info = XIQueryDevice(dpy_, XIAllDevices, &n);
    for (int i = 0; i < n; ++i) {
      bool slave = info[i].use == XISlaveKeyboard || info[i].use == XISlavePointer;
      if (slave && info[i].name && std::strstr(info[i].name, "XTEST"))
        xtest_.insert(info[i].deviceid);
    }
    if (info) XIFreeDeviceInfo(info);
  }

  InputOrigin origin_of(int sourceid, LedgerKind kind, unsigned detail) {
    if (!xtest_.count(sourceid)) return InputOrigin::Physical;
    bool own = shared_->ledger_take(kind, detail);  // consume the entry in every case
    if (own || (options_.playback_active && options_.playback_active())) return InputOrigin::Own;
    return InputOrigin::Injected;
  }

  static bool is_structure_change(const XEvent& ev) {
    switch (ev.type) {
      case CreateNotify:
      case DestroyNotify:
      case ReparentNotify:
      case MapNotify:
      case UnmapNotify: return true;
      default: return false;
    }
  }

  // Looks at the queued events without taking any.
  static Bool note_structure_change(Display*, XEvent* ev, XPointer self) {
    if (is_structure_change(*ev)) reinterpret_cast<X11CaptureSession*>(self)->own_at_.clear();
    return False;
  }

  void handle(XEvent& ev, const std::function<void(const CapturedEvent&)>& on_event) {
    if (is_structure_change(ev)) {
      own_at_.clear();
      return;
    }
    if (ev.type == MappingNotify) {
      XRefreshKeyboardMapping(&ev.xmapping);
      if (ev.xmapping.request == MappingModifier) numlock_mask_ = find_numlock_mask();
      return;
    }
    if (xkb_event_ >= 0 && ev.type == xkb_event_) {
      auto* xe = reinterpret_cast<XkbEvent*>(&ev);
      if (xe->any.xkb_type == XkbStateNotify) locked_mods_ = xe->state.locked_mods;
      return;
    }
    if (ev.type != GenericEvent || ev.xcookie.extension != xi_opcode_) return;
    if (!XGetEventData(dpy_, &ev.xcookie)) return;
    struct Release {
      Display* d;
      XGenericEventCookie* c;
      ~Release() { XFreeEventData(d, c); }
    } release{dpy_, &ev.xcookie};
    int type = ev.xcookie.evtype;
    if (type == XI_HierarchyChanged) {
      refresh_xtest_devices();
      return;
    }
    auto* re = static_cast<XIRawEvent*>(ev.xcookie.data);
    CapturedEvent out;
    out.time_ms = static_cast<uint32_t>(re->time);
    switch (type) {
      case XI_RawKeyPress:
      case XI_RawKeyRelease: {
        bool down = type == XI_RawKeyPress;
        unsigned kc = static_cast<unsigned>(re->detail);
        out.kind = CapturedKind::Key;
        out.down = down;
        out.origin = origin_of(re->sourceid, down ? LedgerKind::KeyDown : LedgerKind::KeyUp, kc);
        KeySym s = XkbKeycodeToKeysym(dpy_, static_cast<KeyCode>(kc), 0, 0);
        if (s >= XK_KP_Space && s <= XK_KP_Equal && (locked_mods_ & numlock_mask_)) {
          KeySym s1 = XkbKeycodeToKeysym(dpy_, static_cast<KeyCode>(kc), 0, 1);
          if (s1 != NoSymbol) s = s1;
        }
        out.vk = keysym_to_vk(s);
        ScanCode sc = keycode_to_scan(kc);
        out.scan = sc.scan;
        out.extended = sc.extended;
        break;
      }
      case XI_RawButtonPress:
      case XI_RawButtonRelease: {
        bool down = type == XI_RawButtonPress;
        unsigned b = static_cast<unsigned>(re->detail);
        InputOrigin origin =
            origin_of(re->sourceid, down ? LedgerKind::ButtonDown : LedgerKind::ButtonUp, b);
        if (b == 4 || b == 5) {
          if (!down) return;
          out.kind = CapturedKind::Wheel;
          out.wheel_delta = b == 4 ? 120 : -120;
        } else {
          out.kind = CapturedKind::MouseButton;
          out.down = down;
          switch (b) {
            case 1: out.button = MouseButton::Left; break;
            case 2: out.button = MouseButton::Middle; break;
            case 3: out.button = MouseButton::Right; break;
            case 8: out.button = MouseButton::X1; break;
            case 9: out.button = MouseButton::X2; break;
            default: return;  // horizontal wheel and beyond
          }
        }
        out.origin = origin;
        out.pos = pointer_pos();
        break;
      }
      case XI_RawMotion: {
        // Scroll valuators of smooth-scrolling devices come as motion too; only x/y count.
        bool moved = (re->valuators.mask_len > 0) &&
                     (XIMaskIsSet(re->valuators.mask, 0) || XIMaskIsSet(re->valuators.mask, 1));
        if (!moved) return;
        out.kind = CapturedKind::MouseMove;
        out.origin = origin_of(re->sourceid, LedgerKind::Motion, 0);
        break;
      }
      default: return;
    }
    on_event(out);
  }

  Display* dpy_;
  int xi_opcode_;
  CaptureOptions options_;
  std::shared_ptr<Shared> shared_;
  Window root_ = 0;
  int stop_fd_ = -1;
  std::atomic<bool> stop_requested_{false};  // set with the descriptor, read per event
  int xkb_event_ = -1;
  unsigned locked_mods_ = 0;
  unsigned numlock_mask_ = 0;
  bool keyboard_ = false, mouse_ = false;
  std::set<int> xtest_;
  std::unordered_map<Window, bool> own_at_;  // top-level window -> its client is ours
};

class X11Capture final : public InputCapture {
 public:
  X11Capture(std::shared_ptr<Shared> shared, std::string display)
      : shared_(std::move(shared)), display_(std::move(display)) {}

  Result<std::unique_ptr<CaptureSession>> open_session(const CaptureOptions& options) override {
    auto dpy = TRY(open_display(display_));
    int opcode = 0, ev = 0, err = 0, major = 2, minor = 2;
    if (!XQueryExtension(dpy, "XInputExtension", &opcode, &ev, &err) ||
        XIQueryVersion(dpy, &major, &minor) != Success || major < 2 || (major == 2 && minor < 2)) {
      XCloseDisplay(dpy);
      return fail("X 服务器不支持 XInput 2.2");
    }
    return std::unique_ptr<CaptureSession>(new X11CaptureSession(dpy, opcode, options, shared_));
  }

 private:
  std::shared_ptr<Shared> shared_;
  std::string display_;
};

}  // namespace

std::unique_ptr<InputCapture> make_capture(std::shared_ptr<Shared> shared,
                                           const std::string& display) {
  return std::make_unique<X11Capture>(std::move(shared), display);
}

}  // namespace drovanel::platform::x11
