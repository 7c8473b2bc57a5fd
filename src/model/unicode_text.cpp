/*
 * Works on UTF-8 text as raw bytes: validates it, trims Unicode white space from both ends,
 * changes case, and converts it to code points, UTF-8 and UTF-16 measures. decode_at is the one
 * decoder behind all of these; decode_before steps backward with it for the trailing end of a
 * trim. Invalid bytes fail validation, stop trimming, and become one U+FFFD each in conversion,
 * length and truncation.
 */
#include "model/unicode_text.hpp"

#include <cstdint>
#include <cstring>

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace drovanel {

bool is_unicode_white_space(char32_t cp) {
  switch (cp) {
    case 0x0009:
    case 0x000A:
    case 0x000B:
    case 0x000C:
    case 0x000D:
    case 0x0020:
    case 0x0085:
    case 0x00A0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    default: return cp >= 0x2000 && cp <= 0x200A;
  }
}

namespace {

// Decodes one UTF-8 sequence at `i`; returns its length, 0 when it is not valid UTF-8.
std::size_t decode_at(std::string_view s, std::size_t i, char32_t& cp) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  std::size_t len;
  char32_t min;
  // The lead byte's high bits give the length and its low bits the first payload bits; min is the
  // smallest code point needing that length, so an overlong C0 80, decoding to 0, is rejected.
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  // Lead bytes F5 to F7 pass the mask tests but decode above 0x10FFFF and end here; surrogate
  // values are rejected too.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

// Start of the UTF-8 sequence that ends just before `end`, or npos when none is valid.
std::size_t decode_before(std::string_view s, std::size_t end, char32_t& cp) {
  // Walks back over continuation bytes to the nearest lead byte, which must start a sequence
  // spanning exactly to end: for C3 A9 ending at 2 the lead is at 0 with length 2. Four
  // continuation bytes with no lead give npos.
  for (std::size_t len = 1; len <= 4 && len <= end; ++len) {
    const std::size_t start = end - len;
    if ((static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) continue;
    return decode_at(s, start, cp) == len ? start : std::string_view::npos;
  }
  return std::string_view::npos;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  char32_t cp;
  for (std::size_t i = 0; i < bytes.size();) {
    // Stored steps are mostly ASCII JSON: skip it eight bytes at a time.
    if (bytes.size() - i >= 8) {
      std::uint64_t word;
      // memcpy reads the eight bytes without an alignment requirement, and the mask tests every
      // byte's high bit whatever the byte order.
      std::memcpy(&word, bytes.data() + i, sizeof word);
      if ((word & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    const std::size_t len = decode_at(bytes, i, cp);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  char32_t cp;
  while (begin < text.size()) {
    const std::size_t n = decode_at(text, begin, cp);
    if (n == 0 || !is_unicode_white_space(cp)) break;
    begin += n;
  }
  std::size_t end = text.size();
  while (end > begin) {
    const std::size_t start = decode_before(text, end, cp);
    // start < begin keeps the backward scan from crossing bytes the forward scan consumed. Both
    // scans stop at the first invalid sequence. The result is a view into text, so text must
    // outlive it.
    if (start == std::string_view::npos || start < begin || !is_unicode_white_space(cp)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string unicode_lower(std::string_view text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // The root locale applies no language-specific rules; the result's byte length can differ from
  // the input's.
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  // Only A to Z change; every byte of a multibyte UTF-8 sequence is 0x80 or above, so it passes
  // untouched.
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::u32string utf8_to_code_points(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp;
    const std::size_t n = decode_at(text, i, cp);
    // An invalid byte becomes one U+FFFD, and decoding resumes at the next byte.
    if (n == 0) {
      out.push_back(U'\uFFFD');
      ++i;
    } else {
      out.push_back(cp);
      i += n;
    }
  }
  return out;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

int utf16_units(char32_t cp, char16_t out[2]) {
  if (cp < 0x10000) {
    out[0] = static_cast<char16_t>(cp);
    return 1;
  }
  // For example, U+1F600 gives v = 0xF600, high unit 0xD800 + 0x3D = D83D, low unit 0xDC00 + 0x200
  // = DE00.
  const char32_t v = cp - 0x10000;
  out[0] = static_cast<char16_t>(0xD800 + (v >> 10));
  out[1] = static_cast<char16_t>(0xDC00 + (v & 0x3FF));
  return 2;
}

std::size_t utf16_length(std::string_view text) {
  std::size_t n = 0;
  // Counts after the same replacement as utf8_to_code_points, so each invalid byte counts as one
  // unit.
  for (char32_t cp : utf8_to_code_points(text)) n += cp < 0x10000 ? 1 : 2;
  return n;
}

std::string truncate_utf16_units(std::string_view text, std::size_t max_units) {
  std::string out;
  std::size_t units = 0;
  for (char32_t cp : utf8_to_code_points(text)) {
    const std::size_t need = cp < 0x10000 ? 1 : 2;
    // For example, max_units 3 and "ab" then U+1F600: after two units the emoji needs two more, so
    // one U+FFFD fills the last unit and the result is three units long.
    if (units + need > max_units) {
      if (units < max_units) append_utf8(out, U'\uFFFD');  // the high half alone
      break;
    }
    append_utf8(out, cp);
    units += need;
  }
  return out;
}

}  // namespace drovanel
