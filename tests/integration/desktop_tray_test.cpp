// The tray item on a private session bus: a watcher of our own on a second connection sees it
// register, reads its properties and menu, and clicks as a tray host would. Without a watcher
// the item docks in a real XEmbed system tray (trayer), clicked with xdotool.
#include <gio/gio.h>
#include <signal.h>
#include <sys/wait.h>

#include <memory>
#include <string>
#include <vector>

#include "desktop_fixture.hpp"
#include "platform/linux/gtk/parts.hpp"
#include "app/tray.hpp"

// Last: Xlib's macros would break the headers above.
#include <gdk/gdkx.h>
#include <gtk/gtkx.h>
#undef Status

namespace drovanel {
namespace {

// Introspection data for the fake watcher. Only its first interface is registered, at
// /StatusNotifierWatcher, and every property is read-only, so the vtable needs no setter.
constexpr const char* WATCHER_XML = R"xml(<node>
 <interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
 </interface>
</node>)xml";

// A tray host's side of the bus: its own connection, the watcher name, and calls to the item.
class FakeHost {
 public:
  // Opens a connection of its own to the session bus instead of the process's shared one. The item
  // lives in this same process, so this gives the host its own unique name as a sender.
  // MESSAGE_BUS_CONNECTION makes GIO register with the bus daemon. A failure is only reported
  // through EXPECT, and conn_ then stays null.
  FakeHost() {
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    EXPECT_NE(address, nullptr) << (error ? error->message : "");
    conn_ = g_dbus_connection_new_for_address_sync(
        address,
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
    EXPECT_NE(conn_, nullptr) << (error ? error->message : "");
  }
  // The watcher is torn down first because unregistering the object and releasing the name both
  // need conn_ to still be alive.
  ~FakeHost() {
    stop_watcher();
    if (conn_) g_object_unref(conn_);
  }

  // The object is registered before the name is claimed, so a caller that sees the name appear
  // also finds the object. The claim completes asynchronously, which is why the tests pump the
  // main loop afterwards.
  void start_watcher() {
    node_ = g_dbus_node_info_new_for_xml(WATCHER_XML, nullptr);
    // Static so that it outlives the registration. The unary plus turns each captureless lambda
    // into the plain function pointer GDBus expects, and the FakeHost arrives as the user-data
    // pointer.
    static const GDBusInterfaceVTable vtable = {
        +[](GDBusConnection*, const char* sender, const char*, const char*, const char* method,
            GVariant* params, GDBusMethodInvocation* inv, gpointer self) {
          auto* host = static_cast<FakeHost*>(self);
          // Stores the caller's unique name next to the service argument it passed, because that
          // argument may be either a bus name or an object path. Every other method,
          // RegisterStatusNotifierHost included, still gets an empty reply.
          if (g_str_equal(method, "RegisterStatusNotifierItem")) {
            const char* service = nullptr;
            g_variant_get(params, "(&s)", &service);
            host->registrations.push_back({sender, service});
          }
          g_dbus_method_invocation_return_value(inv, nullptr);
        },
        +[](GDBusConnection*, const char*, const char*, const char*, const char* name, GError**,
            gpointer) -> GVariant* {
          // Reporting a host as registered lets an item that checks this property go ahead with
          // showing itself. Any other property, which here means RegisteredStatusNotifierItems,
          // comes back as an empty list.
          if (g_str_equal(name, "IsStatusNotifierHostRegistered"))
            return g_variant_new_boolean(TRUE);
          if (g_str_equal(name, "ProtocolVersion")) return g_variant_new_int32(0);
          return g_variant_new_strv(nullptr, 0);
        },
        nullptr,
        {}};
    reg_ = g_dbus_connection_register_object(conn_, "/StatusNotifierWatcher", node_->interfaces[0],
                                             &vtable, this, nullptr, nullptr);
    owner_ = g_bus_own_name_on_connection(conn_, "org.kde.StatusNotifierWatcher",
                                          G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr, nullptr,
                                          nullptr);
  }
  // std::exchange zeroes each handle as it is released, so calling this again, or from the
  // destructor, does nothing. Releasing the name first is what makes the watcher look gone to
  // anyone watching it.
  void stop_watcher() {
    if (owner_) g_bus_unown_name(std::exchange(owner_, 0));
    if (reg_) g_dbus_connection_unregister_object(conn_, std::exchange(reg_, 0));
    if (node_) g_dbus_node_info_unref(std::exchange(node_, nullptr));
  }

  // A call answered while the main loop keeps serving the item (it lives in this process).
  GVariant* call(const std::string& dest, const char* path, const char* iface, const char* method,
                 GVariant* params, std::string* error_out = nullptr) {
    // The callback fills this struct on the stack. The call is asynchronous so that the same main
    // loop can dispatch the item's own handler while this side waits; a blocking call would never
    // be answered.
    struct Reply {
      bool done = false;
      GVariant* value = nullptr;
      std::string error;
    } reply;
    g_dbus_connection_call(
        conn_, dest.c_str(), path, iface, method, params, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
        nullptr,
        +[](GObject* src, GAsyncResult* res, gpointer data) {
          auto* r = static_cast<Reply*>(data);
          GError* error = nullptr;
          r->value = g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), res, &error);
          if (error) {
            r->error = error->message;
            g_error_free(error);
          }
          r->done = true;
        },
        &reply);
    // Waits on the loop until the callback has run. The call itself times out after 5000 ms.
    EXPECT_TRUE(test::pump_until([&] { return reply.done; }));
    // On failure the value is null and the message goes to error_out. On success the caller owns
    // the returned reply and must unref it.
    if (error_out) *error_out = reply.error;
    return reply.value;
  }

