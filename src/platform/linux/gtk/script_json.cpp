#include "platform/linux/gtk/script_json.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <new>
#include <string>
#include <unordered_map>

namespace drovanel::platform::gtk {
namespace {

// Deeper than any answer of the program nests; anything deeper is left to JSON.parse.
constexpr int MAX_DEPTH = 512;
// A string's buffer up to this size is kept for the next string; a longer one is let go at once.
constexpr size_t KEPT_BUFFER_UNITS = size_t{1} << 16;
// From this size on, a buffer's pages are made in one go when it is mapped: taken one fault at
// a time as the text is written, they cost several times as much, more so in a virtual machine.
constexpr size_t POPULATED_BUFFER_BYTES = size_t{1} << 20;

// The UTF-16 units of one string as it is decoded.
class UnitBuffer {
 public:
  UnitBuffer() = default;
  ~UnitBuffer() { release(); }
  UnitBuffer(const UnitBuffer&) = delete;
  UnitBuffer& operator=(const UnitBuffer&) = delete;

  // Room for `units`, or null when there is no memory for it.
  char16_t* reserve(size_t units) {
    if (units <= capacity_) return at_;
    release();
    const size_t bytes = std::max<size_t>(units, 1) * sizeof(char16_t);
    if (bytes >= POPULATED_BUFFER_BYTES) {
      void* at = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
      if (at == MAP_FAILED) return nullptr;
      at_ = static_cast<char16_t*>(at);
      mapped_ = true;
    } else {
      at_ = new (std::nothrow) char16_t[bytes / sizeof(char16_t)];
      if (!at_) return nullptr;
    }
    capacity_ = bytes / sizeof(char16_t);
    return at_;
  }

  // Lets a long buffer go; a short one stays for the next string.
  void trim() {
    if (capacity_ > KEPT_BUFFER_UNITS) release();
  }

 private:
  void release() {
    if (mapped_) {
      munmap(at_, capacity_ * sizeof(char16_t));
    } else {
      delete[] at_;
    }
    at_ = nullptr;
    capacity_ = 0;
    mapped_ = false;
  }

  char16_t* at_ = nullptr;
  size_t capacity_ = 0;
  bool mapped_ = false;
};

int hex_digit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The character a one-letter escape stands for (the letter after the reverse solidus); -1 for
// any other letter, \u included.
int short_escape(char letter) {
  switch (letter) {
    case '"': return '"';
    case '\\': return '\\';
    case '/': return '/';
    case 'b': return '\b';
    case 'f': return '\f';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    default: return -1;
  }
}

class Builder {
 public:
  Builder(JSContextRef ctx, std::string_view text)
      : ctx_(ctx), p_(text.data()), end_(text.data() + text.size()) {}
  ~Builder() {
    for (auto& [raw, name] : names_) JSStringRelease(name);
  }
  Builder(const Builder&) = delete;
  Builder& operator=(const Builder&) = delete;

  JSValueRef run() {
    skip_space();
    JSValueRef v = value(0);
    skip_space();
    return v && p_ == end_ ? v : nullptr;
  }

 private:
  void skip_space() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  bool take(std::string_view word) {
    if (static_cast<size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word)
      return false;
    p_ += word.size();
    return true;
  }

  JSValueRef value(int depth) {
    if (p_ == end_) return nullptr;
    switch (*p_) {
      case '{': return object(depth);
      case '[': return array(depth);
      case '"': return string_value();
      case 't': return take("true") ? JSValueMakeBoolean(ctx_, true) : nullptr;
      case 'f': return take("false") ? JSValueMakeBoolean(ctx_, false) : nullptr;
      case 'n': return take("null") ? JSValueMakeNull(ctx_) : nullptr;
      default: return number();
    }
  }

