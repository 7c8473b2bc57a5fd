#pragma once
// Strict JSON reading layer shared by every record reader (macros, settings, ...).
//
// The usual DOM parse keeps the last of duplicate keys, has no nesting limit and turns large
// integers into floats; records need all three told apart. `parse_json_node` builds a `JsonNode`
// that keeps object members in order with duplicates, tells integers from numbers with a
// fraction or exponent and refuses nesting deeper than MAX_JSON_DEPTH.
//
// Record readers then use `collect_fields` (known keys once, unknown keys skipped) and the
// `read_*` helpers (type and range checks, required/defaulted fields).
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "result.hpp"

namespace drovanel {

// Nesting limit for arrays and objects, the outermost included; the 128th level fails.
inline constexpr int MAX_JSON_DEPTH = 127;

struct JsonNode {
  enum class Kind : uint8_t {
    Null,
    Bool,
    Int,     // fits int64 (negative or not)
    UInt,    // above INT64_MAX, fits uint64
    BigInt,  // integer syntax outside every 64-bit range; `text` holds the lexeme
    Float,   // fraction or exponent; `text` holds the lexeme
    String,
    Array,
    Object,
  };
  Kind kind = Kind::Null;
  bool boolean = false;
  int64_t i = 0;
  uint64_t u = 0;
  double f = 0;
  std::string text;             // String content, or the lexeme of BigInt/Float
  std::vector<JsonNode> items;  // Array
  std::vector<std::pair<std::string, JsonNode>> members;  // Object, in order, duplicates kept
};

// One JSON value surrounded by nothing but whitespace. Strings must be valid UTF-8.
Result<JsonNode> parse_json_node(std::string_view text);
// The same by the JSON library's own parser: slower, and the one that words every refusal of
// parse_json_node. Whatever parse_json_node accepts, this accepts with an equal node.
Result<JsonNode> library_parse_json_node(std::string_view text);

// One JSON value as the library's tree type, by the same rules and with the same error texts
// as parse_json_node (duplicate keys aside: the tree keeps the last). For text from outside
// that is not read into a record.
Result<nlohmann::json> parse_json_value(std::string_view text);

// Converts a value already parsed by the shell; the depth limit applies the same way.
Result<JsonNode> json_node_from_value(const nlohmann::json& value);

// Error texts of the reader, one per kind of failure.
std::string json_error_wrong_type(const JsonNode& met, std::string_view expected);
std::string json_error_invalid_value(const JsonNode& met, std::string_view expected);
std::string json_error_missing_field(std::string_view key);
std::string json_error_duplicate_field(std::string_view key);
std::string json_error_unknown_variant(std::string_view met,
                                       std::span<const std::string_view> tags);

// Equality of two short texts such as keys and tags, without a library call per comparison.
inline bool same_text(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// Picks the members of `object` whose keys are in `keys` (exact, case-sensitive) into
// `out[i]` (pointers into `object`, null when absent). A known key given twice fails;
// other keys are skipped, any number of times. `out.size()` must equal `keys.size()`.
// `object` must already be an object.
Status collect_fields(const JsonNode& object, std::span<const std::string_view> keys,
                      std::span<const JsonNode*> out);
// The same in a tree the caller is done with, which the readers may take texts out of.
Status collect_fields(JsonNode& object, std::span<const std::string_view> keys,
                      std::span<JsonNode*> out);

// Field readers. `node` null means the key was absent: a required field fails with a
// missing-field error, an optional one leaves `out` unchanged. Null is a wrong type everywhere.
Status read_string(const JsonNode* node, std::string_view key, bool required, std::string& out);
// read_string with the text moved out of the node: a long one is not copied again.
Status take_string(JsonNode* node, std::string_view key, bool required, std::string& out);
Status read_bool(const JsonNode* node, std::string_view key, bool required, bool& out);
Status read_u64(const JsonNode* node, std::string_view key, bool required, uint64_t& out);
Status read_u32(const JsonNode* node, std::string_view key, bool required, uint32_t& out);
Status read_u16(const JsonNode* node, std::string_view key, bool required, uint16_t& out);
Status read_i64(const JsonNode* node, std::string_view key, bool required, int64_t& out);
Status read_i32(const JsonNode* node, std::string_view key, bool required, int32_t& out);

// Checks that `node` is an object (wrong-type error naming `expected` otherwise).
Status expect_object(const JsonNode& node, std::string_view expected);
// Checks that `node` is an array.
Status expect_array(const JsonNode& node, std::string_view expected);

// Runs a reader of nodes (`decode(const JsonNode&)` giving a Result) on JSON text, or on a
// value the shell has already parsed.
template <class Decode>
auto decode_json_text(std::string_view text, Decode decode)
    -> decltype(decode(std::declval<JsonNode&>())) {
  auto node = parse_json_node(text);
  if (!node) return fail(std::move(node.error()));
  return decode(*node);
}
template <class Decode>
auto decode_json_value(const nlohmann::json& value, Decode decode)
    -> decltype(decode(std::declval<JsonNode&>())) {
  auto node = json_node_from_value(value);
  if (!node) return fail(std::move(node.error()));
  return decode(*node);
}

}  // namespace drovanel
