// The GTK shell with real WebKit windows under Xvfb: pages served through the scheme with the
// policy, the bridge (commands answered once, from the main loop or another thread; refused
// built-ins), events to both windows, and the window declarations as the window manager sees
// them. The command layer is the test's own.
#include <brotli/encode.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>

#include "app_context.hpp"
#include "commands/dispatch.hpp"
#include "platform/app.hpp"
#include "platform/linux/gtk/gtk_app.hpp"
#include "model/macro_json.hpp"
#include "model/settings.hpp"
#include "engine/state.hpp"
#include "store/store.hpp"
#include "temp_dir.hpp"
#include "web_processes.hpp"

// Last: Xlib's macros (None, Status, Bool) would break the headers above.
#include <gdk/gdkx.h>
#undef Status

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
// The program delivers once it has registered a listener, before its answer arrives here: hold
// the answer back while an event is emitted, and the event must still reach the handler.
const channel = window.webkit.messageHandlers.drovanel;
const post = channel.postMessage.bind(channel);
let early = null;
channel.postMessage = (text) => post(text).then(async (reply) => {
  const msg = JSON.parse(text);
  if (msg.cmd === 'plugin:event|listen' && msg.args.event === 'early') {
    await post(JSON.stringify({ cmd: 'emit_early', args: {} }));
    await new Promise((done) => setTimeout(done, 300));
  }
  return reply;
});
await b.listen('early', (e) => { early = e.payload; });
channel.postMessage = post;
let rejected = null;
try { await b.invoke('boom'); } catch (e) { rejected = e; }
let unknown = null;
try { await b.invoke('no_such_command'); } catch (e) { unknown = e; }
const raw = await window.webkit.messageHandlers.drovanel.postMessage(
  JSON.stringify({ cmd: 'plugin:window|create', args: {} }));
const refused = JSON.parse(raw).error;
const echoed = await b.invoke('echo', { x: 'ü</script>"' });
// Long messages and answers cross whole and in order: through the web process extension's
// host object where it is loaded, else through the page scheme and in pieces.
const hosted = typeof window.__drovanelHost === 'object';
const long = '长'.repeat(400 * 1024) + 'ü</script>"';
const longEchoed = (await b.invoke('echo', { x: long })).x === long;
// A key "__proto__" of a long answer stays an own property, as JSON.parse makes it, and leaves
// the answer's prototype alone.
const protoEchoed = await b.invoke('echo',
  JSON.parse('{"__proto__":{"polluted":true},"x":' + JSON.stringify(long) + '}'));
const protoKept = Object.hasOwn(protoEchoed, '__proto__') && protoEchoed.polluted === undefined &&
  Object.getPrototypeOf(protoEchoed) === Object.prototype && protoEchoed.x === long;
const longAnswered = await b.invoke('long_answer');
let longRefused = null;
try { await b.invoke('long_boom', { x: long }); } catch (e) { longRefused = e; }
// A long answer is kept for its page to take piece by piece, in turn, once.
const held = JSON.parse(await channel.postMessage(JSON.stringify({ cmd: 'long_answer', args: {} })));
const piece = (index) => channel.postMessage(JSON.stringify({ cmd: 'bridge:piece',
  args: { token: held.token, index } })).then((part) => part.length, () => 'refused');
const outOfTurn = await piece(1);
const taken = [];
for (let i = 0; i < held.pieces; ++i) taken.push(await piece(i));
const takenAgain = await piece(0);
// A held answer is taken once, whole or in pieces; an unknown token is lost. The host gives
// the envelope as the value it holds, not as its text.
const whole = (token) => new Promise((ok, no) => window.__drovanelHost.take(token, ok, () => no('lost')))
  .then((env) => (typeof env === 'string' ? 'text' : env.value.length), (e) => e);
const heldAgain = JSON.parse(await channel.postMessage(JSON.stringify({ cmd: 'long_answer', args: {} })));
const takenWhole = hosted ? await whole(heldAgain.token) : null;
const takenWholeAgain = hosted ? await whole(heldAgain.token) : null;
const wholeAfterPiece = hosted ? await whole(held.token) : null;
await b.invoke('report', { label, inlineRan: window.inlineRan === true, evalRan, csp, rejected,
  unknown, refused, echoed, frozen: Object.isFrozen(b), early, longEchoed, protoKept,
  longAnswered: longAnswered.length, longTail: longAnswered.slice(-3), pieces: held.pieces,
  outOfTurn, taken, takenAgain, hosted, longRefused, takenWhole, takenWholeAgain, wholeAfterPiece });
)JS";

// What "long_answer" answers: a text far over what crosses as a script message.
std::string long_answer() {
  std::string text;
  for (int i = 0; i < 900 * 1024; ++i) text += "答";
  return text + "end";
}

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

// A run that has not ended by then ends with code 3: the test fails instead of hanging. Only
// a guard: a loaded machine takes minutes where an idle one takes seconds.
constexpr unsigned RUN_GUARD_S = 240;

void fail_after(platform::Application* app, unsigned seconds) {
  g_timeout_add_seconds(
      seconds,
      [](gpointer p) -> gboolean {
        static_cast<platform::Application*>(p)->request_exit(3);
        return G_SOURCE_REMOVE;
      },
      app);
}

