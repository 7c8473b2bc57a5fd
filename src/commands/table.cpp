// The program's page commands: one row per command. A module adds the rows of its commands
// here when their handlers exist; a name without a row is rejected like any unknown name.
#include "commands/dispatch.hpp"
#include "commands/exchange_commands.hpp"

namespace drovanel {

const CommandTable& command_table() {
  static const CommandTable table{
      // Each row: command("name", Runs::main_thread or Runs::task, handler, args...), e.g.
      // command("set_macro_enabled", Runs::main_thread, set_macro_enabled,
      //         text_arg("id"), bool_arg("enabled")),
      command("export_macro", Runs::main_thread, export_macro_command, text_arg("id"), text_arg("path")),
      command("import_macro_file", Runs::main_thread, import_macro_file_command, text_arg("path")),
  };
  return table;
}

}  // namespace drovanel
