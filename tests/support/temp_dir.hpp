#pragma once
// A fresh folder under the system's temporary folder, removed with all it holds at the end.
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace drovanel::testing {

class TempDir {
 public:
  // `prefix` names the folder ("drovanel-store" gives /tmp/drovanel-store-XXXXXX).
  explicit TempDir(std::string_view prefix = "drovanel-test") {
    std::string tmpl =
        (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (::mkdtemp(tmpl.data())) path_ = tmpl;
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    if (path_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }

  // False when the folder could not be made; path() is empty then.
  bool made() const { return !path_.empty(); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace drovanel::testing
