// Stand-ins until the tray item, dialogs, autostart entry and file manager land; replaced at
// merge.
#include <glib.h>

#include "platform/linux/gtk/parts.hpp"

namespace drovanel::platform::gtk {

Result<std::unique_ptr<TrayItem>> make_tray_item(const TraySpec&, TrayHandlers) {
  return fail("托盘不可用");
}

void show_file_dialog(const FileDialogSpec&, DialogDone done) {
  auto* job = new DialogDone(std::move(done));
  g_idle_add_once(
      [](gpointer p) {
        std::unique_ptr<DialogDone> d(static_cast<DialogDone*>(p));
        (*d)(std::nullopt);
      },
      job);
}

Result<bool> autostart_enabled() { return fail("不支持开机启动"); }
Status set_autostart(bool, const std::string&) { return fail("不支持开机启动"); }
Status open_folder(const std::string&) { return fail("无法打开文件夹"); }

}  // namespace drovanel::platform::gtk
