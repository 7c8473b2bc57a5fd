/*
 * Writes macros, action lists, recorded events and conditions as JSON text or as library json
 * trees, and reads them back from JsonNode trees. Every record type has a Form list of fields
 * (key, member pointer, required flag) in writing order, and each tagged union has a Tagging with
 * its tag key and tag names in variant order. The text writers, the tree builder and the readers
 * all walk these same lists, so a field added to a Form is written and read alike. Reading checks
 * the object, gathers known keys with collect_fields, reads each field with the matching read_*
 * helper and moves strings out of the tree. A WrittenMacro holds the action list already written,
 * so take_macro_json can splice it into a larger answer without writing it again.
 */
#include "model/macro_json.hpp"

#include <array>
#include <charconv>
#include <cstddef>
#include <span>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

namespace drovanel {

namespace {

using nlohmann::json;

// ---- the JSON form of each record ----------------------------------------------------------
// One list per record drives the writer, the value form and the reader: the keys in writing
// order, the member each one holds and whether a reader needs it (an absent optional key keeps
// the record's default).

template <class T, class M, size_t N>
struct Field {
  // Laid out as ',' '"' key '"' ':' with no terminator. For "id", N is 2 and the text is `,"id":`,
  // six bytes.
  char text[N + 4];  // ,"key": as the writer puts it out; the key needs no escapes
  M T::*member;
  bool required;

