// The program's page commands: one row per command.
#include "commands/dispatch.hpp"
#include "commands/exchange_commands.hpp"
#include "commands/update_commands.hpp"

namespace drovanel {

const CommandTable& command_table() {
  static const CommandTable table{
      command("export_macro", export_macro_command, text_arg("id"), text_arg("path")),
      command("import_macro_file", import_macro_file_command, text_arg("path")),
      deferred_command("check_update", check_update_command),
      deferred_command("install_update", install_update_command),
  };
  return table;
}

}  // namespace drovanel