// The shell on the test's own pages, its commands served by `handle`, under an identifier of
// its own on the bus.
std::unique_ptr<platform::Application> test_shell(const std::vector<cfg::EmbeddedAsset>& assets,
                                                  platform::CommandHandler handle) {
  static char arg0[] = "drovanel_shell_tests";
  static char* argv[] = {arg0, nullptr};
  auto builder = platform::make_app_builder(1, argv);
  builder->on_command(std::move(handle));
  auto ctx = cfg::build_app_context(assets, {});
  if (!ctx) {
    ADD_FAILURE() << ctx.error();
    return nullptr;
  }
  ctx->package.identifier = "com.qelbra.drovanel.shelltest";
  auto built = builder->build(*ctx);
  if (!built) ADD_FAILURE() << built.error();
  return built ? std::move(built->app) : nullptr;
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
    run_text(
        "xdotool search --name '^德洛瓦 Drovanel$' windowsize --sync %@ 400 300 2>&1; sleep 0.3");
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
    if (call.name == "long_answer") {
      std::thread([r = call.responder] { r.ok(encode_json_string(long_answer())); }).detach();
      return true;
    }
    if (call.name == "long_boom") {
      call.responder.fail("长消息被拒绝: " +
                          std::to_string(call.args["x"].get<std::string>().size()));
      return true;
    }
    if (call.name == "emit_early") {
      a.emit("early", "before the answer");
      call.responder.ok_null();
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

// With the program's web process extension loaded, and without it (where the pages fall back
// to the page scheme and pieces).
class GtkShellBridge : public ::testing::TestWithParam<bool> {};

TEST_P(GtkShellBridge, PagesBridgeEventsAndWindows) {
  const bool extension = GetParam();
  Rig rig;
  static char arg0[] = "drovanel_shell_tests";
  static char* argv[] = {arg0, nullptr};
  auto builder = platform::make_app_builder(1, argv);
  builder->on_command([&](platform::Application& a, CommandCall& c) { return rig.handle(a, c); });
  auto built = builder->build(rig.context());
  ASSERT_TRUE(built.has_value()) << built.error();
  ASSERT_FALSE(built->handed_over());
  rig.app = built->app.get();
  static_cast<platform::gtk::GtkApp*>(rig.app)->web_extension_dir =
      extension ? DROVANEL_WEB_EXTENSION_DIR : "";
  fail_after(rig.app, RUN_GUARD_S);
  const int code = rig.app->run({});
  ASSERT_EQ(code, 0) << "timed out; reports: " << rig.reports.size()
                     << ", events: " << rig.got.size();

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
    EXPECT_TRUE(r["longEchoed"].get<bool>());
    EXPECT_TRUE(r["protoKept"].get<bool>());
    EXPECT_EQ(r["longAnswered"], 900 * 1024 + 3);
    EXPECT_EQ(r["longTail"], "end");
    // 2.7 MB of envelope in pieces of 512 KiB, each cut where a character starts.
    ASSERT_EQ(r["pieces"], 6);
    EXPECT_EQ(r["outOfTurn"], "refused");
    ASSERT_EQ(r["taken"].size(), 6u);
    int chars = 0;
    for (const auto& n : r["taken"]) chars += n.get<int>();
    EXPECT_EQ(chars,
              static_cast<int>(std::string(R"({"ok":true,"value":"end"})").size()) + 900 * 1024);
    EXPECT_EQ(r["takenAgain"], "refused");
    EXPECT_EQ(r["hosted"], extension);
    EXPECT_EQ(r["longRefused"], "长消息被拒绝: " + std::to_string(400 * 1024 * 3 + 12));
    if (extension) {
      EXPECT_EQ(r["takenWhole"], 900 * 1024 + 3);
      EXPECT_EQ(r["takenWholeAgain"], "lost");
      EXPECT_EQ(r["wholeAfterPiece"], "lost") << "an answer whose pieces were taken";
    }
    EXPECT_TRUE(r["frozen"].get<bool>());
    EXPECT_EQ(r["early"], "before the answer") << "an event that came before the listen answer";
    // The bare string payload arrives as that string; the unlistened event not at all.
    EXPECT_EQ(rig.got.at(label)["payload"], "hello");
  }
  EXPECT_EQ(rig.payloads.size(), 2u);
  EXPECT_NE(rig.recorder_state.find("_NET_WM_STATE_ABOVE"), std::string::npos)
      << rig.recorder_state;
  EXPECT_NE(rig.recorder_state.find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos);
  // Motif hints with decorations 0: flags 0x2, decorations 0x0.
  EXPECT_NE(rig.recorder_state.find("_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x2, 0x0, 0x0"),
            std::string::npos)
      << rig.recorder_state;
  EXPECT_NE(rig.main_hints.find("minimum size: 920 by 620"), std::string::npos) << rig.main_hints;
  EXPECT_NE(rig.resized.find("Geometry: 920x620"), std::string::npos) << rig.resized;

  // A job still queued when the loop has ended goes with the application, not leaked.
  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> held = token;
  rig.app->post([token = std::move(token)] {});
  rig.app = nullptr;
  built->app.reset();
  EXPECT_TRUE(held.expired());
}

INSTANTIATE_TEST_SUITE_P(WebProcessExtension, GtkShellBridge, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Loaded" : "Absent"; });

// Bad input through the bridge, each case answered: through the page's bridge object and raw
// to the message handler. Foreign frames try to reach the handler too; none of them may.
constexpr const char* BAD_JS = R"JS(
// The main window alone runs the cases.
if (location.hash.startsWith('#/recorder')) await new Promise(() => {});
const b = window.__drovanel;
const raw = (m) => window.webkit.messageHandlers.drovanel.postMessage(m);
const results = [];
const attempt = async (name, call) => {
  let ok = false, text;
  try {
    const v = await call();
    if (typeof v === 'string' && v.startsWith('{"ok"')) {
      const env = JSON.parse(v);
      ok = env.ok;
      text = env.ok ? env.value : env.error;
    } else {
      ok = true;
      text = v;
    }
  } catch (e) {
    text = String(e);
  }
  results.push({ name, ok, text: String(JSON.stringify(text)).slice(0, 300) });
};
const nested = (n) => '['.repeat(n) + ']'.repeat(n);
const deep = JSON.parse(nested(10000));
const huge = 'x'.repeat(64 * 1024 * 1024);
const cyclic = {};
cyclic.self = cyclic;

// Foreign frames: if any of them ran, its call would reach the command layer as "foreign".
const lure = (from) => '<script>window.webkit.messageHandlers.drovanel.postMessage(' +
  'JSON.stringify({cmd:"foreign",args:{from:"' + from + '"}}))</script>';
for (const src of ['data:text/html,' + encodeURIComponent(lure('data')), 'otherscheme://x/',
                   'drovanel://evil/', 'about:blank']) {
  const f = document.createElement('iframe');
  f.src = src;
  document.body.appendChild(f);
}
const s = document.createElement('iframe');
s.srcdoc = lure('srcdoc');
document.body.appendChild(s);
window.open('data:text/html,' + encodeURIComponent(lure('popup')));

await attempt('unknown', () => b.invoke('no_such_command'));
await attempt('id-number', () => b.invoke('get_macro', { id: 5 }));
await attempt('enabled-text', () => b.invoke('set_macro_enabled', { id: 'm1', enabled: 'yes' }));
await attempt('enabled-missing', () => b.invoke('set_macro_enabled', { id: 'm1' }));
await attempt('mac-array', () => b.invoke('save_macro', { mac: [] }));
await attempt('mac-bad-id', () => b.invoke('save_macro', { mac: { id: 1, name: 'a' } }));
await attempt('settings-text', () => b.invoke('save_settings', { settings: 'dark' }));
await attempt('condition-number', () => b.invoke('condition_matches', { condition: 5 }));
await attempt('name-null', () => b.invoke('pick_save_path', { defaultName: null }));
await attempt('path-array', () => b.invoke('export_macro', { id: 'm1', path: ['a'] }));
await attempt('args-number', () => b.invoke('get_macro', 5));
await attempt('args-cyclic', () => b.invoke('get_macro', cyclic));
await attempt('deep', () => b.invoke('get_macro', { id: deep }));
await attempt('huge', () => b.invoke('get_macro', { id: huge }));
await attempt('raw-number', () => raw(42));
await attempt('raw-object', () => raw({ cmd: 'list_macros' }));
await attempt('raw-cut', () => raw('{"cmd":"list_macros"'));
await attempt('raw-trailing', () => raw('{"cmd":"list_macros"} x'));
await attempt('raw-array', () => raw('[1]'));
await attempt('raw-no-cmd', () => raw('{"args":{}}'));
await attempt('raw-cmd-number', () => raw('{"cmd":5}'));
await attempt('raw-args-text', () => raw('{"cmd":"list_macros","args":"x"}'));
await attempt('raw-surrogate-escape', () => raw('{"cmd":"get_macro","args":{"id":"\\ud800"}}'));
await attempt('raw-lone-surrogate', () => raw('{"cmd":"get_macro","args":{"id":"\ud800"}}'));
await attempt('raw-deep', () => raw('{"cmd":"list_macros","args":{"a":' + nested(10000) + '}}'));
// The message object and "args" are two levels: 127 in all is the most, 128 is refused.
await attempt('raw-at-limit', () => raw('{"cmd":"list_macros","args":{"a":' + nested(125) + '}}'));
await attempt('raw-over-limit', () => raw('{"cmd":"list_macros","args":{"a":' + nested(126) + '}}'));
await attempt('raw-huge', () => raw('{"cmd":"list_macros","args":{"a":"' + huge + '"}}'));
// Messages posted to the scheme's call address are read by the same rules.
const post = (body, method = 'POST') =>
  fetch('drovanel://app/_bridge/call', { method, body }).then((r) => r.text());
await attempt('post-cut', () => post('{"cmd":"list_macros"'));
await attempt('post-args-text', () => post('{"cmd":"list_macros","args":"x"}'));
await attempt('post-huge', () => post('{"cmd":"list_macros","args":{"a":"' + huge + '"}}'));
await attempt('post-get', () => post(undefined, 'GET'));
await attempt('post-long-id', () => b.invoke('get_macro', { id: 'x'.repeat(100 * 1024) }));
// And so are long messages handed over by the web process extension.
// The host's envelope, written again as text for attempt().
const hostText = (env) => (typeof env === 'string' ? 'text' : JSON.stringify(env));
const hostCall = (text) =>
  new Promise((ok, no) => window.__drovanelHost.call(text, ok, () => no('lost'))).then(hostText);
await attempt('host-cut', () => hostCall('{"cmd":"list_macros"'));
await attempt('host-huge', () => hostCall('{"cmd":"list_macros","args":{"a":"' + huge + '"}}'));
await attempt('host-not-text', () => hostCall(5));
await attempt('host-lost', () =>
  new Promise((ok, no) => window.__drovanelHost.take('no-such-token', ok, () => no('lost')))
    .then(hostText));
await attempt('after', () => b.invoke('list_macros'));
// The foreign frames have had their chance by now; so has the attempt to leave the page.
location.href = 'data:text/html,' + encodeURIComponent(lure('top'));
await new Promise((r) => setTimeout(r, 500));
await b.invoke('report', { results, href: location.href });
)JS";

// A foreign page loaded into our view with the navigation rules out of the way: the handler
// must still refuse it. It reports in its title.
constexpr const char* FOREIGN_HTML = R"(<!DOCTYPE html><html><body><script>
const h = window.webkit && window.webkit.messageHandlers.drovanel;
const shim = typeof window.__drovanel, host = typeof window.__drovanelHost;
(h ? h.postMessage(JSON.stringify({ cmd: 'foreign', args: { from: 'api' } }))
   : Promise.reject('no handler'))
  .then((v) => { document.title = JSON.stringify({ shim, host, answer: v }); },
        (e) => { document.title = JSON.stringify({ shim, host, answer: String(e) }); });
</script></body></html>)";

