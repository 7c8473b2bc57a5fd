#pragma once
// Portable mode, the data folder and the macro file named on a command line.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"

namespace drovanel {

inline constexpr std::string_view PORTABLE_MARKER_FILE = "drovanel.portable";

std::optional<std::filesystem::path> detect_portable_dir();
const std::optional<std::filesystem::path>& PORTABLE_DIR();
Result<std::filesystem::path> resolve_data_dir();
std::optional<std::string> find_import_arg(const std::vector<std::string>& args);

}  // namespace drovanel