  // Wraps Properties.Get for the item interface and unboxes the "(v)" reply into the inner value,
  // which the caller unrefs. It returns null when the call fails.
  GVariant* property(const std::string& dest, const char* name) {
    GVariant* r = call(dest, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                       g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
    if (!r) return nullptr;
    GVariant* v = nullptr;
    g_variant_get(r, "(v)", &v);
    g_variant_unref(r);
    return v;
  }

  // Returns false both when the name has no owner and when the NameHasOwner call itself fails.
  bool has_owner(const std::string& name) {
    GVariant* r = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                       "NameHasOwner", g_variant_new("(s)", name.c_str()));
    gboolean owned = FALSE;
    if (r) {
      g_variant_get(r, "(b)", &owned);
      g_variant_unref(r);
    }
    return owned;
  }

  struct Registration {
    std::string sender, service;
  };
  std::vector<Registration> registrations;

 private:
  GDBusConnection* conn_ = nullptr;
  GDBusNodeInfo* node_ = nullptr;
  guint reg_ = 0, owner_ = 0;
};

// The defaulted == lets whole vectors of entries be compared in EXPECT_EQ. type is empty for
// ordinary items and "separator" otherwise.
struct MenuEntry {
  int32_t id;
  std::string label, type;
  bool operator==(const MenuEntry&) const = default;
};

// The TraySpec's menu as a tray shows it: items numbered from 1 in order.
std::vector<MenuEntry> spec_menu() {
  std::vector<MenuEntry> out;
  for (const auto& item : tray_spec({}).items)
    out.push_back({int32_t(out.size() + 1), item.label, item.id.empty() ? "separator" : ""});
  return out;
}

// host is declared before item, so it is built first and outlives the item when the fixture is
// destroyed.
class TrayItemTest : public ::testing::Test {
 protected:
  void SetUp() override { test::init_gtk(); }

