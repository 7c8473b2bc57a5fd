#pragma once
// Settings, information about the program and the machine, the pending import, the main
// window and two diagnostics.
#include <optional>
#include <string_view>

#include "commands/dispatch.hpp"

namespace drovanel {

// The program's version in its dotted form.
std::string_view app_version();

// Themes save_settings accepts, compared exactly.
bool is_known_theme(std::string_view theme);

// The shell's own parts follow the pages' theme: "system" leaves them to the desktop, as the
// page follows the desktop's scheme; the page shows any text but "light" dark, and so do they.
void follow_page_theme(platform::Shell& shell, std::string_view theme);

Answer get_settings_command(const CommandContext& ctx);
Answer save_settings_command(const CommandContext& ctx, Settings settings);
Answer get_app_info_command(const CommandContext& ctx);
Answer open_data_dir_command(const CommandContext& ctx);
Answer get_foreground_info_command(const CommandContext& ctx);
Answer get_cursor_position_command(const CommandContext& ctx);
Answer condition_matches_command(const CommandContext& ctx, std::optional<Condition> condition);
Answer take_pending_import_command(const CommandContext& ctx);
Answer show_main_window_command(const CommandContext& ctx);
Answer get_registered_hotkeys_command(const CommandContext& ctx);
Answer diagnose_password_focus_command(const CommandContext& ctx);

}  // namespace drovanel
