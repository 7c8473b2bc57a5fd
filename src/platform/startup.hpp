#pragma once
// What the program's start needs of the operating system beyond the standard library.
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "result.hpp"

namespace drovanel::platform {

// Runs `job` on a new thread with a stack of `stack_bytes` and waits for it to end. The error
// is the system's text when the thread cannot be started; an exception that escapes `job` is
// rethrown here, on the calling thread.
Status run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& job);

// Sets a variable of the process environment (inherited by programs started later).
void set_environment(const std::string& name, const std::string& value);

// Sets a variable meant for the web engine's processes, unless the user has set it. Programs
// started for the user (macros, addresses, the installer) get the environment without it.
// Called, like set_environment, before any thread starts.
void set_engine_variable(const std::string& name, const std::string& value);

// The process environment without the variables set_engine_variable set, as NAME=value texts.
std::vector<std::string> environment_for_started_programs();
// The names set_engine_variable set.
const std::vector<std::string>& own_variables_left_out();

}  // namespace drovanel::platform
