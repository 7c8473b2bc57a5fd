#pragma once
// Handlers of "export_macro" and "import_macro_file": both run on the main thread and answer
// before they return.
#include <functional>
#include <string>

#include "commands/dispatch.hpp"

namespace drovanel {

class Database;
struct AppState;

// Answers null, or the export's error text.
void answer_export_macro(Database& db, const Responder& r, const std::string& id, const std::string& path);

// Answers the stored macro, or the import's error text. `register_hotkeys` is the registration
// pass run after a successful import.
void answer_import_macro_file(Database& db, const std::function<void()>& register_hotkeys, const Responder& r,
                              const std::string& path);

// The same on the application state: its connection, and a full registration pass after an
// import.
void answer_export_macro(AppState& app, const Responder& r, const std::string& id, const std::string& path);
void answer_import_macro_file(AppState& app, const Responder& r, const std::string& path);

// Table rows: "export_macro" ("id", "path") and "import_macro_file" ("path").
void export_macro_command(AppHandle& app, const Responder& r, const std::string& id, const std::string& path);
void import_macro_file_command(AppHandle& app, const Responder& r, const std::string& path);

}  // namespace drovanel
