/*
 * Converts macros, actions, conditions and recorded events to and from JSON. The writers append
 * compact JSON text straight into a string with a fixed key order. The value form builds the same
 * shapes as nlohmann::json objects. The readers take a JsonNode tree, find each union's tag,
 * collect the allowed fields and read each with a required-or-optional flag; both text and
 * nlohmann values are turned into a JsonNode first, so one set of decode functions checks every
 * input. Loop actions nest actions and recorded actions nest events, so both directions recurse
 * through those.
 */
#include "macro_json.hpp"

#include <array>
#include <charconv>

namespace drovanel {

// ---- writers -------------------------------------------------------------------------------

namespace {

// std::to_chars uses no locale, so numbers come out in plain decimal as JSON needs.
template <class T>
void append_int(std::string& out, T v) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  (void)ec;  // 24 bytes hold every 64-bit value
  out.append(buf, end);
}

void append_bool(std::string& out, bool v) { out += v ? "true" : "false"; }

void append_events_json(std::string& out, const std::vector<RecEvent>& events);

// The kind comes first, then the delayMs that every event carries, then the variant's own fields.
// The final else writes delta for any alternative not tested before it.
void append_event_json(std::string& out, const RecEvent& event) {
  out += "{\"kind\":";
  append_json_string(out, rec_event_tag(event));
  std::visit(
      [&](const auto& e) {
        using T = std::decay_t<decltype(e)>;
        out += ",\"delayMs\":";
        append_int(out, e.delay_ms);
        if constexpr (std::is_same_v<T, RecEvent::Key>) {
          out += ",\"vk\":";
          append_int(out, e.vk);
          out += ",\"scan\":";
          append_int(out, e.scan);
          out += ",\"extended\":";
          append_bool(out, e.extended);
          out += ",\"down\":";
          append_bool(out, e.down);
        } else if constexpr (std::is_same_v<T, RecEvent::MouseButton>) {
          out += ",\"button\":";
          append_json_string(out, e.button);
          out += ",\"down\":";
          append_bool(out, e.down);
        } else if constexpr (std::is_same_v<T, RecEvent::MouseMove>) {
          out += ",\"x\":";
          append_int(out, e.x);
          out += ",\"y\":";
          append_int(out, e.y);
        } else {
          out += ",\"delta\":";
          append_int(out, e.delta);
        }
      },
      event.value);
  out += '}';
}

// Items are separated by commas with no spaces; an empty list writes "[]".
void append_events_json(std::string& out, const std::vector<RecEvent>& events) {
  out += '[';
  for (size_t i = 0; i < events.size(); ++i) {
    if (i) out += ',';
    append_event_json(out, events[i]);
  }
  out += ']';
}

// The type comes first, then only the fields of that variant. The closing else writes events for
// every alternative not tested before it, and the reader decodes that as Action::Recorded.
void append_action_json(std::string& out, const Action& action) {
  out += "{\"type\":";
  append_json_string(out, action_tag(action));
  std::visit(
      [&](const auto& a) {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, Action::Launch>) {
          out += ",\"path\":";
          append_json_string(out, a.path);
          out += ",\"args\":";
          append_json_string(out, a.args);
        } else if constexpr (std::is_same_v<T, Action::Url>) {
          out += ",\"url\":";
          append_json_string(out, a.url);
        } else if constexpr (std::is_same_v<T, Action::Text>) {
          out += ",\"text\":";
          append_json_string(out, a.text);
        } else if constexpr (std::is_same_v<T, Action::Key>) {
          out += ",\"combo\":";
          append_json_string(out, a.combo);
        } else if constexpr (std::is_same_v<T, Action::Delay>) {
          out += ",\"ms\":";
          append_int(out, a.ms);
        } else if constexpr (std::is_same_v<T, Action::Mouse>) {
          out += ",\"x\":";
          append_int(out, a.x);
          out += ",\"y\":";
          append_int(out, a.y);
          out += ",\"button\":";
          append_json_string(out, a.button);
          out += ",\"click\":";
          append_json_string(out, a.click);
        } else if constexpr (std::is_same_v<T, Action::Wheel>) {
          out += ",\"delta\":";
          append_int(out, a.delta);
        } else if constexpr (std::is_same_v<T, Action::Loop>) {
          out += ",\"count\":";
          append_int(out, a.count);
          out += ",\"actions\":";
          // Loop bodies recurse through append_actions_json, which calls back into this function,
          // so the nesting depth follows the data.
          append_actions_json(out, a.actions);
        } else if constexpr (std::is_same_v<T, Action::SetVar>) {
          out += ",\"name\":";
          append_json_string(out, a.name);
          out += ",\"value\":";
          append_json_string(out, a.value);
        } else {
          out += ",\"events\":";
          append_events_json(out, a.events);
        }
      },
      action.value);
  out += '}';
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  size_t run = 0;  // start of the pending stretch of bytes that need no escape
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    // The pending stretch is flushed before the escape is written; run then moves past the escaped
    // byte.
    out.append(text.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: {
        const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.append(esc, 6);
      }
    }
  }
  // This flushes the tail after the last escape, or the whole text if nothing needed escaping.
  out.append(text.data() + run, text.size() - run);
  out += '"';
}

