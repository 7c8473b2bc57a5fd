#pragma once
// What the update commands need of the updater service. Its calls block (network, disk), so
// the commands make them on a worker thread, never on the main loop.
#include <memory>
#include <optional>
#include <stop_token>

#include "result.hpp"
#include "update/update.hpp"

namespace drovanel::platform {

class Updater {
 public:
  virtual ~Updater() = default;
  // Fetches the release manifest: the release when it is newer than the running version,
  // none when it is not.
  virtual Result<std::optional<Release>> check() = 0;
  // Downloads the release's package, verifies its signature, writes it where only this user
  // can reach it and starts it. On success the installer runs and the caller ends the
  // program; on failure nothing has been written where it could run, and nothing started.
  virtual Status download_and_install(const Release& release) = 0;
};

class UpdaterFactory {
 public:
  virtual ~UpdaterFactory() = default;
  // One updater per command call. A stop request on `stop` aborts its transfers.
  virtual Result<std::unique_ptr<Updater>> make(std::stop_token stop) = 0;
};

}  // namespace drovanel::platform
