#pragma once
// Facts about the running process that only the system knows.
#include <filesystem>

#include "result.hpp"

namespace drovanel::platform {

// Full path of the running executable, links resolved. Error: the system's description.
Result<std::filesystem::path> executable_path();

}  // namespace drovanel::platform
