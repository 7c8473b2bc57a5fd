#pragma once
// JSON form of the macro model: compact writers in declaration order, a sorted value form,
// and the strict readers.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/json_reader.hpp"
#include "model/model.hpp"
#include "result.hpp"

namespace drovanel {

// ---- writers (never fail) ------------------------------------------------------------------

// Appends `text` as a JSON string: \" \\ \b \f \n \r \t, other controls as \u00xx (lower
// case), everything else (non-ASCII, '/') raw. Bytes are copied as they are, so invalid
// UTF-8 passes through instead of failing.
void append_json_string(std::string& out, std::string_view text);
std::string json_string(std::string_view text);

void append_macro_json(std::string& out, const Macro& macro);
void append_actions_json(std::string& out, const std::vector<Action>& actions);
void append_condition_json(std::string& out, const Condition& condition);

std::string write_macro_json(const Macro& macro);

// A macro with the JSON text of its actions as write_actions_json gives it, so that a long list
// is written once for both the store and the page's answer.
struct WrittenMacro {
  Macro macro;
  std::string actions_json;
};
WrittenMacro written_macro(Macro macro);
// write_macro_json's text, its actions taken from `written.actions_json`.
void append_macro_json(std::string& out, const WrittenMacro& written);
// The same text between `before` and `after`, made in the actions' own buffer, which
// written_macro leaves with room for the rest: a long macro's text is not copied into fresh
// memory once more.
std::string take_macro_json(WrittenMacro&& written, std::string_view before = {},
                            std::string_view after = {});
// Room for a macro's (or an action list's) JSON text, so that a long one is written into one
// buffer rather than grown by doublings, each a fresh buffer and a copy of all before it.
// Generous on purpose: room that is never written is never touched. Texts that escape more
// than this grow the usual way.
size_t json_room(const Macro& macro);
size_t json_room(const std::vector<Action>& actions);
std::string write_actions_json(const std::vector<Action>& actions);
std::string write_condition_json(const Condition& condition);

// Same content as a JSON value; object keys come out in ascending byte order. Texts that are
// not valid UTF-8 make a later plain `dump()` throw: dump such values with
// `nlohmann::json::error_handler_t::replace`.
nlohmann::json serialize_macro_value(const Macro& macro);

// ---- readers (all or nothing) --------------------------------------------------------------

// Text of an array of actions (the `actions` column).
Result<std::vector<Action>> parse_actions_json(std::string_view text);
// Text of a condition object; any failure (JSON null included) gives none.
std::optional<Condition> parse_condition_json(std::string_view text);
// Bytes of a macro object (share and signed file payloads); strings must be valid UTF-8.
Result<Macro> parse_macro_json(std::string_view bytes);

// Values already parsed by the shell's bridge.
Result<std::vector<Action>> decode_actions_value(const nlohmann::json& value);
// null gives none; an object gives a Condition (empty object: both texts empty).
Result<std::optional<Condition>> decode_condition_value(const nlohmann::json& value);
Result<Macro> decode_macro_value(const nlohmann::json& value);

// The same readers on an already parsed node (e.g. one element of a larger document).
Result<std::vector<Action>> decode_actions_node(JsonNode& node);
Result<std::optional<Condition>> decode_condition_node(JsonNode& node);
Result<Macro> decode_macro_node(JsonNode& node);

}  // namespace drovanel
