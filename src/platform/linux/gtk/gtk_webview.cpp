// The pages' side of the GTK shell: the "drovanel" URI scheme that serves the embedded files
// with their content type and the content-security policy, the bridge object injected into
// each page, the script message handler that carries commands and built-in operations, and
// the delivery of events.
#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>

#include "commands/dispatch.hpp"
#include "model/json_reader.hpp"
#include "platform/linux/gtk/gtk_app.hpp"
#include "platform/process.hpp"

namespace drovanel::platform::gtk {

namespace {

// Injected at document start into the top frame of our own pages only. The page's bridge
// module is its one user; commands answer an envelope that this object unwraps, so a failure
// rejects with the bare error text.
// Long texts do not cross as script messages whole: converting one to or from a script string
// holds the program's main loop for as long as the text is long. A long answer comes as
// {"pieces": n, "token": t} and its envelope is kept. Where the program's web process
// extension gave the page its host object, a long message and a long answer cross through it
// as memory files, converted once, in the web process. Without it, a long message is posted to
// the page scheme's call address, as bytes, and answered as the response's body, and a long
// answer is taken piece by piece, one script message each, so that the main loop converts one
// piece at a time between its other work. (Streamed through the scheme, an answer would cross
// in pieces of 8 KiB, a message each, which keeps the page busier than the text's parsing.)
// The body of a function that bridge_script() opens with its constants.
constexpr const char* BRIDGE_SCRIPT = R"JS(
  const channel = window.webkit.messageHandlers.drovanel;
  const host = () => window[HOST_OBJECT];
  const unwrap = (reply) => {
    const answer = typeof reply === 'string' ? JSON.parse(reply) : reply;
    if (answer.pieces) return host() ? hosted((h, ok, no) => h.take(answer.token, ok, no)) : pieces(answer);
    if (answer.ok) return answer.value;
    throw answer.error;
  };
  // The envelope through the host object, unwrapped; lost when it has none to give. The host
  // gives it as the value it holds, made from its bytes, or as its text where only JSON.parse
  // makes it alike; a text is parsed in a task of its own, so that the host's conversion of it
  // and its parse are two stalls of the page, not one as long as both.
  const later = (reply) =>
    typeof reply === 'string' ? new Promise((ok) => setTimeout(() => ok(reply), 0)) : reply;
  const hosted = (start) =>
    new Promise((ok, no) => start(host(), ok, () => no(LOST))).then(later).then(unwrap);
  const pieces = ({ pieces: count, token }) => {
    const asked = [];
    const ask = (index) => {
      const part = channel.postMessage(JSON.stringify({ cmd: PIECE_COMMAND, args: { token, index } }));
      part.catch(() => {});  // a piece after a lost one is not waited for
      asked.push(part);
    };
    // Two asked for at a time: the program converts a piece while the page takes the one before.
    for (let i = 0; i < Math.min(2, count); ++i) ask(i);
    const parts = [];
    const take = (index) => asked[index].then((part) => {
      parts.push(part);
      if (index + 2 < count) ask(index + 2);
      return index + 1 === count ? unwrap(parts.join('')) : take(index + 1);
    }, () => Promise.reject(LOST));
    return take(0);
  };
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
    if (text.length > INLINE_BYTES) {
      if (host()) return hosted((h, ok, no) => h.call(text, ok, no));
      return fetch(CALL_URL, { method: 'POST', body: text })
        .then((r) => (r.ok ? r.text() : Promise.reject(LOST)), () => Promise.reject(LOST))
        .then(unwrap);
    }
    return channel.postMessage(text).then(unwrap);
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
// Messages and answers up to this length cross whole as script messages; longer ones do not.
// Converting this much costs the main loop a few milliseconds.
constexpr size_t INLINE_BYTES = 64 * 1024;
// The pieces of a long answer: each a few milliseconds of the main loop's time to convert, a
// few tens on a loaded machine.
constexpr size_t ANSWER_PIECE_BYTES = 512 * 1024;
// A long answer whose pieces the page has not all taken by then is dropped.
constexpr auto HELD_ANSWER_LIFETIME = std::chrono::minutes(1);

// The page scheme's address of long messages, beside the page set's files (none of which
// begins with an underscore).
constexpr std::string_view BRIDGE_CALL_PATH = "/_bridge/call";
// The bridge's own message that asks for a piece of a long answer; its reply is the piece.
constexpr std::string_view PIECE_COMMAND = "bridge:piece";
constexpr std::string_view ANSWER_LOST = "命令结果已丢失";

std::string too_large_error() {
  return "消息过大: 超过 " + std::to_string(MAX_MESSAGE_BYTES) + " 字节的上限";
}

const std::string& bridge_script() {
  auto url = [](std::string_view path) {
    return nlohmann::json(std::string(PAGE_ORIGIN.substr(0, PAGE_ORIGIN.size() - 1)) +
                          std::string(path))
        .dump();
  };
  // A string's length counts UTF-16 units, each at least one byte: longer is surely too large.
  static const std::string script =
      "(() => {\nconst MAX_MESSAGE_BYTES = " + std::to_string(MAX_MESSAGE_BYTES) +
      ", INLINE_BYTES = " + std::to_string(INLINE_BYTES) +
      ", TOO_LARGE = " + nlohmann::json(too_large_error()).dump() +
      ", LOST = " + nlohmann::json(std::string(ANSWER_LOST)).dump() +
      ", CALL_URL = " + url(BRIDGE_CALL_PATH) +
      ", PIECE_COMMAND = " + nlohmann::json(std::string(PIECE_COMMAND)).dump() +
      ", HOST_OBJECT = " + nlohmann::json(std::string(HOST_OBJECT)).dump() + ";\n" + BRIDGE_SCRIPT;
  return script;
}

// Long answers whose pieces the page is taking, by a random token. Answers come from any
// thread; the pieces go out on the main thread.
class HeldAnswers {
 public:
  struct Ticket {
    std::string token;
    size_t pieces;
  };

