// The real program under Xvfb + openbox on a private session bus: the embedded pages in both
// windows, the hand-over from a later launch (event to the pages, the page's command back),
// closing the main window with and without hiding, the hotkey grabs of the first pass and
// their release at quit, ending by a signal or kill -9 during a playback that holds a key, the
// modes of the data folder and the store, a start that fails, and the tray icon on a panel with
// only the XEmbed system tray.
#include <atspi/atspi.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "a11y_status.hpp"
#include "model/settings.hpp"
#include "platform/shell.hpp"
#include "exchange/share_file.hpp"
#include "store/store.hpp"
#include "hang_guard.hpp"
#include "scoped_env.hpp"
#include "temp_dir.hpp"
#include "web_processes.hpp"

// Last: Xlib's macros (None, Status, Bool) would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef Status

namespace fs = std::filesystem;
using namespace drovanel;
using drovanel::test::a11y_enabled;
using namespace std::chrono_literals;
using drovanel::testing::HANG_GUARD;

namespace {

struct Proc {
  pid_t pid = -1;
  fs::path err;
  ~Proc() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  // Exit code, or -1 when it did not end in time.
  int wait(std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      int st = 0;
      if (::waitpid(pid, &st, WNOHANG) == pid) {
        pid = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      }
      std::this_thread::sleep_for(20ms);
    }
    return -1;
  }
  bool running() { return pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == 0; }
  std::string stderr_text() const {
    std::ifstream in(err);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

// A helper program of the test (a panel), ended when the test is done.
struct Helper {
  pid_t pid = -1;
  ~Helper() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

std::unique_ptr<Helper> start_helper(std::vector<std::string> args) {
  auto h = std::make_unique<Helper>();
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  h->pid = ::fork();
  if (h->pid == 0) {
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execvp(argv[0], argv.data());
    _exit(127);
  }
  return h;
}

bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

int xdotool_click(int x, int y, int button) {
  return std::system(("xdotool mousemove --sync " + std::to_string(x) + " " + std::to_string(y) +
                      " click " + std::to_string(button))
                         .c_str());
}

constexpr const char* MAIN_TITLE = "德洛瓦 Drovanel";
constexpr const char* RECORDER_TITLE = "Drovanel 录制中";

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp_.made());
    data_home_ = dir_ / "data";
    dpy_ = XOpenDisplay(nullptr);
    ASSERT_NE(dpy_, nullptr);
    // The program makes and drops windows of its own while the test walks the screen's: a look
    // at one that has just gone fails instead of ending the test.
    static XErrorHandler fatal = nullptr;
    if (!fatal)
      fatal = XSetErrorHandler(
          [](Display* d, XErrorEvent* e) { return e->error_code == BadWindow ? 0 : fatal(d, e); });
  }
  void TearDown() override {
    if (dpy_) XCloseDisplay(dpy_);
  }

  fs::path data_folder() const { return data_home_ / "com.qelbra.drovanel"; }

  // Starts `program` with the test's data and home folders and `env` (then env_) on top of
  // the test's own environment.
  // (nullopt in `env` drops the variable.)
  std::unique_ptr<Proc> launch(const std::vector<std::string>& args, const fs::path& cwd = {},
                               const std::map<std::string, std::optional<std::string>>& env = {},
                               const std::string& program = DROVANEL_PROGRAM) {
    auto p = std::make_unique<Proc>();
    p->err = dir_ / ("stderr-" + std::to_string(launches_++));
    std::map<std::string, std::optional<std::string>> changes = {
        {"XDG_DATA_HOME", data_home_.string()}, {"HOME", dir_.string()}};
    for (const auto& [name, value] : env) changes[name] = value;
    for (const auto& [name, value] : env_) changes[name] = value;
    // All made before the fork: the child only redirects, changes folder and starts the program.
    const drovanel::testing::ChildEnv child_env(changes);
    std::vector<std::string> argv_text = {program};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    p->pid = ::fork();
    if (p->pid == 0) {
      int fd = ::open(p->err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(fd, 2);
      if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) _exit(120);
      if (umask_ >= 0) ::umask(static_cast<mode_t>(umask_));
      ::execve(argv[0], argv.data(), child_env.envp());
      _exit(127);
    }
    return p;
  }

