#include "model/json_reader.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#if !defined(__cpp_lib_to_chars)
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <locale.h>
#endif
#include <limits>
#include <type_traits>

#include <nlohmann/json.hpp>

namespace drovanel {
namespace {

// Line and column (both 1-based, column in bytes) of byte offset `pos`.
std::pair<size_t, size_t> line_column(std::string_view text, size_t pos) {
  pos = std::min(pos, text.size());
  size_t line = 1, col = 1;
  for (size_t i = 0; i < pos; ++i) {
    if (text[i] == '\n') {
      ++line;
      col = 1;
    } else {
      ++col;
    }
  }
  return {line, col};
}

std::string too_deep_error() {
  return "nesting deeper than " + std::to_string(MAX_JSON_DEPTH) + " levels";
}

// The reader's wording of a failure the parser reported at byte `position` of `text`.
std::string parse_error_text(std::string_view text, std::size_t position,
                             const nlohmann::detail::exception& ex) {
  const std::string what = ex.what();
  // Keep the parser's own detail, without its "[json.exception...] parse error at ...:" prefix.
  std::string detail = what;
  if (auto c = what.find("column "); c != std::string::npos) {
    if (auto colon = what.find(": ", c); colon != std::string::npos)
      detail = what.substr(colon + 2);
  }
  // The echo of the last token may hold the offending bytes (invalid UTF-8); leave it out.
  if (auto echo = detail.find("; last read:"); echo != std::string::npos) detail.resize(echo);
  // The parser counts the character it stopped at; report its 1-based position.
  const size_t at = position == 0 ? 0 : position - 1;
  auto [line, col] = line_column(text, at);
  const std::string where = " at line " + std::to_string(line) + ", column " + std::to_string(col);
  if (what.find("unexpected end of input") != std::string::npos)
    return "unexpected end of input" + where;
  if (what.find("; expected end of input") != std::string::npos)
    return "trailing characters" + where;
  return "malformed JSON" + where + ": " + detail;
}

// Runs `sax` over `text` with the strict rules of every reader here: no byte-order mark, one
// value and nothing after it. `sax_error` is the handler's own text when it stopped the parse.
template <class Sax>
Status run_sax(std::string_view text, Sax& sax, const std::string& sax_error) {
  // The underlying lexer would skip a leading byte-order mark; it is no JSON whitespace.
  if (text.starts_with("\xEF\xBB\xBF"))
    return fail("malformed JSON at line 1, column 1: unexpected byte-order mark");
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(text.data(), text.data() + text.size(), &sax,
                                   nlohmann::json::input_format_t::json, /*strict=*/true);
  } catch (const std::exception& e) {
    return fail(std::string("malformed JSON: ") + e.what());
  }
  if (!ok) return fail(sax_error.empty() ? std::string("malformed JSON") : sax_error);
  // The lexer takes a NUL byte for the end of the input, so a complete value followed by a
  // NUL parses with whatever comes after it ignored. A NUL is not allowed inside a value (not
  // even in a string), so the first one stands after the value.
  if (const size_t nul = text.find('\0'); nul != std::string_view::npos) {
    auto [line, col] = line_column(text, nul);
    return fail("trailing characters at line " + std::to_string(line) + ", column " +
                std::to_string(col));
  }
  return {};
}

// Builds a JsonNode from the SAX callbacks; containers are reached through a stack of
// pointers to the open arrays and objects (only the innermost one ever grows).
class NodeBuilder {
 public:
  using json = nlohmann::json;

  explicit NodeBuilder(std::string_view text) : text_(text) {}