  void make_item() {
    TrayIcon icon;
    // A 2×2 icon takes 16 bytes, four per pixel in RGBA order, row by row: red and green on top,
    // blue and half-transparent white below.
    icon.size = 2;
    // Red, green, blue, half-transparent white.
    icon.rgba = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 128};
    platform::TrayHandlers handlers;
    handlers.activate = [this] { clicks.push_back("activate"); };
    handlers.menu = [this](const std::string& id) { clicks.push_back(id); };
    // Each handler pushes onto clicks, so the tests read the order of activations straight from
    // that vector.
    auto made = platform::gtk::make_tray_item(tray_spec(icon), std::move(handlers));
    // An ASSERT in a void helper only returns from the helper, so on failure item stays null.
    ASSERT_TRUE(made) << made.error();
    item = std::move(*made);
  }

  // The item's bus name, from what it registered.
  std::string service() {
    EXPECT_TRUE(test::pump_until([&] { return !host.registrations.empty(); }));
    if (host.registrations.empty()) return "";
    // The last registration is used, so after a watcher restart the fresh one counts.
    const auto& r = host.registrations.back();
    // A service argument starting with '/' is an object path, and the item is then addressed by
    // the sender's unique name. Otherwise the argument itself is the bus name.
    return r.service[0] == '/' ? r.sender : r.service;
  }

  std::vector<MenuEntry> layout(const std::string& dest) {
    // Parent id 0 with depth -1 and an empty property filter asks for the whole tree. Only the
    // root's direct children are read back.
    GVariant* r = host.call(dest, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                            g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    std::vector<MenuEntry> out;
    if (!r) return out;
    guint32 revision = 0;
    GVariant* root = nullptr;
    g_variant_get(r, "(u@(ia{sv}av))", &revision, &root);
    GVariantIter* children = nullptr;
    g_variant_get(root, "(ia{sv}av)", nullptr, nullptr, &children);
    GVariant* child = nullptr;
    while (g_variant_iter_next(children, "v", &child)) {
      MenuEntry e{};
      GVariant* props = nullptr;
      // Each child is a variant wrapping "(ia{sv}av)". A missing label or type stays empty, which
      // matches spec_menu's "" for ordinary items.
      g_variant_get(child, "(i@a{sv}av)", &e.id, &props, nullptr);
      const char* s = nullptr;
      if (g_variant_lookup(props, "label", "&s", &s)) e.label = s;
      if (g_variant_lookup(props, "type", "&s", &s)) e.type = s;
      out.push_back(e);
      g_variant_unref(props);
      g_variant_unref(child);
    }
    g_variant_iter_free(children);
    g_variant_unref(root);
    g_variant_unref(r);
    return out;
  }

  void click(const std::string& dest, int32_t id, const char* event = "clicked") {
    // Event takes the item id, the event name, a data variant and a timestamp. The reply must be
    // non-null even for ids that do nothing.
    GVariant* r = host.call(dest, "/MenuBar", "com.canonical.dbusmenu", "Event",
                            g_variant_new("(isvu)", id, event, g_variant_new_int32(0), 0u));
    ASSERT_NE(r, nullptr);
    g_variant_unref(r);
  }

  FakeHost host;
  std::unique_ptr<platform::gtk::TrayItem> item;
  std::vector<std::string> clicks;
};

// A panel with only the XEmbed system tray: trayer, the tray manager of the screen.
class XembedTray {
 public:
  XembedTray() {
    const char* argv[] = {"trayer",  "--edge",   "top", "--align",       "right", "--widthtype",
                          "request", "--height", "24",  "--SetDockType", "true",  nullptr};
    GError* error = nullptr;
    // The program is looked up on PATH and its output thrown away. DO_NOT_REAP_CHILD keeps pid_
    // valid for the waitpid in the destructor.
    started_ = g_spawn_async(nullptr, const_cast<char**>(argv), nullptr,
                             GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                         G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
                             nullptr, nullptr, &pid_, &error);
    EXPECT_TRUE(started_) << "trayer: " << (error ? error->message : "");
    if (error) g_error_free(error);
  }
  ~XembedTray() {
    // If the spawn failed there is no process to signal. Otherwise SIGTERM is followed by waitpid
    // so the child is reaped.
    if (!started_) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }

  // Whether the X window sits inside trayer's panel.
  static bool holds(Window w) {
    Display* dpy = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    // Windows can disappear during the walk. The error trap swallows the resulting X errors, and a
    // failed XQueryTree stops the walk with whatever has been found so far.
    gdk_x11_display_error_trap_push(gdk_display_get_default());
    bool inside = false;
    const Window root = DefaultRootWindow(dpy);
    // Climbs from w through its parents until it reaches the root, reaches 0, or meets a window
    // whose WM_CLASS class is "trayer".
    while (w && w != root && !inside) {
      XClassHint hint{};
      if (XGetClassHint(dpy, w, &hint)) {
        inside = hint.res_class && std::string(hint.res_class) == "trayer";
        XFree(hint.res_name);
        XFree(hint.res_class);
      }
      Window parent = 0, unused = 0;
      Window* children = nullptr;
      unsigned n = 0;
      if (!XQueryTree(dpy, w, &unused, &parent, &children, &n)) break;
      if (children) XFree(children);
      w = parent;
    }
    gdk_x11_display_error_trap_pop_ignored(gdk_display_get_default());
    return inside;
  }

 private:
  GPid pid_ = 0;
  bool started_ = false;
};