  // Skips the comma and the opening quote.
  constexpr std::string_view key() const { return {text + 2, N}; }
  // The key with its quotes and colon, after a comma unless it is the first of the object.
  constexpr std::string_view written(bool first) const {
    // For "id" the first field writes `"id":` (N+3 = 5 bytes) and every later field writes
    // `,"id":` (6 bytes).
    return first ? std::string_view(text + 1, N + 3) : std::string_view(text, N + 4);
  }
};

template <class T, class M, size_t L>
constexpr Field<T, M, L - 1> make_field(const char (&key)[L], M T::*member, bool required) {
  Field<T, M, L - 1> f{{}, member, required};
  f.text[0] = ',';
  f.text[1] = '"';
  for (size_t i = 0; i + 1 < L; ++i) f.text[2 + i] = key[i];
  f.text[L + 1] = '"';
  f.text[L + 2] = ':';
  return f;
}
template <class T, class M, size_t L>
constexpr auto need(const char (&key)[L], M T::*member) {
  return make_field(key, member, true);
}
template <class T, class M, size_t L>
constexpr auto opt(const char (&key)[L], M T::*member) {
  return make_field(key, member, false);
}

// Only the specializations below are defined, so writing or reading a record type without a Form
// does not compile.
template <class T>
struct Form;

template <>
struct Form<RecEvent::Key> {
  using E = RecEvent::Key;
  // Tuple order is both the writing order and the reading order; only `vk` and `down` must be
  // present when reading.
  static constexpr auto fields =
      std::tuple{opt("delayMs", &E::delay_ms), need("vk", &E::vk), opt("scan", &E::scan),
                 opt("extended", &E::extended), need("down", &E::down)};
};
template <>
struct Form<RecEvent::MouseButton> {
  using E = RecEvent::MouseButton;
  static constexpr auto fields =
      std::tuple{opt("delayMs", &E::delay_ms), need("button", &E::button), need("down", &E::down)};
};
template <>
struct Form<RecEvent::MouseMove> {
  using E = RecEvent::MouseMove;
  static constexpr auto fields =
      std::tuple{opt("delayMs", &E::delay_ms), need("x", &E::x), need("y", &E::y)};
};
template <>
struct Form<RecEvent::Wheel> {
  using E = RecEvent::Wheel;
  static constexpr auto fields = std::tuple{opt("delayMs", &E::delay_ms), need("delta", &E::delta)};
};

template <>
struct Form<Action::Launch> {
  using A = Action::Launch;
  static constexpr auto fields = std::tuple{need("path", &A::path), opt("args", &A::args)};
};
template <>
struct Form<Action::Url> {
  static constexpr auto fields = std::tuple{need("url", &Action::Url::url)};
};
template <>
struct Form<Action::Text> {
  static constexpr auto fields = std::tuple{need("text", &Action::Text::text)};
};
template <>
struct Form<Action::Key> {
  static constexpr auto fields = std::tuple{need("combo", &Action::Key::combo)};
};
template <>
struct Form<Action::Delay> {
  static constexpr auto fields = std::tuple{need("ms", &Action::Delay::ms)};
};
template <>
struct Form<Action::Mouse> {
  using A = Action::Mouse;
  static constexpr auto fields = std::tuple{need("x", &A::x), need("y", &A::y),
                                            opt("button", &A::button), opt("click", &A::click)};
};
template <>
struct Form<Action::Wheel> {
  static constexpr auto fields = std::tuple{need("delta", &Action::Wheel::delta)};
};
template <>
struct Form<Action::Loop> {
  using A = Action::Loop;
  // The nested actions go through the same list writer and reader, so loops can nest inside loops;
  // a loop read without "actions" keeps the default list.
  static constexpr auto fields = std::tuple{need("count", &A::count), opt("actions", &A::actions)};
};
template <>
struct Form<Action::SetVar> {
  using A = Action::SetVar;
  static constexpr auto fields = std::tuple{need("name", &A::name), need("value", &A::value)};
};
template <>
struct Form<Action::Recorded> {
  static constexpr auto fields = std::tuple{opt("events", &Action::Recorded::events)};
};

// Both keys are optional, so `{}` reads as a default-constructed Condition.
template <>
struct Form<Condition> {
  using C = Condition;
  static constexpr auto fields = std::tuple{opt("titleContains", &C::title_contains),
                                            opt("processContains", &C::process_contains)};
};

template <>
struct Form<Macro> {
  using M = Macro;
  // Only id and name are required. `actions` is the member take_macro_json and the WrittenMacro
  // writer swap for the pre-written text.
  static constexpr auto fields = std::tuple{need("id", &M::id),
                                            need("name", &M::name),
                                            opt("hotkey", &M::hotkey),
                                            opt("enabled", &M::enabled),
                                            opt("kind", &M::kind),
                                            opt("actions", &M::actions),
                                            opt("condition", &M::condition),
                                            opt("createdAt", &M::created_at),
                                            opt("updatedAt", &M::updated_at),
                                            opt("sortOrder", &M::sort_order)};
};

// The tagged unions: the key of the tag and the tags in variant order.
template <class U>
struct Tagging;
template <>
struct Tagging<Action> {
  static constexpr std::string_view key = "type";
  // The opening brace, the quoted tag key and the colon, written before every element so the tag
  // always comes first.
  static constexpr std::string_view opening = "{\"type\":";
  static constexpr std::span<const std::string_view> tags = ACTION_TAGS;
};
template <>
struct Tagging<RecEvent> {
  static constexpr std::string_view key = "kind";
  static constexpr std::string_view opening = "{\"kind\":";
  static constexpr std::span<const std::string_view> tags = REC_EVENT_TAGS;
};
// Each variant index must have a tag, so `tags[value.index()]` and the decoder table in
// decode_alternative_at stay in range.
static_assert(std::size(ACTION_TAGS) == std::variant_size_v<Action::Variant>);
static_assert(std::size(REC_EVENT_TAGS) == std::variant_size_v<RecEvent::Variant>);

template <class T>
constexpr size_t field_count = std::tuple_size_v<std::remove_cvref_t<decltype(Form<T>::fields)>>;

template <class T>
constexpr auto field_keys() {
  return std::apply(
      [](const auto&... f) { return std::array<std::string_view, sizeof...(f)>{f.key()...}; },
      Form<T>::fields);
}

// ---- writers -------------------------------------------------------------------------------

template <class T>
void append_int(std::string& out, T v) {
  char buf[24];
  // The longest 64-bit value is 20 characters with its sign, so the buffer cannot run short.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  (void)ec;  // 24 bytes hold every 64-bit value
  out.append(buf, end);
}

// Declared ahead because append_value refers to it before append_list exists.
void append_events_json(std::string& out, const std::vector<RecEvent>& events);

template <class V>
void append_value(std::string& out, const V& v) {
  if constexpr (std::is_same_v<V, std::string>) {
    append_json_string(out, v);
  } else if constexpr (std::is_same_v<V, bool>) {
    out += v ? "true" : "false";
  } else if constexpr (std::is_integral_v<V>) {
    append_int(out, v);
  } else if constexpr (std::is_same_v<V, std::vector<Action>>) {
    append_actions_json(out, v);
  } else if constexpr (std::is_same_v<V, std::vector<RecEvent>>) {
    append_events_json(out, v);
  } else {
    // Any other member type in a Form fails here at compile time.
    static_assert(std::is_same_v<V, std::optional<Condition>>);
    if (v) {
      append_condition_json(out, *v);
    } else {
      out += "null";
    }
  }
}

// Writes `"key":value` for every field, comma-separated; `write(out, value)` writes each value.
template <class T, class Write>
void append_fields(std::string& out, const T& rec, bool first, Write write) {
  // The comma operator fold visits the fields left to right. `first` is cleared after the first
  // key, so when the caller passes false (the tag is already written) every key gets its leading
  // comma. Optional fields are written too, an empty condition as null.
  std::apply(
      [&](const auto&... f) {
        ((out += f.written(first), first = false, write(out, rec.*f.member)), ...);
      },
      Form<T>::fields);
}

template <class T>
void append_fields(std::string& out, const T& rec, bool first) {
  append_fields(out, rec, first, [](std::string& o, const auto& v) { append_value(o, v); });
}

template <class T>
void append_record(std::string& out, const T& rec) {
  out += '{';
  append_fields(out, rec, true);
  out += '}';
}

// The tag first, then the alternative's fields.
template <class U>
void append_tagged(std::string& out, const U& u) {
  out += Tagging<U>::opening;
  // For example a Delay action is written `{"type":`, then its quoted tag, then `,"ms":500}`.
  append_json_string(out, Tagging<U>::tags[u.value.index()]);
  std::visit([&](const auto& alt) { append_fields(out, alt, false); }, u.value);
  out += '}';
}

template <class U>
void append_list(std::string& out, const std::vector<U>& items) {
  out += '[';
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    append_tagged(out, items[i]);
  }
  out += ']';
}

void append_events_json(std::string& out, const std::vector<RecEvent>& events) {
  append_list(out, events);
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char HEX_DIGITS[] = "0123456789abcdef";
  out += '"';
  size_t run = 0;  // start of the pending stretch of bytes that need no escape
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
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
        const char esc[6] = {'\\', 'u', '0', '0', HEX_DIGITS[c >> 4], HEX_DIGITS[c & 0xF]};
        out.append(esc, 6);
      }
    }
  }
  out.append(text.data() + run, text.size() - run);
  out += '"';
}