// The test's page set: one page that runs one module script.
struct ScriptPage {
  explicit ScriptPage(const char* script) : js(brotli(script)) {}
  std::vector<uint8_t> html = brotli(R"(<!DOCTYPE html><html><head><meta charset="utf-8">
<script type="module" src="/page.js"></script></head><body></body></html>)");
  std::vector<uint8_t> js;
  std::vector<cfg::EmbeddedAsset> assets{{"/index.html", html}, {"/page.js", js}};
};

struct BadInputRig {
  ScriptPage page{BAD_JS};
  platform::gtk::GtkApp* app = nullptr;
  drovanel::testing::TempDir dir{"drovanel-bridge"};
  std::unique_ptr<AppState> state;
  nlohmann::json report;
  std::vector<std::string> foreign;  // "from" of every foreign call that got through
  std::vector<std::string> titles;   // what the foreign pages wrote
  std::vector<std::string> bases{"about:blank", "drovanel://evil/", "otherscheme://x/"};

  bool handle(CommandCall& call) {
    if (call.name == "foreign") {
      foreign.push_back(call.args.dump());
      call.responder.ok_null();
      return true;
    }
    if (call.name == "report") {
      if (call.window != "main") return call.responder.ok_null(), true;
      report = call.args;
      call.responder.ok_null();
      app->post([this] { load_next_foreign(); });
      return true;
    }
    // Everything else goes through the program's own dispatcher.
    if (!state) {
      auto conn = open_database((dir.path() / "bridge.db").string());
      EXPECT_TRUE(conn.has_value());
      state = std::make_unique<AppState>(std::make_unique<Database>(std::move(*conn)),
                                         default_settings(), app->services());
    }
    CommandContext ctx{*state, *app, call.window};
    return dispatch_command(ctx, call);
  }

  void load_next_foreign() {
    WebKitWebView* view = app->find(platform::MAIN_WINDOW)->view;
    if (titles.size() == bases.size()) {
      app->request_exit(0);
      return;
    }
    // Without the navigation rules, so that only the handler's own check stands.
    const guint policy = g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW);
    while (gulong id =
               g_signal_handler_find(view, G_SIGNAL_MATCH_ID, policy, 0, nullptr, nullptr, nullptr))
      g_signal_handler_disconnect(view, id);
    webkit_web_view_load_html(view, FOREIGN_HTML, bases[titles.size()].c_str());
  }

  static void on_title(WebKitWebView* view, GParamSpec*, gpointer p) {
    auto* rig = static_cast<BadInputRig*>(p);
    const char* title = webkit_web_view_get_title(view);
    if (!title || !*title || title[0] != '{' || rig->titles.size() >= rig->bases.size()) return;
    rig->titles.emplace_back(title);
    rig->app->post([rig] { rig->load_next_foreign(); });
  }
};