  JSValueRef object(int depth) {
    if (depth >= MAX_DEPTH) return nullptr;
    ++p_;
    // Each value is set as soon as it is made, so the object under construction holds it
    // against the collector.
    JSObjectRef obj = JSObjectMake(ctx_, nullptr, nullptr);
    skip_space();
    if (p_ < end_ && *p_ == '}') {
      ++p_;
      return obj;
    }
    for (;;) {
      skip_space();
      JSStringRef key = name();
      if (!key) return nullptr;
      skip_space();
      if (p_ == end_ || *p_ != ':') return nullptr;
      ++p_;
      skip_space();
      JSValueRef v = value(depth + 1);
      if (!v) return nullptr;
      JSValueRef thrown = nullptr;
      JSObjectSetProperty(ctx_, obj, key, v, kJSPropertyAttributeNone, &thrown);
      if (thrown) return nullptr;
      skip_space();
      if (p_ == end_) return nullptr;
      if (*p_ == '}') {
        ++p_;
        return obj;
      }
      if (*p_++ != ',') return nullptr;
    }
  }

  JSValueRef array(int depth) {
    if (depth >= MAX_DEPTH) return nullptr;
    ++p_;
    JSValueRef thrown = nullptr;
    JSObjectRef arr = JSObjectMakeArray(ctx_, 0, nullptr, &thrown);
    if (!arr || thrown) return nullptr;
    skip_space();
    if (p_ < end_ && *p_ == ']') {
      ++p_;
      return arr;
    }
    for (unsigned i = 0;; ++i) {
      skip_space();
      JSValueRef v = value(depth + 1);
      if (!v) return nullptr;
      JSObjectSetPropertyAtIndex(ctx_, arr, i, v, &thrown);
      if (thrown) return nullptr;
      skip_space();
      if (p_ == end_) return nullptr;
      if (*p_ == ']') {
        ++p_;
        return arr;
      }
      if (*p_++ != ',') return nullptr;
    }
  }

  // A key, made once per spelling; null for "__proto__", which JSON.parse makes an own
  // property while setting it here would change the object's prototype.
  JSStringRef name() {
    if (p_ == end_ || *p_ != '"') return nullptr;
    const char* from = p_ + 1;
    const char* to = string_end(from);
    if (!to) return nullptr;
    const std::string_view raw(from, static_cast<size_t>(to - from));
    if (auto it = names_.find(raw); it != names_.end()) {
      p_ = to + 1;
      return it->second;
    }
    JSStringRef s = string_ref();
    if (!s) return nullptr;
    if (JSStringIsEqualToUTF8CString(s, "__proto__")) {
      JSStringRelease(s);
      return nullptr;
    }
    names_.emplace(raw, s);
    return s;
  }

  JSValueRef string_value() {
    JSStringRef s = string_ref();
    if (!s) return nullptr;
    JSValueRef v = JSValueMakeString(ctx_, s);
    JSStringRelease(s);
    return v;
  }

  // The closing quote of a string whose text starts at `p`, or null; `ascii` tells whether
  // the string is plain ASCII (no byte past it, no \u escape).
  const char* string_end(const char* p, bool* ascii = nullptr) const {
    bool plain = true;
    for (; p < end_; ++p) {
      if (*p == '"') {
        if (ascii) *ascii = plain;
        return p;
      }
      if (static_cast<unsigned char>(*p) >= 0x80) plain = false;
      if (*p == '\\' && ++p < end_ && *p == 'u') plain = false;
    }
    return nullptr;
  }

  // An ASCII string, made from a NUL-terminated copy, which the engine keeps in a byte a
  // character as JSON.parse does: half the memory of UTF-16, for the string and whatever the
  // page makes of it.
  JSStringRef ascii_string(const char* p, const char* end) {
    auto* const first =
        reinterpret_cast<char*>(units_.reserve(static_cast<size_t>(end - p) / 2 + 1));
    if (!first) return nullptr;
    char* out = first;
    while (p < end) {
      const char c = *p++;
      if (static_cast<unsigned char>(c) < 0x20) return nullptr;
      if (c != '\\') {
        *out++ = c;
        continue;
      }
      const int e = short_escape(*p++);
      if (e < 0) return nullptr;
      *out++ = static_cast<char>(e);
    }
    *out = '\0';
    JSStringRef s = JSStringCreateWithUTF8CString(first);
    units_.trim();
    return s;
  }

