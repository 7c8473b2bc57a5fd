// The process the crash tests kill. It reports on standard output, one line each, every
// operation that has returned successfully:
//   drovanel_crash_child save DB PREFIX     saves new macros and new versions of earlier ones
//                                           for ever; reports "ID VERSION"
//   drovanel_crash_child export DB TARGET   exports the stored macros "a" and "b" in turn to
//                                           TARGET for ever; reports the id written
// Any failure ends it with code 1 and the error on standard error.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "crash_macros.hpp"
#include "exchange/share_file.hpp"
#include "store/store.hpp"

using namespace drovanel;

namespace {

void report(const std::string& line) {
  const std::string text = line + "\n";
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
    if (n <= 0) _exit(1);
    done += static_cast<std::size_t>(n);
  }
}

[[noreturn]] void die(const std::string& error) {
  std::fprintf(stderr, "%s\n", error.c_str());
  _exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) die("usage: save DB PREFIX | export DB TARGET");
  const std::string_view mode = argv[1];
  auto conn = open_database(argv[2]);
  if (!conn) die(conn.error());
  Database db(std::move(*conn));

  if (mode == "save") {
    const std::string prefix = argv[3];
    std::vector<int> versions;  // of the macros this process saved, by sequence number
    for (std::size_t n = 0;; ++n) {
      std::size_t seq = versions.size();
      // Every third save is a new version of an earlier macro of this process.
      if (n % 3 == 2 && !versions.empty()) seq = crash::mix(n) % versions.size();
      if (seq == versions.size()) versions.push_back(0);
      const int version = ++versions[seq];
      const std::string id = prefix + "-" + std::to_string(seq);
      if (auto st = upsert_macro(db, crash::crash_macro(id, version)); !st) die(st.error());
      report(id + " " + std::to_string(version));
    }
  }
  if (mode == "export") {
    const std::string target = argv[3];
    for (std::size_t n = 0;; ++n) {
      const char* id = n % 2 == 0 ? "a" : "b";
      if (auto st = export_macro(db, id, target); !st) die(st.error());
      report(id);
    }
  }
  die("unknown mode");
}
