#pragma once
// The three native file dialogs: a program for a launch step, where to write a share file,
// and a macro file to import. Each answers the chosen path, or null when the user cancels.
#include <string>

#include "commands/dispatch.hpp"

namespace drovanel {

inline constexpr std::string_view MACRO_FILE_FILTER_NAME = "Drovanel 宏文件";
inline constexpr std::string_view PROGRAM_FILTER_NAME = "程序";
inline constexpr std::string_view SHARE_FILE_EXTENSION = "dvx";

platform::FileDialogSpec program_dialog_spec();
platform::FileDialogSpec save_path_dialog_spec(const std::string& default_name);
platform::FileDialogSpec import_path_dialog_spec();

// Shows the dialog on the main loop for the calling window; the responder gets the path as a
// JSON string, or null.
void show_path_dialog(const CommandContext& ctx, const Responder& r, platform::FileDialogSpec spec);

void pick_program_command(const CommandContext& ctx, const Responder& r);
void pick_save_path_command(const CommandContext& ctx, const Responder& r,
                            const std::string& default_name);
void pick_import_path_command(const CommandContext& ctx, const Responder& r);

}  // namespace drovanel
