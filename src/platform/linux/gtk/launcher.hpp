#pragma once
// Starting programs (posix_spawn, no shell; reaped by GLib's child watch on the main loop) and
// opening web addresses with the desktop's default handler (GIO). Callable from any thread.
#include <memory>

#include "platform/desktop.hpp"

namespace drovanel::platform::gtk {

std::unique_ptr<Launcher> make_launcher();

}  // namespace drovanel::platform::gtk