  // `owner` is the window whose page takes it.
  Ticket hold(std::string envelope, const void* owner) {
    Held held{std::move(envelope), {0}, 0, std::chrono::steady_clock::now(), owner};
    // Cut where a code point starts: each piece is UTF-8 text of its own.
    const std::string& text = held.envelope;
    while (held.cuts.back() < text.size()) {
      const size_t from = held.cuts.back();
      const size_t end = std::min(from + ANSWER_PIECE_BYTES, text.size());
      size_t cut = end;
      while (cut > from && cut < text.size() &&
             (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
      // No character starts in the piece: bytes that are not UTF-8 are cut where they lie.
      held.cuts.push_back(cut == from ? end : cut);
    }
    std::unique_ptr<gchar, decltype(&g_free)> token(g_uuid_string_random(), g_free);
    Ticket ticket{token.get(), held.cuts.size() - 1};
    std::lock_guard lock(mutex_);
    std::erase_if(
        held_, [&](const auto& entry) { return held.at - entry.second.at > HELD_ANSWER_LIFETIME; });
    held_.emplace(ticket.token, std::move(held));
    return ticket;
  }

  // The whole answer, which goes with it; none for a token that is not held or whose pieces
  // are being taken.
  std::optional<std::string> take_whole(std::string_view token) {
    std::lock_guard lock(mutex_);
    auto it = held_.find(token);
    if (it == held_.end() || it->second.taken != 0) return std::nullopt;
    std::string envelope = std::move(it->second.envelope);
    held_.erase(it);
    return envelope;
  }

  // Piece `index` of the answer, in the order they are asked for; the answer goes with its
  // last piece. None for a token that is not held or a piece out of turn.
  std::optional<std::string> take(std::string_view token, int64_t index) {
    std::lock_guard lock(mutex_);
    auto it = held_.find(token);
    if (it == held_.end()) return std::nullopt;
    Held& held = it->second;
    if (index != static_cast<int64_t>(held.taken)) return std::nullopt;
    const size_t from = held.cuts[held.taken], to = held.cuts[held.taken + 1];
    std::string piece = held.envelope.substr(from, to - from);
    if (++held.taken + 1 == held.cuts.size()) held_.erase(it);
    return piece;
  }

  // Every answer held for `owner`'s page, which is gone.
  void drop(const void* owner) {
    std::lock_guard lock(mutex_);
    std::erase_if(held_, [&](const auto& entry) { return entry.second.owner == owner; });
  }

 private:
  struct Held {
    std::string envelope;
    std::vector<size_t> cuts;  // piece i is [cuts[i], cuts[i + 1])
    size_t taken;
    std::chrono::steady_clock::time_point at;
    const void* owner;
  };
  std::mutex mutex_;
  std::map<std::string, Held, std::less<>> held_;
};

HeldAnswers& held_answers() {
  static HeldAnswers* held = new HeldAnswers;
  return *held;
}

constexpr const char* EMIT_CALL = "window.__drovanelEmit(event, payload);";

bool is_our_page(const char* uri) { return uri && std::string_view(uri).starts_with(PAGE_ORIGIN); }

// ---- the scheme ------------------------------------------------------------------------------

void finish_not_found(WebKitURISchemeRequest* request) {
  GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
  webkit_uri_scheme_request_finish_error(request, err);
  g_error_free(err);
}

// Answers with `stream` (of `size` bytes) as the body, of content type `type`, and the
// content-security policy `csp` when one is given. Takes the stream.
void finish_body(WebKitURISchemeRequest* request, GInputStream* stream, size_t size,
                 const std::string& type, const std::string* csp) {
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Content-Type must be in the map as well: with nosniff and no type here, WebKit drops CSS.
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  if (csp) soup_message_headers_append(headers, "Content-Security-Policy", csp->c_str());
  if (!csp && type.starts_with("application/json"))
    soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// An answer envelope as the response's body; the stream owns the text and reads it in place.
void finish_envelope(WebKitURISchemeRequest* request, std::string envelope) {
  auto* text = new std::string(std::move(envelope));
  GBytes* bytes = g_bytes_new_with_free_func(
      text->data(), text->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, text);
  const size_t size = g_bytes_get_size(bytes);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  finish_body(request, stream, size, "application/json; charset=utf-8", nullptr);
}

void serve_call(WebKitURISchemeRequest* request);

void serve(WebKitURISchemeRequest* request, gpointer data) {
  auto* app = static_cast<GtkApp*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!is_our_page(uri)) return finish_not_found(request);
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path == BRIDGE_CALL_PATH) return serve_call(request);
  if (path.empty() || path == "/") path = "/index.html";
  auto it = app->assets().find(path);
  if (it == app->assets().end()) return finish_not_found(request);
  const std::string& body = it->second;
  GInputStream* stream = g_memory_input_stream_new_from_data(body.data(), body.size(), nullptr);
  const std::string type(config::content_type_for(path));
  if (path.ends_with(".html")) {
    const std::string csp = app->context().csp_for(path);
    finish_body(request, stream, body.size(), type, &csp);
  } else {
    finish_body(request, stream, body.size(), type, nullptr);
  }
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

// In the answer's own buffer where it has the room (the long answers are written with some):
// a fresh buffer as long as the answer costs a page fault per page touched.
std::string success_envelope(std::string json) {
  constexpr std::string_view PREFIX = "{\"ok\":true,\"value\":";
  if (json.capacity() < json.size() + PREFIX.size() + 1)
    json.reserve(json.size() + PREFIX.size() + 1);
  json.insert(0, PREFIX);
  json += '}';
  return json;
}

std::string failure_envelope(std::string json) { return "{\"ok\":false,\"error\":" + json + "}"; }

// What crosses to the page for an envelope: itself, or for a long one what the page needs to
// take it piece by piece. Called on the answering thread, so that the main loop only hands
// over a short text.
std::string outgoing(std::string envelope, const WebWindow& w) {
  if (envelope.size() <= INLINE_BYTES) return envelope;
  auto ticket = held_answers().hold(std::move(envelope), &w);
  return "{\"pieces\":" + std::to_string(ticket.pieces) + ",\"token\":\"" + ticket.token + "\"}";
}

// One page call's answer. WebKit is touched on the main thread only; the reply object is
// finished and released there whichever thread answers.
// An answer that comes after the page's web process ended has no page to go to: the page
// that was loaded again asks for what it shows.
class BridgeReply final : public ReplySink {
 public:
  BridgeReply(WebWindow& w, WebKitScriptMessageReply* reply, JSCContext* ctx)
      : app_(*w.app),
        window_(w),
        generation_(w.page_generation.load()),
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
  void succeed(std::string json) override { send(success_envelope(std::move(json))); }
  void fail(std::string json) override { send(failure_envelope(std::move(json))); }

 private:
  void send(std::string envelope) {
    if (window_.page_generation.load() != generation_) return;
    envelope = outgoing(std::move(envelope), window_);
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
  WebWindow& window_;
  const uint64_t generation_;
  WebKitScriptMessageReply* reply_;
  JSCContext* ctx_;
};

// The answer of a call posted to the scheme's call address: its envelope is the response.
class SchemeReply final : public ReplySink {
 public:
  SchemeReply(WebWindow& w, WebKitURISchemeRequest* request)
      : app_(*w.app),
        window_(w),
        generation_(w.page_generation.load()),
        request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))) {}
  ~SchemeReply() override {
    auto* request = request_;
    app_.post([request] { g_object_unref(request); });
  }
  void succeed(std::string json) override { send(success_envelope(std::move(json))); }
  void fail(std::string json) override { send(failure_envelope(std::move(json))); }