std::string json_string(std::string_view text) {
  std::string out;
  // The two quotes; escapes can still make the string grow.
  out.reserve(text.size() + 2);
  append_json_string(out, text);
  return out;
}

void append_actions_json(std::string& out, const std::vector<Action>& actions) {
  append_list(out, actions);
}

void append_condition_json(std::string& out, const Condition& condition) {
  append_record(out, condition);
}

void append_macro_json(std::string& out, const Macro& m) { append_record(out, m); }

namespace {

// What a macro's text has beside its actions, and what the shell puts around an answer
// ({"ok":true,"value":…}); a macro with longer texts than this (a long condition) is copied.
constexpr size_t BESIDE_ACTIONS_ROOM = 1024;

}  // namespace

// An estimate used only to reserve capacity: 512 for the fixed keys and small values, plus the
// free texts and the actions.
size_t json_room(const Macro& m) {
  return 512 + m.name.size() + m.hotkey.size() + m.kind.size() + json_room(m.actions);
}

// Each action counts 128, plus every text with a quarter more for escapes, plus 96 per recorded
// event, and loops recurse. A Text action of 40 bytes counts 128 + 40 + 10 = 178.
size_t json_room(const std::vector<Action>& actions) {
  size_t n = 0;
  for (const Action& a : actions) {
    n += 128;
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          auto text = [&](const std::string& t) { n += t.size() + t.size() / 4; };
          if constexpr (std::is_same_v<T, Action::Text>) {
            text(v.text);
          } else if constexpr (std::is_same_v<T, Action::Launch>) {
            text(v.path);
            text(v.args);
          } else if constexpr (std::is_same_v<T, Action::Url>) {
            text(v.url);
          } else if constexpr (std::is_same_v<T, Action::Loop>) {
            n += json_room(v.actions);
          } else if constexpr (std::is_same_v<T, Action::SetVar>) {
            text(v.name);
            text(v.value);
          } else if constexpr (std::is_same_v<T, Action::Recorded>) {
            n += v.events.size() * 96;
          }
        },
        a.value);
  }
  return n;
}