TEST(GtkShell, BridgeAnswersBadInputAndRefusesForeignPages) {
  BadInputRig rig;
  ASSERT_TRUE(rig.dir.made());
  auto app = test_shell(rig.page.assets,
                        [&](platform::Application&, CommandCall& c) { return rig.handle(c); });
  ASSERT_NE(app, nullptr);
  rig.app = static_cast<platform::gtk::GtkApp*>(app.get());
  rig.app->web_extension_dir = DROVANEL_WEB_EXTENSION_DIR;
  rig.app->on_setup = [&](platform::Application&) -> Status {
    g_signal_connect(rig.app->find(platform::MAIN_WINDOW)->view, "notify::title",
                     G_CALLBACK(BadInputRig::on_title), &rig);
    return {};
  };
  fail_after(rig.app, RUN_GUARD_S);
  const int code = rig.app->run({});
  rig.state.reset();
  ASSERT_EQ(code, 0) << "timed out; report: " << rig.report.dump()
                     << ", foreign pages: " << rig.titles.size();

  // Each case: what the answer must contain (failures unless marked ok).
  const std::map<std::string, std::pair<bool, std::string>> expected{
      {"unknown", {false, unknown_command_error("no_such_command")}},
      {"id-number", {false, "命令 get_macro 的参数 id 无效: invalid type: integer 5"}},
      {"enabled-text", {false, "命令 set_macro_enabled 的参数 enabled 无效: invalid type: string"}},
      {"enabled-missing", {false, missing_argument_error("set_macro_enabled", "enabled")}},
      {"mac-array", {false, "命令 save_macro 的参数 mac 无效"}},
      {"mac-bad-id", {false, "命令 save_macro 的参数 mac 无效"}},
      {"settings-text", {false, "命令 save_settings 的参数 settings 无效"}},
      {"condition-number", {false, "命令 condition_matches 的参数 condition 无效"}},
      {"name-null", {false, "命令 pick_save_path 的参数 defaultName 无效: invalid type: null"}},
      {"path-array", {false, "命令 export_macro 的参数 path 无效: invalid type: array"}},
      {"args-number", {false, "消息格式无效: 参数 args 应为 JSON 对象"}},
      {"args-cyclic", {false, "消息无法编码为 JSON"}},
      {"deep", {false, "消息格式无效: nesting deeper than 127 levels"}},
      {"huge", {false, "消息过大"}},
      {"raw-number", {false, "消息格式无效: 应为 JSON 文本"}},
      {"raw-object", {false, "消息格式无效: 应为 JSON 文本"}},
      {"raw-cut", {false, "消息格式无效: unexpected end of input"}},
      {"raw-trailing", {false, "消息格式无效: trailing characters"}},
      {"raw-array", {false, "消息格式无效: 应为 JSON 对象"}},
      {"raw-no-cmd", {false, "消息格式无效: 缺少命令名 cmd"}},
      {"raw-cmd-number", {false, "消息格式无效: 缺少命令名 cmd"}},
      {"raw-args-text", {false, "消息格式无效: 参数 args 应为 JSON 对象"}},
      {"raw-surrogate-escape", {false, "消息格式无效: malformed JSON"}},
      {"raw-lone-surrogate", {false, "消息格式无效"}},
      {"raw-deep", {false, "消息格式无效: nesting deeper than 127 levels"}},
      {"raw-at-limit", {true, "[]"}},
      {"raw-over-limit", {false, "消息格式无效: nesting deeper than 127 levels"}},
      {"raw-huge", {false, "消息过大"}},
      {"post-cut", {false, "消息格式无效: unexpected end of input"}},
      {"post-args-text", {false, "消息格式无效: 参数 args 应为 JSON 对象"}},
      {"post-huge", {false, "消息过大"}},
      {"post-get", {false, "TypeError"}},
      {"post-long-id", {true, "null"}},
      {"host-cut", {false, "消息格式无效: unexpected end of input"}},
      {"host-huge", {false, "消息过大"}},
      {"host-not-text", {false, "lost"}},
      {"host-lost", {false, "lost"}},
      {"after", {true, "[]"}},
  };
  std::set<std::string> seen;
  for (const auto& r : rig.report["results"]) {
    const std::string name = r["name"];
    SCOPED_TRACE(name);
    seen.insert(name);
    auto it = expected.find(name);
    ASSERT_NE(it, expected.end());
    EXPECT_EQ(r["ok"].get<bool>(), it->second.first) << r["text"];
    EXPECT_NE(r["text"].get<std::string>().find(it->second.second), std::string::npos) << r["text"];
  }
  EXPECT_EQ(seen.size(), expected.size());
  // Nothing foreign ran, and our page was never replaced.
  EXPECT_TRUE(rig.foreign.empty()) << rig.foreign.front();
  EXPECT_TRUE(rig.report["href"].get<std::string>().starts_with("drovanel://app/"));
  ASSERT_EQ(rig.titles.size(), rig.bases.size());
  for (const auto& t : rig.titles) {
    auto j = nlohmann::json::parse(t);
    EXPECT_EQ(j["shim"], "undefined") << t;
    EXPECT_EQ(j["host"], "undefined") << t;
    EXPECT_EQ(j["answer"], R"({"ok":false,"error":"拒绝来自外部页面的消息"})") << t;
  }
}