 private:
  void send(std::string envelope) {
    if (window_.page_generation.load() != generation_) return;
    envelope = outgoing(std::move(envelope), window_);
    auto* request = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request_));
    app_.post([request, envelope = std::move(envelope)]() mutable {
      finish_envelope(request, std::move(envelope));
      g_object_unref(request);
    });
  }
  GtkApp& app_;
  WebWindow& window_;
  const uint64_t generation_;
  WebKitURISchemeRequest* request_;
};

// Replies to a message of the web process extension with `envelope` in a sealed memory file,
// written on a thread of GLib's pool (a long text's first touch of fresh memory is no work for
// the main loop); the reply goes out from the main loop. Callable from any thread.
void reply_with_file(WebKitUserMessage* message, std::string envelope) {
  struct Job {
    WebKitUserMessage* message;
    std::string envelope;
    int fd = -1;
  };
  auto* job = new Job{WEBKIT_USER_MESSAGE(g_object_ref(message)), std::move(envelope)};
  GTask* task = g_task_new(
      nullptr, nullptr,
      [](GObject*, GAsyncResult* result, gpointer) {
        auto* job = static_cast<Job*>(g_task_get_task_data(G_TASK(result)));
        WebKitUserMessage* reply = nullptr;
        if (job->fd >= 0) {
          GUnixFDList* fds = g_unix_fd_list_new_from_array(&job->fd, 1);  // takes it
          job->fd = -1;
          reply = webkit_user_message_new_with_fd_list(ANSWER_MESSAGE, nullptr, fds);
          g_object_unref(fds);
        } else {
          reply = webkit_user_message_new(LOST_MESSAGE, nullptr);
        }
        webkit_user_message_send_reply(job->message, reply);
        // Released here, on the main thread, whichever thread lets the task go last.
        g_object_unref(job->message);
        job->message = nullptr;
      },
      nullptr);
  g_task_set_task_data(task, job, [](gpointer p) {
    auto* job = static_cast<Job*>(p);
    if (job->fd >= 0) close(job->fd);
    delete job;
  });
  g_task_run_in_thread(task, [](GTask* task, gpointer, gpointer data, GCancellable*) {
    auto* job = static_cast<Job*>(data);
    job->fd = sealed_memory_file(job->envelope);
    std::string().swap(job->envelope);
    g_task_return_boolean(task, TRUE);
  });
  g_object_unref(task);
}