  bool null() { return put(JsonNode{}); }
  bool boolean(bool v) {
    JsonNode n;
    n.kind = JsonNode::Kind::Bool;
    n.boolean = v;
    return put(std::move(n));
  }
  bool number_integer(json::number_integer_t v) {
    JsonNode n;
    n.kind = JsonNode::Kind::Int;
    n.i = v;
    n.u = static_cast<uint64_t>(v);
    return put(std::move(n));
  }
  bool number_unsigned(json::number_unsigned_t v) {
    JsonNode n;
    n.u = v;
    if (v <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      n.kind = JsonNode::Kind::Int;
      n.i = static_cast<int64_t>(v);
    } else {
      n.kind = JsonNode::Kind::UInt;
    }
    return put(std::move(n));
  }
  bool number_float(json::number_float_t v, const json::string_t& lexeme) {
    JsonNode n;
    n.f = v;
    n.text = lexeme;
    // Integer syntax that fits no 64-bit type arrives here as a float.
    n.kind = lexeme.find_first_of(".eE") == std::string::npos ? JsonNode::Kind::BigInt
                                                              : JsonNode::Kind::Float;
    return put(std::move(n));
  }
  bool string(json::string_t& v) {
    JsonNode n;
    n.kind = JsonNode::Kind::String;
    n.text = std::move(v);
    return put(std::move(n));
  }
  bool binary(json::binary_t&) { return false; }  // not produced by the JSON text format
  bool start_object(std::size_t) { return open(JsonNode::Kind::Object); }
  bool key(json::string_t& k) {
    stack_.back()->members.emplace_back(std::move(k), JsonNode{});
    return true;
  }
  bool end_object() {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) { return open(JsonNode::Kind::Array); }
  bool end_array() {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception& ex) {
    error_ = parse_error_text(text_, position, ex);
    return false;
  }

  JsonNode take_root() { return std::move(root_); }
  const std::string& error() const { return error_; }

 private:
  JsonNode* slot() {
    if (stack_.empty()) return &root_;
    JsonNode* top = stack_.back();
    if (top->kind == JsonNode::Kind::Array) return &top->items.emplace_back();
    return &top->members.back().second;
  }
  bool put(JsonNode&& n) {
    *slot() = std::move(n);
    return true;
  }
  bool open(JsonNode::Kind kind) {
    if (stack_.size() >= static_cast<size_t>(MAX_JSON_DEPTH)) {
      error_ = too_deep_error();
      return false;
    }
    JsonNode* n = slot();
    n->kind = kind;
    stack_.push_back(n);
    return true;
  }

  std::string_view text_;
  JsonNode root_;
  std::vector<JsonNode*> stack_;
  std::string error_;
};

// The reader's own parser. It accepts what the library's parser accepts under run_sax's rules
// (the fuzz target checks the two agree) and builds the node in one pass over the text, about
// twice as fast as the library's lexer and node builder. It has no wording of its own: on any
// refusal the library's parser reads the text again and words the failure, so both readers
// report alike, and in the rare case where that one accepts after all (a float that
// underflows) its result is the answer.
class FastReader {
 public:
  explicit FastReader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  bool read(JsonNode& root) {
    skip_space();
    if (!value(root, 0)) return false;
    skip_space();
    return p_ == end_;
  }

 private:
  static constexpr uint64_t ONES = 0x0101010101010101ULL;
  static constexpr uint64_t HIGH = 0x8080808080808080ULL;

  static bool is_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  void skip_space() {
    while (p_ != end_ && is_space(*p_)) ++p_;
  }
  bool at(char c) const { return p_ != end_ && *p_ == c; }

  bool value(JsonNode& out, int depth) {
    if (p_ == end_) return false;
    switch (*p_) {
      case '{': return object(out, depth + 1);
      case '[': return array(out, depth + 1);
      case '"':
        ++p_;
        out.kind = JsonNode::Kind::String;
        return string(out.text);
      case 't':
        out.kind = JsonNode::Kind::Bool;
        out.boolean = true;
        return word("true");
      case 'f': out.kind = JsonNode::Kind::Bool; return word("false");
      case 'n': return word("null");
      default: return number(out);
    }
  }

  bool word(std::string_view w) {
    if (static_cast<size_t>(end_ - p_) < w.size() || std::memcmp(p_, w.data(), w.size()) != 0)
      return false;
    p_ += w.size();
    return true;
  }

