#include "commands/exchange_commands.hpp"

#include "engine/hotkeys.hpp"
#include "exchange/import.hpp"
#include "exchange/share_file.hpp"
#include "engine/state.hpp"

namespace drovanel {

Answer export_macro_command(const CommandContext& ctx, const std::string& id,
                            const std::string& path) {
  return answer_null(export_macro(*ctx.app.db, id, path));
}

Answer import_macro_file_command(const CommandContext& ctx, const std::string& path) {
  ImportOptions options;
  options.register_hotkeys = [&app = ctx.app] { register_hotkeys(app); };
  return answer_macro(import_macro_from_file(*ctx.app.db, path, options));
}

}  // namespace drovanel