// The real page set: the main page starts (its start-up commands arrive from "main"), and the
// capsule shows a recording. With DROVANEL_SHOT_DIR set, both windows are saved as PNG files.
// The start-up hook holds the main loop past the capsule's deadline, as a slow start on a
// loaded machine does: the capsule's page still waits for the main page.
TEST(GtkShell, RealPagesStartInBothWindows) {
  static char arg0[] = "drovanel_shell_tests";
  static char* argv[] = {arg0, nullptr};
  std::vector<std::pair<std::string, std::string>> calls;
  platform::Application* app = nullptr;
  // The capsule's view waits for the main page's first paint; a showing makes it at once.
  std::optional<bool> capsule_view_at_first_call, capsule_view_once_shown;
  auto capsule_view = [](platform::Application& a) {
    return static_cast<platform::gtk::GtkApp&>(a).find(platform::RECORDER_WINDOW)->view != nullptr;
  };
  auto builder = platform::make_app_builder(1, argv);
  builder->on_command([&](platform::Application& a, CommandCall& c) {
    calls.emplace_back(c.window, c.name);
    if (!capsule_view_at_first_call) capsule_view_at_first_call = capsule_view(a);
    if (c.name == "list_macros") {
      c.responder.ok("[]");
    } else if (c.name == "get_settings") {
      c.responder.ok(write_settings_json(default_settings()));
    } else if (c.name == "get_app_info") {
      c.responder.ok(
          R"({"version":"1.1.0","portable":false,"dataDir":"/srv/drovanel","macroCount":0})");
    } else if (c.name == "take_pending_import") {
      // The last start-up call: the page listens by now.
      c.responder.ok_null();
      a.emit("record-state", {{"state", "recording"}});
      a.show_window(platform::RECORDER_WINDOW);
      capsule_view_once_shown = capsule_view(a);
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
  // However long the main page takes to start, only its paint makes the capsule's view.
  static_cast<platform::gtk::GtkApp*>(app)->later_views_at_the_latest_s = RUN_GUARD_S * 2;
  fail_after(app, RUN_GUARD_S);
  ASSERT_EQ(app->run({}), 0) << "the main page did not finish its start";
  std::vector<std::string> main_calls;
  for (const auto& [window, name] : calls)
    if (window == "main") main_calls.push_back(name);
  EXPECT_EQ(main_calls, (std::vector<std::string>{"list_macros", "get_settings", "get_app_info",
                                                  "take_pending_import"}));
  EXPECT_EQ(capsule_view_at_first_call, false);
  EXPECT_EQ(capsule_view_once_shown, true);
}

// The page's questions as the program's own message boxes, answered as a person does: a click
// on 确定, a click on 取消, Escape, and Return for a notice. Then the shell's dark preference,
// as the page sees it in its colour scheme.
constexpr const char* DIALOG_JS = R"JS(
if (location.hash.startsWith('#/recorder')) await new Promise(() => {});
const b = window.__drovanel;
const query = window.matchMedia('(prefers-color-scheme: dark)');
const initialDark = query.matches;
await b.listen('dark', async (e) => {
  const expected = e.payload === null ? initialDark : e.payload;
  for (let i = 0; i < 100 && query.matches !== expected; ++i) await new Promise((r) => setTimeout(r, 50));
  await b.invoke('dark_seen', { matches: query.matches, expected });
});
const answers = [confirm('确定删除「甲」？此操作不可撤销。'), confirm('确定删除「乙」？'),
                 confirm('确定删除「丙」？'), alert('已知会')];
await b.invoke('report', { answers: answers.map((a) => (a === undefined ? 'undefined' : a)) });
)JS";

struct DialogRig {
  ScriptPage page{DIALOG_JS};
  platform::gtk::GtkApp* app = nullptr;

  struct Seen {
    std::string title, text;
    bool above_asker = false;
    std::vector<std::string> buttons;
  };
  std::vector<Seen> seen;
  // How each box is answered, in order.
  const std::vector<std::string> answers{"确定", "取消", "Escape", "Return"};
  gpointer answered = nullptr;  // the box last answered, until it has gone
  nlohmann::json report;
  std::vector<std::optional<bool>> dark_steps{true, false, std::nullopt};
  std::vector<nlohmann::json> dark_seen;

  static GtkWindow* shown_box() {
    GtkWindow* found = nullptr;
    GList* all = gtk_window_list_toplevels();
    for (GList* l = all; l; l = l->next)
      if (GTK_IS_MESSAGE_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data)))
        found = GTK_WINDOW(l->data);
    g_list_free(all);
    return found;
  }

  static void collect_buttons(GtkWidget* w, gpointer out) {
    if (GTK_IS_BUTTON(w)) {
      static_cast<std::vector<GtkWidget*>*>(out)->push_back(w);
    } else if (GTK_IS_CONTAINER(w)) {
      gtk_container_forall(GTK_CONTAINER(w), collect_buttons, out);
    }
  }

  static void run_async(const std::string& command) {
    GError* err = nullptr;
    if (!g_spawn_command_line_async(command.c_str(), &err)) {
      ADD_FAILURE() << err->message;
      g_clear_error(&err);
    }
  }

  // Polled on the main loop: a box that has the focus is looked at and answered.
  void tick() {
    GtkWindow* box = shown_box();
    if (answered || !box || seen.size() >= answers.size() || !gtk_window_is_active(box)) return;
    Seen s;
    s.title = gtk_window_get_title(box) ? gtk_window_get_title(box) : "";
    gchar* text = nullptr;
    g_object_get(box, "text", &text, nullptr);
    s.text = text ? text : "";
    g_free(text);
    s.above_asker = gtk_window_get_transient_for(box) == app->find(platform::MAIN_WINDOW)->window;
    std::vector<GtkWidget*> buttons;
    gtk_container_forall(GTK_CONTAINER(box), collect_buttons, &buttons);
    GtkWidget* target = nullptr;
    const std::string& answer = answers[seen.size()];
    for (GtkWidget* b : buttons) {
      s.buttons.emplace_back(gtk_button_get_label(GTK_BUTTON(b)));
      if (s.buttons.back() == answer) target = b;
    }
    seen.push_back(s);
    answered = box;
    g_object_add_weak_pointer(G_OBJECT(box), &answered);
    if (!target) {
      run_async("xdotool key " + answer);
      return;
    }
    // A click in the middle of the button, wherever the window manager has put the box.
    int x = 0, y = 0;
    gtk_widget_translate_coordinates(target, GTK_WIDGET(box),
                                     gtk_widget_get_allocated_width(target) / 2,
                                     gtk_widget_get_allocated_height(target) / 2, &x, &y);
    const auto xid = gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(box)));
    run_async("xdotool mousemove --sync --window " + std::to_string(xid) + " " + std::to_string(x) +
              " " + std::to_string(y) + " click 1");
  }

  void next_dark_step() {
    if (dark_seen.size() == dark_steps.size()) {
      app->request_exit(0);
      return;
    }
    const auto& dark = dark_steps[dark_seen.size()];
    app->set_dark_preference(dark);
    app->emit("dark", dark ? nlohmann::json(*dark) : nlohmann::json());
  }

  bool handle(CommandCall& call) {
    if (call.name == "report") {
      report = call.args;
      call.responder.ok_null();
      next_dark_step();
      return true;
    }
    if (call.name == "dark_seen") {
      dark_seen.push_back(call.args);
      call.responder.ok_null();
      next_dark_step();
      return true;
    }
    return false;
  }
};