  bool object(JsonNode& out, int depth) {
    if (depth > MAX_JSON_DEPTH) return false;
    out.kind = JsonNode::Kind::Object;
    ++p_;
    skip_space();
    if (at('}')) {
      ++p_;
      return true;
    }
    for (;;) {
      if (!at('"')) return false;
      ++p_;
      auto& member = out.members.emplace_back();
      if (!string(member.first)) return false;
      skip_space();
      if (!at(':')) return false;
      ++p_;
      skip_space();
      if (!value(member.second, depth)) return false;
      skip_space();
      if (at(',')) {
        ++p_;
        skip_space();
        continue;
      }
      if (!at('}')) return false;
      ++p_;
      return true;
    }
  }

  bool array(JsonNode& out, int depth) {
    if (depth > MAX_JSON_DEPTH) return false;
    out.kind = JsonNode::Kind::Array;
    ++p_;
    skip_space();
    if (at(']')) {
      ++p_;
      return true;
    }
    // The elements gather in this level's scratch vector (deeper levels may grow
    // item_scratch_, which moves the vectors but not their elements) and move into the
    // array's own vector once, allocated at its final size.
    if (item_scratch_.size() < static_cast<size_t>(depth)) item_scratch_.resize(depth);
    for (;;) {
      if (!value(item_scratch_[depth - 1].emplace_back(), depth)) return false;
      skip_space();
      if (at(',')) {
        ++p_;
        skip_space();
        continue;
      }
      if (!at(']')) return false;
      ++p_;
      auto& scratch = item_scratch_[depth - 1];
      out.items.reserve(scratch.size());
      for (JsonNode& e : scratch) out.items.push_back(std::move(e));
      scratch.clear();
      return true;
    }
  }

  // After the opening quotation mark; leaves p_ after the closing one.
  bool string(std::string& out) {
    const char* run = p_;  // start of bytes to be copied as they are
    bool reserved = false;
    for (;;) {
      // Eight plain bytes at a time: no quotation mark, reverse solidus, control or non-ASCII.
      while (end_ - p_ >= 8) {
        uint64_t w;
        std::memcpy(&w, p_, 8);
        const uint64_t special = has_zero(w ^ (ONES * '"')) | has_zero(w ^ (ONES * '\\')) |
                                 ((w - ONES * 0x20) & ~w & HIGH) | (w & HIGH);
        if (special) break;
        p_ += 8;
      }
      if (p_ == end_) return false;
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        out.append(run, p_);
        ++p_;
        return true;
      }
      if (c == '\\') {
        // A long text with escapes grows piece by piece: room for all of it at once, so that
        // it is not copied again at every doubling.
        if (!reserved) {
          out.reserve(out.size() + static_cast<size_t>(string_end(p_) - run));
          reserved = true;
        }
        out.append(run, p_);
        ++p_;
        if (!escape(out)) return false;
        run = p_;
      } else if (c < 0x20) {
        return false;
      } else if (c < 0x80) {
        ++p_;
      } else {
        const size_t n = utf8_sequence(p_, end_);
        if (n == 0) return false;
        p_ += n;
      }
    }
  }

  static uint64_t has_zero(uint64_t v) { return (v - ONES) & ~v & HIGH; }

  // The closing quotation mark of the string that `p` is in (one not escaped by an odd run of
  // reverse solidi), or the text's end; the string's decoded bytes are fewer than up to there.
  const char* string_end(const char* p) const {
    for (;;) {
      const auto* q = static_cast<const char*>(std::memchr(p, '"', static_cast<size_t>(end_ - p)));
      if (!q) return end_;
      const char* b = q;
      while (b > p && b[-1] == '\\') --b;
      if ((q - b) % 2 == 0) return q;
      p = q + 1;
    }
  }

