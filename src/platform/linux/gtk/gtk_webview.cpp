// The pages' side of the GTK shell: the "drovanel" URI scheme that serves the embedded files
// with their content type and the content-security policy, the bridge object injected into
// each page, the script message handler that carries commands and built-in operations, and
// the delivery of events.
#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "commands/dispatch.hpp"
#include "model/json_reader.hpp"
#include "platform/linux/gtk/gtk_app.hpp"

namespace drovanel::platform::gtk {

namespace {

// Injected at document start into the top frame of our own pages only. The page's bridge
// module is its one user; commands answer an envelope that this object unwraps, so a failure
// rejects with the bare error text.
// The body of a function that bridge_script() opens with MAX_MESSAGE_BYTES and TOO_LARGE.
constexpr const char* BRIDGE_SCRIPT = R"JS(
  const channel = window.webkit.messageHandlers.drovanel;
  const send = (cmd, args) => {
    let text;
    try {
      text = JSON.stringify({ cmd, args: args == null ? {} : args });
    } catch (e) {
      // A cycle or a BigInt: the caller gets a rejection like any other failure.
      return Promise.reject('消息无法编码为 JSON: ' + e.message);
    }
    // Refused here already, so that it does not cross to the program first; the program
    // checks again for messages that bypass this object.
    if (text.length > MAX_MESSAGE_BYTES) return Promise.reject(TOO_LARGE);
    return channel.postMessage(text).then((reply) => {
      const answer = JSON.parse(reply);
      if (answer.ok) return answer.value;
      throw answer.error;
    });
  };
  // Held from the moment the page asks, in the order asked, routed by the event's name: the
  // program delivers as soon as it has registered, which is before its answer with the id
  // arrives here. The id is null until then.
  const listeners = new Set();
  const emit = (event, payload) => {
    const value = JSON.parse(payload);
    for (const l of [...listeners]) {
      if (l.event !== event) continue;
      try { l.handler({ event, id: l.id, payload: value }); } catch (e) { console.error(e); }
    }
  };
  const op = (name) => () => send('plugin:' + name);
  const api = Object.freeze({
    invoke: (command, args) => send(command, args),
    listen: (event, handler) => {
      const l = { event, handler, id: null };
      listeners.add(l);
      return send('plugin:event|listen', { event }).then(
        (id) => {
          l.id = id;
          return id;
        },
        (err) => {
          listeners.delete(l);
          throw err;
        });
    },
    unlisten: (event, id) => {
      for (const l of listeners) if (l.id === id) listeners.delete(l);
      return send('plugin:event|unlisten', { event, id });
    },
    window: Object.freeze({
      close: op('window|close'),
      startDragging: op('window|start_dragging'),
      toggleMaximize: op('window|toggle_maximize'),
    }),
    autostart: Object.freeze({
      isEnabled: op('autostart|is_enabled'),
      enable: op('autostart|enable'),
      disable: op('autostart|disable'),
    }),
  });
  Object.defineProperty(window, '__drovanel', { value: api });
  Object.defineProperty(window, '__drovanelEmit', { value: emit });
})();)JS";

// Far above anything our pages send (a macro of 500 steps is well under 1 MiB); larger messages
// are refused before they are parsed.
constexpr size_t MAX_MESSAGE_BYTES = 16 * 1024 * 1024;

std::string too_large_error() {
  return "消息过大: 超过 " + std::to_string(MAX_MESSAGE_BYTES) + " 字节的上限";
}

const std::string& bridge_script() {
  // A string's length counts UTF-16 units, each at least one byte: longer is surely too large.
  static const std::string script =
      "(() => {\nconst MAX_MESSAGE_BYTES = " + std::to_string(MAX_MESSAGE_BYTES) +
      ", TOO_LARGE = " + nlohmann::json(too_large_error()).dump() + ";\n" + BRIDGE_SCRIPT;
  return script;
}

constexpr const char* EMIT_CALL = "window.__drovanelEmit(event, payload);";

bool is_our_page(const char* uri) { return uri && std::string_view(uri).starts_with(PAGE_ORIGIN); }

// ---- the scheme ------------------------------------------------------------------------------

