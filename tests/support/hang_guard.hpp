#pragma once
// How long a test waits for something that normally comes within milliseconds. Long enough for
// a machine loaded several times over; it is there only so that a fault fails the test instead
// of hanging it, never to say how fast anything is (speed belongs in bench/).
#include <chrono>

namespace drovanel::testing {

inline constexpr std::chrono::seconds HANG_GUARD{60};

}  // namespace drovanel::testing