// The macro is kept whole beside its written actions. The extra reserve lets take_macro_json
// insert the rest of the answer usually without a new allocation.
WrittenMacro written_macro(Macro macro) {
  std::string actions;
  actions.reserve(json_room(macro.actions) + BESIDE_ACTIONS_ROOM);
  append_actions_json(actions, macro.actions);
  return {std::move(macro), std::move(actions)};
}

std::string take_macro_json(WrittenMacro&& written, std::string_view before,
                            std::string_view after) {
  // Writes everything but the actions into `around`: the prefix, `{`, every other field, `}` and
  // the suffix. `split` records the length right after `"actions":`, because a field's key is
  // appended before its value callback runs. Actions is required in the Macro Form, so `split` is
  // always set.
  std::string around(before);
  around += '{';
  size_t split = 0;
  append_fields(around, written.macro, true, [&](std::string& o, const auto& v) {
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(v)>, std::vector<Action>>) {
      split = o.size();
    } else {
      append_value(o, v);
    }
  });
  around += '}';
  around += after;
  // The actions text is moved, not copied, and the pieces go before and after it in its own
  // buffer, leaving `written` moved from.
  std::string out = std::move(written.actions_json);
  // Example with before `{"ok":true,"value":` and after `}`: the text up to `"actions":` goes in
  // front, and `,"condition":…}` with the closing `}` goes after.
  out.insert(0, around, 0, split);
  out.append(around, split);
  return out;
}

// Unlike take_macro_json, this copies the actions text and leaves `written` intact for further
// use.
void append_macro_json(std::string& out, const WrittenMacro& written) {
  out.reserve(out.size() + written.actions_json.size() + 512);
  out += '{';
  append_fields(out, written.macro, true, [&](std::string& o, const auto& v) {
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(v)>, std::vector<Action>>) {
      o += written.actions_json;
    } else {
      append_value(o, v);
    }
  });
  out += '}';
}

std::string write_macro_json(const Macro& macro) {
  std::string out;
  append_macro_json(out, macro);
  return out;
}

std::string write_actions_json(const std::vector<Action>& actions) {
  std::string out;
  // The estimate covers only the list itself, since nothing else surrounds it.
  out.reserve(json_room(actions));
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

// Declared ahead because value_of and these two call one another for nested lists and conditions.
template <class T>
json record_value(const T& rec);
template <class U>
json list_value(const std::vector<U>& items);

template <class V>
json value_of(const V& v) {
  if constexpr (std::is_same_v<V, std::vector<Action>> ||
                std::is_same_v<V, std::vector<RecEvent>>) {
    return list_value(v);
  } else if constexpr (std::is_same_v<V, std::optional<Condition>>) {
    // An empty condition becomes JSON null, as in the text form.
    return v ? record_value(*v) : json(nullptr);
  } else {
    return json(v);
  }
}

template <class T>
void put_fields(json& o, const T& rec) {
  // Keys are set by name; the library's default object type sorts its keys, so the tree does not
  // keep the Form order.
  std::apply([&](const auto&... f) { ((o[std::string(f.key())] = value_of(rec.*f.member)), ...); },
             Form<T>::fields);
}

template <class T>
json record_value(const T& rec) {
  json o = json::object();
  put_fields(o, rec);
  return o;
}

template <class U>
json list_value(const std::vector<U>& items) {
  json arr = json::array();
  for (const U& u : items) {
    json o = json::object();
    // The tag is set before the alternative's fields, as in the text form.
    o[std::string(Tagging<U>::key)] = std::string(Tagging<U>::tags[u.value.index()]);
    std::visit([&](const auto& alt) { put_fields(o, alt); }, u.value);
    arr.push_back(std::move(o));
  }
  return arr;
}

}  // namespace