void finish_not_found(WebKitURISchemeRequest* request) {
  GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
  webkit_uri_scheme_request_finish_error(request, err);
  g_error_free(err);
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  auto* app = static_cast<GtkApp*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!is_our_page(uri)) return finish_not_found(request);
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/") path = "/index.html";
  auto it = app->assets().find(path);
  if (it == app->assets().end()) return finish_not_found(request);
  const std::string& body = it->second;
  GInputStream* stream = g_memory_input_stream_new_from_data(body.data(), body.size(), nullptr);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  const std::string type(config::content_type_for(path));
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Content-Type must be in the map as well: with nosniff and no type here, WebKit drops CSS.
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  if (path.ends_with(".html")) {
    const std::string csp = app->context().csp_for(path);
    soup_message_headers_append(headers, "Content-Security-Policy", csp.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// ---- navigation ------------------------------------------------------------------------------

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* req = webkit_navigation_action_get_request(action);
    if (!is_our_page(webkit_uri_request_get_uri(req))) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// ---- dialogs ---------------------------------------------------------------------------------

// The page's alert and confirm as the program's own message boxes, in its language, above the
// window that asked (WebKit's own is titled with the page's address and labelled in the
// system's language). The page waits until the box is answered; closing it refuses.
gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
  auto* w = static_cast<WebWindow*>(data);
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
  const bool confirm = type == WEBKIT_SCRIPT_DIALOG_CONFIRM;
  // The pages ask nothing else; a prompt or a question before leaving gets WebKit's own.
  if (!confirm && type != WEBKIT_SCRIPT_DIALOG_ALERT) return FALSE;
  GtkWidget* box = gtk_message_dialog_new(
      w->window, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      confirm ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO, GTK_BUTTONS_NONE, "%s",
      webkit_script_dialog_get_message(dialog));
  gtk_window_set_title(GTK_WINDOW(box), w->app->dialog_title().c_str());
  if (confirm) gtk_dialog_add_button(GTK_DIALOG(box), "取消", GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(box), "确定", GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
  WebKitScriptDialog* held = webkit_script_dialog_ref(dialog);
  g_signal_connect(
      box, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer sd) {
        auto* question = static_cast<WebKitScriptDialog*>(sd);
        if (webkit_script_dialog_get_dialog_type(question) == WEBKIT_SCRIPT_DIALOG_CONFIRM)
          webkit_script_dialog_confirm_set_confirmed(question, response == GTK_RESPONSE_OK);
        gtk_widget_destroy(GTK_WIDGET(d));
      }),
      held);
  // However the box goes (answered, or with its window at the end), the page gets its answer.
  g_signal_connect(box, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer sd) {
                     webkit_script_dialog_close(static_cast<WebKitScriptDialog*>(sd));
                     webkit_script_dialog_unref(static_cast<WebKitScriptDialog*>(sd));
                   }),
                   held);
  gtk_widget_show(box);
  return TRUE;
}

// ---- answers ---------------------------------------------------------------------------------

// One page call's answer. WebKit is touched on the main thread only; the reply object is
// finished and released there whichever thread answers.
class BridgeReply final : public ReplySink {
 public:
  BridgeReply(GtkApp& app, WebKitScriptMessageReply* reply, JSCContext* ctx)
      : app_(app),
        reply_(webkit_script_message_reply_ref(reply)),
        ctx_(JSC_CONTEXT(g_object_ref(ctx))) {}
  ~BridgeReply() override {
    auto* reply = reply_;
    auto* ctx = ctx_;
    app_.post([reply, ctx] {
      webkit_script_message_reply_unref(reply);
      g_object_unref(ctx);
    });
  }
  void succeed(std::string json) override { send("{\"ok\":true,\"value\":" + json + "}"); }
  void fail(std::string json) override { send("{\"ok\":false,\"error\":" + json + "}"); }

 private:
  void send(std::string envelope) {
    auto* reply = webkit_script_message_reply_ref(reply_);
    auto* ctx = JSC_CONTEXT(g_object_ref(ctx_));
    app_.post([reply, ctx, envelope = std::move(envelope)] {
      JSCValue* v = jsc_value_new_string(ctx, envelope.c_str());
      webkit_script_message_reply_return_value(reply, v);
      g_object_unref(v);
      webkit_script_message_reply_unref(reply);
      g_object_unref(ctx);
    });
  }
  GtkApp& app_;
  WebKitScriptMessageReply* reply_;
  JSCContext* ctx_;
};

int64_t next_listener_id() {
  static std::atomic<int64_t> id{1};
  return id.fetch_add(1);
}