// The answer of a long message the extension handed over: its envelope in a memory file.
class ExtensionReply final : public ReplySink {
 public:
  ExtensionReply(GtkApp& app, WebKitUserMessage* message)
      : app_(app), message_(WEBKIT_USER_MESSAGE(g_object_ref(message))) {}
  ~ExtensionReply() override {
    auto* message = message_;
    app_.post([message] { g_object_unref(message); });
  }
  void succeed(std::string json) override {
    reply_with_file(message_, success_envelope(std::move(json)));
  }
  void fail(std::string json) override {
    reply_with_file(message_, failure_envelope(std::move(json)));
  }

 private:
  GtkApp& app_;
  WebKitUserMessage* message_;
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
    deliver_held_events(w, *event);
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

constexpr std::string_view BAD_MESSAGE = "消息格式无效: ";
constexpr std::string_view HANDLING_FAILED = "消息处理失败";

using Message = Result<std::pair<std::string, nlohmann::json>>;

// The message text as {cmd, args}, or the refusal the page gets.
Message read_message_text(std::string_view text) {
  const std::string bad(BAD_MESSAGE);
  if (text.size() > MAX_MESSAGE_BYTES) return fail(too_large_error());
  auto msg = parse_json_value(text);
  if (!msg) return fail(bad + msg.error());
  if (!msg->is_object()) return fail(bad + "应为 JSON 对象");
  auto cmd = msg->find("cmd");
  if (cmd == msg->end() || !cmd->is_string()) return fail(bad + "缺少命令名 cmd");
  nlohmann::json args = nlohmann::json::object();
  if (auto a = msg->find("args"); a != msg->end() && !a->is_null()) {
    if (!a->is_object()) return fail(bad + "参数 args 应为 JSON 对象");
    args = std::move(*a);
  }
  return std::pair{cmd->get<std::string>(), std::move(args)};
}

Message read_message(JSCValue* value) {
  const std::string bad(BAD_MESSAGE);
  if (!jsc_value_is_string(value)) return fail(bad + "应为 JSON 文本");
  std::unique_ptr<GBytes, decltype(&g_bytes_unref)> bytes(jsc_value_to_string_as_bytes(value),
                                                          g_bytes_unref);
  if (!bytes) return fail(bad + "文本无法读取");
  gsize size = 0;
  const char* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
  return read_message_text(std::string_view(data ? data : "", data ? size : 0));
}

// Runs a message reader; whatever it throws becomes the refusal the page gets.
template <class Read>
Message read_guarded(Read read) {
  try {
    return read();
  } catch (const std::exception& e) {
    return fail(std::string(HANDLING_FAILED) + ": " + e.what());
  } catch (...) {
    return fail(std::string(HANDLING_FAILED));
  }
}

// One message of our page, read: a built-in operation or a command.
void handle_message(WebWindow& w, Message msg, const Responder& r) {
  // Nothing may unwind through GTK's signal emission or the main loop; whatever a page sends
  // gets an answer.
  try {
    if (!msg) return r.fail(msg.error());
    auto& [cmd, args] = *msg;
    if (cmd.starts_with("plugin:")) return builtin(w, std::string_view(cmd).substr(7), args, r);
    CommandCall call{std::move(cmd), std::move(args), w.config.label, r};
    w.app->page_command(w, call);
  } catch (const std::exception& e) {
    r.fail(std::string(HANDLING_FAILED) + ": " + e.what());
  } catch (...) {
    r.fail(HANDLING_FAILED);
  }
}

constexpr std::string_view FOREIGN_PAGE = "拒绝来自外部页面的消息";

// Answers a piece request with the piece itself, as a script string, or refuses it.
void reply_piece(WebKitScriptMessageReply* reply, JSCContext* ctx, const nlohmann::json& args) {
  const auto token = args.find("token");
  const auto index = args.find("index");
  std::optional<std::string> piece;
  if (token != args.end() && token->is_string() && index != args.end() &&
      index->is_number_integer())
    piece = held_answers().take(token->get<std::string>(), index->get<int64_t>());
  if (!piece) {
    webkit_script_message_reply_return_error_message(reply, std::string(ANSWER_LOST).c_str());
    return;
  }
  std::unique_ptr<GBytes, decltype(&g_bytes_unref)> bytes(g_bytes_new(piece->data(), piece->size()),
                                                          g_bytes_unref);
  JSCValue* v = jsc_value_new_string_from_bytes(ctx, bytes.get());
  webkit_script_message_reply_return_value(reply, v);
  g_object_unref(v);
}

constexpr const char* WINDOW_KEY = "drovanel-window";

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) {
  auto* w = static_cast<WebWindow*>(data);
  JSCContext* ctx = jsc_value_get_context(value);
  // Only our own pages may talk to the program.
  Message msg = is_our_page(webkit_web_view_get_uri(w->view))
                    ? read_guarded([value] { return read_message(value); })
                    : fail(std::string(FOREIGN_PAGE));
  if (msg && msg->first == PIECE_COMMAND) {
    reply_piece(reply, ctx, msg->second);
    return TRUE;
  }
  Responder r(std::make_unique<BridgeReply>(*w, reply, ctx));
  handle_message(*w, std::move(msg), r);
  return TRUE;
}