std::string json_string(std::string_view text) {
  std::string out;
  // The reserve covers the text plus two quotes; escapes can still grow the string past it.
  out.reserve(text.size() + 2);
  append_json_string(out, text);
  return out;
}

void append_actions_json(std::string& out, const std::vector<Action>& actions) {
  out += '[';
  for (size_t i = 0; i < actions.size(); ++i) {
    if (i) out += ',';
    append_action_json(out, actions[i]);
  }
  out += ']';
}

void append_condition_json(std::string& out, const Condition& condition) {
  out += "{\"titleContains\":";
  append_json_string(out, condition.title_contains);
  out += ",\"processContains\":";
  append_json_string(out, condition.process_contains);
  out += '}';
}

// Fields come in a fixed order. A missing condition is written as null rather than left out, and
// decode_macro_node accepts both forms.
void append_macro_json(std::string& out, const Macro& m) {
  out += "{\"id\":";
  append_json_string(out, m.id);
  out += ",\"name\":";
  append_json_string(out, m.name);
  out += ",\"hotkey\":";
  append_json_string(out, m.hotkey);
  out += ",\"enabled\":";
  append_bool(out, m.enabled);
  out += ",\"kind\":";
  append_json_string(out, m.kind);
  out += ",\"actions\":";
  append_actions_json(out, m.actions);
  out += ",\"condition\":";
  if (m.condition) {
    append_condition_json(out, *m.condition);
  } else {
    out += "null";
  }
  out += ",\"createdAt\":";
  append_int(out, m.created_at);
  out += ",\"updatedAt\":";
  append_int(out, m.updated_at);
  out += ",\"sortOrder\":";
  append_int(out, m.sort_order);
  out += '}';
}

std::string write_macro_json(const Macro& macro) {
  std::string out;
  append_macro_json(out, macro);
  return out;
}

std::string write_actions_json(const std::vector<Action>& actions) {
  std::string out;
  append_actions_json(out, actions);
  return out;
}

std::string write_condition_json(const Condition& condition) {
  std::string out;
  append_condition_json(out, condition);
  return out;
}

// ---- value form ----------------------------------------------------------------------------

