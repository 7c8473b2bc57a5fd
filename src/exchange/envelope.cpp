#include "exchange/envelope.hpp"

#include "model/json_reader.hpp"

namespace drovanel {

Result<std::array<std::string, 2>> read_envelope(std::string_view bytes, const EnvelopeForm& form) {
  const std::string malformed(form.malformed);
  auto root = parse_json_node(bytes);
  if (!root || !expect_object(*root, "object")) return fail(malformed);
  const std::string_view keys[] = {"format", "version", form.texts[0], form.texts[1]};
  JsonNode* fields[4] = {};
  if (!collect_fields(*root, keys, fields)) return fail(malformed);
  std::string format;
  std::uint32_t version = 0;
  // The two texts (a share file's data is nearly all of the file) are taken out of the tree,
  // which is this function's own, instead of copied.
  std::array<std::string, 2> texts;
  if (!read_string(fields[0], keys[0], true, format) ||
      !read_u32(fields[1], keys[1], true, version) ||
      !take_string(fields[2], keys[2], true, texts[0]) ||
      !take_string(fields[3], keys[3], true, texts[1]))
    return fail(malformed);
  if (format != form.format || version != form.version) return fail(std::string(form.unsupported));
  return texts;
}

}  // namespace drovanel
