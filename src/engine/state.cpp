#include "engine/state.hpp"

namespace drovanel {

void set_pending_import(AppState& app, std::optional<std::string> path) {
  std::lock_guard lock(app.pending_import_mutex);
  app.pending_import = std::move(path);
}

std::optional<std::string> get_pending_import(const AppState& app) {
  std::lock_guard lock(app.pending_import_mutex);
  return app.pending_import;
}

}  // namespace drovanel