// A message posted to the call address. Its body is read and parsed on a thread of GLib's
// pool, so that a long one leaves the main loop free; the call is handled on the main thread
// as a script message's is, and answered with the response.
struct PostedCall {
  WebWindow* window;
  Responder responder;
  GInputStream* body;  // owned; null when the request has none
  int file = -1;       // owned: instead of a body, a memory file of the extension
  Message message = fail(std::string(BAD_MESSAGE) + "缺少消息");
};

// A long message in a memory file of the extension, read where it lies: mapped, once its seals
// show that it can neither shrink under the mapping nor change while it is read.
Message read_message_file(int fd) {
  const std::string unreadable = std::string(BAD_MESSAGE) + "文本无法读取";
  const int seals = fcntl(fd, F_GET_SEALS);
  if (seals < 0 || (seals & (F_SEAL_SHRINK | F_SEAL_WRITE)) != (F_SEAL_SHRINK | F_SEAL_WRITE))
    return fail(unreadable);
  const MappedFile file(fd, MAX_MESSAGE_BYTES);
  if (file.too_large()) return fail(too_large_error());
  if (!file.mapped()) return fail(unreadable);
  return read_message_text(file.text());
}

void read_posted_call(GTask* task, gpointer, gpointer data, GCancellable*) {
  auto* call = static_cast<PostedCall*>(data);
  if (call->file >= 0) {
    call->message = read_guarded([call] { return read_message_file(call->file); });
    return g_task_return_boolean(task, TRUE);
  }
  if (!call->body) return g_task_return_boolean(task, TRUE);
  // One byte over the limit is enough to refuse it.
  std::string text;
  constexpr size_t CHUNK = 1 << 20;
  for (;;) {
    const size_t have = text.size();
    text.resize(have + CHUNK);
    gsize got = 0;
    GError* error = nullptr;
    const bool read_ok =
        g_input_stream_read_all(call->body, text.data() + have, CHUNK, &got, nullptr, &error);
    text.resize(have + got);
    if (!read_ok) {
      call->message = fail(std::string(BAD_MESSAGE) + "文本无法读取");
      g_clear_error(&error);
      return g_task_return_boolean(task, TRUE);
    }
    if (got < CHUNK || text.size() > MAX_MESSAGE_BYTES) break;
  }
  call->message = read_guarded([&text] { return read_message_text(text); });
  g_task_return_boolean(task, TRUE);
}