  // The client window with this exact title, waiting up to `limit`.
  Window find_window(const std::string& title, std::chrono::milliseconds limit = HANG_GUARD) {
    auto end = std::chrono::steady_clock::now() + limit;
    Atom list = XInternAtom(dpy_, "_NET_CLIENT_LIST", False);
    Atom name = XInternAtom(dpy_, "_NET_WM_NAME", False);
    Atom utf8 = XInternAtom(dpy_, "UTF8_STRING", False);
    while (std::chrono::steady_clock::now() < end) {
      Atom type;
      int format;
      unsigned long n, after;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(dpy_, DefaultRootWindow(dpy_), list, 0, 1024, False, XA_WINDOW, &type,
                             &format, &n, &after, &data) == Success &&
          data) {
        auto* wins = reinterpret_cast<Window*>(data);
        for (unsigned long i = 0; i < n; ++i) {
          unsigned char* t = nullptr;
          unsigned long tn;
          if (XGetWindowProperty(dpy_, wins[i], name, 0, 256, False, utf8, &type, &format, &tn,
                                 &after, &t) == Success &&
              t) {
            const bool match = title == reinterpret_cast<char*>(t);
            XFree(t);
            if (match) {
              Window w = wins[i];
              XFree(data);
              return w;
            }
          }
        }
        XFree(data);
      }
      std::this_thread::sleep_for(50ms);
    }
    return 0;
  }

  // The managed top-level windows with this exact title and window type (the last part of
  // its _NET_WM_WINDOW_TYPE_… name: "NORMAL", "DIALOG").
  std::vector<Window> windows_of_type(const std::string& title, const std::string& kind) {
    std::vector<Window> out;
    Atom list = XInternAtom(dpy_, "_NET_CLIENT_LIST", False);
    Atom name = XInternAtom(dpy_, "_NET_WM_NAME", False);
    Atom utf8 = XInternAtom(dpy_, "UTF8_STRING", False);
    Atom type_prop = XInternAtom(dpy_, "_NET_WM_WINDOW_TYPE", False);
    const Atom wanted = XInternAtom(dpy_, ("_NET_WM_WINDOW_TYPE_" + kind).c_str(), False);
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy_, DefaultRootWindow(dpy_), list, 0, 1024, False, XA_WINDOW, &type,
                           &format, &n, &after, &data) != Success ||
        !data)
      return out;
    auto* wins = reinterpret_cast<Window*>(data);
    for (unsigned long i = 0; i < n; ++i) {
      unsigned char* t = nullptr;
      unsigned long tn;
      bool match = false;
      if (XGetWindowProperty(dpy_, wins[i], name, 0, 256, False, utf8, &type, &format, &tn, &after,
                             &t) == Success &&
          t) {
        match = title == reinterpret_cast<char*>(t);
        XFree(t);
      }
      unsigned char* k = nullptr;
      if (match &&
          XGetWindowProperty(dpy_, wins[i], type_prop, 0, 1, False, XA_ATOM, &type, &format, &tn,
                             &after, &k) == Success &&
          k) {
        if (tn == 1 && *reinterpret_cast<Atom*>(k) == wanted) out.push_back(wins[i]);
        XFree(k);
      }
    }
    XFree(data);
    return out;
  }

  // WM_NAME, the title that xdotool, xprop and older window managers read, as UTF-8.
  std::string wm_name(Window w) {
    XTextProperty prop{};
    if (!XGetWMName(dpy_, w, &prop) || !prop.value) return {};
    char** list = nullptr;
    int count = 0;
    std::string text;
    if (Xutf8TextPropertyToTextList(dpy_, &prop, &list, &count) == Success && count > 0)
      text = list[0];
    if (list) XFreeStringList(list);
    XFree(prop.value);
    return text;
  }

  Window active_window() {
    return static_cast<Window>(cardinal(DefaultRootWindow(dpy_), "_NET_ACTIVE_WINDOW"));
  }

  bool viewable(Window w) {
    XWindowAttributes a;
    return XGetWindowAttributes(dpy_, w, &a) && a.map_state == IsViewable;
  }

  // Puts a window of another program in front, with the focus, once the program's main window
  // is up: while a window of the program has the focus its hotkeys stand aside, so a user
  // presses them elsewhere.
  void focus_elsewhere() {
    ASSERT_NE(find_window(MAIN_TITLE), 0u);
    if (!elsewhere_) {
      elsewhere_ = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, 200, 200, 0, 0, 0);
      XStoreName(dpy_, elsewhere_, "another program");
      XMapRaised(dpy_, elsewhere_);
      XSync(dpy_, False);
      ASSERT_TRUE(eventually([&] { return viewable(elsewhere_); }));
    }
    ASSERT_EQ(std::system(("timeout 10 xdotool windowactivate --sync " +
                           std::to_string(elsewhere_) + " 2>/dev/null")
                              .c_str()),
              0);
  }

  void request_close(Window w) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = XInternAtom(dpy_, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy_, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy_, w, False, NoEventMask, &ev);
    XFlush(dpy_);
  }

  long cardinal(Window w, const char* property) {
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    long value = -1;
    if (XGetWindowProperty(dpy_, w, XInternAtom(dpy_, property, False), 0, 1, False,
                           AnyPropertyType, &type, &format, &n, &after, &data) == Success &&
        data) {
      if (n == 1 && format == 32) value = *reinterpret_cast<long*>(data);
      XFree(data);
    }
    return value;
  }

  // The process's window that an XEmbed tray (trayer) holds, or 0: the tray icon, docked.
  Window docked_icon(pid_t pid, Window w = 0, bool in_tray = false) {
    if (!w) w = DefaultRootWindow(dpy_);
    XClassHint hint{};
    if (XGetClassHint(dpy_, w, &hint)) {
      in_tray = in_tray || (hint.res_class && std::string(hint.res_class) == "trayer");
      XFree(hint.res_name);
      XFree(hint.res_class);
    }
    if (in_tray && cardinal(w, "_NET_WM_PID") == pid) return w;
    Window root, parent, *children = nullptr;
    unsigned n = 0;
    Window found = 0;
    if (XQueryTree(dpy_, w, &root, &parent, &children, &n)) {
      for (unsigned i = 0; i < n && !found; ++i) found = docked_icon(pid, children[i], in_tray);
      if (children) XFree(children);
    }
    return found;
  }

  // A mapped pop-up menu on the screen, or 0.
  Window open_menu() {
    Atom type_prop = XInternAtom(dpy_, "_NET_WM_WINDOW_TYPE", False);
    Atom popup = XInternAtom(dpy_, "_NET_WM_WINDOW_TYPE_POPUP_MENU", False);
    Window root, parent, *children = nullptr;
    unsigned n = 0;
    Window found = 0;
    if (!XQueryTree(dpy_, DefaultRootWindow(dpy_), &root, &parent, &children, &n)) return 0;
    for (unsigned i = 0; i < n; ++i) {
      Atom type;
      int format;
      unsigned long count, after;
      unsigned char* data = nullptr;
      if (viewable(children[i]) &&
          XGetWindowProperty(dpy_, children[i], type_prop, 0, 1, False, XA_ATOM, &type, &format,
                             &count, &after, &data) == Success &&
          data) {
        if (count == 1 && *reinterpret_cast<Atom*>(data) == popup) found = children[i];
        XFree(data);
      }
    }
    if (children) XFree(children);
    return found;
  }

  struct Box {
    int x = 0, y = 0, width = 0, height = 0;
  };
  Box screen_box(Window w) {
    Box b;
    XWindowAttributes a;
    Window child;
    if (XGetWindowAttributes(dpy_, w, &a)) {
      b.width = a.width;
      b.height = a.height;
      XTranslateCoordinates(dpy_, w, DefaultRootWindow(dpy_), 0, 0, &b.x, &b.y, &child);
    }
    return b;
  }

  // Whether another client can grab Ctrl+Alt+K on the root window right now. Only once the
  // program has ended: a grab of ours in the moment the program makes its own takes the key
  // from it, and the program does not try again.
  bool ctrl_alt_k_free() {
    static bool denied;
    denied = false;
    auto prev = XSetErrorHandler([](Display*, XErrorEvent* e) {
      if (e->error_code == BadAccess) denied = true;
      return 0;
    });
    KeyCode kc = XKeysymToKeycode(dpy_, XStringToKeysym("k"));
    XGrabKey(dpy_, kc, ControlMask | Mod1Mask, DefaultRootWindow(dpy_), True, GrabModeAsync,
             GrabModeAsync);
    XSync(dpy_, False);
    if (!denied) XUngrabKey(dpy_, kc, ControlMask | Mod1Mask, DefaultRootWindow(dpy_));
    XSync(dpy_, False);
    XSetErrorHandler(prev);
    return !denied;
  }

  // A store prepared before the start: settings row and macros.
  void prepare_store(const Settings& settings, const std::vector<Macro>& macros) {
    fs::create_directories(data_folder());
    auto conn = open_database((data_folder() / "drovanel.db").string());
    ASSERT_TRUE(conn.has_value()) << conn.error();
    Database db(std::move(*conn));
    ASSERT_TRUE(upsert_settings_row(db, write_settings_json(settings)).has_value());
    for (const auto& m : macros) ASSERT_TRUE(upsert_macro(db, m).has_value());
  }

  std::vector<std::string> stored_names() {
    auto conn = open_database((data_folder() / "drovanel.db").string());
    if (!conn) return {};
    Database db(std::move(*conn));
    std::vector<std::string> names;
    if (auto all = load_macros(db))
      for (const auto& m : *all) names.push_back(m.name);
    return names;
  }

  static Macro macro(std::string id, std::string name, std::string hotkey) {
    Macro m;
    m.id = std::move(id);
    m.name = std::move(name);
    m.hotkey = std::move(hotkey);
    m.enabled = true;
    m.kind = "steps";
    m.actions = {Action(Action::Delay{10})};
    m.created_at = m.updated_at = m.sort_order = 1700000000000;
    return m;
  }

  // Whether the core keyboard shows Left Shift down.
  bool shift_down() {
    char keys[32];
    XQueryKeymap(dpy_, keys);
    const KeyCode kc = XKeysymToKeycode(dpy_, XK_Shift_L);
    return (keys[kc / 8] >> (kc % 8)) & 1;
  }

  template <class Pred>
  static bool eventually(Pred pred, std::chrono::milliseconds limit = HANG_GUARD) {
    for (auto end = std::chrono::steady_clock::now() + limit;
         std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(50ms))
      if (pred()) return true;
    return pred();
  }

  // Presses and releases Ctrl+Alt+K through XTest, as a user would.
  void press_ctrl_alt_k() {
    const KeyCode ctrl = XKeysymToKeycode(dpy_, XK_Control_L),
                  alt = XKeysymToKeycode(dpy_, XK_Alt_L), k = XKeysymToKeycode(dpy_, XK_k);
    for (KeyCode kc : {ctrl, alt, k}) XTestFakeKeyEvent(dpy_, kc, True, CurrentTime);
    for (KeyCode kc : {k, alt, ctrl}) XTestFakeKeyEvent(dpy_, kc, False, CurrentTime);
    XSync(dpy_, False);
  }

  // A started program whose Ctrl+Alt+K plays a recording that presses Shift and then waits a
  // minute, with Shift held; pressed until it plays, which shows the hotkey grabbed.
  std::unique_ptr<Proc> launch_playing_shift_holder(const Settings& settings = default_settings()) {
    Macro m = macro("m18bcfe568000002", "按住 Shift", "Ctrl+Alt+KeyK");
    m.kind = "recorded";
    m.actions = {Action(Action::Recorded{{RecEvent(RecEvent::Key{0, 16, 0, false, true})}}),
                 Action(Action::Delay{60000})};
    prepare_store(settings, {m});
    auto p = launch({});
    focus_elsewhere();
    // Pressed before the program has grabbed it, or while the watcher's first tick registers
    // the hotkeys once more, a press misses. A press while the macro plays is ignored, so
    // pressing again is harmless.
    bool held = false;
    for (auto end = std::chrono::steady_clock::now() + HANG_GUARD;
         !held && std::chrono::steady_clock::now() < end;) {
      press_ctrl_alt_k();
      held = eventually([&] { return shift_down(); }, 2s);
    }
    EXPECT_TRUE(held) << p->stderr_text();
    return p;
  }

  drovanel::testing::TempDir temp_{"drovanel-prog"};
  const fs::path& dir_ = temp_.path();
  fs::path data_home_;
  Display* dpy_ = nullptr;
  Window elsewhere_ = 0;
  int launches_ = 0;
  std::map<std::string, std::string> env_;
  int umask_ = -1;
};

