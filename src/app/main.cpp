// Program entry: Xlib is made thread-safe before GTK opens its display, then run() takes over.
#include "app/lib.hpp"
#include "platform/linux/x11/x11_backend.hpp"

int main(int argc, char** argv) {
  drovanel::platform::x11::init();
  drovanel::run(argc, argv);
}
