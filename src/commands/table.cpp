// The program's page commands: one row per command. A module adds the rows of its commands
// here when their handlers exist; a name without a row is rejected like any unknown name.
#include "commands/dispatch.hpp"

namespace drovanel {

const CommandTable& command_table() {
  static const CommandTable table{
      // Each row: command("name", Runs::main_thread or Runs::task, handler, args...), e.g.
      // command("set_macro_enabled", Runs::main_thread, set_macro_enabled,
      //         text_arg("id"), bool_arg("enabled")),
  };
  return table;
}

}  // namespace drovanel
