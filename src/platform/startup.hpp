#pragma once
// What the program's start needs of the operating system beyond the standard library.
#include <cstddef>
#include <functional>
#include <string>

#include "result.hpp"

namespace drovanel::platform {

// Runs `job` on a new thread with a stack of `stack_bytes` and waits for it to end. The error
// is the system's text when the thread cannot be started; an exception that escapes `job` is
// rethrown here, on the calling thread.
Status run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& job);

// Sets a variable of the process environment (inherited by programs started later).
void set_environment(const std::string& name, const std::string& value);

}  // namespace drovanel::platform
