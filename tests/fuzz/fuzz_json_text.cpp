// The text readers of macros, steps, conditions and settings (database columns, file
// payloads). The first byte picks the reader. Whatever reads back must write the same text
// again, and that text must read back to the same value.
#include <string>

#include "fuzz_util.hpp"
#include "model/macro_json.hpp"
#include "model/settings.hpp"

using namespace drovanel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Bytes in(data, size);
  const std::uint8_t which = in.byte() % 4;
  const std::string_view text = in.rest();
  switch (which) {
    case 0:
      if (auto m = parse_macro_json(text)) fuzz::check_text_form(*m, parse_macro_json, write_macro_json);
      break;
    case 1:
      if (auto a = parse_actions_json(text)) fuzz::check_text_form(*a, parse_actions_json, write_actions_json);
      break;
    case 2:
      if (auto c = parse_condition_json(text)) fuzz::check_text_form(*c, parse_condition_json, write_condition_json);
      break;
    case 3:
      if (auto st = read_settings_json(text)) fuzz::check_text_form(*st, read_settings_json, write_settings_json);
      break;
  }
  return 0;
}