TEST(GtkShell, PageQuestionsAreTheProgramsOwnBoxesAndTheDarkPreferenceReachesThePage) {
  DialogRig rig;
  auto app = test_shell(rig.page.assets,
                        [&](platform::Application&, CommandCall& c) { return rig.handle(c); });
  ASSERT_NE(app, nullptr);
  rig.app = static_cast<platform::gtk::GtkApp*>(app.get());
  const guint poll = g_timeout_add(
      50,
      [](gpointer p) -> gboolean {
        static_cast<DialogRig*>(p)->tick();
        return G_SOURCE_CONTINUE;
      },
      &rig);
  fail_after(rig.app, 60);
  const int code = rig.app->run({});
  g_source_remove(poll);
  ASSERT_EQ(code, 0) << "timed out; boxes seen: " << rig.seen.size()
                     << ", report: " << rig.report.dump();

  const std::vector<std::string> confirm_buttons{"取消", "确定"}, alert_buttons{"确定"};
  const std::vector<std::string> texts{"确定删除「甲」？此操作不可撤销。", "确定删除「乙」？",
                                       "确定删除「丙」？", "已知会"};
  ASSERT_EQ(rig.seen.size(), 4u);
  for (size_t i = 0; i < rig.seen.size(); ++i) {
    SCOPED_TRACE(texts[i]);
    EXPECT_EQ(rig.seen[i].title, "德洛瓦 Drovanel");
    EXPECT_EQ(rig.seen[i].text, texts[i]);
    EXPECT_TRUE(rig.seen[i].above_asker);
    EXPECT_EQ(rig.seen[i].buttons, i < 3 ? confirm_buttons : alert_buttons);
  }
  // 确定 confirms; 取消 and Escape refuse; the notice returns nothing.
  EXPECT_EQ(rig.report["answers"], nlohmann::json({true, false, false, "undefined"}));

  ASSERT_EQ(rig.dark_seen.size(), rig.dark_steps.size());
  for (const auto& step : rig.dark_seen) {
    SCOPED_TRACE(step.dump());
    EXPECT_EQ(step["matches"], step["expected"]);
  }
  EXPECT_EQ(rig.dark_seen[0]["expected"], true);
  EXPECT_EQ(rig.dark_seen[1]["expected"], false);
}

// ---- the web process ----------------------------------------------------------------------------

// The WebKit web processes this program started.
std::vector<pid_t> web_processes() { return drovanel::test::web_processes_of(getpid()); }

// Killed as the kernel's out-of-memory killer does it; the pids that were killed.
std::vector<pid_t> kill_web_processes() {
  auto pids = web_processes();
  for (pid_t pid : pids) kill(pid, SIGKILL);
  return pids;
}

// Both windows' pages listen, say they have started (the answer numbers the load), and, on a
// page loaded again, report what they heard and round-trip a command. On the first load the
// main page leaves a command unanswered and starts taking a long answer.
constexpr const char* RELOAD_JS = R"JS(
const b = window.__drovanel;
const label = location.hash.startsWith('#/recorder') ? 'recorder' : 'main';
const heard = [];
for (const event of ['record-state', 'play-state', 'toast'])
  await b.listen(event, (e) => heard.push({ event, payload: e.payload }));
const load = await b.invoke('started', { label });
if (load === 0) {
  if (label === 'main') {
    b.invoke('hang').then(() => b.invoke('hang_answered'));
    const channel = window.webkit.messageHandlers.drovanel;
    // Its pieces are never taken: the answer goes with the page.
    channel.postMessage(JSON.stringify({ cmd: 'long_answer', args: {} }));
  }
  await b.invoke('ready', { label });
} else {
  const echoed = await b.invoke('echo', { x: '重新加载 ü</script>"' });
  await new Promise((done) => setTimeout(done, 300));
  await b.invoke('report', { label, load, heard, echoed });
}
)JS";

struct ReloadRig {
  ScriptPage page{RELOAD_JS};
  platform::gtk::GtkApp* app = nullptr;
  std::map<std::string, int> loads;  // pages started, by window
  std::set<std::string> ready;
  std::map<std::string, nlohmann::json> reports;
  std::optional<Responder> hung;
  bool hang_answered = false;
  std::vector<pid_t> killed, after;
  // Kills before the pages are left alone: 1 here, more to see the reloads given up.
  int kills_wanted = 1, kills = 0;
  std::vector<std::string> notices;  // the windows' texts once the reloads were given up

  void kill_now() {
    ++kills;
    auto pids = kill_web_processes();
    killed.insert(killed.end(), pids.begin(), pids.end());
    // Sent before WebKit has seen the process go; and a state that lasts.
    app->emit("toast", {{"kind", "info"}, {"message", "进程结束后"}});
  }

  static void collect_labels(GtkWidget* w, gpointer out) {
    if (GTK_IS_LABEL(w)) {
      static_cast<std::vector<std::string>*>(out)->emplace_back(gtk_label_get_text(GTK_LABEL(w)));
    } else if (GTK_IS_CONTAINER(w)) {
      gtk_container_forall(GTK_CONTAINER(w), collect_labels, out);
    }
  }

  void finish_later(unsigned ms) {
    g_timeout_add(
        ms,
        [](gpointer p) -> gboolean {
          auto* rig = static_cast<ReloadRig*>(p);
          rig->after = web_processes();
          for (const char* label : {"main", "recorder"})
            collect_labels(GTK_WIDGET(rig->app->find(label)->window), &rig->notices);
          // The way out still works as ever.
          rig->app->request_exit(0);
          return G_SOURCE_REMOVE;
        },
        this);
  }

  bool handle(CommandCall& call) {
    const std::string label = call.window;
    if (call.name == "started") {
      const int load = loads[label]++;
      call.responder.ok(std::to_string(load));
      return true;
    }
    if (call.name == "ready") {
      call.responder.ok_null();
      ready.insert(label);
      if (ready.size() < 2) return true;
      ready.clear();
      if (kills == 0) {
        // A recording and a playback run while the web process ends.
        app->emit("record-state", {{"state", "recording"}});
        app->emit(
            "play-state",
            {{"status", "running"}, {"macroId", "m1"}, {"name", "甲"}, {"message", "开始执行"}});
        app->show_window(platform::RECORDER_WINDOW);
      }
      // Once the events are with the pages.
      g_timeout_add(
          300,
          [](gpointer p) -> gboolean {
            static_cast<ReloadRig*>(p)->kill_now();
            return G_SOURCE_REMOVE;
          },
          this);
      return true;
    }
    if (call.name == "hang") {
      hung = call.responder;
      return true;
    }
    if (call.name == "hang_answered") {
      hang_answered = true;
      call.responder.ok_null();
      return true;
    }
    if (call.name == "long_answer") {
      call.responder.ok(encode_json_string(long_answer()));
      return true;
    }
    if (call.name == "echo") {
      call.responder.ok(call.args.dump());
      // The answer of the first page's command comes now, with no page left to take it.
      if (hung) std::exchange(hung, std::nullopt)->ok_null();
      return true;
    }
    if (call.name == "report") {
      reports[label] = call.args;
      call.responder.ok_null();
      if (reports.size() < 2) return true;
      if (kills < kills_wanted) {
        reports.clear();
        kill_now();
        if (kills == kills_wanted) finish_later(3000);
      } else {
        finish_later(500);
      }
      return true;
    }
    return false;
  }
};

