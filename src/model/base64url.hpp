#pragma once
// Base64url (RFC 4648 section 5) as the exchange files use it: written without padding,
// read leniently (line breaks, spaces and padding are skipped anywhere). Also the standard
// alphabet (section 4), read strictly, for signature-tool key and signature lines.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"

namespace drovanel {

inline constexpr const char* BASE64_DECODE_ERROR = "base64 解码失败";

std::string encode_base64url(std::span<const std::uint8_t> bytes);

// Leftover bits of a final partial group are dropped unchecked; the caller checks lengths.
Result<std::vector<std::uint8_t>> decode_base64url(std::string_view text);

// Standard alphabet with padding: the length must be a multiple of 4, "=" only at the end and
// no other character outside the alphabet (no whitespace); unused bits must be zero.
Result<std::vector<std::uint8_t>> decode_base64(std::string_view text);

}  // namespace drovanel
