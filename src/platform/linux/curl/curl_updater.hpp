#pragma once
// The updater service on Linux: libcurl for the manifest and the package, OpenSSL for the
// signature, posix_spawn for the installer.
#include <memory>

#include "platform/updater.hpp"
#include "update/update.hpp"

namespace drovanel::platform::curl {

// Updaters made from `settings`; `make` fails when the settings are unusable (an endpoint that
// is not https, a key that is not a public key file).
std::unique_ptr<UpdaterFactory> make_updater_factory(UpdaterSettings settings);

}  // namespace drovanel::platform::curl
