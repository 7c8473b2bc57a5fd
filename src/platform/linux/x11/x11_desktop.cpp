// Foreground window, cursor and password focus.
#include "platform/linux/x11/x11_util.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <thread>

#include "platform/linux/x11/a11y_status.hpp"
#include "platform/linux/x11/atspi_probe.hpp"
#include "platform/linux/x11/x11_backend.hpp"
#include "platform/thread.hpp"

namespace drovanel::platform::x11 {

namespace {

std::string read_exe(uint32_t pid) {
  if (pid == 0) return {};
  std::string link = "/proc/" + std::to_string(pid) + "/exe";
  char buf[PATH_MAX];
  ssize_t n = readlink(link.c_str(), buf, sizeof buf);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return {};
  return std::string(buf, static_cast<size_t>(n));
}

// Follows, from the server's events, what the foreground window's answer depends on: the
// active window the window manager names, that window's title and pid, and the window manager
// itself. It has a connection and a thread of its own, which sleep until one of them changes,
// so that asking again while nothing changed costs no round trip.
class ForegroundWatch {
 public:
  explicit ForegroundWatch(Display* dpy) : dpy_(dpy), stop_(eventfd(0, EFD_CLOEXEC)) {
    root_ = DefaultRootWindow(dpy_);
    net_active_ = XInternAtom(dpy_, "_NET_ACTIVE_WINDOW", False);
    net_wm_name_ = XInternAtom(dpy_, "_NET_WM_NAME", False);
    net_wm_pid_ = XInternAtom(dpy_, "_NET_WM_PID", False);
    wm_check_ = XInternAtom(dpy_, "_NET_SUPPORTING_WM_CHECK", False);
    // Selected before the first look, so that no change after it goes unseen.
    XSelectInput(dpy_, root_, PropertyChangeMask);
    retarget();
    XSync(dpy_, False);
    if (stop_ >= 0)
      thread_ = std::thread([this] {
        platform::set_current_thread_name("drovanel-foreground");
        run();
      });
  }
  ~ForegroundWatch() {
    if (thread_.joinable()) {
      const uint64_t one = 1;
      [[maybe_unused]] ssize_t n = write(stop_, &one, sizeof one);
      thread_.join();
    }
    if (stop_ >= 0) close(stop_);
    XCloseDisplay(dpy_);
  }
  ForegroundWatch(const ForegroundWatch&) = delete;
  ForegroundWatch& operator=(const ForegroundWatch&) = delete;

  // Changes with everything that may change the answer. Read before asking, so that a change
  // while asking makes the next call ask again.
  uint64_t generation() const { return generation_.load(std::memory_order_acquire); }
  // Whether events follow the answer at all: only while a window manager names the active
  // window. Without one the input focus decides, which sends no event to us.
  bool following() const {
    return following_.load(std::memory_order_acquire) && thread_.joinable();
  }

 private:
  void run() {
    pollfd fds[2] = {{ConnectionNumber(dpy_), POLLIN, 0}, {stop_, POLLIN, 0}};
    while (true) {
      while (XPending(dpy_) > 0) {
        XEvent ev;
        XNextEvent(dpy_, &ev);
        handle(ev);
      }
      if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
      if (fds[1].revents != 0) break;
      if (fds[0].revents & (POLLERR | POLLHUP)) {
        following_.store(false, std::memory_order_release);
        break;
      }
    }
  }

  void handle(const XEvent& ev) {
    bool changed = false;
    if (ev.type == PropertyNotify) {
      const XPropertyEvent& p = ev.xproperty;
      if (p.window == root_ && (p.atom == net_active_ || p.atom == wm_check_)) {
        retarget();
        changed = true;
      } else if (p.window == active_ && p.window != None) {
        changed = p.atom == net_wm_name_ || p.atom == XA_WM_NAME || p.atom == net_wm_pid_;
      }
    } else if (ev.type == DestroyNotify) {
      const Window w = ev.xdestroywindow.window;
      if (w != None && (w == active_ || w == check_)) {
        retarget();
        changed = true;
      }
    }
    if (changed) generation_.fetch_add(1, std::memory_order_acq_rel);
  }

  // Watches the window manager's check window and the window it names as active. The
  // selections are made again every time: the server hands a gone client's window ids to the
  // next client, so the same id may be a new window. Errors of a window that has just gone are
  // dropped by the connection's handler.
  void retarget() {
    const Window check =
        get_window_property(dpy_, root_, "_NET_SUPPORTING_WM_CHECK").value_or(None);
    if (check_ != None && check != check_) XSelectInput(dpy_, check_, NoEventMask);
    if (check != None) XSelectInput(dpy_, check, StructureNotifyMask);
    check_ = check;
    // Read after selecting, so that the manager's end is seen either here or as an event.
    auto self =
        check != None ? get_window_property(dpy_, check, "_NET_SUPPORTING_WM_CHECK") : std::nullopt;
    const bool wm = self && *self == check;
    std::optional<Window> named =
        wm ? get_window_property(dpy_, root_, "_NET_ACTIVE_WINDOW") : std::nullopt;
    const Window active = named.value_or(None);
    if (active_ != None && active != active_) XSelectInput(dpy_, active_, NoEventMask);
    if (active != None) XSelectInput(dpy_, active, PropertyChangeMask | StructureNotifyMask);
    active_ = active;
    XFlush(dpy_);
    following_.store(wm && named.has_value(), std::memory_order_release);
  }

