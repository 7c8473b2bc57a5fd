/*
 * Converts bytes to and from the URL-safe base64 alphabet, without padding. Encoding packs each 3
 * bytes into 24 bits and emits four 6-bit indexes. Decoding shifts 6 bits per character into a
 * small buffer and emits a byte whenever 8 or more bits are pending.
 */
#include "base64url.hpp"

namespace drovanel {

namespace {

constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

int sextet(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

}  // namespace

std::string encode_base64url(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out += ALPHABET[(v >> 18) & 63];
    out += ALPHABET[(v >> 12) & 63];
    out += ALPHABET[(v >> 6) & 63];
    out += ALPHABET[v & 63];
  }
  // A leftover 1 byte yields 2 characters and 2 bytes yield 3, with no '=' padding. For example, 4
  // bytes give 4 + 2 = 6 characters.
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    const std::uint32_t v = std::uint32_t{bytes[i]} << 16;
    out += ALPHABET[(v >> 18) & 63];
    out += ALPHABET[(v >> 12) & 63];
  } else if (rest == 2) {
    const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
    out += ALPHABET[(v >> 18) & 63];
    out += ALPHABET[(v >> 12) & 63];
    out += ALPHABET[(v >> 6) & 63];
  }
  return out;
}

Result<std::vector<std::uint8_t>> decode_base64url(std::string_view text) {
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3 + 2);
  std::uint32_t buffer = 0;
  int pending = 0;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    // Line breaks, spaces and '=' are skipped wherever they appear. Bits left at the end, fewer
    // than 8, are dropped without an error.
    if (c == '\n' || c == '\r' || c == ' ' || c == '=') continue;
    const int v = sextet(c);
    if (v < 0) return fail(BASE64_DECODE_ERROR);
    // At most 7 bits are pending before a new sextet arrives, so at most 13 bits are live. The
    // 16-bit mask only drops bits that were already emitted.
    buffer = ((buffer << 6) | static_cast<std::uint32_t>(v)) & 0xFFFFu;
    pending += 6;
    if (pending >= 8) {
      pending -= 8;
      out.push_back(static_cast<std::uint8_t>(buffer >> pending));
    }
  }
  return out;
}

}  // namespace drovanel
