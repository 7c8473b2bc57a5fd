// The text readers of macros, steps, conditions and settings (database columns, file
// payloads). The first byte picks the reader. Whatever reads back must write the same text
// again, and that text must read back to the same value. What the reader's own parser accepts,
// the library's parser must accept with an equal node.
#include <string>

#include "fuzz_util.hpp"
#include "model/json_reader.hpp"
#include "model/macro_json.hpp"
#include "model/settings.hpp"

using namespace drovanel;

namespace {

bool same_node(const JsonNode& a, const JsonNode& b) {
  using K = JsonNode::Kind;
  if (a.kind != b.kind || a.boolean != b.boolean || a.i != b.i || a.u != b.u) return false;
  if ((a.kind == K::String || a.kind == K::BigInt || a.kind == K::Float) &&
      (a.text != b.text || a.f != b.f))
    return false;
  if (a.items.size() != b.items.size() || a.members.size() != b.members.size()) return false;
  for (std::size_t i = 0; i < a.items.size(); ++i)
    if (!same_node(a.items[i], b.items[i])) return false;
  for (std::size_t i = 0; i < a.members.size(); ++i)
    if (a.members[i].first != b.members[i].first ||
        !same_node(a.members[i].second, b.members[i].second))
      return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Bytes in(data, size);
  const std::uint8_t which = in.byte() % 4;
  const std::string_view text = in.rest();
  if (auto node = parse_json_node(text)) {
    auto library = library_parse_json_node(text);
    FUZZ_CHECK(library && same_node(*node, *library));
  }
  switch (which) {
    case 0:
      if (auto m = parse_macro_json(text))
        fuzz::check_text_form(*m, parse_macro_json, write_macro_json);
      break;
    case 1:
      if (auto a = parse_actions_json(text))
        fuzz::check_text_form(*a, parse_actions_json, write_actions_json);
      break;
    case 2:
      if (auto c = parse_condition_json(text))
        fuzz::check_text_form(*c, parse_condition_json, write_condition_json);
      break;
    case 3:
      if (auto st = read_settings_json(text))
        fuzz::check_text_form(*st, read_settings_json, write_settings_json);
      break;
  }
  return 0;
}
