// The tray item as a StatusNotifierItem on the session bus, with its menu exported over the
// dbusmenu protocol. The desktop's tray host draws both; the item registers with the host's
// StatusNotifierWatcher, again whenever a watcher (re)appears. While no watcher runs (panels
// that know only the XEmbed system tray, or no session bus at all) the same item is shown as
// an XEmbed tray icon instead.
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gio/gio.h>

#include "platform/linux/gtk/parts.hpp"

namespace drovanel::platform::gtk {

namespace {

// The item and menu object paths, their interface names, and the watcher's well-known name and
// path. MENU_PATH is also the value the item's Menu property hands to the host.
constexpr const char* ITEM_PATH = "/StatusNotifierItem";
constexpr const char* MENU_PATH = "/MenuBar";
constexpr const char* ITEM_INTERFACE = "org.kde.StatusNotifierItem";
constexpr const char* MENU_INTERFACE = "com.canonical.dbusmenu";
constexpr const char* WATCHER_NAME = "org.kde.StatusNotifierWatcher";
constexpr const char* WATCHER_PATH = "/StatusNotifierWatcher";

// Introspection for both exported objects. start registers interfaces[0] at ITEM_PATH and
// interfaces[1] at MENU_PATH, so the two interface elements must keep this order.
constexpr const char* INTROSPECTION = R"xml(<node>
 <interface name="org.kde.StatusNotifierItem">
  <property name="Category" type="s" access="read"/>
  <property name="Id" type="s" access="read"/>
  <property name="Title" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="WindowId" type="i" access="read"/>
  <property name="IconThemePath" type="s" access="read"/>
  <property name="IconName" type="s" access="read"/>
  <property name="IconPixmap" type="a(iiay)" access="read"/>
  <property name="OverlayIconName" type="s" access="read"/>
  <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionIconName" type="s" access="read"/>
  <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionMovieName" type="s" access="read"/>
  <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
  <property name="ItemIsMenu" type="b" access="read"/>
  <property name="Menu" type="o" access="read"/>
  <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
  <signal name="NewTitle"/>
  <signal name="NewIcon"/>
  <signal name="NewAttentionIcon"/>
  <signal name="NewOverlayIcon"/>
  <signal name="NewToolTip"/>
  <signal name="NewStatus"><arg name="status" type="s"/></signal>
 </interface>
 <interface name="com.canonical.dbusmenu">
  <property name="Version" type="u" access="read"/>
  <property name="TextDirection" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="IconThemePath" type="as" access="read"/>
  <method name="GetLayout">
   <arg type="i" name="parentId" direction="in"/>
   <arg type="i" name="recursionDepth" direction="in"/>
   <arg type="as" name="propertyNames" direction="in"/>
   <arg type="u" name="revision" direction="out"/>
   <arg type="(ia{sv}av)" name="layout" direction="out"/>
  </method>
  <method name="GetGroupProperties">
   <arg type="ai" name="ids" direction="in"/>
   <arg type="as" name="propertyNames" direction="in"/>
   <arg type="a(ia{sv})" name="properties" direction="out"/>
  </method>
  <method name="GetProperty">
   <arg type="i" name="id" direction="in"/>
   <arg type="s" name="name" direction="in"/>
   <arg type="v" name="value" direction="out"/>
  </method>
  <method name="Event">
   <arg type="i" name="id" direction="in"/>
   <arg type="s" name="eventId" direction="in"/>
   <arg type="v" name="data" direction="in"/>
   <arg type="u" name="timestamp" direction="in"/>
  </method>
  <method name="EventGroup">
   <arg type="a(isvu)" name="events" direction="in"/>
   <arg type="ai" name="idErrors" direction="out"/>
  </method>
  <method name="AboutToShow">
   <arg type="i" name="id" direction="in"/>
   <arg type="b" name="needUpdate" direction="out"/>
  </method>
  <method name="AboutToShowGroup">
   <arg type="ai" name="ids" direction="in"/>
   <arg type="ai" name="updatesNeeded" direction="out"/>
   <arg type="ai" name="idErrors" direction="out"/>
  </method>
  <signal name="ItemsPropertiesUpdated">
   <arg type="a(ia{sv})" name="updatedProps"/>
   <arg type="a(ias)" name="removedProps"/>
  </signal>
  <signal name="LayoutUpdated"><arg type="u" name="revision"/><arg type="i" name="parent"/></signal>
  <signal name="ItemActivationRequested"><arg type="i" name="id"/><arg type="u" name="timestamp"/></signal>
 </interface>
</node>)xml";

// Takes ownership of `error` and frees it. A null error yields "unknown error", so callers can
// pass whatever a failed call left behind.
std::string error_text(GError* error) {
  std::string text = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

// dbusmenu reads "_" as a mnemonic marker; a literal one is written twice.
std::string menu_label(const std::string& label) {
  // Example: "Save_As" becomes "Save__As", which the host shows as "Save_As" with no mnemonic.
  std::string out;
  for (char c : label) {
    if (c == '_') out += '_';
    out += c;
  }
  return out;
}

// One object serves both exported bus objects and the XEmbed fallback. start registers the objects
// and a bus name, the watcher callbacks decide which of the two forms is shown, and withdraw
// undoes the bus side. GDBus reaches it through the static trampolines below, with `this` as user
// data.
class SniItem final : public TrayItem {
 public:
  // xembed_ is built from spec_ and handlers_. This works because both are declared, and so
  // initialised, before xembed_.
  SniItem(TraySpec spec, TrayHandlers handlers)
      : spec_(std::move(spec)),
        handlers_(std::move(handlers)),
        xembed_(make_xembed_icon(spec_, handlers_)),
        cancel_(g_cancellable_new()) {}
  // Withdraws while bus_ and node_ still live. It then cancels a registration call still under
  // way, so that call's callback returns without touching this object, and only then drops the
  // references.
  ~SniItem() override {
    withdraw();
    g_cancellable_cancel(cancel_);
    g_object_unref(cancel_);
    if (node_) g_dbus_node_info_unref(node_);
    if (bus_) g_object_unref(bus_);
  }

  Status start();
  // hidden_ stops watcher_gone from showing the XEmbed icon again after this.
  void hide() override {
    hidden_ = true;
    xembed_->set_visible(false);
    withdraw();
  }

 private:
  // Menu ids on the bus: 0 is the root, TraySpec item i is i + 1.
  bool valid_item(int32_t id) const { return id >= 1 && size_t(id) <= spec_.items.size(); }
  GVariant* item_properties(int32_t id, GVariant* names) const;
  GVariant* layout(int32_t parent, int32_t depth, GVariant* names) const;
  GVariant* icon_pixmaps() const;
  GVariant* item_property(const char* iface, const char* name) const;
  void item_method(const char* iface, const char* method, GVariant* params,
                   GDBusMethodInvocation* invocation);
  // Runs the menu handler for a click on bus id `id`; false when the id is no item.
  bool click(int32_t id);
  void register_with_watcher(const char* owner);
  void watcher_gone();
  void withdraw();

  // The GDBus property getter for both objects. It returns a new value, or null for a menu
  // property not listed in item_property.
  static GVariant* on_get_property(GDBusConnection*, const char*, const char*, const char* iface,
                                   const char* name, GError**, gpointer self) {
    return static_cast<SniItem*>(self)->item_property(iface, name);
  }
  static void on_method(GDBusConnection*, const char*, const char*, const char* iface,
                        const char* method, GVariant* params, GDBusMethodInvocation* invocation,
                        gpointer self) {
    static_cast<SniItem*>(self)->item_method(iface, method, params, invocation);
  }

  TraySpec spec_;
  TrayHandlers handlers_;
  GDBusConnection* bus_ = nullptr;
  // The parsed introspection. The registrations use its interface infos, so it is released only
  // after withdraw has unregistered them.
  GDBusNodeInfo* node_ = nullptr;
  // Registration and watch ids, where 0 means none. withdraw relies on this to undo each one only
  // once.
  guint item_reg_ = 0, menu_reg_ = 0, watch_ = 0;
  std::string bus_name_;
  // Set only once RequestName made this connection the primary owner. withdraw releases the name
  // only in that case.
  bool owns_name_ = false;
  std::unique_ptr<XembedIcon> xembed_;
  // Cancels registration calls still under way when the item is destroyed.
  GCancellable* cancel_ = nullptr;
  std::string watcher_;  // the unique name of the watcher that runs, if one does
  // Set by hide. From then on, a vanished watcher no longer brings the XEmbed icon back.
  bool hidden_ = false;
};

// Builds the property dictionary of bus id `id`, which must be 0 or a valid item. A null or empty
// `names` asks for every property. The root carries only children-display. An item whose id is
// empty is a separator and gets a type instead of a label. Every item reports enabled and visible
// as true.
GVariant* SniItem::item_properties(int32_t id, GVariant* names) const {
  // The lambda checks one key against `names`. g_variant_get_strv returns an array of pointers
  // into `names`, so only the array itself is freed.
  auto wanted = [names](const char* key) {
    if (!names || g_variant_n_children(names) == 0) return true;
    const gchar** list = g_variant_get_strv(names, nullptr);
    bool found = false;
    for (const gchar** p = list; *p; ++p) found = found || g_str_equal(*p, key);
    g_free(list);
    return found;
  };
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
  if (id == 0) {
    if (wanted("children-display"))
      g_variant_builder_add(&props, "{sv}", "children-display", g_variant_new_string("submenu"));
    return g_variant_builder_end(&props);
  }
  // Bus id 1 maps to spec_.items[0].
  const TrayMenuItem& item = spec_.items[size_t(id) - 1];
  if (item.id.empty()) {
    if (wanted("type"))
      g_variant_builder_add(&props, "{sv}", "type", g_variant_new_string("separator"));
  } else if (wanted("label")) {
    g_variant_builder_add(&props, "{sv}", "label",
                          g_variant_new_string(menu_label(item.label).c_str()));
  }
  if (wanted("enabled"))
    g_variant_builder_add(&props, "{sv}", "enabled", g_variant_new_boolean(TRUE));
  if (wanted("visible"))
    g_variant_builder_add(&props, "{sv}", "visible", g_variant_new_boolean(TRUE));
  return g_variant_builder_end(&props);
}

// Builds the layout rooted at `parent`. Only the root has children, and only when depth is not 0;
// -1 asks for all levels. Each child has an empty child list of its own. Example with three items
// and depth -1: root 0 with children 1, 2 and 3. Any item id as parent, or depth 0, gives a node
// with no children.
GVariant* SniItem::layout(int32_t parent, int32_t depth, GVariant* names) const {
  GVariantBuilder children;
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  if (parent == 0 && depth != 0) {
    for (size_t i = 1; i <= spec_.items.size(); ++i) {
      GVariantBuilder none;
      g_variant_builder_init(&none, G_VARIANT_TYPE("av"));
      g_variant_builder_add(
          &children, "v",
          g_variant_new("(i@a{sv}av)", int32_t(i), item_properties(int32_t(i), names), &none));
    }
  }
  // The floating results of item_properties and the builder are consumed by the "@a{sv}" and "av"
  // slots, so nothing here is unreffed.
  return g_variant_new("(i@a{sv}av)", parent, item_properties(parent, names), &children);
}

// Returns one square pixmap of icon_size built from the RGBA bytes in spec_. When the byte count
// does not match, it returns an empty array instead.
GVariant* SniItem::icon_pixmaps() const {
  GVariantBuilder pixmaps;
  g_variant_builder_init(&pixmaps, G_VARIANT_TYPE("a(iiay)"));
  const size_t n = size_t(spec_.icon_size) * size_t(spec_.icon_size);
  // Example: icon_size 2 gives n = 4 and needs 16 bytes. A pixel R 10, G 20, B 30, A 255 is
  // written as 255, 10, 20, 30.
  if (spec_.icon_size > 0 && spec_.icon_rgba.size() == n * 4) {
    // The protocol wants ARGB32 in network byte order: A, R, G, B per pixel.
    std::string argb(n * 4, '\0');
    for (size_t p = 0; p < n; ++p) {
      const uint8_t* px = &spec_.icon_rgba[p * 4];
      argb[p * 4] = char(px[3]);
      argb[p * 4 + 1] = char(px[0]);
      argb[p * 4 + 2] = char(px[1]);
      argb[p * 4 + 3] = char(px[2]);
    }
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    g_variant_builder_add(&pixmaps, "(ii@ay)", spec_.icon_size, spec_.icon_size, bytes);
  }
  return g_variant_builder_end(&pixmaps);
}

// Returns the read-only properties of either interface, picked by `iface`. Every value is fixed
// except Id, IconPixmap and the ToolTip text, which come from spec_.
GVariant* SniItem::item_property(const char* iface, const char* name) const {
  auto empty_pixmaps = [] { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); };
  if (g_str_equal(iface, MENU_INTERFACE)) {
    // dbusmenu protocol version 3. The layout never changes, so Status stays "normal".
    if (g_str_equal(name, "Version")) return g_variant_new_uint32(3);
    if (g_str_equal(name, "TextDirection")) return g_variant_new_string("ltr");
    if (g_str_equal(name, "Status")) return g_variant_new_string("normal");
    if (g_str_equal(name, "IconThemePath")) return g_variant_new_strv(nullptr, 0);
    return nullptr;
  }
  if (g_str_equal(name, "Category")) return g_variant_new_string("ApplicationStatus");
  if (g_str_equal(name, "Id")) return g_variant_new_string(spec_.id.c_str());
  if (g_str_equal(name, "Status")) return g_variant_new_string("Active");
  if (g_str_equal(name, "WindowId")) return g_variant_new_int32(0);
  if (g_str_equal(name, "IconPixmap")) return icon_pixmaps();
  if (g_str_equal(name, "OverlayIconPixmap") || g_str_equal(name, "AttentionIconPixmap"))
    return empty_pixmaps();
  if (g_str_equal(name, "ToolTip"))
    return g_variant_new("(s@a(iiay)ss)", "", empty_pixmaps(), spec_.tooltip.c_str(), "");
  // The host calls Activate on a left click instead of opening the menu itself.
  if (g_str_equal(name, "ItemIsMenu")) return g_variant_new_boolean(FALSE);
  if (g_str_equal(name, "Menu")) return g_variant_new_object_path(MENU_PATH);
  // Title, the icon names and the movie: none.
  return g_variant_new_string("");
}

bool SniItem::click(int32_t id) {
  // Separators, whose id is empty, are valid bus ids but cannot be clicked, so they return false
  // just like unknown ids.
  if (!valid_item(id) || spec_.items[size_t(id) - 1].id.empty()) return false;
  // A copy: the handler may end this item (quitting hides and drops the tray).
  auto handler = handlers_.menu;
  const std::string item_id = spec_.items[size_t(id) - 1].id;
  if (handler) handler(item_id);
  return true;
}

// Handles calls on both objects. Each path answers the invocation once before returning, and any
// handler runs only after that answer is sent.
void SniItem::item_method(const char* iface, const char* method, GVariant* params,
                          GDBusMethodInvocation* invocation) {
  if (g_str_equal(iface, ITEM_INTERFACE)) {
    // Answered before the handler runs, for the same reason as Event below.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (g_str_equal(method, "Activate")) {
      auto handler = handlers_.activate;
      if (handler) handler();
    }
    // ContextMenu, SecondaryActivate and Scroll: nothing; the host shows the menu itself.
    return;
  }

