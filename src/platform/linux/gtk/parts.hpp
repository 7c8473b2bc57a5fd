#pragma once
// Desktop pieces of the GTK shell that stand on their own: the tray item, the native file
// dialogs, the start-at-login entry and the file manager. All of them run on the GTK main
// thread, after GTK has been initialised.
#include <memory>
#include <string>

#include "platform/shell.hpp"
#include "result.hpp"

typedef struct _GtkWindow GtkWindow;

namespace drovanel::platform::gtk {

// The tray item: a StatusNotifierItem with its menu on the session bus while a
// StatusNotifierWatcher runs, otherwise an icon in the XEmbed system tray with the same menu.
// The handlers are called on the main thread. Destroying the object removes the item.
class TrayItem {
 public:
  virtual ~TrayItem() = default;
  virtual void hide() = 0;
};
Result<std::unique_ptr<TrayItem>> make_tray_item(const TraySpec& spec, TrayHandlers handlers);

// The item's XEmbed form, built from the same spec: the icon and tooltip, a left click calls
// `activate`, a right click opens the TraySpec's menu. Created hidden.
class XembedIcon {
 public:
  virtual ~XembedIcon() = default;
  virtual void set_visible(bool visible) = 0;
};
std::unique_ptr<XembedIcon> make_xembed_icon(const TraySpec& spec, TrayHandlers handlers);

// A native open or save dialog without an owner window; returns at once, `done` is called once
// on the main thread. `asker` (may be null) is the window whose page asked: a question about
// replacing a file stays above it.
void show_file_dialog(const FileDialogSpec& spec, GtkWindow* asker, DialogDone done);

// The XDG autostart entry that starts `exe_path` at login.
Result<bool> autostart_enabled();
Status set_autostart(bool enabled, const std::string& exe_path);

// Opens the folder with the desktop's default application for directories.
Status open_folder(const std::string& path);

}  // namespace drovanel::platform::gtk