AtspiAccessible* find_accessible(AtspiAccessible* node, const std::string& text, int depth);

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// A message box shown by any program on the accessibility bus with a label that contains
// `text` (a new reference), or null.
AtspiAccessible* find_message_box(const std::string& text) {
  AtspiAccessible* box = nullptr;
  AtspiAccessible* desktop = atspi_get_desktop(0);
  const gint apps = desktop ? atspi_accessible_get_child_count(desktop, nullptr) : 0;
  for (gint a = 0; a < apps && !box; ++a) {
    AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, a, nullptr);
    const gint windows = app ? atspi_accessible_get_child_count(app, nullptr) : 0;
    for (gint w = 0; w < windows && !box; ++w) {
      AtspiAccessible* win = atspi_accessible_get_child_at_index(app, w, nullptr);
      const AtspiRole role = win ? atspi_accessible_get_role(win, nullptr) : ATSPI_ROLE_INVALID;
      if (role == ATSPI_ROLE_ALERT || role == ATSPI_ROLE_DIALOG) {
        if (AtspiAccessible* label = find_accessible(win, text, 6)) {
          g_object_unref(label);
          box = static_cast<AtspiAccessible*>(g_object_ref(win));
        }
      }
      if (win) g_object_unref(win);
    }
    if (app) g_object_unref(app);
  }
  if (desktop) g_object_unref(desktop);
  return box;
}

