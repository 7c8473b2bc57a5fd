// The program's module in WebKit's web process. It gives our own pages one object through
// which long texts cross as memory files: the page's long message is written into one here and
// handed to the program, and a long answer arrives as one and becomes a script string in a
// single conversion. Carried as script messages instead, a long text is converted, serialised
// and copied in both processes, which costs several times the page's own parse of it.
#include <gio/gunixfdlist.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cstdint>
#include <string_view>

#include "platform/linux/gtk/web_extension.hpp"

namespace drovanel::platform::gtk {
namespace {

WebKitWebExtension* the_extension = nullptr;

// A call's callbacks until its answer is in; the page is found again by its id, as it may be
// gone by then.
struct Pending {
  guint64 page_id;
  JSCValue* resolve;
  JSCValue* reject;
};

Pending* pending(WebKitWebPage* page, JSCValue* resolve, JSCValue* reject) {
  return new Pending{webkit_web_page_get_id(page), JSC_VALUE(g_object_ref(resolve)),
                     JSC_VALUE(g_object_ref(reject))};
}

void finish(Pending* p, JSCValue* resolved) {
  JSCValue* callback = resolved ? p->resolve : p->reject;
  if (jsc_value_is_function(callback)) {
    JSCValue* r = resolved
                      ? jsc_value_function_call(callback, JSC_TYPE_VALUE, resolved, G_TYPE_NONE)
                      : jsc_value_function_call(callback, G_TYPE_NONE);
    if (r) g_object_unref(r);
  }
  g_object_unref(p->resolve);
  g_object_unref(p->reject);
  delete p;
}

// The memory file's text as a script string of the callbacks' context; null when it cannot be
// read. The program sealed the file, so its size holds while it is mapped.
JSCValue* string_from_file(JSCContext* ctx, int fd) {
  const MappedFile file(fd, SIZE_MAX);
  if (!file.mapped()) return nullptr;
  // The script string is a conversion of the bytes, not a view of them.
  GBytes* bytes = g_bytes_new_static(file.text().data(), file.text().size());
  JSCValue* text = jsc_value_new_string_from_bytes(ctx, bytes);
  g_bytes_unref(bytes);
  return text;
}

void on_answer(GObject* source, GAsyncResult* result, gpointer data) {
  auto* p = static_cast<Pending*>(data);
  WebKitUserMessage* reply =
      webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, nullptr);
  JSCValue* text = nullptr;
  if (reply && std::string_view(webkit_user_message_get_name(reply)) == ANSWER_MESSAGE) {
    GUnixFDList* fds = webkit_user_message_get_fd_list(reply);
    const int fd =
        fds && g_unix_fd_list_get_length(fds) == 1 ? g_unix_fd_list_get(fds, 0, nullptr) : -1;
    if (fd >= 0) {
      text = string_from_file(jsc_value_get_context(p->resolve), fd);
      close(fd);
    }
  }
  if (reply) g_object_unref(reply);
  finish(p, text);
  if (text) g_object_unref(text);
}

void send(Pending* p, WebKitUserMessage* message) {
  WebKitWebPage* page = webkit_web_extension_get_page(the_extension, p->page_id);
  if (!page) {
    g_object_ref_sink(message);
    g_object_unref(message);
    return finish(p, nullptr);
  }
  webkit_web_page_send_message_to_view(page, message, nullptr, on_answer, p);
}

void take(const char* token, JSCValue* resolve, JSCValue* reject, gpointer page_id) {
  auto* page = webkit_web_extension_get_page(the_extension, GPOINTER_TO_SIZE(page_id));
  if (!page) return;
  Pending* p = pending(page, resolve, reject);
  if (!token) return finish(p, nullptr);
  send(p, webkit_user_message_new(TAKE_MESSAGE, g_variant_new_string(token)));
}

void call(JSCValue* text, JSCValue* resolve, JSCValue* reject, gpointer page_id) {
  auto* page = webkit_web_extension_get_page(the_extension, GPOINTER_TO_SIZE(page_id));
  if (!page) return;
  Pending* p = pending(page, resolve, reject);
  GBytes* bytes = jsc_value_is_string(text) ? jsc_value_to_string_as_bytes(text) : nullptr;
  int fd = -1;
  if (bytes) {
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    fd = sealed_memory_file(std::string_view(data ? data : "", data ? size : 0));
    g_bytes_unref(bytes);
  }
  if (fd < 0) return finish(p, nullptr);
  GUnixFDList* fds = g_unix_fd_list_new_from_array(&fd, 1);  // takes the descriptor
  send(p, webkit_user_message_new_with_fd_list(CALL_MESSAGE, nullptr, fds));
  g_object_unref(fds);
}

// Our own pages only, in their top frame: anything else never sees the object.
void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer) {
  const char* uri = webkit_frame_get_uri(frame);
  if (!webkit_frame_is_main_frame(frame) || !uri || !std::string_view(uri).starts_with(PAGE_ORIGIN))
    return;
  JSCContext* ctx = webkit_frame_get_js_context_for_script_world(frame, world);
  gpointer id = GSIZE_TO_POINTER(webkit_web_page_get_id(page));
  JSCValue* host = jsc_value_new_object(ctx, nullptr, nullptr);
  JSCValue* take_fn =
      jsc_value_new_function(ctx, "take", G_CALLBACK(take), id, nullptr, G_TYPE_NONE, 3,
                             G_TYPE_STRING, JSC_TYPE_VALUE, JSC_TYPE_VALUE);
  JSCValue* call_fn =
      jsc_value_new_function(ctx, "call", G_CALLBACK(call), id, nullptr, G_TYPE_NONE, 3,
                             JSC_TYPE_VALUE, JSC_TYPE_VALUE, JSC_TYPE_VALUE);
  jsc_value_object_define_property_data(host, "take", JSC_VALUE_PROPERTY_ENUMERABLE, take_fn);
  jsc_value_object_define_property_data(host, "call", JSC_VALUE_PROPERTY_ENUMERABLE, call_fn);
  JSCValue* window = jsc_context_get_global_object(ctx);
  jsc_value_object_define_property_data(window, HOST_OBJECT, static_cast<JSCValuePropertyFlags>(0),
                                        host);
  for (JSCValue* v : {window, call_fn, take_fn, host}) g_object_unref(v);
  g_object_unref(ctx);
}

}  // namespace
}  // namespace drovanel::platform::gtk

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  using namespace drovanel::platform::gtk;
  the_extension = extension;
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(on_window_object_cleared), nullptr);
}
