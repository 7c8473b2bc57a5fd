#pragma once
// Text helpers shared by the engine: Unicode white-space trimming, full Unicode lower-casing,
// ASCII-only case changes and UTF-8 <-> code point / UTF-16 conversion.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace drovanel {

// True for the 25 code points with the Unicode White_Space property.
bool is_unicode_white_space(char32_t cp);

// Removes White_Space characters at both ends. Invalid UTF-8 stops the trimming on that side.
std::string_view trim_white_space(std::string_view text);

// Full Unicode lower-case mapping (root locale, context rules such as the Greek final sigma).
std::string unicode_lower(std::string_view text);

// Changes only A-Z / a-z.
std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past
// U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Code points of a UTF-8 text; an invalid byte becomes U+FFFD.
std::u32string utf8_to_code_points(std::string_view text);
void append_utf8(std::string& out, char32_t cp);

// UTF-16 code units of one code point (a surrogate pair outside the Basic Multilingual Plane).
int utf16_units(char32_t cp, char16_t out[2]);

// UTF-8 text of at most `max_units` UTF-16 units of `text`; a surrogate pair cut in half by the
// limit leaves its high half, which becomes U+FFFD, as an unpaired surrogate does.
std::string truncate_utf16_units(std::string_view text, std::size_t max_units);
// Number of UTF-16 units `text` needs.
std::size_t utf16_length(std::string_view text);

}  // namespace drovanel