  // Length of the well-formed UTF-8 sequence at `p` (two to four bytes), 0 if there is none.
  static size_t utf8_sequence(const char* p, const char* end) {
    const auto b0 = static_cast<unsigned char>(p[0]);
    size_t len;
    unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      len = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      len = 3;
      if (b0 == 0xE0) lo = 0xA0;
      if (b0 == 0xED) hi = 0x9F;  // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      len = 4;
      if (b0 == 0xF0) lo = 0x90;
      if (b0 == 0xF4) hi = 0x8F;
    } else {
      return 0;
    }
    if (static_cast<size_t>(end - p) < len) return 0;
    const auto b1 = static_cast<unsigned char>(p[1]);
    if (b1 < lo || b1 > hi) return 0;
    for (size_t k = 2; k < len; ++k)
      if ((static_cast<unsigned char>(p[k]) & 0xC0) != 0x80) return 0;
    return len;
  }

  // After the reverse solidus.
  bool escape(std::string& out) {
    if (p_ == end_) return false;
    switch (*p_++) {
      case '"': out += '"'; return true;
      case '\\': out += '\\'; return true;
      case '/': out += '/'; return true;
      case 'b': out += '\b'; return true;
      case 'f': out += '\f'; return true;
      case 'n': out += '\n'; return true;
      case 'r': out += '\r'; return true;
      case 't': out += '\t'; return true;
      case 'u': break;
      default: return false;
    }
    char32_t cp;
    if (!hex4(cp)) return false;
    if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      char32_t low;
      if (!word("\\u") || !hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(out, cp);
    return true;
  }

  bool hex4(char32_t& cp) {
    if (end_ - p_ < 4) return false;
    cp = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = *p_++;
      int v;
      if (c >= '0' && c <= '9')
        v = c - '0';
      else if (c >= 'a' && c <= 'f')
        v = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F')
        v = c - 'A' + 10;
      else
        return false;
      cp = (cp << 4) | static_cast<char32_t>(v);
    }
    return true;
  }

  static void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  bool digits() {
    if (p_ == end_ || !is_digit(*p_)) return false;
    while (p_ != end_ && is_digit(*p_)) ++p_;
    return true;
  }

  bool number(JsonNode& out) {
    const char* start = p_;
    const bool negative = at('-');
    if (negative) ++p_;
    if (at('0')) {
      ++p_;
    } else if (!digits()) {
      return false;
    }
    const char* int_end = p_;
    bool integer = true;
    if (at('.')) {
      ++p_;
      if (!digits()) return false;
      integer = false;
    }
    if (at('e') || at('E')) {
      ++p_;
      if (at('+') || at('-')) ++p_;
      if (!digits()) return false;
      integer = false;
    }
    if (integer) {
      uint64_t v = 0;
      bool fits = true;
      for (const char* d = negative ? start + 1 : start; d != int_end && fits; ++d) {
        const auto digit = static_cast<uint64_t>(*d - '0');
        fits = v <= (std::numeric_limits<uint64_t>::max() - digit) / 10;
        v = v * 10 + digit;
      }
      constexpr uint64_t INT64_MAGNITUDE = uint64_t{1} << 63;
      if (fits && !negative) {
        out.u = v;
        if (v <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
          out.kind = JsonNode::Kind::Int;
          out.i = static_cast<int64_t>(v);
        } else {
          out.kind = JsonNode::Kind::UInt;
        }
        return true;
      }
      if (fits && v <= INT64_MAGNITUDE) {
        out.kind = JsonNode::Kind::Int;
        out.i =
            v == INT64_MAGNITUDE ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(v);
        out.u = static_cast<uint64_t>(out.i);
        return true;
      }
    }
    // Like the library: a float, or integer syntax beyond 64 bits read as one, and refused
    // when it does not fit a double (out of range is left to the library to tell apart).
    out.kind = integer ? JsonNode::Kind::BigInt : JsonNode::Kind::Float;
    out.text.assign(start, p_);
#if defined(__cpp_lib_to_chars)
    auto [ptr, ec] = std::from_chars(start, p_, out.f);
    return ec == std::errc() && ptr == p_;
#else
    // A standard library without floating-point from_chars (libc++ 16, the fuzz build): strtod
    // in the C locale, whatever the process's locale says of the decimal point.
    static const locale_t c_numeric = newlocale(LC_NUMERIC_MASK, "C", locale_t{});
    char* stop = nullptr;
    errno = 0;
    out.f = strtod_l(out.text.c_str(), &stop, c_numeric);
    return errno != ERANGE && stop == out.text.c_str() + out.text.size();
#endif
  }

  const char* p_;
  const char* end_;
  std::vector<std::vector<JsonNode>> item_scratch_;  // per nesting level
};

