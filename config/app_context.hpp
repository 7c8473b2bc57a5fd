#pragma once
// The application configuration built into the program: package information, the two window
// declarations, the pages' content-security policy, the updater settings, the window icon, the
// capability that says which built-in shell operations the pages may call, and the embedded
// page files. Built once at start; read-only afterwards.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/updater_settings.hpp"
#include "result.hpp"

namespace drovanel::config {

inline constexpr std::string_view MAIN_WINDOW_LABEL = "main";
inline constexpr std::string_view RECORDER_WINDOW_LABEL = "recorder";

// connect-src names only what answers the pages: the page scheme itself ('self', which also
// carries the bridge's long messages) and the update origin. Commands travel through the
// webview's message handler; the shell serves no "ipc" scheme and no plain-web fallback for
// one, and an http://ipc.localhost there would let the pages reach whatever listens on port
// 80 of the loopback interface.
inline constexpr std::string_view CONTENT_SECURITY_POLICY =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
    "connect-src 'self' " DROVANEL_UPDATE_ORIGIN;

inline constexpr int DEFAULT_ICON_SIZE = 32;
inline constexpr std::size_t DEFAULT_ICON_BYTES = 32 * 32 * 4;

struct SemVer {
  unsigned major = 0, minor = 0, patch = 0;
  std::string text() const;
};
// "1.2.3" only; anything else is refused.
Result<SemVer> parse_semver(std::string_view text);

struct PackageInfo {
  std::string product_name;
  SemVer version;
  std::string identifier;
  std::string description;
  std::string package_name;
  std::string authors;
};

struct Rgba {
  uint8_t r = 0, g = 0, b = 0, a = 0;
};

struct LogicalSize {
  int width = 0, height = 0;
};

struct WindowConfig {
  std::string label;
  bool create = true;
  std::string url;  // page path plus fragment, relative to the pages' origin
  std::string title;
  LogicalSize size;
  std::optional<LogicalSize> min_size;
  bool centered = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool visible = true;
  bool decorations = true;
  bool transparent = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool shadow = true;
  bool focus = true;
  std::optional<Rgba> background;
  bool drag_drop = true;
  bool zoom_hotkeys = false;
  bool incognito = false;
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string public_key;
};

// Built-in shell operations the pages may call, as "group:operation" names.
struct Capability {
  std::string identifier;
  std::vector<std::string> windows;
  bool local_pages_only = true;
  std::vector<std::string> permissions;
  bool allows(std::string_view permission) const;
};

// One embedded page file: its request path and its brotli-compressed bytes.
struct EmbeddedAsset {
  std::string_view path;
  std::span<const uint8_t> brotli;
};

struct ScriptHashes {
  std::string_view page;
  std::span<const std::string_view> hashes;  // "'sha256-…'" sources
};

// Generated at build time from the page build's output.
extern const std::span<const EmbeddedAsset> FRONTEND_ASSETS;
extern const std::span<const ScriptHashes> SCRIPT_HASHES;
// 32 × 32 straight RGBA rows.
extern const std::span<const uint8_t> DEFAULT_WINDOW_ICON;

struct AppContext {
  PackageInfo package;
  std::vector<WindowConfig> windows;
  std::string csp;
  UpdaterConfig updater;
  std::span<const uint8_t> icon;
  int icon_size = 0;
  Capability capability;
  std::span<const EmbeddedAsset> assets;
  std::span<const ScriptHashes> script_hashes;

  const WindowConfig* window(std::string_view label) const;
  // The policy served with `page`: CONTENT_SECURITY_POLICY plus the page's script hashes.
  std::string csp_for(std::string_view page) const;
};

const PackageInfo& package_info();
const Capability& app_capability();
std::vector<WindowConfig> window_configs();

Result<AppContext> build_app_context(std::span<const EmbeddedAsset> assets,
                                     std::span<const ScriptHashes> hashes);
inline Result<AppContext> build_app_context() {
  return build_app_context(FRONTEND_ASSETS, SCRIPT_HASHES);
}

// Decompressed page files by request path.
using AssetMap = std::map<std::string, std::string, std::less<>>;
Result<AssetMap> decompress_assets(std::span<const EmbeddedAsset> assets);

// Content type by the path's extension.
std::string_view content_type_for(std::string_view path);

}  // namespace drovanel::config
