#include "commands/exchange_commands.hpp"

#include "engine/hotkeys.hpp"
#include "exchange/import.hpp"
#include "exchange/share_file.hpp"
#include "engine/state.hpp"
#include "model/macro_json.hpp"

namespace drovanel {

Answer export_macro_command(const CommandContext& ctx, const std::string& id,
                            const std::string& path) {
  return answer_null(export_macro(*ctx.app.db, id, path));
}

Answer import_macro_file_command(const CommandContext& ctx, const std::string& path) {
  ImportOptions options;
  options.register_hotkeys = [&app = ctx.app] { register_hotkeys(app); };
  return take_macro_json(TRY(import_written_macro_from_file(*ctx.app.db, path, options)));
}

}  // namespace drovanel
