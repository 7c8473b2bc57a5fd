// The start-at-login entry: an XDG autostart desktop entry for the program.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <glib.h>

#include "platform/linux/gtk/parts.hpp"

namespace drovanel::platform::gtk {

namespace {

constexpr const char* ICON_NAME = "com.qelbra.drovanel";
constexpr const char* ENTRY_NAME = "com.qelbra.drovanel.desktop";

std::string sys_error(int err) { return std::strerror(err); }

// $XDG_CONFIG_HOME/autostart, or ~/.config/autostart; relative values do not count.
Result<std::string> autostart_dir() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config && config[0] == '/') return std::string(config) + "/autostart";
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return std::string(home) + "/.config/autostart";
  return fail("找不到用户配置目录");
}

Result<std::string> entry_path() {
  auto dir = autostart_dir();
  if (!dir) return dir;
  return *dir + "/" + ENTRY_NAME;
}

// The program path as one quoted argument of an Exec key. Inside the quotes `"`, `` ` ``, `$`
// and `\` take a backslash; `%` is doubled so it is not read as a field code; then the value
// is escaped once more as a key-file string, so every backslash is written twice.
Result<std::string> exec_value(const std::string& exe) {
  if (!g_utf8_validate(exe.data(), static_cast<gssize>(exe.size()), nullptr))
    return fail("程序路径不是有效的 UTF-8 文本");
  std::string arg = "\"";
  for (char c : exe) {
    if (c == '\n' || c == '\r') return fail("程序路径含有换行符");
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return fail("程序路径含有控制字符");
    if (c == '"' || c == '`' || c == '$' || c == '\\') arg += '\\';
    if (c == '%') arg += '%';
    arg += c;
  }
  arg += '"';
  std::string value;
  for (char c : arg) {
    if (c == '\\') value += '\\';
    value += c;
  }
  return value;
}

// A package upgrade replaces the binary under the running program, whose link then reads
// "<path> (deleted)"; the entry names the new file at that path.
std::string current_program(const std::string& exe) {
  constexpr std::string_view DELETED_MARK = " (deleted)";
  if (!exe.ends_with(DELETED_MARK) || ::access(exe.c_str(), F_OK) == 0) return exe;
  std::string path = exe.substr(0, exe.size() - DELETED_MARK.size());
  return ::access(path.c_str(), X_OK) == 0 ? path : exe;
}

Status write_whole(const std::string& path, const std::string& text) {
  const std::string tmp = path + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return fail("无法写入开机启动项: " + sys_error(errno));
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      return fail("无法写入开机启动项: " + sys_error(err));
    }
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return fail("无法写入开机启动项: " + sys_error(err));
  }
  // Replaced in one step, so a login never sees half an entry.
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return fail("无法写入开机启动项: " + sys_error(err));
  }
  return {};
}

}  // namespace

Result<bool> autostart_enabled() {
  auto path = TRY(entry_path());
  GKeyFile* file = g_key_file_new();
  GError* error = nullptr;
  Result<bool> result = false;
  if (!g_key_file_load_from_file(file, path.c_str(), G_KEY_FILE_NONE, &error)) {
    if (!g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT))
      result = fail(std::string("无法读取开机启动项: ") + error->message);
    g_error_free(error);
  } else {
    // An entry switched off by the desktop's own settings stays in place with one of these.
    const bool hidden = g_key_file_get_boolean(file, G_KEY_FILE_DESKTOP_GROUP,
                                               G_KEY_FILE_DESKTOP_KEY_HIDDEN, nullptr);
    const bool gnome_off =
        g_key_file_has_key(file, G_KEY_FILE_DESKTOP_GROUP, "X-GNOME-Autostart-enabled", nullptr) &&
        !g_key_file_get_boolean(file, G_KEY_FILE_DESKTOP_GROUP, "X-GNOME-Autostart-enabled",
                                nullptr);
    result = !hidden && !gnome_off;
  }
  g_key_file_free(file);
  return result;
}

Status set_autostart(bool enabled, const std::string& exe_path) {
  auto path = TRY(entry_path());
  if (!enabled) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
      return fail("无法删除开机启动项: " + sys_error(errno));
    return {};
  }
  auto exec = TRY(exec_value(current_program(exe_path)));
  const std::string dir = path.substr(0, path.rfind('/'));
  if (g_mkdir_with_parents(dir.c_str(), 0700) != 0)
    return fail("无法创建开机启动目录: " + sys_error(errno));
  const std::string text =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Drovanel\n"
      "Name[zh_CN]=德洛瓦\n"
      "Exec=" +
      exec +
      "\n"
      "Icon=" +
      ICON_NAME +
      "\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n";
  return write_whole(path, text);
}

}  // namespace drovanel::platform::gtk
