#include "platform/process.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace drovanel::platform {

Result<std::filesystem::path> executable_path() {
  // The kernel's link names the file itself, even when the program was started through a
  // symbolic link or a relative path.
  std::string buf(256, '\0');
  while (true) {
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return fail(std::string("无法获取程序路径: ") + std::strerror(errno));
    if (static_cast<size_t>(n) < buf.size()) {
      buf.resize(static_cast<size_t>(n));
      return std::filesystem::path(buf);
    }
    if (buf.size() >= (size_t{1} << 16)) return fail("无法获取程序路径: 路径过长");
    buf.resize(buf.size() * 2);
  }
}

}  // namespace drovanel::platform
