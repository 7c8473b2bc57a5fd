#pragma once
// The X11 backend: XTest, XInput2, key grabs, EWMH, XRes and AT-SPI2.
// Every object opens its own X connection(s) to `display` (empty: $DISPLAY).
#include <memory>
#include <string>

#include "platform/capture.hpp"
#include "platform/desktop.hpp"
#include "platform/input.hpp"
#include "platform/shortcuts.hpp"
#include "result.hpp"

namespace drovanel::platform::x11 {

// Makes Xlib thread-safe. Call before anything opens an X connection (GTK included).
void init();
// Installs the process-wide X error handler, chaining to the one installed before it (GDK's,
// when called after GTK has opened its display). Opening a connection installs it too.
void install_error_handler();

// What the injector, capture and shortcuts of one program share: the ledger of the input the
// injector sent (capture tells it from other programs' input by it) and the spare keycodes the
// injector binds characters on (shortcuts never take them for keys of the map).
class Shared;
std::shared_ptr<Shared> make_shared();

Result<std::unique_ptr<InputInjector>> make_injector(std::shared_ptr<Shared> shared,
                                                     const std::string& display = {});
// Releases every key that the XTest keyboard (the device all XTest key events go through,
// other programs' included) still holds down. Answers how many; 0 when there is no display or
// no XInput.
int release_keys_held_by_xtest(const std::string& display = {});
// The capture's sessions open their connection on the thread that calls open_session.
std::unique_ptr<InputCapture> make_capture(std::shared_ptr<Shared> shared,
                                           const std::string& display = {});
// Handlers run on the service's own event thread, one at a time, and none runs any more once
// unregister_all has returned.
Result<std::unique_ptr<ShortcutService>> make_shortcuts(std::shared_ptr<Shared> shared,
                                                        const std::string& display = {});
// The password probe runs AT-SPI on a thread of its own, started here, or (inside a GTK
// process, whose accessibility bridge shares libatspi's connection) on the default main
// context, served by the caller's loop.
Result<std::unique_ptr<Desktop>> make_desktop(const std::string& display = {},
                                              bool probe_on_main_context = false);

}  // namespace drovanel::platform::x11
