/*
 * Decides where the program keeps its data and which command-line argument names a macro file to
 * import. The running executable's path goes through portable_dir_beside, and PORTABLE_DIR caches
 * that answer on its first call. data_dir_for prefers that portable folder; otherwise it uses the
 * data root that user_data_root builds from XDG_DATA_HOME or HOME. find_import_arg tests an
 * argument's suffix before touching the file system. import_path_refusal words a refusal for names
 * that are not UTF-8.
 */
#include "store/paths.hpp"

#include <cstdlib>
#include <system_error>

#include "platform/process.hpp"
#include "model/unicode_text.hpp"

namespace drovanel {

namespace fs = std::filesystem;

namespace {

bool is_regular_file_following_links(const fs::path& p) {
  // A failed status call leaves a file_status that is not regular, so errors answer false instead
  // of throwing.
  std::error_code ec;
  return fs::is_regular_file(fs::status(p, ec));
}

// An unset variable gives nullopt; a variable set to empty gives "", which user_data_root rejects
// as relative.
std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

}  // namespace

std::optional<fs::path> portable_dir_beside(const fs::path& exe) {
  fs::path dir = exe.parent_path();
  // A bare name such as "drovanel" has an empty parent, so the working directory is never searched
  // for the marker.
  if (dir.empty()) return std::nullopt;
  if (!is_regular_file_following_links(dir / PORTABLE_MARKER_FILE)) return std::nullopt;
  return dir;
}

std::optional<fs::path> detect_portable_dir() {
  auto exe = platform::executable_path();
  if (!exe) return std::nullopt;
  return portable_dir_beside(*exe);
}

const std::optional<fs::path>& PORTABLE_DIR() {
  // A function-local static is initialised once, thread-safely; a marker added or removed later is
  // not seen.
  static const std::optional<fs::path> dir = detect_portable_dir();
  return dir;
}

Result<fs::path> user_data_root(const std::optional<std::string>& xdg_data_home,
                                const std::optional<std::string>& home) {
  // A relative value is to be ignored: it would move the data with the working directory.
  if (xdg_data_home && fs::path(*xdg_data_home).is_absolute()) return fs::path(*xdg_data_home);
  if (home && fs::path(*home).is_absolute()) return fs::path(*home) / ".local" / "share";
  return fail("XDG_DATA_HOME 与 HOME 都不是绝对路径");
}

Result<fs::path> data_dir_for(const std::optional<fs::path>& portable,
                              const std::optional<std::string>& xdg_data_home,
                              const std::optional<std::string>& home) {
  // Portable mode wins even when HOME and XDG_DATA_HOME are unusable.
  if (portable) return *portable / PORTABLE_DATA_DIR;
  auto root = TRY(user_data_root(xdg_data_home, home));
  return root / APP_IDENTIFIER;
}

Result<fs::path> resolve_data_dir() {
  return data_dir_for(PORTABLE_DIR(), env("XDG_DATA_HOME"), env("HOME"));
}

std::optional<std::string> find_import_arg(const std::vector<std::string>& args) {
  constexpr std::string_view SHARE_EXT = ".dvx";
  for (const auto& arg : args) {
    // Only ASCII letters lower-case to "d", "v" and "x", so an ASCII comparison of the last
    // four bytes agrees with full Unicode lower-casing.
    if (arg.size() < SHARE_EXT.size() ||
        ascii_lower(arg.substr(arg.size() - SHARE_EXT.size())) != SHARE_EXT) {
      // For example, "Tool.DVX" lower-cases its last four bytes to ".dvx" and goes on to the file
      // check, while "a.dv" does not match.
      continue;
    }
    if (is_regular_file_following_links(fs::path(arg))) return arg;
  }
  return std::nullopt;
}

std::optional<std::string> import_path_refusal(const std::string& path) {
  if (is_valid_utf8(path)) return std::nullopt;
  std::string shown;
  // Re-encoding the decoded code points gives valid UTF-8 text to show.
  for (char32_t cp : utf8_to_code_points(path)) append_utf8(shown, cp);
  return "无法导入「" + shown + "」：文件名不是有效的 UTF-8 文本，请将文件改名后再导入";
}

}  // namespace drovanel
