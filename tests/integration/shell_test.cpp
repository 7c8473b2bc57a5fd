// The GTK shell with real WebKit windows under Xvfb: pages served through the scheme with the
// policy, the bridge (commands answered once, from the main loop or another thread; refused
// built-ins), events to both windows, and the window declarations as the window manager sees
// them. The command layer is the test's own.
#include <brotli/encode.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include <gtk/gtk.h>

#include "app_context.hpp"
#include "platform/app.hpp"
#include "settings.hpp"

using namespace drovanel;
namespace cfg = drovanel::config;

namespace {

constexpr const char* TEST_HTML = R"(<!DOCTYPE html><html><head><meta charset="utf-8">
<script>window.inlineRan = true;</script>
<script type="module" src="/t.js"></script></head><body></body></html>)";

constexpr const char* TEST_JS = R"JS(
const b = window.__drovanel;
const label = location.hash.startsWith('#/recorder') ? 'recorder' : 'main';
const res = await fetch('/index.html');
const csp = res.headers.get('content-security-policy');
let evalRan = false;
try { eval('evalRan = true'); } catch (e) {}
await b.listen('ping', (e) => { b.invoke('got', { label, payload: e.payload }); });
const gone = await b.listen('gone', () => { b.invoke('got', { label, payload: 'gone' }); });
await b.unlisten('gone', gone);
let rejected = null;
try { await b.invoke('boom'); } catch (e) { rejected = e; }
let unknown = null;
try { await b.invoke('no_such_command'); } catch (e) { unknown = e; }
const raw = await window.webkit.messageHandlers.drovanel.postMessage(
  JSON.stringify({ cmd: 'plugin:window|create', args: {} }));
const refused = JSON.parse(raw).error;
const echoed = await b.invoke('echo', { x: 'ü</script>"' });
await b.invoke('report', { label, inlineRan: window.inlineRan === true, evalRan, csp, rejected,
  unknown, refused, echoed, frozen: Object.isFrozen(b) });
)JS";

std::vector<uint8_t> brotli(const std::string& s) {
  size_t size = BrotliEncoderMaxCompressedSize(s.size()) + 64;
  std::vector<uint8_t> out(size);
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, s.size(),
                        reinterpret_cast<const uint8_t*>(s.data()), &size, out.data());
  out.resize(size);
  return out;
}

std::string run_text(const std::string& cmd) {
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[512];
    while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    pclose(p);
  }
  return out;
}

struct Rig {
  std::vector<uint8_t> html = brotli(TEST_HTML), js = brotli(TEST_JS);
  std::vector<cfg::EmbeddedAsset> assets{{"/index.html", html}, {"/t.js", js}};
  std::map<std::string, nlohmann::json> reports, got;
  std::vector<std::string> command_windows, payloads;
  std::string recorder_state, main_hints, resized;
  platform::Application* app = nullptr;

  cfg::AppContext context() {
    auto ctx = cfg::build_app_context(assets, {});
    EXPECT_TRUE(ctx.has_value());
    ctx->package.identifier = "com.qelbra.drovanel.shelltest";
    return *ctx;
  }

  // Once both pages reported: push an event, then look at the windows from outside.
  void both_reported() {
    app->emit("gone", 1);  // no listener left: never delivered
    app->emit("ping", "hello");
    app->show_window(platform::RECORDER_WINDOW);
  }

  void inspect_windows() {
    recorder_state = run_text(
        "xprop -id $(xdotool search --name '^Drovanel 录制中$' | head -n1) _NET_WM_STATE "
        "_NET_WM_WINDOW_TYPE _MOTIF_WM_HINTS 2>&1");
    main_hints = run_text(
        "xprop -id $(xdotool search --name '^德洛瓦 Drovanel$' | head -n1) WM_NORMAL_HINTS 2>&1");
    run_text("xdotool search --name '^德洛瓦 Drovanel$' windowsize --sync %@ 400 300 2>&1; sleep 0.3");
    resized = run_text("xdotool search --name '^德洛瓦 Drovanel$' getwindowgeometry %@ 2>&1");
  }

  bool handle(platform::Application& a, CommandCall& call) {
    command_windows.push_back(call.window);
    if (call.name == "echo") {
      // Answered from another thread, later: the bridge posts it to the main loop.
      std::thread([r = call.responder, args = call.args] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        r.ok(args.dump());
      }).detach();
      return true;
    }
    if (call.name == "boom") {
      call.responder.fail("坏了");
      return true;
    }
    if (call.name == "report") {
      reports[call.window] = call.args;
      call.responder.ok_null();
      if (reports.size() == 2) both_reported();
      return true;
    }
    if (call.name == "got") {
      got[call.window] = call.args;
      payloads.push_back(call.args["payload"].dump());
      call.responder.ok_null();
      if (got.size() == 2) {
        g_timeout_add(
            800,
            [](gpointer p) -> gboolean {
              auto* rig = static_cast<Rig*>(p);
              rig->inspect_windows();
              rig->app->request_exit(0);
              return G_SOURCE_REMOVE;
            },
            this);
      }
      return true;
    }
    (void)a;
    return false;
  }
};

