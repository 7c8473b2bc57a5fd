#pragma once
// The session's accessibility status: the property IsEnabled of org.a11y.Status on the bus
// launcher (org.a11y.Bus), which browsers, Firefox and Qt read to decide whether to put their
// controls on the accessibility bus at all. Assistive tools switch it on; so does the password
// probe, for the guard to see password fields in those programs. The launcher keeps the value in
// the desktop's settings, so it outlives this process: what this object switched on it switches
// off again, and nothing else.
#include <mutex>

namespace drovanel::platform::x11 {

class AccessibilityStatus {
 public:
  AccessibilityStatus() = default;
  ~AccessibilityStatus() { want(false); }
  AccessibilityStatus(const AccessibilityStatus&) = delete;
  AccessibilityStatus& operator=(const AccessibilityStatus&) = delete;

  // on: switches the status on when it is off. off: switches it off again only when this object
  // switched it on and it is still on. Blocking D-Bus calls (a second at most each); any thread.
  void want(bool on);

 private:
  std::mutex mu_;
  bool switched_on_ = false;
};

}  // namespace drovanel::platform::x11