// This process's tray icon while it is docked (an embedded GtkPlug), else null.
GtkWidget* docked_icon() {
  GList* tops = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* l = tops; l; l = l->next) {
    auto* w = GTK_WIDGET(l->data);
    // A plug that is realized and embedded is sitting in the panel. If several match, the last one
    // in the toplevel list wins.
    if (GTK_IS_PLUG(w) && gtk_widget_get_realized(w) && gtk_plug_get_embedded(GTK_PLUG(w)))
      found = w;
  }
  // Only the list is freed. The widgets in it are left as they are.
  g_list_free(tops);
  return found;
}

// The menu that is open now, else null.
GtkWidget* open_menu() {
  GList* tops = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* l = tops; l; l = l->next) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(l->data));
    // A popup menu lives in a toplevel window of its own, and only a mapped one is actually on
    // screen.
    if (child && GTK_IS_MENU(child) && gtk_widget_get_mapped(GTK_WIDGET(l->data))) found = child;
  }
  g_list_free(tops);
  return found;
}

// Where a widget's middle is on the screen.
std::string screen_centre(GtkWidget* w) {
  GtkAllocation a;
  gtk_widget_get_allocation(w, &a);
  int x = 0, y = 0;
  gdk_window_get_origin(gtk_widget_get_window(w), &x, &y);
  // For a widget with no window of its own, the allocation is an offset inside its parent's window
  // and has to be added. Example: origin (100,5) and a 24×24 allocation give "112 17", in the "x
  // y" form xdotool takes.
  if (gtk_widget_get_has_window(w)) a.x = a.y = 0;  // a toplevel's allocation is its own
  return std::to_string(x + a.x + a.width / 2) + " " + std::to_string(y + a.y + a.height / 2);
}

// The docked icon's middle once the panel has made room for it: trayer grows, and moves, its
// window after each dock.
std::string settled_centre(GtkWidget* icon) {
  // Reads the centre every 300 ms until two readings in a row agree.
  std::string last, now = screen_centre(icon);
  do {
    last = now;
    test::pump_for(std::chrono::milliseconds(300));
    now = screen_centre(icon);
  } while (now != last);
  return now;
}

void click_at(const std::string& where, int button) {
  // The main loop keeps running while xdotool works, so the item can take the pointer grab and
  // events. --sync waits until the pointer has arrived.
  ASSERT_EQ(test::run_while_pumping("xdotool mousemove --sync " + where + " click " +
                                    std::to_string(button)),
            0);
}

TEST_F(TrayItemTest, WithoutAWatcherItDocksInTheXembedTrayWithTheSameIconTooltipAndMenu) {
  XembedTray tray;
  make_item();
  ASSERT_TRUE(test::pump_until([] { return docked_icon() != nullptr; }));
  GtkWidget* icon = docked_icon();
  EXPECT_TRUE(XembedTray::holds(GDK_WINDOW_XID(gtk_widget_get_window(icon))));
  EXPECT_STREQ(gtk_widget_get_tooltip_text(icon), "德洛瓦 Drovanel");
  // The TraySpec's image, scaled to the tray: its top left corner is the red pixel.
  GtkWidget* image = gtk_bin_get_child(GTK_BIN(icon));
  ASSERT_TRUE(image && GTK_IS_IMAGE(image));
  ASSERT_EQ(gtk_image_get_storage_type(GTK_IMAGE(image)), GTK_IMAGE_SURFACE);
  cairo_surface_t* surface = nullptr;
  g_object_get(image, "surface", &surface, nullptr);
  ASSERT_NE(surface, nullptr);
  // Takes only the top-left pixel. The loose bounds allow for blending when the 2×2 image is
  // scaled to the tray's size.
  GdkPixbuf* corner = gdk_pixbuf_get_from_surface(surface, 0, 0, 1, 1);
  cairo_surface_destroy(surface);
  ASSERT_NE(corner, nullptr);
  const guchar* px = gdk_pixbuf_read_pixels(corner);
  EXPECT_GT(px[0], 200);
  EXPECT_LT(px[1], 60);
  EXPECT_LT(px[2], 60);
  g_object_unref(corner);

  // A left click is the icon's own event; the press alone is nothing.
  const std::string where = settled_centre(icon);
  // Only the press is sent here. The 100 ms wait that follows shows that nothing fires until the
  // button is released.
  ASSERT_EQ(test::run_while_pumping("xdotool mousemove --sync " + where + " mousedown 1"), 0);
  test::pump_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(clicks.empty());
  ASSERT_EQ(test::run_while_pumping("xdotool mouseup 1"), 0);
  EXPECT_TRUE(test::pump_until([&] { return !clicks.empty(); }));
  EXPECT_EQ(clicks, std::vector<std::string>{"activate"});

  // A right click opens the TraySpec's menu; choosing an item reaches the menu handler.
  clicks.clear();
  // A right click on the same point opens the menu in this process, where its widgets can be
  // inspected.
  click_at(where, 3);
  ASSERT_TRUE(test::pump_until([] { return open_menu() != nullptr; }));
  std::vector<MenuEntry> entries;
  GtkWidget* quit = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(open_menu()));
  for (GList* l = children; l; l = l->next) {
    auto* entry = GTK_WIDGET(l->data);
    const bool separator = GTK_IS_SEPARATOR_MENU_ITEM(entry);
    const char* label = separator ? "" : gtk_menu_item_get_label(GTK_MENU_ITEM(entry));
    entries.push_back({int32_t(entries.size() + 1), label, separator ? "separator" : ""});
    if (!separator) {
      EXPECT_TRUE(gtk_widget_is_sensitive(entry)) << label;
    }
    // The quit entry is found by its label, and clicking it must deliver the menu id "quit".
    if (std::string(label) == "退出") quit = entry;
  }
  g_list_free(children);
  EXPECT_EQ(entries, spec_menu());
  ASSERT_NE(quit, nullptr);
  click_at(screen_centre(quit), 1);
  EXPECT_TRUE(test::pump_until([&] { return !clicks.empty(); }));
  EXPECT_EQ(clicks, std::vector<std::string>{"quit"});
  // Choosing an item has to close the menu as well.
  EXPECT_TRUE(test::pump_until([] { return open_menu() == nullptr; }));
}

