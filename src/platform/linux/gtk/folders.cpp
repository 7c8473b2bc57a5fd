// Opening a folder in the file manager. Only the desktop's handler for directories is asked:
// a generic opener would pick the handler by what is found at the path, so a file put there
// (a desktop entry, a script) would be run instead of shown.
#include <string>

#include <gdk/gdk.h>
#include <gio/gio.h>

#include "platform/linux/gtk/parts.hpp"

namespace drovanel::platform::gtk {

Status open_folder(const std::string& path) {
  GAppInfo* app = g_app_info_get_default_for_type("inode/directory", FALSE);
  if (!app) return fail("没有可打开文件夹的程序");

  GFile* folder = g_file_new_for_path(path.c_str());
  GList* files = g_list_append(nullptr, folder);
  // The display's context gives the file manager startup notification and focus.
  GAppLaunchContext* context = nullptr;
  if (GdkDisplay* display = gdk_display_get_default())
    context = G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display));
  GError* error = nullptr;
  const bool launched = g_app_info_launch(app, files, context, &error);
  Status result;
  if (!launched) {
    result = fail(error ? error->message : "启动文件管理器失败");
    if (error) g_error_free(error);
  }
  if (context) g_object_unref(context);
  g_list_free(files);
  g_object_unref(folder);
  g_object_unref(app);
  return result;
}

}  // namespace drovanel::platform::gtk
