#pragma once
// Where the program keeps its data: portable mode beside the executable, or the user's data
// folder; and which command-line argument names a macro file to import.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"

namespace drovanel {

// A regular file of this name beside the executable turns portable mode on.
inline constexpr std::string_view PORTABLE_MARKER_FILE = "drovanel.portable";
// The application identifier: the name of the data folder inside the user's data folder.
inline constexpr std::string_view APP_IDENTIFIER = "com.qelbra.drovanel";
// The data folder's name inside the portable folder.
inline constexpr std::string_view PORTABLE_DATA_DIR = "data";

// The folder that holds `exe` when the marker beside it is a regular file (links followed).
std::optional<std::filesystem::path> portable_dir_beside(const std::filesystem::path& exe);
// portable_dir_beside for the running executable; none when its path is unknown.
std::optional<std::filesystem::path> detect_portable_dir();
// Portable mode: the executable's folder. Computed by the first reader, then fixed.
const std::optional<std::filesystem::path>& PORTABLE_DIR();

// The user's data folder by the XDG rule: XDG_DATA_HOME when it is absolute, else
// HOME/.local/share. Error: neither gives an absolute path.
Result<std::filesystem::path> user_data_root(const std::optional<std::string>& xdg_data_home,
                                             const std::optional<std::string>& home);
// The data folder: portable/"data", else the user's data folder joined with APP_IDENTIFIER.
Result<std::filesystem::path> data_dir_for(const std::optional<std::filesystem::path>& portable,
                                           const std::optional<std::string>& xdg_data_home,
                                           const std::optional<std::string>& home);
// data_dir_for with PORTABLE_DIR and this process's environment. The error is the bare
// reason; each caller words its own prefix.
Result<std::filesystem::path> resolve_data_dir();

// The first argument, the program path included, ending in ".dvx" in any letter case that
// names an existing regular file (links followed), spelled as it was passed.
std::optional<std::string> find_import_arg(const std::vector<std::string>& args);

// The refusal of a macro file handed to the program whose name is not UTF-8: the page can only
// carry text, and the name made text (U+FFFD for the bad bytes) would be another file's. The
// text names the file as well as it can; none when the path can be handed on.
std::optional<std::string> import_path_refusal(const std::string& path);

}  // namespace drovanel