nlohmann::json serialize_macro_value(const Macro& m) { return record_value(m); }

// ---- readers -------------------------------------------------------------------------------

namespace {

// Finds the tag of a union element, which may stand anywhere among its members.
Result<size_t> read_tag(const JsonNode& obj, std::string_view tag_key,
                        std::span<const std::string_view> tags) {
  // The tag key is not in any alternative's Form, so collect_fields later skips it as unknown.
  // That is why it is looked for here, and why a second tag has to be refused here, even when both
  // tags are equal.
  const JsonNode* tag = nullptr;
  for (const auto& [k, v] : obj.members) {
    if (same_text(k, tag_key)) {
      if (tag) return fail(json_error_duplicate_field(tag_key));
      tag = &v;
    }
  }
  if (!tag) return fail(json_error_missing_field(tag_key));
  // The tag has to be a string; a number or null gets the wrong-type error.
  if (tag->kind != JsonNode::Kind::String) return fail(json_error_wrong_type(*tag, "a string"));
  // The position found is the variant index, because the tags are listed in variant order.
  for (size_t i = 0; i < tags.size(); ++i)
    if (same_text(tag->text, tags[i])) return i;
  return fail(json_error_unknown_variant(tag->text, tags));
}

Result<std::vector<RecEvent>> decode_events(JsonNode& node);
Result<Condition> decode_condition_object(JsonNode& node);

// A nested value: absent keeps the default (or fails when required), present must decode whole.
template <class V, class Decode>
Status read_nested(JsonNode* node, std::string_view key, bool required, V& out, Decode decode) {
  // An absent optional value keeps the record's default. A present value has to decode whole: an
  // explicit null fails for a list, but for a condition it decodes to an empty optional.
  if (!node) {
    if (required) return fail(json_error_missing_field(key));
    return {};
  }
  auto v = decode(*node);
  if (!v) return fail(std::move(v.error()));
  out = std::move(*v);
  return {};
}

template <class V>
Status read_value(JsonNode* node, std::string_view key, bool required, V& out) {
  if constexpr (std::is_same_v<V, std::string>) {
    // Strings are moved out of the tree, so a field read once leaves an emptied node behind.
    return take_string(node, key, required, out);
  } else if constexpr (std::is_same_v<V, bool>) {
    return read_bool(node, key, required, out);
  } else if constexpr (std::is_same_v<V, uint64_t>) {
    return read_u64(node, key, required, out);
  } else if constexpr (std::is_same_v<V, uint32_t>) {
    return read_u32(node, key, required, out);
  } else if constexpr (std::is_same_v<V, uint16_t>) {
    return read_u16(node, key, required, out);
  } else if constexpr (std::is_same_v<V, int64_t>) {
    return read_i64(node, key, required, out);
  } else if constexpr (std::is_same_v<V, int32_t>) {
    return read_i32(node, key, required, out);
  } else if constexpr (std::is_same_v<V, std::vector<Action>>) {
    return read_nested(node, key, required, out, decode_actions_node);
  } else if constexpr (std::is_same_v<V, std::vector<RecEvent>>) {
    return read_nested(node, key, required, out, decode_events);
  } else {
    static_assert(std::is_same_v<V, std::optional<Condition>>);
    return read_nested(node, key, required, out, decode_condition_node);
  }
}

// Reads the record's fields in list order; the first failure is the answer. The tree is the
// caller's to drop afterwards: texts are taken out of it, not copied.
template <class T>
Status read_fields(JsonNode& obj, T& rec) {
  // `found` holds pointers into `obj`, null for each absent key.
  static constexpr auto keys = field_keys<T>();
  std::array<JsonNode*, field_count<T>> found{};
  // A known key given twice fails here, before any field is read.
  TRY(collect_fields(obj, keys, found));
  Status st;
  size_t i = 0;
  // The && fold runs left to right and stops at the first failing field, which keeps `i++` in step
  // with the field being read. Fields read before a failure stay written into `rec`.
  std::apply(
      [&](const auto&... f) {
        (void)((st = read_value(found[i++], f.key(), f.required, rec.*f.member)).has_value() &&
               ...);
      },
      Form<T>::fields);
  return st;
}

template <class U, size_t I>
Result<U> decode_alternative(JsonNode& item) {
  // Default-constructed, so optional fields missing from the object keep their defaults.
  std::variant_alternative_t<I, typename U::Variant> alt;
  TRY(read_fields(item, alt));
  return U(std::move(alt));
}

template <class U, size_t... I>
Result<U> decode_alternative_at(JsonNode& item, size_t index, std::index_sequence<I...>) {
  using Decoder = Result<U> (*)(JsonNode&);
  // One decoder per alternative, built at compile time and picked by the runtime index that
  // read_tag found.
  static constexpr Decoder decoders[] = {&decode_alternative<U, I>...};
  return decoders[index](item);
}

template <class U>
Result<U> decode_tagged(JsonNode& item, std::string_view expected) {
  // The object check comes first, so a non-object element fails with `expected` before any tag
  // lookup.
  TRY(expect_object(item, expected));
  auto tag = read_tag(item, Tagging<U>::key, Tagging<U>::tags);
  if (!tag) return fail(std::move(tag.error()));
  return decode_alternative_at<U>(
      item, *tag, std::make_index_sequence<std::variant_size_v<typename U::Variant>>{});
}

template <class U>
Result<std::vector<U>> decode_list(JsonNode& node, std::string_view expected_list,
                                   std::string_view expected_item) {
  TRY(expect_array(node, expected_list));
  std::vector<U> items;
  items.reserve(node.items.size());
  // Elements are decoded in order and the first failure ends the list; the error does not give the
  // element's position.
  for (JsonNode& item : node.items) {
    auto u = decode_tagged<U>(item, expected_item);
    if (!u) return fail(std::move(u.error()));
    items.push_back(std::move(*u));
  }
  return items;
}

Result<std::vector<RecEvent>> decode_events(JsonNode& node) {
  return decode_list<RecEvent>(node, "an array of recorded events", "a recorded event object");
}

Result<Condition> decode_condition_object(JsonNode& node) {
  TRY(expect_object(node, "a condition object"));
  Condition c;
  TRY(read_fields(node, c));
  return c;
}

}  // namespace