std::string name_of(AtspiAccessible* node) {
  gchar* name = node ? atspi_accessible_get_name(node, nullptr) : nullptr;
  std::string out = name ? name : "";
  g_free(name);
  return out;
}

// The first accessible below `node` (within `depth` levels) whose name contains `text`.
AtspiAccessible* find_accessible(AtspiAccessible* node, const std::string& text, int depth) {
  if (!node) return nullptr;
  if (gchar* name = atspi_accessible_get_name(node, nullptr)) {
    const bool match = !text.empty() && std::string(name).find(text) != std::string::npos;
    g_free(name);
    if (match) return static_cast<AtspiAccessible*>(g_object_ref(node));
  }
  if (depth == 0) return nullptr;
  const gint n = atspi_accessible_get_child_count(node, nullptr);
  for (gint i = 0; i < n; ++i) {
    AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, nullptr);
    AtspiAccessible* found = find_accessible(child, text, depth - 1);
    if (child) g_object_unref(child);
    if (found) return found;
  }
  return nullptr;
}

TEST_F(ProgramTest, HandsOverAFileAndHidesOnClose) {
  auto first = launch({});
  Window main = find_window(MAIN_TITLE);
  ASSERT_NE(main, 0u) << first->stderr_text();
  EXPECT_TRUE(viewable(main));
  EXPECT_TRUE(fs::exists(data_folder() / "drovanel.db"));

  // A relative path from another folder: it names the later launch's file.
  fs::create_directories(dir_ / "elsewhere");
  ASSERT_TRUE(write_share_file(macro("m18bcfe5680000aa", "交接的宏", ""),
                               (dir_ / "elsewhere" / "Handed.DVX").string())
                  .has_value());
  // The page hears "import-file" once its listeners are up; until the page has started, a
  // later launch only leaves the path pending. So hand the file over until the page takes it.
  std::vector<std::string> names;
  for (auto end = std::chrono::steady_clock::now() + HANG_GUARD;
       names.empty() && std::chrono::steady_clock::now() < end;) {
    auto second = launch({"Handed.DVX"}, dir_ / "elsewhere");
    ASSERT_EQ(second->wait(HANG_GUARD), 0) << second->stderr_text();
    for (int i = 0; i < 20 && names.empty(); ++i) {
      std::this_thread::sleep_for(100ms);
      names = stored_names();
    }
  }
  // The main page got "import-file" and imported the file through the bridge.
  ASSERT_FALSE(names.empty());
  for (const auto& n : names) EXPECT_EQ(n, "交接的宏");
  EXPECT_TRUE(first->running());
  EXPECT_EQ(find_window(RECORDER_TITLE, 200ms), 0u) << "the capsule stays hidden";

  request_close(main);
  EXPECT_TRUE(eventually([&] { return !viewable(main); }));
  EXPECT_TRUE(first->running()) << "hiding to the tray keeps the program running";
}

