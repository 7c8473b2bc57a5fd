/*
 * Declares the lookup of the running program's own executable path.
 */
#pragma once
#include <filesystem>

#include "result.hpp"

namespace drovanel::platform {

Result<std::filesystem::path> executable_path();

}  // namespace drovanel::platform