// Reads the long message `body`, or the memory file `file` (either taken; null and -1: none) on a
// thread of GLib's pool, then handles it on the main thread.
void read_and_handle(WebWindow* w, const Responder& r, GInputStream* body, int file = -1) {
  auto* call = new PostedCall{w, r, body, file};
  GTask* task = g_task_new(
      nullptr, nullptr,
      [](GObject*, GAsyncResult* result, gpointer) {
        auto* call = static_cast<PostedCall*>(g_task_get_task_data(G_TASK(result)));
        handle_message(*call->window, std::move(call->message), call->responder);
      },
      nullptr);
  g_task_set_task_data(task, call, [](gpointer p) {
    auto* call = static_cast<PostedCall*>(p);
    if (call->body) g_object_unref(call->body);
    if (call->file >= 0) close(call->file);
    delete call;
  });
  g_task_run_in_thread(task, read_posted_call);
  g_object_unref(task);
}

void serve_call(WebKitURISchemeRequest* request) {
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  auto* w = view ? static_cast<WebWindow*>(g_object_get_data(G_OBJECT(view), WINDOW_KEY)) : nullptr;
  if (!w) return finish_not_found(request);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (!method || std::string_view(method) != "POST") return finish_not_found(request);
  Responder r(std::make_unique<SchemeReply>(*w, request));
  if (!is_our_page(webkit_web_view_get_uri(w->view))) return r.fail(FOREIGN_PAGE);
  // transfer full
  read_and_handle(w, r, webkit_uri_scheme_request_get_http_body(request));
}

