#include "commands/exchange_commands.hpp"

#include "hotkeys.hpp"
#include "import.hpp"
#include "share_file.hpp"
#include "state.hpp"

namespace drovanel {

void answer_export_macro(Database& db, const Responder& r, const std::string& id, const std::string& path) {
  respond_null(r, export_macro(db, id, path));
}

void answer_import_macro_file(Database& db, const std::function<void()>& register_hotkeys, const Responder& r,
                              const std::string& path) {
  ImportOptions options;
  options.register_hotkeys = register_hotkeys;
  respond_macro(r, import_macro_from_file(db, path, options));
}

void answer_export_macro(AppState& app, const Responder& r, const std::string& id, const std::string& path) {
  answer_export_macro(*app.db, r, id, path);
}

void answer_import_macro_file(AppState& app, const Responder& r, const std::string& path) {
  answer_import_macro_file(*app.db, [&app] { register_hotkeys(app); }, r, path);
}

void export_macro_command(AppHandle& app, const Responder& r, const std::string& id, const std::string& path) {
  answer_export_macro(app.state(), r, id, path);
}

void import_macro_file_command(AppHandle& app, const Responder& r, const std::string& path) {
  answer_import_macro_file(app.state(), r, path);
}

}  // namespace drovanel