TEST(GtkShell, PagesBridgeEventsAndWindows) {
  Rig rig;
  static char arg0[] = "drovanel_shell_tests";
  static char* argv[] = {arg0, nullptr};
  auto builder = platform::make_app_builder(1, argv);
  builder->on_command([&](platform::Application& a, CommandCall& c) { return rig.handle(a, c); });
  auto built = builder->build(rig.context());
  ASSERT_TRUE(built.has_value()) << built.error();
  ASSERT_FALSE(built->handed_over());
  rig.app = built->app.get();
  g_timeout_add_seconds(
      40,
      [](gpointer p) -> gboolean {
        static_cast<platform::Application*>(p)->request_exit(3);
        return G_SOURCE_REMOVE;
      },
      rig.app);
  const int code = rig.app->run({});
  ASSERT_EQ(code, 0) << "timed out; reports: " << rig.reports.size() << ", events: " << rig.got.size();

  const std::string csp = rig.context().csp_for("/index.html");
  for (const char* label : {"main", "recorder"}) {
    SCOPED_TRACE(label);
    const auto& r = rig.reports.at(label);
    EXPECT_EQ(r["label"], label);
    EXPECT_EQ(r["csp"], csp);
    EXPECT_FALSE(r["inlineRan"].get<bool>()) << "the policy must block inline scripts";
    EXPECT_FALSE(r["evalRan"].get<bool>());
    EXPECT_EQ(r["rejected"], "坏了");
    EXPECT_EQ(r["unknown"], unknown_command_error("no_such_command"));
    EXPECT_NE(r["refused"].get<std::string>().find("window|create"), std::string::npos);
    EXPECT_EQ(r["echoed"], nlohmann::json({{"x", "ü</script>\""}}));
    EXPECT_TRUE(r["frozen"].get<bool>());
    // The bare string payload arrives as that string; the unlistened event not at all.
    EXPECT_EQ(rig.got.at(label)["payload"], "hello");
  }
  EXPECT_EQ(rig.payloads.size(), 2u);
  EXPECT_NE(rig.recorder_state.find("_NET_WM_STATE_ABOVE"), std::string::npos) << rig.recorder_state;
  EXPECT_NE(rig.recorder_state.find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos);
  // Motif hints with decorations 0: flags 0x2, decorations 0x0.
  EXPECT_NE(rig.recorder_state.find("_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x2, 0x0, 0x0"),
            std::string::npos)
      << rig.recorder_state;
  EXPECT_NE(rig.main_hints.find("minimum size: 920 by 620"), std::string::npos) << rig.main_hints;
  EXPECT_NE(rig.resized.find("Geometry: 920x620"), std::string::npos) << rig.resized;
}

// The real page set: the main page starts (its start-up commands arrive from "main"), and the
// capsule shows a recording. With DROVANEL_SHOT_DIR set, both windows are saved as PNG files.
TEST(GtkShell, RealPagesStartInBothWindows) {
  static char arg0[] = "drovanel_shell_tests";
  static char* argv[] = {arg0, nullptr};
  std::vector<std::pair<std::string, std::string>> calls;
  platform::Application* app = nullptr;
  auto builder = platform::make_app_builder(1, argv);
  builder->on_command([&](platform::Application& a, CommandCall& c) {
    calls.emplace_back(c.window, c.name);
    if (c.name == "list_macros") {
      c.responder.ok("[]");
    } else if (c.name == "get_settings") {
      c.responder.ok(write_settings_json(default_settings()));
    } else if (c.name == "get_app_info") {
      c.responder.ok(R"({"version":"1.1.0","portable":false,"dataDir":"/tmp","macroCount":0})");
    } else if (c.name == "take_pending_import") {
      // The last start-up call: the page listens by now.
      c.responder.ok_null();
      a.emit("record-state", {{"state", "recording"}});
      a.show_window(platform::RECORDER_WINDOW);
      g_timeout_add(
          1500,
          [](gpointer p) -> gboolean {
            auto* app = static_cast<platform::Application*>(p);
            if (const char* dir = std::getenv("DROVANEL_SHOT_DIR")) {
              GdkWindow* root = gdk_get_default_root_window();
              GdkPixbuf* pb = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root),
                                                         gdk_window_get_height(root));
              if (pb) {
                gdk_pixbuf_save(pb, (std::string(dir) + "/both-windows.png").c_str(), "png",
                                nullptr, nullptr);
                g_object_unref(pb);
              }
            }
            app->request_exit(0);
            return G_SOURCE_REMOVE;
          },
          &a);
    } else {
      return false;
    }
    return true;
  });
  auto ctx = cfg::build_app_context();
  ASSERT_TRUE(ctx.has_value()) << ctx.error();
  ctx->package.identifier = "com.qelbra.drovanel.shelltest";
  auto built = builder->build(*ctx);
  ASSERT_TRUE(built.has_value()) << built.error();
  app = built->app.get();
  g_timeout_add_seconds(
      40,
      [](gpointer p) -> gboolean {
        static_cast<platform::Application*>(p)->request_exit(3);
        return G_SOURCE_REMOVE;
      },
      app);
  ASSERT_EQ(app->run({}), 0) << "the main page did not finish its start";
  std::vector<std::string> main_calls;
  for (const auto& [window, name] : calls)
    if (window == "main") main_calls.push_back(name);
  EXPECT_EQ(main_calls, (std::vector<std::string>{"list_macros", "get_settings", "get_app_info",
                                                  "take_pending_import"}));
}

}  // namespace