// The web process killed under the program's windows, as the kernel's out-of-memory killer
// does it: a new one loads the pages, the main page takes a file that a later launch hands over
// and imports it through the bridge, and the program still ends as it should.
TEST_F(ProgramTest, PagesLoadAgainAfterTheWebProcessIsKilled) {
  auto first = launch({});
  ASSERT_NE(find_window(MAIN_TITLE), 0u) << first->stderr_text();
  // Hands a file over until the main page has imported it: the page is up then.
  auto hand_over = [&](const std::string& id, const std::string& name) {
    const std::string file = name + ".dvx";
    ASSERT_TRUE(write_share_file(macro(id, name, ""), (dir_ / file).string()).has_value());
    bool imported = false;
    for (auto end = std::chrono::steady_clock::now() + HANG_GUARD;
         !imported && std::chrono::steady_clock::now() < end;) {
      auto second = launch({file}, dir_);
      ASSERT_EQ(second->wait(HANG_GUARD), 0) << second->stderr_text();
      for (int i = 0; i < 20 && !imported; ++i) {
        std::this_thread::sleep_for(100ms);
        const auto names = stored_names();
        imported = std::find(names.begin(), names.end(), name) != names.end();
      }
    }
    EXPECT_TRUE(imported) << name << "\n" << first->stderr_text();
  };
  // Killed once the page runs: a web process killed while WebKit is still starting it takes
  // the program with it (WebKit ends it with "readPIDFromPeer: Unexpected short read").
  hand_over("m18bcfe5680000ba", "加载后导入");
  const auto before = drovanel::test::web_processes_of(first->pid);
  ASSERT_EQ(before.size(), 1u);
  ASSERT_EQ(::kill(before[0], SIGKILL), 0);
  std::vector<pid_t> after;
  EXPECT_TRUE(eventually([&] {
    after = drovanel::test::web_processes_of(first->pid);
    return after.size() == 1 && after[0] != before[0];
  })) << "no new web process; "
      << after.size() << " now\n"
      << first->stderr_text();
  hand_over("m18bcfe5680000bb", "重新加载后导入");
  ASSERT_TRUE(first->running()) << first->stderr_text();
  ::kill(first->pid, SIGTERM);
  EXPECT_EQ(first->wait(HANG_GUARD), 0) << first->stderr_text();
}

TEST_F(ProgramTest, ClosingMainWithHidingOffQuitsAndReleasesHotkeys) {
  Settings s = default_settings();
  s.hide_on_close = false;
  // Its hotkey was grabbed: the macro it plays holds Shift.
  auto p = launch_playing_shift_holder(s);
  Window main = find_window(MAIN_TITLE);
  ASSERT_NE(main, 0u) << p->stderr_text();
  request_close(main);
  EXPECT_EQ(p->wait(HANG_GUARD), 0) << p->stderr_text();
  EXPECT_TRUE(ctrl_alt_k_free());
  EXPECT_FALSE(shift_down());
}