// ---- the web process extension ----------------------------------------------------------------

// A message of the extension: a held answer asked for, or a long message in a memory file.
gboolean on_user_message(WebKitWebView* view, WebKitUserMessage* message, gpointer data) {
  auto* w = static_cast<WebWindow*>(data);
  const std::string_view name = webkit_user_message_get_name(message);
  const bool ours = is_our_page(webkit_web_view_get_uri(view));
  if (name == TAKE_MESSAGE) {
    GVariant* token = webkit_user_message_get_parameters(message);
    std::optional<std::string> envelope;
    if (ours && token && g_variant_is_of_type(token, G_VARIANT_TYPE_STRING))
      envelope = held_answers().take_whole(g_variant_get_string(token, nullptr));
    if (envelope) {
      reply_with_file(message, std::move(*envelope));
    } else {
      webkit_user_message_send_reply(message, webkit_user_message_new(LOST_MESSAGE, nullptr));
    }
    return TRUE;
  }
  if (name != CALL_MESSAGE) return FALSE;
  Responder r(std::make_unique<ExtensionReply>(*w->app, message));
  if (!ours) {
    r.fail(FOREIGN_PAGE);
    return TRUE;
  }
  GUnixFDList* fds = webkit_user_message_get_fd_list(message);
  const int fd =
      fds && g_unix_fd_list_get_length(fds) == 1 ? g_unix_fd_list_get(fds, 0, nullptr) : -1;
  read_and_handle(w, r, nullptr, fd);
  return TRUE;
}

// The extension's folder: beside the program in a build folder, else where it is installed
// relative to the program; none when neither holds it.
std::optional<std::string> find_web_extension_dir() {
  auto exe = executable_path();
  if (!exe) return std::nullopt;
  const std::filesystem::path bin = exe->parent_path();
  for (const auto& dir : {bin / "web-extension", bin / DROVANEL_WEB_EXTENSION_FROM_BIN}) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(dir / WEB_EXTENSION_FILE, ec))
      return dir.lexically_normal().string();
  }
  return std::nullopt;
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
  if (!app.web_extension_dir) app.web_extension_dir = find_web_extension_dir().value_or("");
  if (!app.web_extension_dir->empty())
    webkit_web_context_set_web_extensions_directory(ctx, app.web_extension_dir->c_str());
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
  // The scheme's call address finds the window of the view that posted to it.
  g_object_set_data(G_OBJECT(view), WINDOW_KEY, &w);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), &w);
  g_signal_connect(view, "user-message-received", G_CALLBACK(on_user_message), &w);
  // Killed (the kernel short of memory) or crashed: both windows' pages are gone with it.
  g_signal_connect(view, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer p) {
                     auto* window = static_cast<WebWindow*>(p);
                     window->app->web_process_ended(*window);
                   }),
                   &w);
  return view;
}

