#pragma once
// Questions about the desktop (foreground window, password focus, cursor) and starting
// programs and web addresses. Every call may be made from any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/types.hpp"
#include "result.hpp"

namespace drovanel::platform {

// The foreground window as the system reports it; texts in UTF-8, untruncated.
struct WindowInfo {
  bool exists = false;  // false: no foreground window (everything else empty / 0)
  std::string title;
  uint32_t pid = 0;  // 0 when unknown
  std::string path;  // full executable path; empty when it cannot be read
};

class Desktop {
 public:
  virtual ~Desktop() = default;

  virtual WindowInfo foreground_window() = 0;

  // Whether the focused control is a password field. nullopt: this backend cannot tell (no
  // accessibility service, the focused program is not accessible), use the fallback.
  virtual std::optional<bool> password_focus() = 0;

  // Whether the focused window itself carries a password style (the fallback). False where the
  // platform has no such notion.
  virtual bool focus_window_has_password_style() { return false; }

  // Asks programs to make their controls known to the accessibility service (as assistive
  // tools do), so that password_focus can see into programs that otherwise keep them to
  // themselves. false withdraws the request, putting back what this backend changed. Nothing
  // where there is nothing to ask.
  virtual void request_accessibility(bool on) { (void)on; }

  virtual std::optional<Point> cursor_pos() = 0;
};

class Launcher {
 public:
  virtual ~Launcher() = default;

  // Starts the program with the argument vector (argv[0] is set from path; `args` follow), no
  // shell involved, and does not wait for it. Error: the system's description.
  virtual Status launch(const std::string& path, const std::vector<std::string>& args) = 0;

  // Opens the address with the user's default handler. Error: the handler's description.
  virtual Status open_url(const std::string& url) = 0;
};

}  // namespace drovanel::platform