// i3bar, tint2 or trayer: no StatusNotifierWatcher, only the XEmbed system tray. (How the item
// moves to a watcher and back is the tray item's own, tested with it.)
TEST_F(ProgramTest, OnAnXembedPanelTheTrayIconDocksRevealsAndQuits) {
  auto panel = start_helper({"trayer", "--edge", "top", "--align", "right", "--widthtype",
                             "request", "--height", "24", "--SetDockType", "true"});
  auto p = launch({});
  Window main = find_window(MAIN_TITLE);
  ASSERT_NE(main, 0u) << p->stderr_text();
  Window icon = 0;
  ASSERT_TRUE(wait_for([&] { return (icon = docked_icon(p->pid)) != 0; }, HANG_GUARD))
      << "no icon in the XEmbed tray\n"
      << p->stderr_text();

  // A click in the icon's middle until it has done `done`: the panel moves the icon while it
  // makes room for it (trayer grows), and a click on the place the icon is leaving is lost.
  const auto click_icon = [&](int button, const std::function<bool()>& done) {
    for (auto end = std::chrono::steady_clock::now() + HANG_GUARD;
         std::chrono::steady_clock::now() < end;) {
      const Box b = screen_box(icon);
      if (xdotool_click(b.x + b.width / 2, b.y + b.height / 2, button) != 0) return false;
      if (wait_for(done, 5s)) return true;
    }
    return false;
  };

  // Hidden to the tray, a left click on the icon brings the main window back.
  request_close(main);
  ASSERT_TRUE(wait_for([&] { return !viewable(main); }, HANG_GUARD));
  EXPECT_TRUE(click_icon(1, [&] { return viewable(main); }));
  EXPECT_EQ(open_menu(), 0u) << "a left click opens no menu";

  // A right click opens the menu; its last item, "退出", ends the program with 0.
  Window menu = 0;
  ASSERT_TRUE(click_icon(3, [&] { return (menu = open_menu()) != 0; }));
  const Box m = screen_box(menu);
  ASSERT_EQ(xdotool_click(m.x + m.width / 2, m.y + m.height - 12, 1), 0);
  EXPECT_EQ(p->wait(HANG_GUARD), 0) << p->stderr_text();
}

TEST_F(ProgramTest, DataFolderThatCannotBeCreatedEnds101) {
  // Below a regular file no folder can be made, whoever runs the test.
  std::ofstream(dir_ / "file") << "x";
  data_home_ = dir_ / "file";
  env_["DROVANEL_NO_ERROR_DIALOG"] = "1";  // unattended: standard error only
  auto p = launch({});
  EXPECT_EQ(p->wait(HANG_GUARD), 101);
  EXPECT_NE(p->stderr_text().find("数据库初始化失败: 创建数据目录失败: "), std::string::npos)
      << p->stderr_text();
}

TEST_F(ProgramTest, PortableModeSetsItsVariablesBeforeAnyThreadStarts) {
  // A copy of the program beside the marker file: portable mode.
  const fs::path app = dir_ / "app";
  fs::create_directories(app);
  fs::copy_file(DROVANEL_PROGRAM, app / "drovanel");
  std::ofstream(app / "drovanel.portable") << "";
  const fs::path log = dir_ / "setenv.log";
  auto p = launch({}, {}, {{"LD_PRELOAD", DROVANEL_SETENV_PROBE}, {"PROBE_SETENV_LOG", log}},
                  (app / "drovanel").string());
  ASSERT_NE(find_window(MAIN_TITLE), 0u) << p->stderr_text();
  EXPECT_TRUE(eventually([&] { return fs::exists(app / "data" / "drovanel.db"); }));
  std::ifstream in(log);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // Set before the program or its libraries start a thread: a setenv racing a getenv can crash.
  EXPECT_EQ(
      lines,
      (std::vector<std::string>{
          "JSC_useJIT=0 new-threads=0", "WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR=1 new-threads=0",
          "WEBKIT_DISABLE_DMABUF_RENDERER=1 new-threads=0", "DROVANEL_PORTABLE=1 new-threads=0",
          std::string(platform::WEBVIEW_DATA_ENV_VAR) + "=" + (app / "data" / "webview").string() +
              " new-threads=0"}));
}

// A root shell on a new system has no LANG: the C locale, whose character set has no Chinese.
TEST_F(ProgramTest, UnderALocaleWithoutUtf8TheTitlesAndMessagesStayReadable) {
  const std::vector<std::pair<std::string, std::map<std::string, std::optional<std::string>>>>
      locales = {
          {"nothing set",
           {{"LANG", std::nullopt}, {"LC_ALL", std::nullopt}, {"LC_CTYPE", std::nullopt}}},
          {"LC_ALL=C", {{"LANG", std::nullopt}, {"LC_ALL", "C"}}},
          {"LANG=POSIX", {{"LANG", "POSIX"}, {"LC_ALL", std::nullopt}, {"LC_CTYPE", std::nullopt}}},
      };
  for (const auto& [what, env] : locales) {
    SCOPED_TRACE(what);
    auto p = launch({}, {}, env);
    Window main = find_window(MAIN_TITLE);
    ASSERT_NE(main, 0u) << p->stderr_text();
    EXPECT_TRUE(eventually([&] { return wm_name(main) == MAIN_TITLE; })) << wm_name(main);
    p.reset();

    // A start that fails says why in UTF-8, as it does under any other locale.
    const fs::path data_home = data_home_;
    std::ofstream(dir_ / "file") << "x";
    data_home_ = dir_ / "file";
    auto unattended = env;
    unattended["DROVANEL_NO_ERROR_DIALOG"] = "1";
    auto failing = launch({}, {}, unattended);
    data_home_ = data_home;
    EXPECT_EQ(failing->wait(HANG_GUARD), 101);
    EXPECT_NE(failing->stderr_text().find("数据库初始化失败: 创建数据目录失败: "),
              std::string::npos)
        << failing->stderr_text();
  }
}