namespace {

using nlohmann::json;

// Builds the same shape and key names as append_event_json, as an nlohmann::json object. Its
// default object keeps keys sorted, so the key order differs from the text writer's.
json events_value(const std::vector<RecEvent>& events) {
  json arr = json::array();
  for (const auto& ev : events) {
    json o = json::object();
    o["kind"] = std::string(rec_event_tag(ev));
    std::visit(
        [&](const auto& e) {
          using T = std::decay_t<decltype(e)>;
          o["delayMs"] = e.delay_ms;
          if constexpr (std::is_same_v<T, RecEvent::Key>) {
            o["vk"] = e.vk;
            o["scan"] = e.scan;
            o["extended"] = e.extended;
            o["down"] = e.down;
          } else if constexpr (std::is_same_v<T, RecEvent::MouseButton>) {
            o["button"] = e.button;
            o["down"] = e.down;
          } else if constexpr (std::is_same_v<T, RecEvent::MouseMove>) {
            o["x"] = e.x;
            o["y"] = e.y;
          } else {
            o["delta"] = e.delta;
          }
        },
        ev.value);
    arr.push_back(std::move(o));
  }
  return arr;
}

// Mirrors append_action_json, with Loop bodies recursing through actions_value itself.
json actions_value(const std::vector<Action>& actions) {
  json arr = json::array();
  for (const auto& action : actions) {
    json o = json::object();
    o["type"] = std::string(action_tag(action));
    std::visit(
        [&](const auto& a) {
          using T = std::decay_t<decltype(a)>;
          if constexpr (std::is_same_v<T, Action::Launch>) {
            o["path"] = a.path;
            o["args"] = a.args;
          } else if constexpr (std::is_same_v<T, Action::Url>) {
            o["url"] = a.url;
          } else if constexpr (std::is_same_v<T, Action::Text>) {
            o["text"] = a.text;
          } else if constexpr (std::is_same_v<T, Action::Key>) {
            o["combo"] = a.combo;
          } else if constexpr (std::is_same_v<T, Action::Delay>) {
            o["ms"] = a.ms;
          } else if constexpr (std::is_same_v<T, Action::Mouse>) {
            o["x"] = a.x;
            o["y"] = a.y;
            o["button"] = a.button;
            o["click"] = a.click;
          } else if constexpr (std::is_same_v<T, Action::Wheel>) {
            o["delta"] = a.delta;
          } else if constexpr (std::is_same_v<T, Action::Loop>) {
            o["count"] = a.count;
            o["actions"] = actions_value(a.actions);
          } else if constexpr (std::is_same_v<T, Action::SetVar>) {
            o["name"] = a.name;
            o["value"] = a.value;
          } else {
            o["events"] = events_value(a.events);
          }
        },
        action.value);
    arr.push_back(std::move(o));
  }
  return arr;
}

}  // namespace

// Writes the same fields as append_macro_json; the condition is an explicit JSON null when absent.
nlohmann::json serialize_macro_value(const Macro& m) {
  json o = json::object();
  o["id"] = m.id;
  o["name"] = m.name;
  o["hotkey"] = m.hotkey;
  o["enabled"] = m.enabled;
  o["kind"] = m.kind;
  o["actions"] = actions_value(m.actions);
  if (m.condition) {
    o["condition"] = json{{"titleContains", m.condition->title_contains},
                          {"processContains", m.condition->process_contains}};
  } else {
    o["condition"] = nullptr;
  }
  o["createdAt"] = m.created_at;
  o["updatedAt"] = m.updated_at;
  o["sortOrder"] = m.sort_order;
  return o;
}

// ---- readers -------------------------------------------------------------------------------

