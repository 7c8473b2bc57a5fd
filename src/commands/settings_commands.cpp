#include "commands/settings_commands.hpp"

#include "engine/hotkeys.hpp"
#include "store/paths.hpp"
#include "engine/state.hpp"
#include "store/store.hpp"
#include "engine/win_input.hpp"

#ifndef DROVANEL_VERSION
#error "DROVANEL_VERSION must be set by the build"
#endif

namespace drovanel {

namespace {

// Compact JSON in insertion order; texts that are not UTF-8 get U+FFFD.
std::string dump_ordered(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string_view app_version() { return DROVANEL_VERSION; }

bool is_known_theme(std::string_view theme) {
  return theme == "system" || theme == "light" || theme == "dark";
}

void follow_page_theme(platform::Shell& shell, std::string_view theme) {
  if (theme == "system") {
    shell.set_dark_preference(std::nullopt);
  } else {
    shell.set_dark_preference(theme != "light");
  }
}

Answer get_settings_command(const CommandContext& ctx) {
  return respond_settings(snapshot_settings(ctx.app.settings));
}

Answer save_settings_command(const CommandContext& ctx, Settings settings) {
  if (!is_known_theme(settings.theme)) return fail("未知主题");
  // The row first: settings in force that were never stored would be lost at the next start.
  TRY(upsert_settings_row(*ctx.app.db, write_settings_json(settings)));
  TRY(replace_settings(ctx.app.settings, settings));
  follow_page_theme(ctx.shell, settings.theme);
  register_hotkeys(ctx.app);
  return respond_settings(settings);
}

Answer get_app_info_command(const CommandContext& ctx) {
  auto dir = resolve_data_dir();
  if (!dir) return fail("数据目录不可用: " + dir.error());
  auto count = TRY(count_macros(*ctx.app.db));
  nlohmann::ordered_json info;
  info["version"] = app_version();
  info["portable"] = PORTABLE_DIR().has_value();
  info["dataDir"] = dir->string();
  info["macroCount"] = static_cast<uint64_t>(count);
  return dump_ordered(info);
}

Answer open_data_dir_command(const CommandContext& ctx) {
  auto dir = TRY(resolve_data_dir());
  if (auto st = ctx.shell.open_folder(dir.string()); !st) {
    return fail("无法打开数据目录: " + st.error());
  }
  return answer_null();
}

Answer get_foreground_info_command(const CommandContext& ctx) {
  const ForegroundInfo fg = query_foreground_window(ctx.app);
  nlohmann::ordered_json out;
  out["title"] = fg.title;
  out["process"] = fg.process;
  out["path"] = fg.path;
  out["pid"] = fg.pid;
  return dump_ordered(out);
}

Answer get_cursor_position_command(const CommandContext& ctx) {
  std::optional<platform::Point> p;
  if (ctx.app.platform.desktop) p = ctx.app.platform.desktop->cursor_pos();
  if (!p) p = platform::Point{0, 0};
  return "[" + std::to_string(p->x) + "," + std::to_string(p->y) + "]";
}

Answer condition_matches_command(const CommandContext& ctx, std::optional<Condition> condition) {
  return answer_bool(match_condition(ctx.app, condition));
}

Answer take_pending_import_command(const CommandContext& ctx) {
  std::optional<std::string> path;
  {
    std::lock_guard lock(ctx.app.pending_import_mutex);
    path = std::exchange(ctx.app.pending_import, std::nullopt);
  }
  if (!path) return answer_null();
  // A name given at start that the page could not carry: refused here, where the page listens.
  if (auto refusal = import_path_refusal(*path)) {
    if (ctx.app.platform.events)
      ctx.app.platform.events->emit("toast", {{"kind", "error"}, {"message", *refusal}});
    return answer_null();
  }
  return encode_json_string(*path);
}

Answer show_main_window_command(const CommandContext& ctx) {
  platform::reveal_main_window(ctx.shell);
  return answer_null();
}

Answer get_registered_hotkeys_command(const CommandContext& ctx) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (auto& text : registered_hotkeys(ctx.app)) out.push_back(std::move(text));
  return dump_ordered(out);
}

Answer diagnose_password_focus_command(const CommandContext& ctx) {
  return answer_bool(is_password_field_focused(ctx.app));
}

}  // namespace drovanel
