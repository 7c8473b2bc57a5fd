/*
 * Reads a whole regular file into a string, refusing it past a byte cap. Failures come back as one
 * of three kinds: a system error with its message, a file that is not regular, or one too large.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/files.hpp"

namespace drovanel::platform {

namespace {

std::unexpected<FileReadError> system_failure(int err) {
  return std::unexpected(FileReadError{FileReadError::Kind::System,
                                       std::error_code(err, std::system_category()).message()});
}

// Closes the descriptor on every return path, the early failures included; a negative fd is left
// alone.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::expected<std::string, FileReadError> read_regular_file(const std::string& path,
                                                            std::uint64_t max_bytes) {
  if (path.find('\0') != std::string::npos)
    return std::unexpected(FileReadError{FileReadError::Kind::System, std::string(PATH_WITH_NUL)});
  // O_NONBLOCK keeps open() from waiting for a writer when the path names a FIFO.
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  if (f.fd < 0) return system_failure(errno);
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) return system_failure(errno);
  // A directory counts as a system failure (EISDIR), while FIFOs, devices and sockets fall to
  // NotRegular.
  if (S_ISDIR(st.st_mode)) return system_failure(EISDIR);
  if (!S_ISREG(st.st_mode))
    return std::unexpected(FileReadError{FileReadError::Kind::NotRegular, {}});
  // Checked before any read: with max_bytes 1000, a 1001-byte file fails here at once.
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes)
    return std::unexpected(FileReadError{FileReadError::Kind::TooLarge, {}});

  std::string out;
  out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(f.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return system_failure(errno);
    }
    if (n == 0) break;
    // The file may have grown since fstat.
    if (out.size() + static_cast<std::size_t>(n) > max_bytes)
      return std::unexpected(FileReadError{FileReadError::Kind::TooLarge, {}});
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace drovanel::platform