namespace {

// Holds the field names of one object shape; collect_fields fills a Fields array of the same size
// with one node pointer per name.
template <size_t N>
using Keys = std::array<std::string_view, N>;

// A null entry means the field was absent, which is why callers test f[i] before decoding nested
// arrays.
template <size_t N>
using Fields = std::array<const JsonNode*, N>;

// Finds the tag of a union element, which may stand anywhere among its members.
Result<size_t> read_tag(const JsonNode& obj, std::string_view tag_key,
                        std::span<const std::string_view> tags) {
  // Every member is scanned rather than stopping at the first match, so a second tag key is caught
  // as a duplicate. The result is an index into tags, and the callers' switch cases depend on that
  // order.
  const JsonNode* tag = nullptr;
  for (const auto& [k, v] : obj.members) {
    if (k == tag_key) {
      if (tag) return fail(json_error_duplicate_field(tag_key));
      tag = &v;
    }
  }
  if (!tag) return fail(json_error_missing_field(tag_key));
  if (tag->kind != JsonNode::Kind::String) return fail(json_error_wrong_type(*tag, "a string"));
  for (size_t i = 0; i < tags.size(); ++i)
    if (tag->text == tags[i]) return i;
  return fail(json_error_unknown_variant(tag->text, tags));
}

// This statement form returns the error of any failed check that has a truth value and error(),
// and throws away a success value. Results whose value is needed are therefore unwrapped by hand.
#define TRY(expr)                                    \
  do {                                               \
    if (auto st_ = (expr); !st_) return fail(std::move(st_.error())); \
  } while (0)

// Each event must be an object with a known kind. The flag after each key says whether the field
// is required: only vk and down, button and down, x and y, or delta must be present. An absent
// delayMs keeps the struct's default.
Result<std::vector<RecEvent>> decode_events(const JsonNode& node) {
  TRY(expect_array(node, "an array of recorded events"));
  std::vector<RecEvent> events;
  events.reserve(node.items.size());
  for (const JsonNode& item : node.items) {
    TRY(expect_object(item, "a recorded event object"));
    auto tag = read_tag(item, "kind", REC_EVENT_TAGS);
    if (!tag) return fail(std::move(tag.error()));
    switch (*tag) {
      case 0: {
        static constexpr Keys<5> k{"delayMs", "vk", "scan", "extended", "down"};
        Fields<5> f;
        TRY(collect_fields(item, k, f));
        RecEvent::Key e;
        TRY(read_u64(f[0], k[0], false, e.delay_ms));
        TRY(read_u16(f[1], k[1], true, e.vk));
        TRY(read_u16(f[2], k[2], false, e.scan));
        TRY(read_bool(f[3], k[3], false, e.extended));
        TRY(read_bool(f[4], k[4], true, e.down));
        events.emplace_back(std::move(e));
        break;
      }
      case 1: {
        static constexpr Keys<3> k{"delayMs", "button", "down"};
        Fields<3> f;
        TRY(collect_fields(item, k, f));
        RecEvent::MouseButton e;
        TRY(read_u64(f[0], k[0], false, e.delay_ms));
        TRY(read_string(f[1], k[1], true, e.button));
        TRY(read_bool(f[2], k[2], true, e.down));
        events.emplace_back(std::move(e));
        break;
      }
      case 2: {
        static constexpr Keys<3> k{"delayMs", "x", "y"};
        Fields<3> f;
        TRY(collect_fields(item, k, f));
        RecEvent::MouseMove e;
        TRY(read_u64(f[0], k[0], false, e.delay_ms));
        TRY(read_i32(f[1], k[1], true, e.x));
        TRY(read_i32(f[2], k[2], true, e.y));
        events.emplace_back(std::move(e));
        break;
      }
      // Every tag index from 3 on decodes as a wheel event.
      default: {
        static constexpr Keys<2> k{"delayMs", "delta"};
        Fields<2> f;
        TRY(collect_fields(item, k, f));
        RecEvent::Wheel e;
        TRY(read_u64(f[0], k[0], false, e.delay_ms));
        TRY(read_i32(f[1], k[1], true, e.delta));
        events.emplace_back(std::move(e));
        break;
      }
    }
  }
  return events;
}

// Each case fills one Action alternative. Required fields must be present; optional ones such as
// args, button and click keep their defaults when absent.
Result<Action> decode_action(const JsonNode& item) {
  TRY(expect_object(item, "an action object"));
  auto tag = read_tag(item, "type", ACTION_TAGS);
  if (!tag) return fail(std::move(tag.error()));
  switch (*tag) {
    case 0: {
      static constexpr Keys<2> k{"path", "args"};
      Fields<2> f;
      TRY(collect_fields(item, k, f));
      Action::Launch a;
      TRY(read_string(f[0], k[0], true, a.path));
      TRY(read_string(f[1], k[1], false, a.args));
      return Action(std::move(a));
    }
    case 1: {
      static constexpr Keys<1> k{"url"};
      Fields<1> f;
      TRY(collect_fields(item, k, f));
      Action::Url a;
      TRY(read_string(f[0], k[0], true, a.url));
      return Action(std::move(a));
    }
    case 2: {
      static constexpr Keys<1> k{"text"};
      Fields<1> f;
      TRY(collect_fields(item, k, f));
      Action::Text a;
      TRY(read_string(f[0], k[0], true, a.text));
      return Action(std::move(a));
    }
    case 3: {
      static constexpr Keys<1> k{"combo"};
      Fields<1> f;
      TRY(collect_fields(item, k, f));
      Action::Key a;
      TRY(read_string(f[0], k[0], true, a.combo));
      return Action(std::move(a));
    }
    case 4: {
      static constexpr Keys<1> k{"ms"};
      Fields<1> f;
      TRY(collect_fields(item, k, f));
      Action::Delay a;
      TRY(read_u64(f[0], k[0], true, a.ms));
      return Action(a);
    }
    case 5: {
      static constexpr Keys<4> k{"x", "y", "button", "click"};
      Fields<4> f;
      TRY(collect_fields(item, k, f));
      Action::Mouse a;
      TRY(read_i32(f[0], k[0], true, a.x));
      TRY(read_i32(f[1], k[1], true, a.y));
      TRY(read_string(f[2], k[2], false, a.button));
      TRY(read_string(f[3], k[3], false, a.click));
      return Action(std::move(a));
    }
    case 6: {
      static constexpr Keys<1> k{"delta"};
      Fields<1> f;
      TRY(collect_fields(item, k, f));
      Action::Wheel a;
      TRY(read_i32(f[0], k[0], true, a.delta));
      return Action(a);
    }
    // count is required, but a missing actions field gives an empty body. A present body is
    // decoded recursively, and an error deep inside a loop is returned unchanged.
    case 7: {
      static constexpr Keys<2> k{"count", "actions"};
      Fields<2> f;
      TRY(collect_fields(item, k, f));
      Action::Loop a;
      TRY(read_u32(f[0], k[0], true, a.count));
      if (f[1]) {
        auto body = decode_actions_node(*f[1]);
        if (!body) return fail(std::move(body.error()));
        a.actions = std::move(*body);
      }
      return Action(std::move(a));
    }
    case 8: {
      static constexpr Keys<2> k{"name", "value"};
      Fields<2> f;
      TRY(collect_fields(item, k, f));
      Action::SetVar a;
      TRY(read_string(f[0], k[0], true, a.name));
      TRY(read_string(f[1], k[1], true, a.value));
      return Action(std::move(a));
    }
    // Every index past the nine cases before it decodes as a recorded action; a missing events
    // field gives no events.
    default: {
      static constexpr Keys<1> k{"events"};
      Fields<1> f;
      TRY(collect_fields(item, k, f));
      Action::Recorded a;
      if (f[0]) {
        auto events = decode_events(*f[0]);
        if (!events) return fail(std::move(events.error()));
        a.events = std::move(*events);
      }
      return Action(std::move(a));
    }
  }
}

// Both substrings are optional, so an empty object gives a Condition with default fields.
Result<Condition> decode_condition_object(const JsonNode& node) {
  TRY(expect_object(node, "a condition object"));
  static constexpr Keys<2> k{"titleContains", "processContains"};
  Fields<2> f;
  TRY(collect_fields(node, k, f));
  Condition c;
  TRY(read_string(f[0], k[0], false, c.title_contains));
  TRY(read_string(f[1], k[1], false, c.process_contains));
  return c;
}

}  // namespace

