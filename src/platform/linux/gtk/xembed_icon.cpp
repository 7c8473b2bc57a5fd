// The tray item as an icon in an XEmbed system tray (the freedesktop system-tray protocol), for
// panels that have no StatusNotifierWatcher: i3bar, tint2, awesome, trayer. GtkStatusIcon
// speaks the protocol and docks again whenever a tray manager appears.
#include <list>
#include <string>
#include <utility>

#include <gtk/gtk.h>

#include "platform/linux/gtk/parts.hpp"

// GtkStatusIcon is deprecated, but it is the XEmbed tray client GTK 3 still ships.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace drovanel::platform::gtk {

namespace {

class StatusIcon final : public XembedIcon {
 public:
  StatusIcon(const TraySpec& spec, TrayHandlers handlers) : handlers_(std::move(handlers)) {
    icon_ = gtk_status_icon_new();
    // Not docked until shown: a watcher may be there already.
    gtk_status_icon_set_visible(icon_, FALSE);
    const size_t n = size_t(spec.icon_size) * size_t(spec.icon_size);
    if (spec.icon_size > 0 && spec.icon_rgba.size() == n * 4) {
      GBytes* bytes = g_bytes_new(spec.icon_rgba.data(), spec.icon_rgba.size());
      GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(
          bytes, GDK_COLORSPACE_RGB, TRUE, 8, spec.icon_size, spec.icon_size, spec.icon_size * 4);
      g_bytes_unref(bytes);
      gtk_status_icon_set_from_pixbuf(icon_, pixbuf);
      g_object_unref(pixbuf);
    }
    gtk_status_icon_set_tooltip_text(icon_, spec.tooltip.c_str());
    gtk_status_icon_set_title(icon_, spec.tooltip.c_str());

    menu_ = GTK_MENU(gtk_menu_new());
    g_object_ref_sink(menu_);
    for (const TrayMenuItem& item : spec.items) {
      GtkWidget* entry = item.id.empty() ? gtk_separator_menu_item_new()
                                         : gtk_menu_item_new_with_label(item.label.c_str());
      if (!item.id.empty()) {
        ids_.push_back(item.id);
        g_object_set_data(G_OBJECT(entry), "drovanel-item", &ids_.back());
        g_signal_connect(entry, "activate", G_CALLBACK(on_item), this);
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(menu_), entry);
    }
    gtk_widget_show_all(GTK_WIDGET(menu_));

    g_signal_connect(icon_, "button-release-event", G_CALLBACK(on_release), this);
    g_signal_connect(icon_, "popup-menu", G_CALLBACK(on_popup), this);
  }

  ~StatusIcon() override {
    g_signal_handlers_disconnect_by_data(icon_, this);
    gtk_status_icon_set_visible(icon_, FALSE);
    gtk_widget_destroy(GTK_WIDGET(menu_));
    g_object_unref(menu_);
    g_object_unref(icon_);
  }

  void set_visible(bool visible) override {
    if (!visible) gtk_menu_popdown(menu_);
    gtk_status_icon_set_visible(icon_, visible);
  }

 private:
  // A left click, once the button is up; the press itself does nothing.
  static gboolean on_release(GtkStatusIcon*, GdkEventButton* event, gpointer self) {
    if (event->button != GDK_BUTTON_PRIMARY) return FALSE;
    auto handler = static_cast<StatusIcon*>(self)->handlers_.activate;
    if (handler) handler();
    return TRUE;
  }

  static void on_popup(GtkStatusIcon* icon, guint button, guint time, gpointer self) {
    gtk_menu_popup(static_cast<StatusIcon*>(self)->menu_, nullptr, nullptr,
                   gtk_status_icon_position_menu, icon, button, time);
  }

  static void on_item(GtkMenuItem* entry, gpointer self) {
    const auto* id =
        static_cast<const std::string*>(g_object_get_data(G_OBJECT(entry), "drovanel-item"));
    // Copies: the handler may end this icon (quitting hides the tray).
    auto handler = static_cast<StatusIcon*>(self)->handlers_.menu;
    const std::string item_id = *id;
    if (handler) handler(item_id);
  }

  TrayHandlers handlers_;
  GtkStatusIcon* icon_ = nullptr;
  GtkMenu* menu_ = nullptr;
  std::list<std::string> ids_;  // stable addresses for the items' data
};

}  // namespace

std::unique_ptr<XembedIcon> make_xembed_icon(const TraySpec& spec, TrayHandlers handlers) {
  return std::make_unique<StatusIcon>(spec, std::move(handlers));
}

}  // namespace drovanel::platform::gtk

G_GNUC_END_IGNORE_DEPRECATIONS