TEST_F(ProgramTest, WithoutASessionBusTheStartEndsAndSaysWhy) {
  // A bus address that leads nowhere; nothing is autolaunched in its place.
  auto p = launch({}, {},
                  {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir_ / "no-bus").string()},
                   {"DROVANEL_NO_ERROR_DIALOG", "1"}});
  EXPECT_EQ(p->wait(HANG_GUARD), 101);
  const std::string err = p->stderr_text();
  EXPECT_NE(err.find("创建托盘失败: 托盘图标需要 D-Bus 会话总线: "), std::string::npos) << err;
  EXPECT_EQ(err.find("second copy"), std::string::npos) << "it does not run on: " << err;
}

// Started from the menu or at login, nobody reads standard error: the reason shows in a message
// box, and closing it ends the start with 101.
TEST_F(ProgramTest, FailedStartShowsItsReasonInAMessageBox) {
  ASSERT_EQ(atspi_init(), 0) << "no accessibility bus";
  struct Case {
    std::string what;
    std::function<void()> prepare;
    std::string reason;  // how the reason begins
  };
  const std::vector<Case> cases = {
      {"damaged store",
       [&] {
         fs::create_directories(data_folder());
         std::ofstream(data_folder() / "drovanel.db") << std::string(4096, 'x');
       },
       "数据库初始化失败: 初始化数据库失败: "},
      {"a folder in the store's place",
       [&] { fs::create_directories(data_folder() / "drovanel.db"); },
       "数据库初始化失败: 打开数据库失败: "},
      {"a data folder that cannot be made",
       [&] {
         std::ofstream(dir_ / "file") << "x";
         data_home_ = dir_ / "file";
       },
       "数据库初始化失败: 创建数据目录失败: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    fs::remove_all(data_home_, ec);
    data_home_ = dir_ / "data";
    c.prepare();
    auto p = launch({});
    AtspiAccessible* box = nullptr;
    ASSERT_TRUE(eventually([&] { return (box = find_message_box(c.reason)) != nullptr; }))
        << p->stderr_text();
    EXPECT_TRUE(p->running()) << "the box waits for the user";
    // Standard error still carries the reason, exactly as the box words it.
    AtspiAccessible* label = find_accessible(box, c.reason, 6);
    const std::string shown = name_of(label);
    EXPECT_NE(p->stderr_text().find(shown + "\n"), std::string::npos) << shown << "\n"
                                                                      << p->stderr_text();
    AtspiAccessible* ok = find_accessible(box, "确定", 6);
    ASSERT_NE(ok, nullptr);
    EXPECT_TRUE(atspi_action_do_action(ATSPI_ACTION(ok), 0, nullptr));
    for (AtspiAccessible* a : {box, label, ok})
      if (a) g_object_unref(a);
    EXPECT_EQ(p->wait(HANG_GUARD), 101) << p->stderr_text();
  }
}

// A failed start's process has no program behind its windows. A second start while its
// message is up shows none of them: it says the same reason, ends as the failed start will,
// and brings the message to the front over the program the user was in.
TEST_F(ProgramTest, SecondStartWhileAFailedStartsMessageIsUpTellsTheReason) {
  ASSERT_EQ(atspi_init(), 0) << "no accessibility bus";
  const std::string reason = "数据库初始化失败: 初始化数据库失败: ";
  fs::create_directories(data_folder());
  std::ofstream(data_folder() / "drovanel.db") << std::string(4096, 'x');
  auto first = launch({});
  AtspiAccessible* box = nullptr;
  ASSERT_TRUE(eventually([&] { return (box = find_message_box(reason)) != nullptr; }, 20s))
      << first->stderr_text();
  std::vector<Window> box_windows;
  ASSERT_TRUE(eventually([&] {
    box_windows = windows_of_type(MAIN_TITLE, "DIALOG");
    return box_windows.size() == 1;
  }));
  auto other = start_helper({DROVANEL_XCLIENT, "--title", "在用的程序"});
  Window other_window = 0;
  ASSERT_TRUE(eventually([&] {
    other_window = find_window("在用的程序", 100ms);
    return other_window && active_window() == other_window;
  }));

  for (int attempt = 1; attempt <= 2; ++attempt) {
    SCOPED_TRACE("second start #" + std::to_string(attempt));
    auto second = launch({});
    EXPECT_EQ(second->wait(15s), 101) << second->stderr_text();
    const std::string first_err = first->stderr_text();
    const std::string line = first_err.substr(0, first_err.find('\n') + 1);
    ASSERT_NE(line.find(reason), std::string::npos) << first_err;
    EXPECT_EQ(second->stderr_text(), line) << "the same reason, and nothing else";
    EXPECT_TRUE(eventually([&] { return active_window() == box_windows.front(); }, 5s))
        << "the message comes to the front";
    // Nothing may map the main window (or the capsule) of the failed process.
    EXPECT_FALSE(eventually([&] { return !windows_of_type(MAIN_TITLE, "NORMAL").empty(); }, 2s));
    EXPECT_EQ(find_window(RECORDER_TITLE, 100ms), 0u);
    EXPECT_TRUE(first->running());
    std::system(("xdotool windowactivate --sync " + std::to_string(other_window)).c_str());
  }

  AtspiAccessible* ok = find_accessible(box, "确定", 6);
  ASSERT_NE(ok, nullptr);
  EXPECT_TRUE(atspi_action_do_action(ATSPI_ACTION(ok), 0, nullptr));
  for (AtspiAccessible* a : {box, ok}) g_object_unref(a);
  EXPECT_EQ(first->wait(15s), 101) << first->stderr_text();
}

// The quit steps run for a signal too: the playback is stopped and lets go of its keys.
TEST_F(ProgramTest, SignalDuringAPlaybackReleasesItsKeysAndEnds0) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    auto p = launch_playing_shift_holder();
    ASSERT_TRUE(shift_down());
    ::kill(p->pid, sig);
    EXPECT_EQ(p->wait(HANG_GUARD), 0) << p->stderr_text();
    EXPECT_FALSE(shift_down());
    std::error_code ec;
    fs::remove_all(data_home_, ec);
  }
}

