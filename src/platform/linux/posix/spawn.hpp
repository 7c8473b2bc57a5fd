#pragma once
// Starting a program by argument vector, never through a shell.
#include <sys/types.h>

#include <string>
#include <vector>

#include "result.hpp"

namespace drovanel::platform::posix {

// Starts `path` with `args` in a session of its own (it outlives us), with standard input,
// output and error and no other descriptor of ours, default signal dispositions and an empty
// signal mask. The child is not waited for.
Result<pid_t> spawn_detached(const std::string& path, const std::vector<std::string>& args);

}  // namespace drovanel::platform::posix