Result<JsonNode> from_value(const nlohmann::json& v, int depth) {
  using VT = nlohmann::json::value_t;
  JsonNode n;
  switch (v.type()) {
    case VT::null:
    case VT::discarded: break;
    case VT::boolean:
      n.kind = JsonNode::Kind::Bool;
      n.boolean = v.get<bool>();
      break;
    case VT::number_integer:
      n.kind = JsonNode::Kind::Int;
      n.i = v.get<int64_t>();
      n.u = static_cast<uint64_t>(n.i);
      break;
    case VT::number_unsigned: {
      const uint64_t u = v.get<uint64_t>();
      n.u = u;
      if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        n.kind = JsonNode::Kind::Int;
        n.i = static_cast<int64_t>(u);
      } else {
        n.kind = JsonNode::Kind::UInt;
      }
      break;
    }
    case VT::number_float:
      // The original lexeme is gone; a float value is never an integer.
      n.kind = JsonNode::Kind::Float;
      n.f = v.get<double>();
      n.text = v.dump();
      break;
    case VT::string:
      n.kind = JsonNode::Kind::String;
      n.text = v.get_ref<const std::string&>();
      break;
    case VT::binary: return fail("invalid type: binary data, expected a JSON value");
    case VT::array:
    case VT::object: {
      if (depth >= MAX_JSON_DEPTH) return fail(too_deep_error());
      if (v.is_array()) {
        n.kind = JsonNode::Kind::Array;
        n.items.reserve(v.size());
        for (const auto& item : v) {
          auto child = from_value(item, depth + 1);
          if (!child) return fail(std::move(child.error()));
          n.items.push_back(std::move(*child));
        }
      } else {
        n.kind = JsonNode::Kind::Object;
        n.members.reserve(v.size());
        for (auto it = v.begin(); it != v.end(); ++it) {
          auto child = from_value(it.value(), depth + 1);
          if (!child) return fail(std::move(child.error()));
          n.members.emplace_back(it.key(), std::move(*child));
        }
      }
      break;
    }
  }
  return n;
}

std::string quote_text(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  out += s;
  out += '"';
  return out;
}

std::string describe_met(const JsonNode& n) {
  using K = JsonNode::Kind;
  switch (n.kind) {
    case K::Null: return "null";
    case K::Bool: return n.boolean ? "boolean true" : "boolean false";
    case K::Int: return "integer " + std::to_string(n.i);
    case K::UInt: return "integer " + std::to_string(n.u);
    case K::BigInt: return "integer " + n.text;
    case K::Float: return "floating point number " + n.text;
    case K::String: {
      // Long texts are cut so that an error stays readable.
      constexpr size_t MAX_SHOWN = 64;
      if (n.text.size() <= MAX_SHOWN) return "string " + quote_text(n.text);
      size_t cut = MAX_SHOWN;
      while (cut > 0 && (static_cast<unsigned char>(n.text[cut]) & 0xC0) == 0x80) --cut;
      return "string " + quote_text(std::string_view(n.text).substr(0, cut)) + "...";
    }
    case K::Array: return "array";
    case K::Object: return "object";
  }
  return "value";
}

