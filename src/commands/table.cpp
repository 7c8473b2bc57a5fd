// The program's page commands: one row per command.
#include "commands/dialog_commands.hpp"
#include "commands/dispatch.hpp"
#include "commands/exchange_commands.hpp"
#include "commands/library_commands.hpp"
#include "commands/recording_commands.hpp"
#include "commands/settings_commands.hpp"
#include "commands/update_commands.hpp"

namespace drovanel {

const CommandTable& command_table() {
  static const CommandTable table{
      // macro library
      command("new_macro", new_macro_command),
      worker_command("list_macros", list_macros_command),
      worker_command("get_macro", get_macro_command, text_arg("id")),
      worker_command("save_macro", save_macro_command, macro_arg("mac")),
      worker_command("delete_macro", delete_macro_command, text_arg("id")),
      worker_command("duplicate_macro", duplicate_macro_command, text_arg("id")),
      worker_command("set_macro_enabled", set_macro_enabled_command, text_arg("id"),
                     bool_arg("enabled")),
      command("run_macro", run_macro_command, text_arg("id")),
      // recording and playback
      command("stop_playback", stop_playback_command),
      command("start_recording", start_recording_command),
      command("stop_recording", stop_recording_command),
      command("cancel_recording", cancel_recording_command),
      command("recording_status", recording_status_command),
      // settings, information and diagnostics
      command("get_settings", get_settings_command),
      command("save_settings", save_settings_command, settings_arg("settings")),
      command("get_app_info", get_app_info_command),
      command("open_data_dir", open_data_dir_command),
      command("get_foreground_info", get_foreground_info_command),
      command("get_cursor_position", get_cursor_position_command),
      command("condition_matches", condition_matches_command, condition_arg("condition")),
      command("take_pending_import", take_pending_import_command),
      command("show_main_window", show_main_window_command),
      command("get_registered_hotkeys", get_registered_hotkeys_command),
      command("diagnose_password_focus", diagnose_password_focus_command),
      // file dialogs
      deferred_command("pick_program", pick_program_command),
      deferred_command("pick_save_path", pick_save_path_command, text_arg("defaultName")),
      deferred_command("pick_import_path", pick_import_path_command),
      // exchange files
      worker_command("export_macro", export_macro_command, text_arg("id"), text_arg("path")),
      worker_command("import_macro_file", import_macro_file_command, text_arg("path")),
      // updates
      deferred_command("check_update", check_update_command),
      deferred_command("install_update", install_update_command),
  };
  return table;
}

}  // namespace drovanel
