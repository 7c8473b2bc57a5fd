// Writes what the whole-program page benchmark (page_bench.mjs) starts from: a store file with
// the benchmark library (999 ordinary macros and one with a 15 MiB text) and share files of a
// 15 MiB and a 40 MiB text macro.
//   page_fixture <store file> <share file of the 15 MiB macro> <share file of the 40 MiB one>
#include <cstdio>

#include "exchange/share_file.hpp"
#include "library_fixture.hpp"

int main(int argc, char** argv) {
  using namespace drovanel;
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s STORE SHARE_15MIB SHARE_40MIB\n", argv[0]);
    return 2;
  }
  auto conn = open_database(argv[1]);
  if (!conn) {
    std::fprintf(stderr, "%s\n", conn.error().c_str());
    return 1;
  }
  Database db(std::move(*conn));
  const Macro big = bench::big_macro();
  if (!bench::fill_library(db, big)) return 1;
  const Macro bigger = [] {
    Macro m = bench::big_macro(size_t{40} << 20);
    m.name = "更长的文本";
    return m;
  }();
  for (auto [macro, path] : {std::pair{&big, argv[2]}, std::pair{&bigger, argv[3]}}) {
    if (auto st = write_share_file(*macro, path); !st) {
      std::fprintf(stderr, "%s\n", st.error().c_str());
      return 1;
    }
  }
  return 0;
}