template <class T>
Status read_integer(const JsonNode* node, std::string_view key, bool required, T& out,
                    std::string_view expected) {
  using K = JsonNode::Kind;
  if (!node) {
    if (required) return fail(json_error_missing_field(key));
    return {};
  }
  const JsonNode& n = *node;
  if (n.kind != K::Int && n.kind != K::UInt && n.kind != K::BigInt)
    return fail(json_error_wrong_type(n, expected));
  if constexpr (std::is_unsigned_v<T>) {
    uint64_t v;
    if (n.kind == K::UInt) {
      v = n.u;
    } else if (n.kind == K::Int && n.i >= 0) {
      v = static_cast<uint64_t>(n.i);
    } else {
      return fail(json_error_invalid_value(n, expected));
    }
    if (v > std::numeric_limits<T>::max()) return fail(json_error_invalid_value(n, expected));
    out = static_cast<T>(v);
  } else {
    if (n.kind != K::Int) return fail(json_error_invalid_value(n, expected));
    if (n.i < std::numeric_limits<T>::min() || n.i > std::numeric_limits<T>::max())
      return fail(json_error_invalid_value(n, expected));
    out = static_cast<T>(n.i);
  }
  return {};
}

}  // namespace

Result<JsonNode> parse_json_node(std::string_view text) {
  if (JsonNode root; FastReader(text).read(root)) return root;
  return library_parse_json_node(text);
}

Result<JsonNode> library_parse_json_node(std::string_view text) {
  NodeBuilder builder(text);
  if (auto st = run_sax(text, builder, builder.error()); !st) return fail(std::move(st.error()));
  return builder.take_root();
}

namespace {

// The library's tree of a node the reader's own parser built; a key given twice keeps its
// last value, as the library's own tree builder does.
nlohmann::json tree_of(JsonNode&& n) {
  using K = JsonNode::Kind;
  switch (n.kind) {
    case K::Null: return nullptr;
    case K::Bool: return n.boolean;
    case K::Int: return n.i < 0 ? nlohmann::json(n.i) : nlohmann::json(static_cast<uint64_t>(n.i));
    case K::UInt: return n.u;
    case K::BigInt:
    case K::Float: return n.f;
    case K::String: return std::move(n.text);
    case K::Array: {
      nlohmann::json arr = nlohmann::json::array();
      arr.get_ref<nlohmann::json::array_t&>().reserve(n.items.size());
      for (auto& item : n.items) arr.push_back(tree_of(std::move(item)));
      return arr;
    }
    case K::Object: {
      nlohmann::json obj = nlohmann::json::object();
      for (auto& [key, value] : n.members) obj[std::move(key)] = tree_of(std::move(value));
      return obj;
    }
  }
  return nullptr;
}

}  // namespace

Result<nlohmann::json> parse_json_value(std::string_view text) {
  if (JsonNode root; FastReader(text).read(root)) return tree_of(std::move(root));
  // The library's own tree builder, with the depth limit in front of it: it words a refusal.
  class Capped : public nlohmann::detail::json_sax_dom_parser<nlohmann::json> {
   public:
    Capped(nlohmann::json& root, std::string_view text)
        : json_sax_dom_parser(root, /*allow_exceptions=*/false), text_(text) {}
    bool start_object(std::size_t n) { return enter() && json_sax_dom_parser::start_object(n); }
    bool end_object() { return leave() && json_sax_dom_parser::end_object(); }
    bool start_array(std::size_t n) { return enter() && json_sax_dom_parser::start_array(n); }
    bool end_array() { return leave() && json_sax_dom_parser::end_array(); }
    bool parse_error(std::size_t position, const std::string& token,
                     const nlohmann::detail::exception& ex) {
      error = parse_error_text(text_, position, ex);
      return json_sax_dom_parser::parse_error(position, token, ex);
    }
    std::string error;

   private:
    bool enter() {
      if (depth_ >= MAX_JSON_DEPTH) {
        error = too_deep_error();
        return false;
      }
      ++depth_;
      return true;
    }
    bool leave() {
      --depth_;
      return true;
    }
    std::string_view text_;
    int depth_ = 0;
  };
  nlohmann::json root;
  Capped sax(root, text);
  if (auto st = run_sax(text, sax, sax.error); !st) return fail(std::move(st.error()));
  return root;
}

Result<JsonNode> json_node_from_value(const nlohmann::json& value) {
  try {
    return from_value(value, 0);
  } catch (const std::exception& e) {
    return fail(std::string("invalid JSON value: ") + e.what());
  }
}

