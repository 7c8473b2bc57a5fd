#pragma once
// The application state every engine operation and command handler works on: the database
// connection, the settings in force and the pending import path, each behind its own mutex,
// the desktop services the engine talks to, and the engine's own state.
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "engine/engine.hpp"
#include "platform/platform.hpp"
#include "model/settings.hpp"
#include "store/store.hpp"

namespace drovanel {

struct UpdateService;
class CommandWorker;

struct AppState {
  AppState(std::unique_ptr<Database> database, Settings initial, platform::Services services)
      : db(std::move(database)), platform(services) {
    settings.value = std::move(initial);
  }
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  std::unique_ptr<Database> db;  // serialised by its own mutex
  SharedSettings settings;       // read with snapshot_settings

  mutable std::mutex pending_import_mutex;
  std::optional<std::string> pending_import;

  platform::Services platform;  // pointers stay valid for the life of the state

  // The updater service; null where the program runs without one (tests).
  std::shared_ptr<UpdateService> update_service;

  // Runs the library's commands off the main thread; null: they run on the calling thread
  // (tests). Stopped at the loop's end, before the store's users go.
  std::shared_ptr<CommandWorker> command_worker;

  // Last, so that it is dropped first: its threads (watcher, playback, hooks) use the rest.
  Engine engine;
};

// The pending import path, under its lock.
void set_pending_import(AppState& app, std::optional<std::string> path);
std::optional<std::string> get_pending_import(const AppState& app);

}  // namespace drovanel