TEST_F(TrayItemTest, AWatcherThatComesTakesTheItemFromTheXembedTrayAndOneThatGoesGivesItBack) {
  XembedTray tray;
  make_item();
  ASSERT_TRUE(test::pump_until([] { return docked_icon() != nullptr; }));
  const Window docked = GDK_WINDOW_XID(gtk_widget_get_window(docked_icon()));
  ASSERT_TRUE(XembedTray::holds(docked));

  host.start_watcher();
  const std::string dest = service();
  ASSERT_FALSE(dest.empty());
  EXPECT_TRUE(
      test::pump_until([&] { return docked_icon() == nullptr && !XembedTray::holds(docked); }));
  // The extra wait catches a re-dock that arrives late, which would leave two tray icons on
  // screen.
  test::pump_for(std::chrono::milliseconds(300));
  EXPECT_EQ(docked_icon(), nullptr) << "one tray item, not two";

  host.stop_watcher();
  ASSERT_TRUE(test::pump_until([] { return docked_icon() != nullptr; }));
  EXPECT_TRUE(XembedTray::holds(GDK_WINDOW_XID(gtk_widget_get_window(docked_icon()))));
  // The item is still on the bus for the next watcher.
  EXPECT_TRUE(host.has_owner(dest));

  // Hidden (quitting): gone from the tray as well.
  item->hide();
  // Once hidden, the item must stay out of the XEmbed tray even after a watcher returns.
  EXPECT_TRUE(test::pump_until([] { return docked_icon() == nullptr; }));
  host.start_watcher();
  test::pump_for(std::chrono::milliseconds(300));
  EXPECT_EQ(docked_icon(), nullptr);
}

