// The text readers of macros, steps, conditions and settings (database columns, file
// payloads). The first byte picks the reader. Whatever reads back must write the same text
// again, and that text must read back to the same value.
#include <string>

#include "fuzz_util.hpp"
#include "macro_json.hpp"
#include "settings.hpp"

using namespace drovanel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Bytes in(data, size);
  const std::uint8_t which = in.byte() % 4;
  const std::string_view text = in.rest();
  switch (which) {
    case 0:
      if (auto m = parse_macro_json(text)) {
        const std::string once = write_macro_json(*m);
        auto again = parse_macro_json(once);
        FUZZ_CHECK(again && *again == *m);
        FUZZ_CHECK(write_macro_json(*again) == once);
      }
      break;
    case 1:
      if (auto actions = parse_actions_json(text)) {
        const std::string once = write_actions_json(*actions);
        auto again = parse_actions_json(once);
        FUZZ_CHECK(again && *again == *actions);
        FUZZ_CHECK(write_actions_json(*again) == once);
      }
      break;
    case 2:
      if (auto c = parse_condition_json(text)) {
        const std::string once = write_condition_json(*c);
        auto again = parse_condition_json(once);
        FUZZ_CHECK(again && *again == *c);
        FUZZ_CHECK(write_condition_json(*again) == once);
      }
      break;
    case 3:
      if (auto s = read_settings_json(text)) {
        const std::string once = write_settings_json(*s);
        auto again = read_settings_json(once);
        FUZZ_CHECK(again && *again == *s);
        FUZZ_CHECK(write_settings_json(*again) == once);
      }
      break;
  }
  return 0;
}