// The shell's built-in operations the pages use; every other one is refused.
void builtin(WebWindow& w, std::string_view op, const nlohmann::json& args, const Responder& r) {
  const auto sep = op.find('|');
  const std::string group(op.substr(0, sep));
  const std::string name(sep == std::string_view::npos ? "" : op.substr(sep + 1));
  const auto& cap = w.app->context().capability;
  const bool granted =
      std::find(cap.windows.begin(), cap.windows.end(), w.config.label) != cap.windows.end() &&
      cap.allows(group + ":" + name);
  if (!granted) return r.fail("外壳操作未获许可: " + std::string(op));
  auto text = [&](const char* key) -> std::optional<std::string> {
    if (args.is_object() && args.contains(key) && args[key].is_string())
      return args[key].get<std::string>();
    return std::nullopt;
  };
  if (group == "event" && name == "listen") {
    auto event = text("event");
    if (!event) return r.fail(missing_argument_error(op, "event"));
    const int64_t id = next_listener_id();
    w.listeners[*event].insert(id);
    return r.ok(std::to_string(id));
  }
  if (group == "event" && name == "unlisten") {
    auto event = text("event");
    if (event && args.contains("id") && args["id"].is_number_integer()) {
      auto it = w.listeners.find(*event);
      if (it != w.listeners.end()) it->second.erase(args["id"].get<int64_t>());
    }
    return r.ok_null();
  }
  if (group == "window" && name == "close") {
    r.ok_null();
    WebWindow* target = &w;
    w.app->post([target] { target->app->close_requested(*target); });
    return;
  }
  if (group == "window" && name == "start_dragging") {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w.window));
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    gint x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(w.window, 1, x, y, GDK_CURRENT_TIME);
    return r.ok_null();
  }
  if (group == "window" && name == "toggle_maximize") {
    if (gtk_window_is_maximized(w.window)) {
      gtk_window_unmaximize(w.window);
    } else if (w.config.resizable) {
      gtk_window_maximize(w.window);
    }
    return r.ok_null();
  }
  if (group == "autostart" && name == "is_enabled") {
    auto on = w.app->autostart_enabled();
    return on ? r.ok(*on ? "true" : "false") : r.fail(on.error());
  }
  if (group == "autostart" && (name == "enable" || name == "disable")) {
    auto s = w.app->set_autostart(name == "enable");
    return s ? r.ok_null() : r.fail(s.error());
  }
  r.fail("不支持的外壳操作: " + std::string(op));
}

// The message as {cmd, args}, or the refusal the page gets.
Result<std::pair<std::string, nlohmann::json>> read_message(JSCValue* value) {
  constexpr std::string_view BAD = "消息格式无效: ";
  if (!jsc_value_is_string(value)) return fail(std::string(BAD) + "应为 JSON 文本");
  std::unique_ptr<GBytes, decltype(&g_bytes_unref)> bytes(jsc_value_to_string_as_bytes(value),
                                                          g_bytes_unref);
  if (!bytes) return fail(std::string(BAD) + "文本无法读取");
  gsize size = 0;
  const char* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
  if (size > MAX_MESSAGE_BYTES) return fail(too_large_error());
  auto msg = parse_json_value(std::string_view(data ? data : "", data ? size : 0));
  if (!msg) return fail(std::string(BAD) + msg.error());
  if (!msg->is_object()) return fail(std::string(BAD) + "应为 JSON 对象");
  auto cmd = msg->find("cmd");
  if (cmd == msg->end() || !cmd->is_string()) return fail(std::string(BAD) + "缺少命令名 cmd");
  nlohmann::json args = nlohmann::json::object();
  if (auto a = msg->find("args"); a != msg->end() && !a->is_null()) {
    if (!a->is_object()) return fail(std::string(BAD) + "参数 args 应为 JSON 对象");
    args = std::move(*a);
  }
  return std::pair{cmd->get<std::string>(), std::move(args)};
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) {
  auto* w = static_cast<WebWindow*>(data);
  Responder r(std::make_unique<BridgeReply>(*w->app, reply, jsc_value_get_context(value)));
  // Nothing may unwind through GTK's signal emission; whatever a page sends gets an answer.
  try {
    // Only our own pages may talk to the program.
    if (!is_our_page(webkit_web_view_get_uri(w->view))) {
      r.fail("拒绝来自外部页面的消息");
      return TRUE;
    }
    auto msg = read_message(value);
    if (!msg) {
      r.fail(msg.error());
      return TRUE;
    }
    auto& [cmd, args] = *msg;
    if (cmd.starts_with("plugin:")) {
      builtin(*w, std::string_view(cmd).substr(7), args, r);
      return TRUE;
    }
    CommandCall call{std::move(cmd), std::move(args), w->config.label, r};
    w->app->page_command(*w, call);
  } catch (const std::exception& e) {
    r.fail(std::string("消息处理失败: ") + e.what());
  } catch (...) {
    r.fail("消息处理失败");
  }
  return TRUE;
}

