/*
 * Describes the three file dialogs as specs and shows them through the shell. show_path_dialog
 * makes the calling window the dialog's owner and turns the user's choice into the command's
 * single answer: a JSON string, or null on cancel.
 */
#include "commands/dialog_commands.hpp"

namespace drovanel {

using platform::FileDialogSpec;
using platform::FileFilter;

FileDialogSpec program_dialog_spec() {
  FileDialogSpec spec;
  spec.kind = FileDialogSpec::Kind::Open;
  // Programs here mostly carry no extension, so the filter also takes them by content type:
  // executables, scripts and desktop entries.
  spec.filters = {FileFilter{std::string(PROGRAM_FILTER_NAME),
                             {"exe", "bat", "cmd", "lnk"},
                             {"application/x-executable", "application/x-pie-executable",
                              "application/x-shellscript", "application/x-desktop"}}};
  return spec;
}

FileDialogSpec save_path_dialog_spec(const std::string& default_name) {
  FileDialogSpec spec;
  spec.kind = FileDialogSpec::Kind::Save;
  spec.filters = {
      FileFilter{std::string(MACRO_FILE_FILTER_NAME), {std::string(SHARE_FILE_EXTENSION)}, {}}};
  spec.default_name = default_name;
  spec.default_extension = std::string(SHARE_FILE_EXTENSION);
  return spec;
}

FileDialogSpec import_path_dialog_spec() {
  FileDialogSpec spec;
  spec.kind = FileDialogSpec::Kind::Open;
  // Import accepts the share extension and also plain .json files. Unlike the program filter, it
  // lists no content types.
  spec.filters = {FileFilter{
      std::string(MACRO_FILE_FILTER_NAME), {std::string(SHARE_FILE_EXTENSION), "json"}, {}}};
  return spec;
}

void show_path_dialog(const CommandContext& ctx, const Responder& r, FileDialogSpec spec) {
  spec.asker = ctx.window;
  // The callback holds a copy of the responder, which shares one answer state with the call. If
  // the callback is dropped without running, the end of the last copy still answers the call with
  // UNANSWERED_ERROR.
  ctx.shell.show_file_dialog(spec, [r](std::optional<std::string> path) {
    if (path) {
      r.ok(encode_json_string(*path));
    } else {
      r.ok_null();
    }
  });
}

void pick_program_command(const CommandContext& ctx, const Responder& r) {
  show_path_dialog(ctx, r, program_dialog_spec());
}

void pick_save_path_command(const CommandContext& ctx, const Responder& r,
                            const std::string& default_name) {
  show_path_dialog(ctx, r, save_path_dialog_spec(default_name));
}

void pick_import_path_command(const CommandContext& ctx, const Responder& r) {
  show_path_dialog(ctx, r, import_path_dialog_spec());
}

}  // namespace drovanel