// Nothing runs at kill -9, and the server keeps an XTest key down after its client is gone: the
// next start lets go of it.
TEST_F(ProgramTest, StartAfterKill9ReleasesTheKeysItsPlaybackHeld) {
  auto p = launch_playing_shift_holder();
  ASSERT_TRUE(shift_down());
  ::kill(p->pid, SIGKILL);
  EXPECT_EQ(p->wait(HANG_GUARD), 128 + SIGKILL);
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(shift_down()) << "the server let go of the key by itself";

  auto again = launch({});
  EXPECT_TRUE(eventually([&] { return !shift_down(); })) << again->stderr_text();
  ASSERT_NE(find_window(MAIN_TITLE), 0u) << again->stderr_text();
  ::kill(again->pid, SIGTERM);
  EXPECT_EQ(again->wait(HANG_GUARD), 0) << again->stderr_text();
}

// The password guard switches the session's accessibility status on while the program runs, so
// that browsers started meanwhile show their fields, and off again when it quits; with the guard
// off it is never touched.
TEST_F(ProgramTest, TheGuardSwitchesTheAccessibilityStatusOnWhileItRunsAndOffAtQuit) {
  for (bool guard : {true, false}) {
    SCOPED_TRACE(guard ? "guard on" : "guard off");
    ASSERT_EQ(a11y_enabled(), std::optional<bool>(false));
    Settings s = default_settings();
    s.password_guard = guard;
    ASSERT_NO_FATAL_FAILURE(prepare_store(s, {}));
    auto p = launch({});
    ASSERT_NE(find_window(MAIN_TITLE), 0u) << p->stderr_text();
    if (guard) {
      EXPECT_TRUE(eventually([] { return a11y_enabled() == std::optional<bool>(true); }, 5s));
    } else {
      std::this_thread::sleep_for(1s);  // two of the watcher's ticks
      EXPECT_EQ(a11y_enabled(), std::optional<bool>(false));
    }
    ::kill(p->pid, SIGTERM);
    EXPECT_EQ(p->wait(HANG_GUARD), 0) << p->stderr_text();
    EXPECT_EQ(a11y_enabled(), std::optional<bool>(false));
    std::error_code ec;
    fs::remove_all(data_home_, ec);
  }
}

// Recordings hold typed text: under the usual umask 022 nobody but the user may read the store.
TEST_F(ProgramTest, DataFolderAndStoreAreTheUsersAloneUnderUmask022) {
  umask_ = 022;
  const fs::path db = data_folder() / "drovanel.db";
  // Starts the program, waits for the folder and the store (with its side files, which exist
  // while it runs) to be the user's alone, and ends it.
  auto start_and_check_modes = [&] {
    const auto modes = [&] {
      return std::vector<mode_t>{mode_of(data_folder()), mode_of(db), mode_of(db.string() + "-wal"),
                                 mode_of(db.string() + "-shm")};
    };
    auto p = launch({});
    ASSERT_NE(find_window(MAIN_TITLE), 0u) << p->stderr_text();
    EXPECT_TRUE(eventually([&] {
      return modes() == std::vector<mode_t>{0700, 0600, 0600, 0600};
    })) << std::oct
        << modes()[0] << " " << modes()[1] << " " << modes()[2] << " " << modes()[3];
    ::kill(p->pid, SIGTERM);
    EXPECT_EQ(p->wait(HANG_GUARD), 0) << p->stderr_text();
  };
  {
    SCOPED_TRACE("first start");
    start_and_check_modes();
  }
  {
    SCOPED_TRACE("a store an earlier version made, side files left by a crash");
    ASSERT_NO_FATAL_FAILURE(prepare_store(default_settings(), {}));
    for (const char* side : {"-wal", "-shm"}) std::ofstream(db.string() + side);
    fs::permissions(data_folder(), static_cast<fs::perms>(0755));
    for (const char* side : {"", "-wal", "-shm"})
      fs::permissions(db.string() + side, static_cast<fs::perms>(0644));
    start_and_check_modes();
  }
}

}  // namespace