// ---- automation ------------------------------------------------------------------------------

// A driver session asks for a view for its first window: the main window's, which already
// exists; the capsule's view is a window of the session as well.
WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer data) {
  WebWindow* main = static_cast<GtkApp*>(data)->find(MAIN_WINDOW);
  return main ? main->view : nullptr;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  // The driver matches the session's browserName against this name.
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "drovanel");
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_view), data);
}

}  // namespace

WebKitWebContext* make_web_context(GtkApp& app, bool automation) {
  WebKitWebContext* ctx = nullptr;
  // Both windows share the context, so one private window makes the profile ephemeral.
  const auto& windows = app.context().windows;
  const bool incognito = std::any_of(windows.begin(), windows.end(),
                                     [](const config::WindowConfig& w) { return w.incognito; });
  // The profile of both windows: beside the program in portable mode, else WebKit's
  // per-user default.
  if (incognito) {
    ctx = webkit_web_context_new_ephemeral();
  } else if (const char* dir = std::getenv(std::string(WEBVIEW_DATA_ENV_VAR).c_str());
             dir && *dir) {
    std::string data = std::string(dir) + "/data", cache = std::string(dir) + "/cache";
    WebKitWebsiteDataManager* mgr = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    ctx = webkit_web_context_new_with_website_data_manager(mgr);
    g_object_unref(mgr);
  } else {
    ctx = webkit_web_context_new();
  }
  webkit_web_context_set_cache_model(ctx, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(ctx, PAGE_SCHEME, serve, &app, nullptr);
  WebKitSecurityManager* sec = webkit_web_context_get_security_manager(ctx);
  webkit_security_manager_register_uri_scheme_as_secure(sec, PAGE_SCHEME);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, PAGE_SCHEME);
  if (automation) {
    webkit_web_context_set_automation_allowed(ctx, TRUE);
    g_signal_connect(ctx, "automation-started", G_CALLBACK(on_automation_started), &app);
  }
  return ctx;
}

WebKitWebView* make_web_view(WebWindow& w, WebKitWebContext* context, WebKitWebView* related,
                             bool automation) {
  w.content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(w.content, "drovanel",
                                                                         nullptr);
  g_signal_connect(w.content, "script-message-with-reply-received::drovanel",
                   G_CALLBACK(on_message), &w);
  static const char* const allow[] = {"drovanel://app/*", nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(bridge_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(w.content, script);
  webkit_user_script_unref(script);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, TRUE);
  // Two small local pages gain nothing from GPU compositing, and without a GPU (software GL)
  // it costs the web process its own GL stack and a compositing thread.
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
#ifndef NDEBUG
  webkit_settings_set_enable_developer_extras(settings, TRUE);
#endif
  // One web process serves both windows.
  // A related view takes "is-controlled-by-automation" from the view it is related to.
  const gboolean driven = automation ? TRUE : FALSE;
  auto* obj = related
                  ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                 "user-content-manager", w.content, "settings", settings, nullptr)
                  : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                 "user-content-manager", w.content, "settings", settings,
                                 "is-controlled-by-automation", driven, nullptr);
  g_object_unref(settings);
  auto* view = WEBKIT_WEB_VIEW(static_cast<GObject*>(obj));
  g_object_unref(w.content);  // the view holds it
  GdkRGBA bg{0, 0, 0, 0};
  if (w.config.background) {
    bg = {w.config.background->r / 255.0, w.config.background->g / 255.0,
          w.config.background->b / 255.0, w.config.background->a / 255.0};
  }
  webkit_web_view_set_background_color(view, &bg);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), &w);
  return view;
}

void deliver_event(WebWindow& w, const std::string& event, const std::string& payload_json) {
  auto it = w.listeners.find(event);
  if (!w.view || it == w.listeners.end() || it->second.empty()) return;
  if (!is_our_page(webkit_web_view_get_uri(w.view))) return;
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&b, "{sv}", "event", g_variant_new_string(event.c_str()));
  g_variant_builder_add(&b, "{sv}", "payload", g_variant_new_string(payload_json.c_str()));
  webkit_web_view_call_async_javascript_function(w.view, EMIT_CALL, -1, g_variant_builder_end(&b),
                                                 nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace drovanel::platform::gtk
