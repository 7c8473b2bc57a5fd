// The program's module in WebKit's web process. It gives our own pages one object through
// which long texts cross as memory files: the page's long message is written into one here and
// handed to the program, and a long answer arrives as one and is made into the script value it
// holds here, straight from its bytes. Carried as script messages instead, a long text is
// converted, serialised and copied in both processes, which costs several times the page's own
// parse of it; handed to the page as one string, it is copied twice more before the page's
// parse copies each long text in it again as that string grows.
// Written against JavaScriptCore's C interface: the value is built with it, and its callbacks
// and values are that interface's.
#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <sys/mman.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/linux/gtk/script_json.hpp"
#include "platform/linux/gtk/web_extension.hpp"

namespace drovanel::platform::gtk {
namespace {

WebKitWebExtension* the_extension = nullptr;

// A call's callbacks until its answer is in; the page is found again by its id, as it may be
// gone by then. The callbacks are kept from the collector, and their context alive, meanwhile.
struct Pending {
  guint64 page_id;
  JSGlobalContextRef ctx;
  JSObjectRef resolve;
  JSObjectRef reject;
};

// The page's callbacks, or null when either is not a function.
Pending* pending(JSContextRef ctx, guint64 page_id, JSValueRef resolve, JSValueRef reject) {
  auto function = [ctx](JSValueRef v) -> JSObjectRef {
    if (!v || !JSValueIsObject(ctx, v)) return nullptr;
    JSObjectRef f = JSValueToObject(ctx, v, nullptr);
    return f && JSObjectIsFunction(ctx, f) ? f : nullptr;
  };
  JSObjectRef ok = function(resolve), no = function(reject);
  if (!ok || !no) return nullptr;
  JSGlobalContextRef global = JSGlobalContextRetain(JSContextGetGlobalContext(ctx));
  JSValueProtect(global, ok);
  JSValueProtect(global, no);
  return new Pending{page_id, global, ok, no};
}

// Calls back with the answer's value, or rejects with nothing when there is none.
void finish(Pending* p, JSValueRef value) {
  if (value) {
    JSObjectCallAsFunction(p->ctx, p->resolve, nullptr, 1, &value, nullptr);
  } else {
    JSObjectCallAsFunction(p->ctx, p->reject, nullptr, 0, nullptr, nullptr);
  }
  JSValueUnprotect(p->ctx, p->resolve);
  JSValueUnprotect(p->ctx, p->reject);
  JSGlobalContextRelease(p->ctx);
  delete p;
}

// The envelope in the memory file as a value of `ctx`: built from its JSON here; where this
// reader leaves it to JSON.parse, as its text, which the page's bridge then parses. Null when
// the file cannot be read. The program sealed it, so its size holds while it is mapped.
JSValueRef value_from_file(JSContextRef ctx, int fd) {
  const MappedFile file(fd, SIZE_MAX);
  if (!file.mapped()) return nullptr;
  if (JSValueRef v = script_value_from_json(ctx, file.text())) return v;
  // Text that is not valid UTF-8 becomes an empty string, which the page refuses to parse.
  const std::string text(file.text());
  JSStringRef s = JSStringCreateWithUTF8CString(text.c_str());
  JSValueRef v = JSValueMakeString(ctx, s);
  JSStringRelease(s);
  return v;
}

void on_answer(GObject* source, GAsyncResult* result, gpointer data) {
  auto* p = static_cast<Pending*>(data);
  WebKitUserMessage* reply =
      webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, nullptr);
  JSValueRef value = nullptr;
  if (reply && std::string_view(webkit_user_message_get_name(reply)) == ANSWER_MESSAGE) {
    GUnixFDList* fds = webkit_user_message_get_fd_list(reply);
    const int fd =
        fds && g_unix_fd_list_get_length(fds) == 1 ? g_unix_fd_list_get(fds, 0, nullptr) : -1;
    if (fd >= 0) {
      value = value_from_file(p->ctx, fd);
      close(fd);
    }
  }
  if (reply) g_object_unref(reply);
  // On the stack until it is passed on, where the collector finds it.
  finish(p, value);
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

// A string argument, to be released; null when it is not a string.
JSStringRef string_argument(JSContextRef ctx, JSValueRef v) {
  return v && JSValueIsString(ctx, v) ? JSValueToStringCopy(ctx, v, nullptr) : nullptr;
}

// A string argument as UTF-8; none when it is not a string.
std::optional<std::string> utf8_argument(JSContextRef ctx, JSValueRef v) {
  JSStringRef s = string_argument(ctx, v);
  if (!s) return std::nullopt;
  std::string text(JSStringGetMaximumUTF8CStringSize(s), '\0');
  const size_t written = JSStringGetUTF8CString(s, text.data(), text.size());
  JSStringRelease(s);
  if (written == 0) return std::nullopt;
  text.resize(written - 1);
  return text;
}

// A string argument written as UTF-8 straight into a sealed memory file; -1 when it is not a
// string or the file cannot be made. The file is sized for the longest the text can be, which
// costs nothing until written, and cut to what was written before it is sealed.
int file_from_argument(JSContextRef ctx, JSValueRef v) {
  JSStringRef s = string_argument(ctx, v);
  if (!s) return -1;
  const size_t most = JSStringGetMaximumUTF8CStringSize(s);
  size_t written = 0;
  const int fd = new_memory_file();
  if (fd >= 0 && ftruncate(fd, static_cast<off_t>(most)) == 0) {
    void* at = mmap(nullptr, most, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (at != MAP_FAILED) {
      written = JSStringGetUTF8CString(s, static_cast<char*>(at), most);
      munmap(at, most);
    }
  }
  JSStringRelease(s);
  // The writable mapping is gone, so the file can be sealed against writing.
  if (written == 0 || ftruncate(fd, static_cast<off_t>(written - 1)) != 0 ||
      !seal_memory_file(fd)) {
    if (fd >= 0) close(fd);
    return -1;
  }
  return fd;
}

guint64 page_of(JSObjectRef function) {
  return static_cast<guint64>(reinterpret_cast<uintptr_t>(JSObjectGetPrivate(function)));
}

// host.take(token, resolve, reject)
JSValueRef take(JSContextRef ctx, JSObjectRef function, JSObjectRef, size_t argc,
                const JSValueRef argv[], JSValueRef*) {
  const guint64 id = page_of(function);
  Pending* p = pending(ctx, id, argc > 1 ? argv[1] : nullptr, argc > 2 ? argv[2] : nullptr);
  if (!p) return JSValueMakeUndefined(ctx);
  const auto token = utf8_argument(ctx, argc > 0 ? argv[0] : nullptr);
  if (!token) {
    finish(p, nullptr);
  } else {
    send(p, webkit_user_message_new(TAKE_MESSAGE, g_variant_new_string(token->c_str())));
  }
  return JSValueMakeUndefined(ctx);
}

// host.call(text, resolve, reject)
JSValueRef call(JSContextRef ctx, JSObjectRef function, JSObjectRef, size_t argc,
                const JSValueRef argv[], JSValueRef*) {
  Pending* p =
      pending(ctx, page_of(function), argc > 1 ? argv[1] : nullptr, argc > 2 ? argv[2] : nullptr);
  if (!p) return JSValueMakeUndefined(ctx);
  int fd = file_from_argument(ctx, argc > 0 ? argv[0] : nullptr);
  if (fd < 0) {
    finish(p, nullptr);
  } else {
    GUnixFDList* fds = g_unix_fd_list_new_from_array(&fd, 1);  // takes the descriptor
    send(p, webkit_user_message_new_with_fd_list(CALL_MESSAGE, nullptr, fds));
    g_object_unref(fds);
  }
  return JSValueMakeUndefined(ctx);
}

// A function whose private data is the page's id.
JSObjectRef page_function(JSContextRef ctx, JSObjectCallAsFunctionCallback callback,
                          guint64 page_id) {
  static JSClassRef take_class = nullptr, call_class = nullptr;
  JSClassRef& cls = callback == take ? take_class : call_class;
  if (!cls) {
    JSClassDefinition def = kJSClassDefinitionEmpty;
    def.className = callback == take ? "take" : "call";
    def.callAsFunction = callback;
    cls = JSClassCreate(&def);
  }
  return JSObjectMake(ctx, cls, reinterpret_cast<void*>(static_cast<uintptr_t>(page_id)));
}

void set(JSContextRef ctx, JSObjectRef obj, const char* name, JSValueRef v,
         JSPropertyAttributes attributes) {
  JSStringRef s = JSStringCreateWithUTF8CString(name);
  JSObjectSetProperty(ctx, obj, s, v, attributes, nullptr);
  JSStringRelease(s);
}

// Our own pages only, in their top frame: anything else never sees the object.
void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer) {
  const char* uri = webkit_frame_get_uri(frame);
  if (!webkit_frame_is_main_frame(frame) || !uri || !std::string_view(uri).starts_with(PAGE_ORIGIN))
    return;
  // The C interface's context of the frame: its GObject interface has no way to hand a value
  // built with the C interface to a callback.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  JSGlobalContextRef ctx = webkit_frame_get_javascript_context_for_script_world(frame, world);
  G_GNUC_END_IGNORE_DEPRECATIONS
  const guint64 id = webkit_web_page_get_id(page);
  JSObjectRef host = JSObjectMake(ctx, nullptr, nullptr);
  const auto fixed = kJSPropertyAttributeReadOnly | kJSPropertyAttributeDontDelete;
  set(ctx, host, "take", page_function(ctx, take, id), fixed);
  set(ctx, host, "call", page_function(ctx, call, id), fixed);
  set(ctx, JSContextGetGlobalObject(ctx), HOST_OBJECT, host, fixed | kJSPropertyAttributeDontEnum);
}

}  // namespace
}  // namespace drovanel::platform::gtk

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  using namespace drovanel::platform::gtk;
  the_extension = extension;
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(on_window_object_cleared), nullptr);
}
