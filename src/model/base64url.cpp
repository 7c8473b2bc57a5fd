#include "model/base64url.hpp"

namespace drovanel {

namespace {

constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// `c62` and `c63` are the two characters in which the alphabets differ.
int sextet(unsigned char c, char c62, char c63) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == static_cast<unsigned char>(c62)) return 62;
  if (c == static_cast<unsigned char>(c63)) return 63;
  return -1;
}

// Appends the bytes `text` encodes. Lenient: line breaks, spaces and "=" are skipped; strict:
// every character must be of the alphabet. `leftover` gets the bits of a final partial group.
bool decode_sextets(std::string_view text, char c62, char c63, bool lenient,
                    std::vector<std::uint8_t>& out, std::uint32_t* leftover = nullptr) {
  out.reserve(out.size() + text.size() / 4 * 3 + 2);
  std::uint32_t buffer = 0;
  int pending = 0;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (lenient && (c == '\n' || c == '\r' || c == ' ' || c == '=')) continue;
    const int v = sextet(c, c62, c63);
    if (v < 0) return false;
    buffer = ((buffer << 6) | static_cast<std::uint32_t>(v)) & 0xFFFFu;
    pending += 6;
    if (pending >= 8) {
      pending -= 8;
      out.push_back(static_cast<std::uint8_t>(buffer >> pending));
    }
  }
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
  if (!decode_sextets(text, '-', '_', true, out)) return fail(BASE64_DECODE_ERROR);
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
  if (body.size() % 4 == 1 || !decode_sextets(body, '+', '/', false, out, &leftover) ||
      leftover != 0)
    return fail(BASE64_DECODE_ERROR);
  return out;
}

}  // namespace drovanel