// Decoding stops at the first bad action and returns its error, discarding the actions decoded so
// far.
Result<std::vector<Action>> decode_actions_node(const JsonNode& node) {
  TRY(expect_array(node, "an array of actions"));
  std::vector<Action> actions;
  actions.reserve(node.items.size());
  for (const JsonNode& item : node.items) {
    auto a = decode_action(item);
    if (!a) return fail(std::move(a.error()));
    actions.push_back(std::move(*a));
  }
  return actions;
}

// JSON null means no condition; anything else must be a valid condition object.
Result<std::optional<Condition>> decode_condition_node(const JsonNode& node) {
  if (node.kind == JsonNode::Kind::Null) return std::optional<Condition>{};
  auto c = decode_condition_object(node);
  if (!c) return fail(std::move(c.error()));
  return std::optional<Condition>(std::move(*c));
}

// Only id and name are required; every other absent field keeps Macro's default. An absent
// condition is left as it was, while a null one becomes empty.
Result<Macro> decode_macro_node(const JsonNode& node) {
  TRY(expect_object(node, "a macro object"));
  static constexpr Keys<10> k{"id",      "name",      "hotkey",    "enabled",   "kind",
                              "actions", "condition", "createdAt", "updatedAt", "sortOrder"};
  Fields<10> f;
  TRY(collect_fields(node, k, f));
  Macro m;
  TRY(read_string(f[0], k[0], true, m.id));
  TRY(read_string(f[1], k[1], true, m.name));
  TRY(read_string(f[2], k[2], false, m.hotkey));
  TRY(read_bool(f[3], k[3], false, m.enabled));
  TRY(read_string(f[4], k[4], false, m.kind));
  if (f[5]) {
    auto actions = decode_actions_node(*f[5]);
    if (!actions) return fail(std::move(actions.error()));
    m.actions = std::move(*actions);
  }
  if (f[6]) {
    auto cond = decode_condition_node(*f[6]);
    if (!cond) return fail(std::move(cond.error()));
    m.condition = std::move(*cond);
  }
  // The timestamps and sort order are optional signed 64-bit fields.
  TRY(read_i64(f[7], k[7], false, m.created_at));
  TRY(read_i64(f[8], k[8], false, m.updated_at));
  TRY(read_i64(f[9], k[9], false, m.sort_order));
  return m;
}

