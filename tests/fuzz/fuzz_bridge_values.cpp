// The readers of values the shell's bridge has already parsed (the arguments of save_macro,
// save_settings, ...). The input is parsed as the bridge would, the first byte picks the
// reader. A value that reads back must give the same value through its value form again.
#include <nlohmann/json.hpp>

#include "fuzz_util.hpp"
#include "model/json_reader.hpp"
#include "model/macro_json.hpp"
#include "model/settings.hpp"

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
        // The value form and the text form carry the same macro.
        auto again = decode_macro_value(serialize_macro_value(*m));
        FUZZ_CHECK(again && *again == *m);
        fuzz::check_text_form(*m, parse_macro_json, write_macro_json);
      }
      break;
    case 1:
      if (auto a = decode_actions_value(value))
        fuzz::check_text_form(*a, parse_actions_json, write_actions_json);
      break;
    case 2:
      if (auto c = decode_condition_value(value); c && *c)
        fuzz::check_text_form(**c, parse_condition_json, write_condition_json);
      break;
    case 3:
      if (auto st = decode_settings_value(value))
        fuzz::check_text_form(*st, read_settings_json, write_settings_json);
      break;
    case 4:
      // The node conversion agrees with the text parser on what it accepts.
      if (json_node_from_value(value))
        FUZZ_CHECK(
            parse_json_node(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
      break;
  }
  return 0;
}
