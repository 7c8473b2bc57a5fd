#include "app_context.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <charconv>

namespace drovanel::config {

std::string SemVer::text() const {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

Result<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  unsigned* parts[] = {&v.major, &v.minor, &v.patch};
  const char* p = text.data();
  const char* end = text.data() + text.size();
  for (int i = 0; i < 3; ++i) {
    auto [next, ec] = std::from_chars(p, end, *parts[i]);
    if (ec != std::errc() || next == p) return fail("invalid version: " + std::string(text));
    p = next;
    if (i < 2) {
      if (p == end || *p != '.') return fail("invalid version: " + std::string(text));
      ++p;
    }
  }
  if (p != end) return fail("invalid version: " + std::string(text));
  return v;
}

bool Capability::allows(std::string_view permission) const {
  return std::find(permissions.begin(), permissions.end(), permission) != permissions.end();
}

const WindowConfig* AppContext::window(std::string_view label) const {
  for (const auto& w : windows)
    if (w.label == label) return &w;
  return nullptr;
}

std::string AppContext::csp_for(std::string_view page) const {
  std::string policy = csp;
  for (const auto& entry : script_hashes) {
    if (entry.page != page || entry.hashes.empty()) continue;
    policy += "; script-src 'self'";
    for (auto h : entry.hashes) {
      policy += ' ';
      policy += h;
    }
  }
  return policy;
}

const PackageInfo& package_info() {
  static const PackageInfo info = [] {
    PackageInfo p;
    p.product_name = DROVANEL_PRODUCT_NAME;
    p.version = *parse_semver(DROVANEL_VERSION);
    p.identifier = DROVANEL_IDENTIFIER;
    p.description = DROVANEL_DESCRIPTION;
    p.package_name = DROVANEL_PACKAGE_NAME;
    p.authors = DROVANEL_AUTHORS;
    return p;
  }();
  return info;
}

std::vector<WindowConfig> window_configs() {
  WindowConfig main;
  main.label = std::string(MAIN_WINDOW_LABEL);
  main.url = "index.html";
  main.title = "德洛瓦 Drovanel";
  main.size = {1060, 720};
  main.min_size = LogicalSize{920, 620};
  main.background = Rgba{14, 16, 21, 255};

  WindowConfig rec;
  rec.label = std::string(RECORDER_WINDOW_LABEL);
  rec.url = "index.html#/recorder";
  rec.title = "Drovanel 录制中";
  rec.size = {336, 104};
  rec.resizable = false;
  rec.visible = false;
  rec.decorations = false;
  rec.transparent = true;
  rec.always_on_top = true;
  rec.skip_taskbar = true;
  rec.shadow = false;
  return {main, rec};
}

// The grant as the configuration declares it. The shell serves only the eight of these that the
// pages call and answers the other granted ones "不支持的外壳操作": the list bounds what a page may
// ask, it is not the shell's feature list.
const Capability& app_capability() {
  static const Capability cap = [] {
    Capability c;
    c.identifier = "default";
    c.windows = {std::string(MAIN_WINDOW_LABEL), std::string(RECORDER_WINDOW_LABEL)};
    c.local_pages_only = true;
    auto group = [&](std::string_view g, std::initializer_list<std::string_view> ops) {
      for (auto op : ops) c.permissions.push_back(std::string(g) + ":" + std::string(op));
    };
    group("app", {"name", "version", "shell_version", "identifier", "bundle_type",
                  "register_listener", "remove_listener", "supports_multiple_windows"});
    group("event", {"emit", "emit_to", "listen", "unlisten"});
    group("image", {"new", "from_bytes", "from_path", "rgba", "size"});
    group("menu", {"new",
                   "get",
                   "create_default",
                   "append",
                   "prepend",
                   "insert",
                   "remove",
                   "remove_at",
                   "items",
                   "text",
                   "popup",
                   "is_checked",
                   "set_checked",
                   "is_enabled",
                   "set_enabled",
                   "set_text",
                   "set_icon",
                   "set_accelerator",
                   "set_as_app_menu",
                   "set_as_window_menu",
                   "set_as_help_menu"});
    group("path", {"resolve", "resolve_directory", "join", "normalize", "basename", "dirname",
                   "extname", "is_absolute"});
    group("resources", {"close"});
    group("tray", {"new", "get_by_id", "remove_by_id", "set_icon", "set_icon_as_template",
                   "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title",
                   "set_tooltip", "set_visible"});
    group("webview",
          {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"});
    group("window", {"title",
                     "theme",
                     "inner_size",
                     "outer_size",
                     "inner_position",
                     "outer_position",
                     "current_monitor",
                     "primary_monitor",
                     "available_monitors",
                     "monitor_from_point",
                     "scale_factor",
                     "cursor_position",
                     "get_all_windows",
                     "activity_name",
                     "scene_identifier",
                     "is_visible",
                     "is_focused",
                     "is_maximized",
                     "is_minimized",
                     "is_fullscreen",
                     "is_enabled",
                     "is_always_on_top",
                     "is_resizable",
                     "is_decorated",
                     "is_closable",
                     "is_maximizable",
                     "is_minimizable",
                     "toggle_maximize",
                     "close",
                     "hide",
                     "show",
                     "set_focus",
                     "start_dragging"});
    group("autostart", {"enable", "disable", "is_enabled"});
    group("global-shortcut", {"is_registered", "register", "unregister", "unregister_all"});
    return c;
  }();
  return cap;
}

Result<AppContext> build_app_context(std::span<const EmbeddedAsset> assets,
                                     std::span<const ScriptHashes> hashes) {
  AppContext ctx;
  ctx.package = package_info();
  ctx.windows = window_configs();
  ctx.csp = std::string(CONTENT_SECURITY_POLICY);
  ctx.updater.endpoints = {std::string(UPDATE_ENDPOINT)};
  ctx.updater.public_key = std::string(UPDATER_PUBLIC_KEY);
  if (DEFAULT_WINDOW_ICON.size() != DEFAULT_ICON_BYTES)
    return fail("the default window icon is not 32 x 32 RGBA");
  ctx.icon = DEFAULT_WINDOW_ICON;
  ctx.icon_size = DEFAULT_ICON_SIZE;
  ctx.capability = app_capability();
  ctx.assets = assets;
  ctx.script_hashes = hashes;
  bool has_index = std::any_of(assets.begin(), assets.end(),
                               [](const EmbeddedAsset& a) { return a.path == "/index.html"; });
  if (!has_index) return fail("the embedded pages have no /index.html");
  return ctx;
}

Result<AssetMap> decompress_assets(std::span<const EmbeddedAsset> assets) {
  AssetMap out;
  for (const auto& a : assets) {
    std::string text;
    BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!st) return fail("out of memory");
    size_t avail_in = a.brotli.size();
    const uint8_t* next_in = a.brotli.data();
    BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    uint8_t buf[1 << 15];
    while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
      size_t avail_out = sizeof buf;
      uint8_t* next_out = buf;
      r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
      text.append(reinterpret_cast<const char*>(buf), sizeof buf - avail_out);
    }
    BrotliDecoderDestroyInstance(st);
    if (r != BROTLI_DECODER_RESULT_SUCCESS)
      return fail("embedded page file is damaged: " + std::string(a.path));
    out.emplace(std::string(a.path), std::move(text));
  }
  return out;
}

std::string_view content_type_for(std::string_view path) {
  auto dot = path.rfind('.');
  std::string_view ext = dot == std::string_view::npos ? "" : path.substr(dot + 1);
  if (ext == "html") return "text/html; charset=utf-8";
  if (ext == "js" || ext == "mjs") return "text/javascript; charset=utf-8";
  if (ext == "css") return "text/css; charset=utf-8";
  if (ext == "json") return "application/json";
  if (ext == "png") return "image/png";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "ico") return "image/x-icon";
  if (ext == "woff2") return "font/woff2";
  return "application/octet-stream";
}

}  // namespace drovanel::config