// Parsing and decoding are separate steps, so a syntax error is returned before any field is
// looked at.
Result<std::vector<Action>> parse_actions_json(std::string_view text) {
  auto node = parse_json_node(text);
  if (!node) return fail(std::move(node.error()));
  return decode_actions_node(*node);
}

// Unlike the other parsers, this one drops the error text and reports any failure as nullopt.
std::optional<Condition> parse_condition_json(std::string_view text) {
  auto node = parse_json_node(text);
  if (!node) return std::nullopt;
  auto c = decode_condition_object(*node);
  if (!c) return std::nullopt;
  return std::move(*c);
}

Result<Macro> parse_macro_json(std::string_view bytes) {
  // The parser refuses strings that are not valid UTF-8.
  auto node = parse_json_node(bytes);
  if (!node) return fail(std::move(node.error()));
  return decode_macro_node(*node);
}

Result<std::vector<Action>> decode_actions_value(const nlohmann::json& value) {
  auto node = json_node_from_value(value);
  if (!node) return fail(std::move(node.error()));
  return decode_actions_node(*node);
}

Result<std::optional<Condition>> decode_condition_value(const nlohmann::json& value) {
  auto node = json_node_from_value(value);
  if (!node) return fail(std::move(node.error()));
  return decode_condition_node(*node);
}

Result<Macro> decode_macro_value(const nlohmann::json& value) {
  auto node = json_node_from_value(value);
  if (!node) return fail(std::move(node.error()));
  return decode_macro_node(*node);
}

}  // namespace drovanel
