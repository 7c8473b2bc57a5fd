#pragma once
// What the core needs of the file system beyond std::filesystem.
#include <cstdint>
#include <expected>
#include <string>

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

}  // namespace drovanel::platform
