// Foreground window, cursor and password focus.
#include "platform/linux/x11/x11_util.hpp"

#include <unistd.h>

#include <climits>

#include "platform/linux/x11/atspi_probe.hpp"
#include "platform/linux/x11/x11_backend.hpp"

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

class X11Desktop final : public Desktop {
 public:
  X11Desktop(Display* dpy, AtspiProbe::Context probe_context)
      : dpy_(dpy), probe_(probe_context) {
    root_ = DefaultRootWindow(dpy_);
    net_active_ = XInternAtom(dpy_, "_NET_ACTIVE_WINDOW", False);
    net_wm_name_ = XInternAtom(dpy_, "_NET_WM_NAME", False);
    utf8_ = XInternAtom(dpy_, "UTF8_STRING", False);
    wm_check_ = XInternAtom(dpy_, "_NET_SUPPORTING_WM_CHECK", False);
  }
  ~X11Desktop() override { XCloseDisplay(dpy_); }

  WindowInfo foreground_window() override {
    std::lock_guard l(mu_);
    WindowInfo info;
    Window w = active_window();
    if (w == None) return info;
    info.exists = true;
    info.title = title_of(w);
    info.pid = window_pid(dpy_, w);
    info.path = read_exe(info.pid);
    return info;
  }

  std::optional<bool> password_focus() override {
    auto f = probe_.focus();
    if (!f) return std::nullopt;
    // The cached focus is trusted only while its program owns the foreground window: a program
    // without accessibility support may have taken the focus without telling anyone.
    uint32_t fg_pid = 0;
    {
      std::lock_guard l(mu_);
      Window w = active_window();
      if (w != None) fg_pid = window_pid(dpy_, w);
    }
    if (fg_pid != 0 && f->pid != 0 && fg_pid != f->pid) return std::nullopt;
    return f->password;
  }

  std::optional<Point> cursor_pos() override {
    std::lock_guard l(mu_);
    Window r = 0, c = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    if (!XQueryPointer(dpy_, root_, &r, &c, &rx, &ry, &wx, &wy, &mask)) return std::nullopt;
    return Point{rx, ry};
  }

 private:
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
  AtspiProbe probe_;
};

}  // namespace

Result<std::unique_ptr<Desktop>> make_desktop(const std::string& display,
                                              bool probe_on_main_context) {
  auto dpy = open_display(display);
  if (!dpy) return fail(dpy.error());
  return std::unique_ptr<Desktop>(new X11Desktop(
      *dpy, probe_on_main_context ? AtspiProbe::Context::default_main
                                  : AtspiProbe::Context::own_thread));
}

}  // namespace drovanel::platform::x11