namespace {

// Told when the page has run its handlers for an event (or could not): the event is no longer
// kept for a reloaded page.
struct PushedEvent {
  std::shared_ptr<WebWindow*> window;
  uint64_t number;
  uint64_t generation;
};

// Forgets the event unless the web process has ended since it was pushed (then it has moved to
// the events held for the reloaded page).
void forget_pushed(const PushedEvent& pushed) {
  WebWindow* w = *pushed.window;
  if (w && w->page_generation.load() == pushed.generation)
    w->unconfirmed_events.erase(pushed.number);
}

void event_pushed(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PushedEvent> pushed(static_cast<PushedEvent*>(data));
  GError* error = nullptr;
  JSCValue* v =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (v) {
    g_object_unref(v);
    return forget_pushed(*pushed);
  }
  g_clear_error(&error);
  // WebKit fails the calls of a web process that has ended before it tells the view so: the
  // end is looked for once that has happened.
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer p) -> gboolean {
        forget_pushed(*static_cast<PushedEvent*>(p));
        return G_SOURCE_REMOVE;
      },
      pushed.release(), [](gpointer p) { delete static_cast<PushedEvent*>(p); });
}

void push_event(WebWindow& w, const std::string& event, const std::string& payload_json) {
  const uint64_t number = ++w.events_pushed;
  w.unconfirmed_events.emplace(number,
                               HeldEvent{event, payload_json, std::chrono::steady_clock::now()});
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&b, "{sv}", "event", g_variant_new_string(event.c_str()));
  g_variant_builder_add(&b, "{sv}", "payload", g_variant_new_string(payload_json.c_str()));
  webkit_web_view_call_async_javascript_function(
      w.view, EMIT_CALL, -1, g_variant_builder_end(&b), nullptr, nullptr, nullptr, event_pushed,
      new PushedEvent{w.handle, number, w.page_generation.load()});
}

// A held state as the page gets it: a recording's with how long it has run, for the capsule's
// clock.
std::string held_payload(const HeldEvent& held) {
  if (!held.lasting || held.event != "record-state") return held.payload;
  auto payload = nlohmann::json::parse(held.payload, nullptr, false);
  if (!payload.is_object()) return held.payload;
  payload["elapsedMs"] = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - held.at)
                             .count();
  return payload.dump();
}

}  // namespace

void deliver_event(WebWindow& w, const std::string& event, const std::string& payload_json) {
  if (!w.view || w.given_up) return;
  auto it = w.listeners.find(event);
  if (it == w.listeners.end() || it->second.empty()) {
    // A page loaded again after its web process ended hears it once it listens.
    if (!w.reloaded) return;
    const auto now = std::chrono::steady_clock::now();
    std::erase_if(w.held_events,
                  [&](const HeldEvent& e) { return now - e.at > HELD_EVENT_LIFETIME; });
    if (w.held_events.size() >= MAX_HELD_EVENTS) w.held_events.pop_front();
    w.held_events.push_back(HeldEvent{event, payload_json, now});
    return;
  }
  if (!is_our_page(webkit_web_view_get_uri(w.view))) return;
  push_event(w, event, payload_json);
}

void deliver_held_events(WebWindow& w, std::string_view event) {
  if (w.held_events.empty() || !w.view || !is_our_page(webkit_web_view_get_uri(w.view))) return;
  std::deque<HeldEvent> rest;
  for (auto& held : w.held_events) {
    if (held.event == event) {
      push_event(w, held.event, held_payload(held));
    } else {
      rest.push_back(std::move(held));
    }
  }
  w.held_events = std::move(rest);
}

void drop_held_answers(const WebWindow& w) { held_answers().drop(&w); }

}  // namespace drovanel::platform::gtk
