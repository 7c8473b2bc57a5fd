#pragma once
// "export_macro" and "import_macro_file": both run on the command worker, beside the library's
// other commands, since their file and store work grows with the macro.
#include <string>

#include "commands/dispatch.hpp"

namespace drovanel {

// null, or the export's error text.
Answer export_macro_command(const CommandContext& ctx, const std::string& id,
                            const std::string& path);
// The stored macro, or the import's error text; a successful import runs a registration pass.
Answer import_macro_file_command(const CommandContext& ctx, const std::string& path);

}  // namespace drovanel
