// The readers of values the shell's bridge has already parsed (the arguments of save_macro,
// save_settings, ...). The input is parsed as the bridge would, the first byte picks the
// reader. A value that reads back must give the same value through its value form again.
#include <nlohmann/json.hpp>

#include "fuzz_util.hpp"
#include "json_reader.hpp"
#include "macro_json.hpp"
#include "settings.hpp"

using namespace drovanel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Bytes in(data, size);
  const std::uint8_t which = in.byte() % 5;
  const std::string_view text = in.rest();
  const nlohmann::json value = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  if (value.is_discarded()) return 0;
  switch (which) {
    case 0:
      if (auto m = decode_macro_value(value)) {
        auto again = decode_macro_value(serialize_macro_value(*m));
        FUZZ_CHECK(again && *again == *m);
        // The value form and the text form carry the same macro.
        auto from_text = parse_macro_json(write_macro_json(*m));
        FUZZ_CHECK(from_text && *from_text == *m);
      }
      break;
    case 1:
      if (auto actions = decode_actions_value(value)) {
        auto again = parse_actions_json(write_actions_json(*actions));
        FUZZ_CHECK(again && *again == *actions);
      }
      break;
    case 2:
      if (auto c = decode_condition_value(value)) {
        if (*c) {
          auto again = parse_condition_json(write_condition_json(**c));
          FUZZ_CHECK(again && *again == **c);
        }
      }
      break;
    case 3:
      if (auto s = decode_settings_value(value)) {
        auto again = read_settings_json(write_settings_json(*s));
        FUZZ_CHECK(again && *again == *s);
      }
      break;
    case 4:
      // The node conversion agrees with the text parser on what it accepts.
      if (auto node = json_node_from_value(value)) {
        FUZZ_CHECK(parse_json_node(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
      }
      break;
  }
  return 0;
}
