#pragma once
// What the engine's threads need of the operating system.
#include <chrono>
#include <string>
#include <string_view>

namespace drovanel::platform {

// Names the calling thread as the system shows it; the system keeps the first 15 bytes.
void set_current_thread_name(std::string_view name);

// The calling thread's name as the system shows it (empty when it cannot be read).
std::string current_thread_name();

// Lets the calling thread's timed waits end as close to their deadline as the system allows.
void request_precise_wakeups();

// Blocks until the steady clock reaches `deadline`, continuing after interruptions; an
// absolute deadline keeps wake-up latency from adding up over repeated waits.
void sleep_until_steady(std::chrono::steady_clock::time_point deadline);

}  // namespace drovanel::platform
