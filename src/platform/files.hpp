#pragma once
// What the core needs of the file system beyond reading: replacing a file whole.
#include <string>
#include <string_view>

#include "result.hpp"

namespace drovanel::platform {

// Temporary files of ours are named TEMP_FILE_PREFIX + random + TEMP_FILE_SUFFIX, beside
// the file they are to replace.
inline constexpr std::string_view TEMP_FILE_PREFIX = ".drovanel-";
inline constexpr std::string_view TEMP_FILE_SUFFIX = ".tmp";

// Writes `text` to `target` so that a reader, and a crash at any moment, sees either the old
// file or the whole new one: the text goes to an unnamed file in the target's folder, which
// is synced, given a temporary name and renamed over the target. The name lives only for that
// last step, and temporary files a crashed writer left there are removed before each write,
// so none outlives the next one. The error is the system's text.
Status write_file_replacing(const std::string& target, std::string_view text);

}  // namespace drovanel::platform
