#include "model/base64url.hpp"

namespace drovanel {

namespace {

constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// The value of every byte in the alphabet whose characters 62 and 63 are `c62` and `c63` (the
// two in which the alphabets differ); -1 for the others.
struct SextetTable {
  constexpr SextetTable(char c62, char c63) : value{} {
    for (auto& v : value) v = -1;
    for (int i = 0; i < 62; ++i)
      value[static_cast<unsigned char>(ALPHABET[i])] = static_cast<signed char>(i);
    value[static_cast<unsigned char>(c62)] = 62;
    value[static_cast<unsigned char>(c63)] = 63;
  }
  signed char value[256];
};

constexpr SextetTable URL_SEXTETS('-', '_');
constexpr SextetTable STANDARD_SEXTETS('+', '/');

// Appends the bytes `text` encodes. Lenient: line breaks, spaces and "=" are skipped; strict:
// every character must be of the alphabet. `leftover` gets the bits of a final partial group.
bool decode_sextets(std::string_view text, const SextetTable& table, bool lenient,
                    std::vector<std::uint8_t>& out, std::uint32_t* leftover = nullptr) {
  const std::size_t start = out.size();
  out.resize(start + text.size() / 4 * 3 + 3);
  std::uint8_t* to = out.data() + start;
  const auto* from = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::uint32_t buffer = 0;
  int pending = 0;
  std::size_t i = 0;
  while (i < n) {
    // Whole groups of four characters of the alphabet, three bytes each, while a group starts.
    while (pending == 0 && i + 4 <= n) {
      const int a = table.value[from[i]], b = table.value[from[i + 1]],
                c = table.value[from[i + 2]], d = table.value[from[i + 3]];
      if ((a | b | c | d) < 0) break;
      const auto v = static_cast<std::uint32_t>(a << 18 | b << 12 | c << 6 | d);
      to[0] = static_cast<std::uint8_t>(v >> 16);
      to[1] = static_cast<std::uint8_t>(v >> 8);
      to[2] = static_cast<std::uint8_t>(v);
      to += 3;
      i += 4;
    }
    if (i == n) break;
    const unsigned char ch = from[i++];
    if (lenient && (ch == '\n' || ch == '\r' || ch == ' ' || ch == '=')) continue;
    const int v = table.value[ch];
    if (v < 0) {
      out.resize(start);
      return false;
    }
    buffer = ((buffer << 6) | static_cast<std::uint32_t>(v)) & 0xFFFFu;
    pending += 6;
    if (pending >= 8) {
      pending -= 8;
      *to++ = static_cast<std::uint8_t>(buffer >> pending);
    }
  }
  out.resize(static_cast<std::size_t>(to - out.data()));
  if (leftover) *leftover = buffer & ((1u << pending) - 1);
  return true;
}

}  // namespace

std::string encode_base64url(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v =
        (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out += ALPHABET[(v >> 18) & 63];
    out += ALPHABET[(v >> 12) & 63];
    out += ALPHABET[(v >> 6) & 63];
    out += ALPHABET[v & 63];
  }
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
  if (!decode_sextets(text, URL_SEXTETS, true, out)) return fail(BASE64_DECODE_ERROR);
  return out;
}

Result<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0) return fail(BASE64_DECODE_ERROR);
  std::size_t pad = 0;
  while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
  const std::string_view body = text.substr(0, text.size() - pad);
  std::vector<std::uint8_t> out;
  // A final group of one character is no encoding; one of 2 or 3 leaves bits that a
  // canonical encoder zeroes.
  std::uint32_t leftover = 0;
  if (body.size() % 4 == 1 || !decode_sextets(body, STANDARD_SEXTETS, false, out, &leftover) ||
      leftover != 0)
    return fail(BASE64_DECODE_ERROR);
  return out;
}

}  // namespace drovanel