  // The string token at p_, decoded straight from UTF-8 into UTF-16 as the engine keeps it
  // (in a byte a character when it is ASCII); null when it is not a JSON string of valid UTF-8.
  JSStringRef string_ref() {
    const char* p = p_ + 1;
    bool ascii = false;
    const char* end = string_end(p, &ascii);
    if (!end) return nullptr;
    if (ascii) {
      p_ = end + 1;
      return ascii_string(p, end);
    }
    // A byte makes at most one UTF-16 unit.
    char16_t* const first = units_.reserve(static_cast<size_t>(end - p));
    if (!first) return nullptr;
    char16_t* out = first;
    while (p < end) {
      const auto c = static_cast<unsigned char>(*p);
      if (c >= 0x20 && c < 0x80 && c != '\\') {
        *out++ = c;
        ++p;
      } else if (c == '\\') {
        if (++p == end) return nullptr;
        if (*p != 'u') {
          const int e = short_escape(*p++);
          if (e < 0) return nullptr;
          *out++ = static_cast<char16_t>(e);
          continue;
        }
        ++p;
        if (end - p < 4) return nullptr;
        unsigned unit = 0;
        for (int i = 0; i < 4; ++i) {
          const int d = hex_digit(static_cast<unsigned char>(p[i]));
          if (d < 0) return nullptr;
          unit = unit << 4 | static_cast<unsigned>(d);
        }
        p += 4;
        // A lone surrogate stays one, as JSON.parse leaves it.
        *out++ = static_cast<char16_t>(unit);
      } else if (c < 0x20) {
        return nullptr;
      } else {
        const uint32_t cp = decode_utf8(p, end);
        if (cp == UINT32_MAX) return nullptr;
        if (cp >= 0x10000) {
          *out++ = static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
          *out++ = static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
          *out++ = static_cast<char16_t>(cp);
        }
      }
    }
    p_ = end + 1;
    JSStringRef s = JSStringCreateWithCharacters(reinterpret_cast<const JSChar*>(first),
                                                 static_cast<size_t>(out - first));
    units_.trim();
    return s;
  }

  // One multi-byte character at p, which it passes; UINT32_MAX when the bytes are not UTF-8
  // (overlong forms, surrogates and code points past U+10FFFF included).
  static uint32_t decode_utf8(const char*& p, const char* end) {
    const auto b0 = static_cast<unsigned char>(p[0]);
    int n;
    uint32_t cp, min;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      n = 2, cp = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      n = 3, cp = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      n = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
      return UINT32_MAX;
    }
    if (end - p < n) return UINT32_MAX;
    for (int i = 1; i < n; ++i) {
      const auto b = static_cast<unsigned char>(p[i]);
      if (!is_continuation(b)) return UINT32_MAX;
      cp = cp << 6 | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return UINT32_MAX;
    p += n;
    return cp;
  }

  // A number as JSON writes it, read as JSON.parse reads it: out of range, it is an infinity
  // or a zero of its sign.
  JSValueRef number() {
    const char* from = p_;
    const char* p = p_;
    auto digits = [&] {
      const char* d = p;
      while (p < end_ && *p >= '0' && *p <= '9') ++p;
      return p > d;
    };
    if (p < end_ && *p == '-') ++p;
    if (p < end_ && *p == '0') {
      ++p;
    } else if (!digits()) {
      return nullptr;
    }
    if (p < end_ && *p == '.') {
      ++p;
      if (!digits()) return nullptr;
    }
    bool negative_exponent = false;
    if (p < end_ && (*p == 'e' || *p == 'E')) {
      ++p;
      if (p < end_ && (*p == '+' || *p == '-')) negative_exponent = *p++ == '-';
      if (!digits()) return nullptr;
    }
    double d = 0;
    const auto [ptr, ec] = std::from_chars(from, p, d);
    if (ec == std::errc::result_out_of_range) {
      d = negative_exponent ? 0.0 : HUGE_VAL;
      if (*from == '-') d = -d;
    } else if (ec != std::errc() || ptr != p) {
      return nullptr;
    }
    p_ = p;
    return JSValueMakeNumber(ctx_, d);
  }

  JSContextRef ctx_;
  const char* p_;
  const char* end_;
  std::unordered_map<std::string_view, JSStringRef> names_;
  UnitBuffer units_;
};

}  // namespace

JSValueRef script_value_from_json(JSContextRef ctx, std::string_view json) {
  return Builder(ctx, json).run();
}

}  // namespace drovanel::platform::gtk