TEST_F(TrayItemTest, RegistersAndShowsItsPropertiesAndMenu) {
  host.start_watcher();
  make_item();
  const std::string dest = service();
  ASSERT_FALSE(dest.empty());

  auto text = [&](const char* name) {
    GVariant* v = host.property(dest, name);
    std::string s = v ? g_variant_get_string(v, nullptr) : "<none>";
    if (v) g_variant_unref(v);
    return s;
  };
  EXPECT_EQ(text("Id"), "main");
  EXPECT_EQ(text("Status"), "Active");
  EXPECT_EQ(text("Category"), "ApplicationStatus");

  GVariant* tooltip = host.property(dest, "ToolTip");
  ASSERT_NE(tooltip, nullptr);
  const char* tip_title = nullptr;
  // The ToolTip is (icon name, pixmaps, title, description). Only the title is checked.
  g_variant_get(tooltip, "(&sa(iiay)&ss)", nullptr, nullptr, &tip_title, nullptr);
  EXPECT_STREQ(tip_title, "德洛瓦 Drovanel");
  g_variant_unref(tooltip);

  GVariant* menu = host.property(dest, "Menu");
  ASSERT_NE(menu, nullptr);
  EXPECT_STREQ(g_variant_get_string(menu, nullptr), "/MenuBar");
  g_variant_unref(menu);

  // The pixmap in ARGB, network byte order.
  GVariant* pixmaps = host.property(dest, "IconPixmap");
  // Worked example: the red RGBA pixel 255,0,0,255 is sent as A,R,G,B = 255,255,0,0, and the
  // half-white pixel 255,255,255,128 as 128,255,255,255.
  ASSERT_NE(pixmaps, nullptr);
  ASSERT_EQ(g_variant_n_children(pixmaps), 1u);
  gint32 w = 0, h = 0;
  GVariant* bytes = nullptr;
  g_variant_get_child(pixmaps, 0, "(ii@ay)", &w, &h, &bytes);
  EXPECT_EQ(w, 2);
  EXPECT_EQ(h, 2);
  gsize n = 0;
  const auto* data = static_cast<const uint8_t*>(g_variant_get_fixed_array(bytes, &n, 1));
  EXPECT_EQ(
      std::vector<uint8_t>(data, data + n),
      (std::vector<uint8_t>{255, 255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 128, 255, 255, 255}));
  g_variant_unref(bytes);
  g_variant_unref(pixmaps);

  EXPECT_EQ(layout(dest), spec_menu());
}

TEST_F(TrayItemTest, ClicksOverTheBusReachTheHandlers) {
  host.start_watcher();
  make_item();
  const std::string dest = service();
  ASSERT_FALSE(dest.empty());

  // Seven ids give only five handler calls, so two of them reach no handler.
  for (int32_t id = 1; id <= 7; ++id) click(dest, id);
  // A "hovered" event and the unknown id 99 both add nothing to clicks.
  click(dest, 2, "hovered");  // not a click
  click(dest, 99);            // no such item
  GVariant* r = host.call(dest, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                          g_variant_new("(ii)", 10, 10));
  ASSERT_NE(r, nullptr);
  g_variant_unref(r);
  // Right and middle clicks are the host's business (it opens the menu itself).
  for (const char* m : {"ContextMenu", "SecondaryActivate"}) {
    // Both calls must still be answered, yet neither adds an entry to clicks.
    r = host.call(dest, "/StatusNotifierItem", "org.kde.StatusNotifierItem", m,
                  g_variant_new("(ii)", 10, 10));
    ASSERT_NE(r, nullptr);
    g_variant_unref(r);
  }
  // Activate's call is the last one to reach a handler, so "activate" comes after the menu ids.
  EXPECT_EQ(clicks,
            (std::vector<std::string>{"open", "record", "stop", "settings", "quit", "activate"}));
}

TEST_F(TrayItemTest, RegistersWithAWatcherThatStartsLaterAndLeavesWhenHidden) {
  make_item();  // no tray host yet: the item waits for one
  // With no watcher on the bus, nothing may register during this wait.
  test::pump_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(host.registrations.empty());
  host.start_watcher();
  const std::string dest = service();
  ASSERT_FALSE(dest.empty());
  EXPECT_TRUE(host.has_owner(dest));

  // A restarted tray host gets the item again.
  host.stop_watcher();
  // The wait lets the item notice that the watcher has left before the old registrations are
  // cleared.
  test::pump_for(std::chrono::milliseconds(200));
  host.registrations.clear();
  host.start_watcher();
  EXPECT_EQ(service(), dest);

  item->hide();
  // Hiding the item releases its bus name.
  EXPECT_TRUE(test::pump_until([&] { return !host.has_owner(dest); }));
  std::string error;
  // The Event call then fails and returns null, and no handler runs.
  EXPECT_EQ(host.call(dest, "/MenuBar", "com.canonical.dbusmenu", "Event",
                      g_variant_new("(isvu)", 1, "clicked", g_variant_new_int32(0), 0u), &error),
            nullptr);
  EXPECT_TRUE(clicks.empty());
  // Destroying an item that is already hidden must not fail.
  item.reset();  // destroying a hidden item is fine
}

}  // namespace
}  // namespace drovanel