  if (g_str_equal(method, "GetLayout")) {
    int32_t parent = 0, depth = -1;
    GVariant* names = nullptr;
    // The "@as" slot gives `names` its own reference, which both paths below release.
    g_variant_get(params, "(ii@as)", &parent, &depth, &names);
    if (parent != 0 && !valid_item(parent)) {
      g_variant_unref(names);
      return g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR,
                                                   G_DBUS_ERROR_INVALID_ARGS, "no item %d", parent);
    }
    // The revision is always 1, since the menu never changes after start.
    GVariant* reply = g_variant_new("(u@(ia{sv}av))", 1u, layout(parent, depth, names));
    g_variant_unref(names);
    return g_dbus_method_invocation_return_value(invocation, reply);
  }
  if (g_str_equal(method, "GetGroupProperties")) {
    GVariant* ids = nullptr;
    GVariant* names = nullptr;
    g_variant_get(params, "(@ai@as)", &ids, &names);
    GVariantBuilder out;
    g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
    gsize n = 0;
    // Ids outside the menu are left out of the answer rather than failing the call. Example with
    // three items: ids [0, 2, 9] get entries for 0 and 2 only.
    const int32_t* list = static_cast<const int32_t*>(g_variant_get_fixed_array(ids, &n, 4));
    for (gsize i = 0; i < n; ++i) {
      if (list[i] == 0 || valid_item(list[i]))
        g_variant_builder_add(&out, "(i@a{sv})", list[i], item_properties(list[i], names));
    }
    g_variant_unref(ids);
    g_variant_unref(names);
    return g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ia{sv}))", &out));
  }
  if (g_str_equal(method, "GetProperty")) {
    int32_t id = 0;
    const char* name = nullptr;
    g_variant_get(params, "(i&s)", &id, &name);
    if (id == 0 || valid_item(id)) {
      // Builds the whole dictionary and looks up the one value in it, so GetProperty reports
      // exactly what GetLayout and GetGroupProperties would.
      GVariant* props = item_properties(id, nullptr);
      GVariant* value = g_variant_lookup_value(props, name, nullptr);
      // Sinking the floating dictionary and then dropping it frees it. `value` holds its own
      // reference from the lookup.
      g_variant_unref(g_variant_ref_sink(props));
      if (value)
        return g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
    }
    return g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR,
                                                 G_DBUS_ERROR_INVALID_ARGS, "no such property");
  }
  if (g_str_equal(method, "Event")) {
    int32_t id = 0;
    const char* event = nullptr;
    g_variant_get(params, "(i&s@vu)", &id, &event, nullptr, nullptr);
    // Read before answering, because `event` points into params, which belongs to the invocation
    // that answering gives up. Only "clicked" runs a handler; other events are answered and
    // dropped.
    const bool clicked = g_str_equal(event, "clicked");
    // Answer first: the handler may open windows or quit.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (clicked) click(id);
    return;
  }
  if (g_str_equal(method, "EventGroup")) {
    GVariantIter* events = nullptr;
    g_variant_get(params, "(a(isvu))", &events);
    std::vector<int32_t> clicked;
    GVariantBuilder errors;
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    int32_t id = 0;
    const char* event = nullptr;
    // Unknown ids, including the root 0, are reported in idErrors. Clicks on separators pass this
    // check but are dropped when the item ids are collected below.
    while (g_variant_iter_next(events, "(i&svu)", &id, &event, nullptr, nullptr)) {
      if (!valid_item(id))
        g_variant_builder_add(&errors, "i", id);
      else if (g_str_equal(event, "clicked"))
        clicked.push_back(id);
    }
    g_variant_iter_free(events);
    // Answered before any handler runs, as in Event.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ai)", &errors));
    // Taken out first: a handler may end this item before the next click is handled.
    auto handler = handlers_.menu;
    std::vector<std::string> ids;
    for (int32_t c : clicked)
      if (!spec_.items[size_t(c) - 1].id.empty()) ids.push_back(spec_.items[size_t(c) - 1].id);
    if (handler)
      for (const auto& item_id : ids) handler(item_id);
    return;
  }
  if (g_str_equal(method, "AboutToShow"))
    return g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
  if (g_str_equal(method, "AboutToShowGroup"))
    return g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                                  g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
  // Reached for any method not handled above.
  g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                        "unknown method %s", method);
}

