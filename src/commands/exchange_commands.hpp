#pragma once
// "export_macro" and "import_macro_file": both run on the main thread and answer before they
// return.
#include <string>

#include "commands/dispatch.hpp"

namespace drovanel {

// null, or the export's error text.
Answer export_macro_command(const CommandContext& ctx, const std::string& id,
                            const std::string& path);
// The stored macro, or the import's error text; a successful import runs a registration pass.
Answer import_macro_file_command(const CommandContext& ctx, const std::string& path);

}  // namespace drovanel