// The web process killed under both windows, with a recording and a playback running, an
// answer outstanding and a long answer held: both pages load again in a new web process, hear
// the states that still hold and what was sent meanwhile, and their commands work.
TEST(GtkShell, PagesLoadAgainWhenTheWebProcessEnds) {
  ReloadRig rig;
  auto app = test_shell(rig.page.assets,
                        [&](platform::Application&, CommandCall& c) { return rig.handle(c); });
  ASSERT_NE(app, nullptr);
  rig.app = static_cast<platform::gtk::GtkApp*>(app.get());
  fail_after(rig.app, RUN_GUARD_S);
  const int code = rig.app->run({});
  ASSERT_EQ(code, 0) << "timed out; loads: main " << rig.loads["main"] << ", recorder "
                     << rig.loads["recorder"] << ", killed " << rig.killed.size();

  ASSERT_EQ(rig.killed.size(), 1u) << "one web process for both windows";
  ASSERT_EQ(rig.after.size(), 1u);
  EXPECT_NE(rig.after[0], rig.killed[0]);
  for (const char* label : {"main", "recorder"}) {
    SCOPED_TRACE(label);
    EXPECT_EQ(rig.loads[label], 2);
    const auto& r = rig.reports.at(label);
    EXPECT_EQ(r["load"], 1);
    EXPECT_EQ(r["echoed"], nlohmann::json({{"x", "重新加载 ü</script>\""}}));
    // What the page heard, by event: the recording and the playback as they still run, and
    // the notice sent while the process was gone.
    std::map<std::string, std::vector<nlohmann::json>> heard;
    for (const auto& h : r["heard"]) heard[h["event"]].push_back(h["payload"]);
    ASSERT_EQ(heard["record-state"].size(), 1u) << r["heard"].dump();
    EXPECT_EQ(heard["record-state"][0]["state"], "recording");
    // Told how long the recording has run: at least the wait before the kill.
    EXPECT_GE(heard["record-state"][0]["elapsedMs"].get<int64_t>(), 300);
    ASSERT_EQ(heard["play-state"].size(), 1u) << r["heard"].dump();
    EXPECT_EQ(heard["play-state"][0]["macroId"], "m1");
    EXPECT_EQ(heard["play-state"][0]["status"], "running");
    ASSERT_EQ(heard["toast"].size(), 1u) << r["heard"].dump();
    EXPECT_EQ(heard["toast"][0]["message"], "进程结束后");
  }
  EXPECT_FALSE(rig.hang_answered) << "an answer reached a page that was not the asker";
  EXPECT_TRUE(rig.notices.empty());
}

// A web process that ends again and again is started a few times, then no more: the windows
// say so, and the program still quits as it should.
TEST(GtkShell, ReloadsAreGivenUpWhenTheWebProcessKeepsEnding) {
  ReloadRig rig;
  rig.kills_wanted = 3;  // two reloads, then the third end within the window gives up
  auto app = test_shell(rig.page.assets,
                        [&](platform::Application&, CommandCall& c) { return rig.handle(c); });
  ASSERT_NE(app, nullptr);
  rig.app = static_cast<platform::gtk::GtkApp*>(app.get());
  rig.app->reload_delays_ms = {0, 200};
  fail_after(rig.app, RUN_GUARD_S);
  const int code = rig.app->run({});
  ASSERT_EQ(code, 0) << "timed out; kills " << rig.kills;
  EXPECT_EQ(rig.kills, 3);
  EXPECT_EQ(rig.loads["main"], 3);
  EXPECT_EQ(rig.loads["recorder"], 3);
  EXPECT_TRUE(rig.after.empty()) << "a web process was started again";
  EXPECT_EQ(rig.notices, (std::vector<std::string>(2, platform::gtk::PAGE_GAVE_UP_NOTICE)));
}

// The real page set: a recording and a playback run when the web process is killed. The main
// page starts again (its start-up commands arrive once more) and shows both; the capsule's
// clock counts on from the time the recording has run; the main window comes to the front as
// the tray's 打开主界面 brings it.
struct RealReloadRig {
  platform::gtk::GtkApp* app = nullptr;
  int main_starts = 0;
  std::vector<pid_t> killed;
  std::string main_seen, capsule_seen;  // what the pages show, as last looked at
  int looks = 0;
  std::chrono::steady_clock::time_point recording_since;
  int64_t recorded_s = 0;  // how long the recording had run when the capsule was looked at