  Display* dpy_;
  int stop_;
  Window root_ = 0;
  Window check_ = None;
  Window active_ = None;
  Atom net_active_ = 0, net_wm_name_ = 0, net_wm_pid_ = 0, wm_check_ = 0;
  std::atomic<uint64_t> generation_{0};
  std::atomic<bool> following_{false};
  std::thread thread_;
};

class X11Desktop final : public Desktop {
 public:
  X11Desktop(Display* dpy, Display* watch_dpy, AtspiProbe::Context probe_context)
      : dpy_(dpy), probe_(probe_context) {
    if (watch_dpy) watch_ = std::make_unique<ForegroundWatch>(watch_dpy);
    root_ = DefaultRootWindow(dpy_);
    net_active_ = XInternAtom(dpy_, "_NET_ACTIVE_WINDOW", False);
    net_wm_name_ = XInternAtom(dpy_, "_NET_WM_NAME", False);
    utf8_ = XInternAtom(dpy_, "UTF8_STRING", False);
    wm_check_ = XInternAtom(dpy_, "_NET_SUPPORTING_WM_CHECK", False);
  }
  ~X11Desktop() override { XCloseDisplay(dpy_); }

  WindowInfo foreground_window() override {
    std::lock_guard l(mu_);
    return current();
  }

  std::optional<bool> password_focus() override {
    auto f = probe_.focus();
    if (!f) return std::nullopt;
    // The cached focus is trusted only while its program owns the foreground window: a program
    // without accessibility support may have taken the focus without telling anyone.
    uint32_t fg_pid = 0;
    {
      std::lock_guard l(mu_);
      fg_pid = current().pid;
    }
    if (fg_pid != 0 && f->pid != 0 && fg_pid != f->pid) return std::nullopt;
    return f->password;
  }

  void request_accessibility(bool on) override { status_.want(on); }

  std::optional<Point> cursor_pos() override {
    std::lock_guard l(mu_);
    Window r = 0, c = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    if (!XQueryPointer(dpy_, root_, &r, &c, &rx, &ry, &wx, &wy, &mask)) return std::nullopt;
    return Point{rx, ry};
  }

 private:
  // The foreground window's answer, asked afresh only when the watch saw a change since the
  // last time (or cannot follow it).
  const WindowInfo& current() {
    const bool followed = watch_ && watch_->following();
    const uint64_t gen = watch_ ? watch_->generation() : 0;
    if (followed && cached_ && gen == cached_gen_) return *cached_;
    WindowInfo info;
    if (Window w = active_window(); w != None) {
      info.exists = true;
      info.title = title_of(w);
      info.pid = window_pid(dpy_, w);
      info.path = read_exe(info.pid);
    }
    cached_ = std::move(info);
    cached_gen_ = gen;
    return *cached_;
  }

  bool wm_running() {
    auto check = get_window_property(dpy_, root_, "_NET_SUPPORTING_WM_CHECK");
    if (!check || *check == None) return false;
    // A window manager that died leaves the property behind; its check window is gone then.
    auto self = get_window_property(dpy_, *check, "_NET_SUPPORTING_WM_CHECK");
    return self && *self == *check;
  }

  // The window manager may still name a window that has just been destroyed.
  bool exists(Window w) {
    XWindowAttributes a;
    ErrorTrap trap(dpy_);
    Status st = XGetWindowAttributes(dpy_, w, &a) ? Status{} : fail("");
    return trap.sync_error() == 0 && st.has_value();
  }

  Window active_window() {
    if (wm_running()) {
      auto w = get_window_property(dpy_, root_, "_NET_ACTIVE_WINDOW");
      if (w) return *w != None && exists(*w) ? *w : None;
    }
    // No window manager: the input focus, climbed to its top-level window.
    Window focus = None;
    int revert = 0;
    XGetInputFocus(dpy_, &focus, &revert);
    if (focus == None || focus == PointerRoot || focus == root_) return None;
    Window cur = focus;
    while (true) {
      Window r = 0, parent = 0, *children = nullptr;
      unsigned n = 0;
      if (!XQueryTree(dpy_, cur, &r, &parent, &children, &n)) return None;
      if (children) XFree(children);
      if (parent == r || parent == None) break;
      cur = parent;
    }
    return find_client_window(dpy_, cur);
  }

  std::string title_of(Window w) {
    if (auto v = get_property(dpy_, w, net_wm_name_, utf8_))
      return std::string(v->begin(), v->end());
    XTextProperty tp{};
    std::string out;
    if (XGetWMName(dpy_, w, &tp) && tp.value) {
      char** list = nullptr;
      int count = 0;
      if (Xutf8TextPropertyToTextList(dpy_, &tp, &list, &count) >= 0 && count > 0 && list) {
        out = list[0];
      }
      if (list) XFreeStringList(list);
      XFree(tp.value);
    }
    return out;
  }

  Display* dpy_;
  std::mutex mu_;
  Window root_ = 0;
  Atom net_active_ = 0, net_wm_name_ = 0, utf8_ = 0, wm_check_ = 0;
  AccessibilityStatus status_;  // put back when the desktop goes, at the latest
  AtspiProbe probe_;
  std::unique_ptr<ForegroundWatch> watch_;
  std::optional<WindowInfo> cached_;
  uint64_t cached_gen_ = 0;
};

}  // namespace

Result<std::unique_ptr<Desktop>> make_desktop(const std::string& display,
                                              bool probe_on_main_context) {
  auto dpy = TRY(open_display(display));
  // Without the second connection every question is asked afresh.
  auto watch_dpy = open_display(display);
  return std::unique_ptr<Desktop>(new X11Desktop(
      dpy, watch_dpy ? *watch_dpy : nullptr,
      probe_on_main_context ? AtspiProbe::Context::DefaultMain : AtspiProbe::Context::OwnThread));
}

}  // namespace drovanel::platform::x11
