// Stand-in until the paths module lands; replaced at merge.
#include <cstdlib>
#include <system_error>

#include "paths.hpp"
#include "platform/process.hpp"

namespace drovanel {

std::optional<std::filesystem::path> detect_portable_dir() {
  auto exe = platform::executable_path();
  if (!exe || !exe->has_parent_path()) return std::nullopt;
  std::error_code ec;
  auto dir = exe->parent_path();
  if (std::filesystem::is_regular_file(dir / PORTABLE_MARKER_FILE, ec)) return dir;
  return std::nullopt;
}

const std::optional<std::filesystem::path>& PORTABLE_DIR() {
  static const std::optional<std::filesystem::path> dir = detect_portable_dir();
  return dir;
}

Result<std::filesystem::path> resolve_data_dir() {
  if (const auto& p = PORTABLE_DIR()) return *p / "data";
  std::filesystem::path base;
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && std::filesystem::path(xdg).is_absolute()) {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || !std::filesystem::path(home).is_absolute())
      return fail("neither XDG_DATA_HOME nor HOME is an absolute path");
    base = std::filesystem::path(home) / ".local" / "share";
  }
  return base / "com.qelbra.drovanel";
}

std::optional<std::string> find_import_arg(const std::vector<std::string>& args) {
  for (const auto& a : args) {
    if (a.size() < 4) continue;
    std::string tail = a.substr(a.size() - 4);
    for (auto& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (tail != ".dvx") continue;
    std::error_code ec;
    if (std::filesystem::is_regular_file(a, ec)) return a;
  }
  return std::nullopt;
}

}  // namespace drovanel
