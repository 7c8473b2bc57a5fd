#pragma once
// What the core needs of the file system beyond std::filesystem: reading a file someone hands
// the program, and replacing a file whole.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "result.hpp"

namespace drovanel::platform {

// ---- reading a file that someone hands the program ------------------------------------------

struct FileReadError {
  enum class Kind { System, NotRegular, TooLarge };
  Kind kind = Kind::System;
  std::string system_text;  // the system's wording, for Kind::System
};

// Reads the whole regular file at `path`, at most `max_bytes` long (a file that grows past it
// while being read fails too). A FIFO, a device or a socket is refused without blocking on
// it; a folder fails with the system's text.
std::expected<std::string, FileReadError> read_regular_file(const std::string& path,
                                                            std::uint64_t max_bytes);

// ---- replacing a file whole -----------------------------------------------------------------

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