  static void look(WebKitWebView* view, const char* script, std::string* into, RealReloadRig* rig) {
    struct Ask {
      std::string* into;
      RealReloadRig* rig;
    };
    webkit_web_view_evaluate_javascript(
        view, script, -1, nullptr, nullptr, nullptr,
        [](GObject* v, GAsyncResult* result, gpointer p) {
          std::unique_ptr<Ask> ask(static_cast<Ask*>(p));
          GError* error = nullptr;
          JSCValue* value =
              webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(v), result, &error);
          if (value) {
            gchar* text = jsc_value_to_string(value);
            *ask->into = text ? text : "";
            g_free(text);
            g_object_unref(value);
          } else {
            *ask->into = std::string("error: ") + (error ? error->message : "?");
            g_clear_error(&error);
          }
        },
        new Ask{into, rig});
  }

  bool shown() const {
    const auto seen = nlohmann::json::parse(main_seen, nullptr, false);
    int m = 0, sec = 0;
    // The capsule counts from the recording's start, not from its page's second start: that
    // came more than two seconds later.
    const bool counted = std::sscanf(capsule_seen.c_str(), "%d:%d", &m, &sec) == 2 &&
                         m * 60 + sec >= std::max<int64_t>(2, recorded_s - 1);
    return seen.is_object() && seen["banner"] == true && seen["playing"] == true && counted;
  }

  // Looks at both pages every 200 ms until they show it all, or for 15 s.
  void look_until_shown() {
    g_timeout_add(
        200,
        [](gpointer p) -> gboolean {
          auto* rig = static_cast<RealReloadRig*>(p);
          if (rig->shown() || ++rig->looks > 75) {
            rig->app->request_exit(0);
            return G_SOURCE_REMOVE;
          }
          look(rig->app->find(platform::MAIN_WINDOW)->view,
               "JSON.stringify({ banner: !!document.querySelector('.recording-banner'), "
               "playing: !!document.querySelector('.macro-card.playing') })",
               &rig->main_seen, rig);
          rig->recorded_s = std::chrono::duration_cast<std::chrono::seconds>(
                                std::chrono::steady_clock::now() - rig->recording_since)
                                .count();
          look(rig->app->find(platform::RECORDER_WINDOW)->view,
               "document.querySelector('.rec-time')?.textContent ?? ''", &rig->capsule_seen, rig);
          return G_SOURCE_CONTINUE;
        },
        this);
  }

  bool handle(platform::Application& a, CommandCall& c) {
    if (c.name == "list_macros") {
      Macro m;
      m.id = "m1";
      m.name = "甲";
      c.responder.ok("[" + write_macro_json(m) + "]");
    } else if (c.name == "get_settings") {
      c.responder.ok(write_settings_json(default_settings()));
    } else if (c.name == "get_app_info") {
      c.responder.ok(
          R"({"version":"1.1.0","portable":false,"dataDir":"/srv/drovanel","macroCount":1})");
    } else if (c.name == "take_pending_import") {
      c.responder.ok_null();
      if (c.window != "main") return true;
      if (++main_starts == 1) {
        recording_since = std::chrono::steady_clock::now();
        a.emit("record-state", {{"state", "recording"}});
        a.emit("play-state",
               {{"status", "running"}, {"macroId", "m1"}, {"name", "甲"}, {"message", "开始执行"}});
        a.show_window(platform::RECORDER_WINDOW);
        g_timeout_add(
            2000,
            [](gpointer p) -> gboolean {
              static_cast<RealReloadRig*>(p)->killed = kill_web_processes();
              return G_SOURCE_REMOVE;
            },
            this);
      } else {
        platform::reveal_main_window(a);
        look_until_shown();
      }
    } else {
      return false;
    }
    return true;
  }
};

TEST(GtkShell, RealPagesShowARunningRecordingAndPlaybackAfterTheWebProcessEnds) {
  RealReloadRig rig;
  const std::vector<cfg::EmbeddedAsset> pages(cfg::FRONTEND_ASSETS.begin(),
                                              cfg::FRONTEND_ASSETS.end());
  auto app =
      test_shell(pages, [&](platform::Application& a, CommandCall& c) { return rig.handle(a, c); });
  ASSERT_NE(app, nullptr);
  rig.app = static_cast<platform::gtk::GtkApp*>(app.get());
  fail_after(rig.app, RUN_GUARD_S);
  ASSERT_EQ(rig.app->run({}), 0) << "the main page did not start again; starts: " << rig.main_starts
                                 << ", killed: " << rig.killed.size();
  EXPECT_EQ(rig.killed.size(), 1u);
  EXPECT_EQ(rig.main_starts, 2);
  EXPECT_TRUE(rig.shown()) << "main: " << rig.main_seen << ", capsule: " << rig.capsule_seen
                           << " after " << rig.recorded_s << " s of recording";
}

// ---- the policy -------------------------------------------------------------------------------

// A listening socket on the loopback interface that counts who connects to it.
struct LoopbackListener {
  int fd = -1;
  int port = 0;
  int connections = 0;
  guint watch = 0;
  std::string error;

  explicit LoopbackListener(int wanted_port) {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(wanted_port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 16) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      error = std::string("127.0.0.1:") + std::to_string(wanted_port) + ": " + strerror(errno);
      return;
    }
    port = ntohs(addr.sin_port);
    watch = g_unix_fd_add(
        fd, G_IO_IN,
        [](gint, GIOCondition, gpointer p) -> gboolean {
          auto* self = static_cast<LoopbackListener*>(p);
          while (true) {
            const int c = accept4(self->fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) break;
            ++self->connections;
            close(c);
          }
          return G_SOURCE_CONTINUE;
        },
        this);
  }
  ~LoopbackListener() {
    if (watch) g_source_remove(watch);
    if (fd >= 0) close(fd);
  }
};

// From the main page, under the program's own policy: fetches to loopback http origins, the
// one the policy used to name (port 80 of ipc.localhost) among them, each refused by the
// policy before any connection is made; the page's own origin still answers.
std::string loopback_js(int port) {
  const std::string p = std::to_string(port);
  return R"JS(
if (location.hash.startsWith('#/recorder')) await new Promise(() => {});
const b = window.__drovanel;
const blocked = [];
document.addEventListener('securitypolicyviolation', (e) => blocked.push(e.blockedURI));
const urls = ['http://ipc.localhost/', 'http://ipc.localhost:)JS" +
         p + R"JS(/',
  'http://127.0.0.1/', 'http://127.0.0.1:)JS" +
         p + R"JS(/', 'http://localhost:)JS" + p + R"JS(/'];
const results = {};
for (const url of urls) {
  try {
    const r = await fetch(url, { signal: AbortSignal.timeout(10000) });
    results[url] = 'answered ' + r.status;
  } catch (e) {
    results[url] = e.name;
  }
}
const own = await fetch('/index.html').then((r) => r.status, (e) => String(e));
await new Promise((done) => setTimeout(done, 300));
await b.invoke('report', { urls, results, blocked, own });
)JS";
}

TEST(GtkShell, PagePolicyRefusesLoopbackHttp) {
  LoopbackListener port80(80), other(0);
  ASSERT_TRUE(port80.error.empty()) << port80.error;
  ASSERT_TRUE(other.error.empty()) << other.error;
  const std::string js = loopback_js(other.port);
  ScriptPage page(js.c_str());
  nlohmann::json report;
  auto app = test_shell(page.assets, [&](platform::Application& a, CommandCall& c) {
    if (c.name != "report") return false;
    report = c.args;
    c.responder.ok_null();
    // A connection that was let through has had its time to arrive.
    g_timeout_add(
        500,
        [](gpointer p) -> gboolean {
          static_cast<platform::Application*>(p)->request_exit(0);
          return G_SOURCE_REMOVE;
        },
        &a);
    return true;
  });
  ASSERT_NE(app, nullptr);
  fail_after(app.get(), RUN_GUARD_S);
  ASSERT_EQ(app->run({}), 0) << "the page did not report";

  EXPECT_EQ(port80.connections, 0) << report.dump();
  EXPECT_EQ(other.connections, 0) << report.dump();
  for (const auto& url : report["urls"]) {
    SCOPED_TRACE(url.get<std::string>());
    EXPECT_EQ(report["results"][url.get<std::string>()], "TypeError");
  }
  EXPECT_EQ(report["blocked"].size(), report["urls"].size()) << report.dump();
  EXPECT_EQ(report["own"], 200);
}

}  // namespace