// Records `owner` as the running watcher and asks it, asynchronously, to register bus_name_. The
// call's user data is a heap Pending that the callback takes over. It carries the owner the call
// was made for, so the reply can be matched against whichever watcher runs when it arrives.
void SniItem::register_with_watcher(const char* owner) {
  watcher_ = owner;
  struct Pending {
    SniItem* self;
    std::string owner;
  };
  g_dbus_connection_call(
      bus_, owner, WATCHER_PATH, WATCHER_NAME, "RegisterStatusNotifierItem",
      g_variant_new("(s)", bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, cancel_,
      +[](GObject* bus, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
        if (!reply) {
          // Cancelled: the item is gone. Refused: the XEmbed icon stays.
          g_error_free(error);
          return;
        }
        g_variant_unref(reply);
        // Only while that watcher still runs: it may have gone while the call was under way.
        SniItem* self = pending->self;
        // Example: watcher A vanishes with no successor before its reply arrives. watcher_gone has
        // then cleared watcher_, so A's late reply matches nothing and the XEmbed icon stays
        // shown.
        if (self->watcher_ == pending->owner) self->xembed_->set_visible(false);
      },
      new Pending{this, owner});
}

// Called when no watcher owns the name. Clearing watcher_ makes any registration reply still under
// way leave the XEmbed icon showing.
void SniItem::watcher_gone() {
  watcher_.clear();
  if (!hidden_) xembed_->set_visible(true);
}

// Runs in order: session bus, introspection, both objects, bus name, then the watch. The objects
// exist before the name is taken, so a watcher that learns of the name finds them. The name exists
// before the watch starts a registration that names it. Any failure returns at once, and the
// item's destructor later undoes what was set up through withdraw.
Status SniItem::start() {
  GError* error = nullptr;
  bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  // Without a bus a later launch could not hand over to this instance either: the start ends.
  if (!bus_) return fail("托盘图标需要 D-Bus 会话总线: " + error_text(error));
  node_ = g_dbus_node_info_new_for_xml(INTROSPECTION, &error);
  if (!node_) return fail(error_text(error));

  // Static because GDBus keeps this pointer while the objects are registered. Both objects share
  // it, and item_property and item_method tell them apart by interface.
  static const GDBusInterfaceVTable vtable = {on_method, on_get_property, nullptr, {}};
  item_reg_ = g_dbus_connection_register_object(bus_, ITEM_PATH, node_->interfaces[0], &vtable,
                                                this, nullptr, &error);
  if (!item_reg_) return fail(error_text(error));
  menu_reg_ = g_dbus_connection_register_object(bus_, MENU_PATH, node_->interfaces[1], &vtable,
                                                this, nullptr, &error);
  if (!menu_reg_) return fail(error_text(error));

  // Shared by all items in the process, so two items get names ending -1 and -2 after the same
  // pid, for example "org.kde.StatusNotifierItem-4242-1".
  static std::atomic<int> serial{0};
  bus_name_ =
      "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++serial);
  GVariant* reply = g_dbus_connection_call_sync(
      bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", bus_name_.c_str(), 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  if (!reply) return fail(error_text(error));
  guint32 code = 0;
  g_variant_get(reply, "(u)", &code);
  g_variant_unref(reply);
  // RequestName answers 1 for primary owner. With queueing off, any other code means the name
  // stays with another connection.
  if (code != 1) return fail("bus name " + bus_name_ + " is taken");
  owns_name_ = true;

  // Registers now if a watcher runs, and again each time one starts (a restarted panel).
  watch_ = g_bus_watch_name_on_connection(
      bus_, WATCHER_NAME, G_BUS_NAME_WATCHER_FLAGS_NONE,
      +[](GDBusConnection*, const gchar*, const gchar* owner, gpointer self) {
        static_cast<SniItem*>(self)->register_with_watcher(owner);
      },
      // Also called at once when no watcher runs yet.
      +[](GDBusConnection*, const gchar*, gpointer self) {
        static_cast<SniItem*>(self)->watcher_gone();
      },
      this, nullptr);
  return {};
}

// Undoes start in reverse order. Each step zeroes its id or flag, so a second call, as from hide
// and then the destructor, does nothing more. Returns at once when the bus was never obtained.
void SniItem::withdraw() {
  if (!bus_) return;
  // Unwatched first, so no watcher callback shows or registers the item during teardown.
  if (watch_) g_bus_unwatch_name(std::exchange(watch_, 0));
  if (item_reg_) {
    // "Passive" tells hosts that still hold the item to hide it before its object disappears.
    g_dbus_connection_emit_signal(bus_, nullptr, ITEM_PATH, ITEM_INTERFACE, "NewStatus",
                                  g_variant_new("(s)", "Passive"), nullptr);
    g_dbus_connection_unregister_object(bus_, std::exchange(item_reg_, 0));
  }
  if (menu_reg_) g_dbus_connection_unregister_object(bus_, std::exchange(menu_reg_, 0));
  // Releasing the name is what tells the watcher that the item is gone.
  if (std::exchange(owns_name_, false)) {
    g_dbus_connection_call(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "ReleaseName",
                           g_variant_new("(s)", bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE,
                           -1, nullptr, nullptr, nullptr);
    // The ReleaseName call has no reply callback. Flushing sends it before the destructor may drop
    // the connection.
    g_dbus_connection_flush(bus_, nullptr, nullptr, nullptr);
  }
}

}  // namespace

// The spec is copied into the item. If start fails, TRY returns that failure, and the item's
// destructor withdraws whatever start had already registered.
Result<std::unique_ptr<TrayItem>> make_tray_item(const TraySpec& spec, TrayHandlers handlers) {
  auto item = std::make_unique<SniItem>(spec, std::move(handlers));
  TRY(item->start());
  return std::unique_ptr<TrayItem>(std::move(item));
}

}  // namespace drovanel::platform::gtk