Result<std::vector<Action>> decode_actions_node(JsonNode& node) {
  return decode_list<Action>(node, "an array of actions", "an action object");
}

Result<std::optional<Condition>> decode_condition_node(JsonNode& node) {
  // Null means no condition. Any other value must be a condition object, so `false` or `[]` fails.
  if (node.kind == JsonNode::Kind::Null) return std::optional<Condition>{};
  auto c = decode_condition_object(node);
  if (!c) return fail(std::move(c.error()));
  return std::optional<Condition>(std::move(*c));
}

Result<Macro> decode_macro_node(JsonNode& node) {
  TRY(expect_object(node, "a macro object"));
  Macro m;
  TRY(read_fields(node, m));
  return m;
}

Result<std::vector<Action>> parse_actions_json(std::string_view text) {
  return decode_json_text(text, decode_actions_node);
}

// Parse errors and decode errors both become nullopt; their texts are dropped.
std::optional<Condition> parse_condition_json(std::string_view text) {
  auto node = parse_json_node(text);
  if (!node) return std::nullopt;
  auto c = decode_condition_object(*node);
  if (!c) return std::nullopt;
  return std::move(*c);
}

Result<Macro> parse_macro_json(std::string_view bytes) {
  // The parser refuses strings that are not valid UTF-8.
  return decode_json_text(bytes, decode_macro_node);
}

// The shell's tree is first converted to a JsonNode under the same depth limit, then decoded
// exactly like parsed text.
Result<std::vector<Action>> decode_actions_value(const nlohmann::json& value) {
  return decode_json_value(value, decode_actions_node);
}

Result<std::optional<Condition>> decode_condition_value(const nlohmann::json& value) {
  return decode_json_value(value, decode_condition_node);
}

Result<Macro> decode_macro_value(const nlohmann::json& value) {
  return decode_json_value(value, decode_macro_node);
}

}  // namespace drovanel