std::string json_error_wrong_type(const JsonNode& met, std::string_view expected) {
  return "invalid type: " + describe_met(met) + ", expected " + std::string(expected);
}

std::string json_error_invalid_value(const JsonNode& met, std::string_view expected) {
  return "invalid value: " + describe_met(met) + ", expected " + std::string(expected);
}

std::string json_error_missing_field(std::string_view key) {
  return "missing field " + quote_text(key);
}

std::string json_error_duplicate_field(std::string_view key) {
  return "duplicate field " + quote_text(key);
}

std::string json_error_unknown_variant(std::string_view met,
                                       std::span<const std::string_view> tags) {
  std::string out = "unknown variant " + quote_text(met) + ", expected one of ";
  for (size_t i = 0; i < tags.size(); ++i) {
    if (i) out += ", ";
    out += quote_text(tags[i]);
  }
  return out;
}

namespace {

template <class Node>
Status collect_into(Node& object, std::span<const std::string_view> keys, std::span<Node*> out) {
  std::fill(out.begin(), out.end(), nullptr);
  for (auto& [k, v] : object.members) {
    for (size_t i = 0; i < keys.size(); ++i) {
      if (same_text(k, keys[i])) {
        if (out[i]) return fail(json_error_duplicate_field(keys[i]));
        out[i] = &v;
        break;
      }
    }
  }
  return {};
}

}  // namespace

Status collect_fields(const JsonNode& object, std::span<const std::string_view> keys,
                      std::span<const JsonNode*> out) {
  return collect_into(object, keys, out);
}

Status collect_fields(JsonNode& object, std::span<const std::string_view> keys,
                      std::span<JsonNode*> out) {
  return collect_into(object, keys, out);
}

namespace {

// Whether a string field is there to be read: false when it is absent and optional.
Result<bool> string_present(const JsonNode* node, std::string_view key, bool required) {
  if (!node) {
    if (required) return fail(json_error_missing_field(key));
    return false;
  }
  if (node->kind != JsonNode::Kind::String) return fail(json_error_wrong_type(*node, "a string"));
  return true;
}

}  // namespace

Status read_string(const JsonNode* node, std::string_view key, bool required, std::string& out) {
  if (TRY(string_present(node, key, required))) out = node->text;
  return {};
}

Status take_string(JsonNode* node, std::string_view key, bool required, std::string& out) {
  if (TRY(string_present(node, key, required))) out = std::move(node->text);
  return {};
}

Status read_bool(const JsonNode* node, std::string_view key, bool required, bool& out) {
  if (!node) {
    if (required) return fail(json_error_missing_field(key));
    return {};
  }
  if (node->kind != JsonNode::Kind::Bool) return fail(json_error_wrong_type(*node, "a boolean"));
  out = node->boolean;
  return {};
}

Status read_u64(const JsonNode* node, std::string_view key, bool required, uint64_t& out) {
  return read_integer(node, key, required, out, "u64");
}
Status read_u32(const JsonNode* node, std::string_view key, bool required, uint32_t& out) {
  return read_integer(node, key, required, out, "u32");
}
Status read_u16(const JsonNode* node, std::string_view key, bool required, uint16_t& out) {
  return read_integer(node, key, required, out, "u16");
}
Status read_i64(const JsonNode* node, std::string_view key, bool required, int64_t& out) {
  return read_integer(node, key, required, out, "i64");
}
Status read_i32(const JsonNode* node, std::string_view key, bool required, int32_t& out) {
  return read_integer(node, key, required, out, "i32");
}

Status expect_object(const JsonNode& node, std::string_view expected) {
  if (node.kind != JsonNode::Kind::Object) return fail(json_error_wrong_type(node, expected));
  return {};
}

Status expect_array(const JsonNode& node, std::string_view expected) {
  if (node.kind != JsonNode::Kind::Array) return fail(json_error_wrong_type(node, expected));
  return {};
}

}  // namespace drovanel
