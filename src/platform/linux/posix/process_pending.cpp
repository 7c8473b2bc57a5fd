// Stand-in until the process module lands; replaced at merge.
#include <filesystem>
#include <system_error>

#include "platform/process.hpp"

namespace drovanel::platform {

Result<std::filesystem::path> executable_path() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(ec.message());
  return p;
}

}  // namespace drovanel::platform
