#pragma once
// What the core needs of the file system beyond std::filesystem: reading a file someone hands
// the program, and replacing a file whole.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "result.hpp"

namespace drovanel::platform {

// The system reads a path only up to its first NUL, so a path holding one would name another
// file: every operation here, and every other that hands a path to the system, refuses it
// with this text.
inline constexpr std::string_view PATH_WITH_NUL = "路径含有 NUL 字符";

// ---- reading a file that someone hands the program ------------------------------------------

struct FileReadError {
  enum class Kind { System, NotRegular, TooLarge };
  Kind kind = Kind::System;
  std::string system_text;  // the system's wording, for Kind::System
};

// Reads the whole regular file at `path`, at most `max_bytes` long (a file that grows past it
// while being read fails too). A FIFO, a device or a socket is refused without blocking on
// it; a folder fails with the system's text, a path holding a NUL with PATH_WITH_NUL.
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
// so none outlives the next one. The error is the system's text (PATH_WITH_NUL for a path
// holding a NUL).
Status write_file_replacing(const std::string& target, std::string_view text);

// ---- files only their owner may read ---------------------------------------------------------

// Creates the folder `dir` (and missing parents) so that only its owner may enter it; an
// existing folder loses the group's and others' rights. Parents keep the usual mode. The
// error is the system's text.
Status make_private_dir(const std::string& dir);
// Creates the empty file `path`, readable and writable by its owner alone, when missing; an
// existing file loses the group's and others' rights. Whatever cannot be done is left for the
// file's real user to report.
void make_private_file(const std::string& path);
// Takes the group's and others' rights from the file `path` when it exists.
void restrict_to_owner(const std::string& path);

}  // namespace drovanel::platform
