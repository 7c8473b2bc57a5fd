#pragma once
// Cryptographic primitives of the exchange files, on OpenSSL 3 EVP (and libsodium for the
// Edwards point check OpenSSL does not make).
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"

namespace drovanel {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::size_t AES_GCM_KEY_BYTES = 32;
inline constexpr std::size_t AES_GCM_NONCE_BYTES = 12;
inline constexpr std::size_t AES_GCM_TAG_BYTES = 16;
inline constexpr std::size_t ED25519_PUBLIC_KEY_BYTES = 32;
inline constexpr std::size_t ED25519_SIGNATURE_BYTES = 64;

std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> data);
std::array<std::uint8_t, 32> sha256(std::string_view data);
// BLAKE2b with a 64-byte digest (what prehashed signature-tool signatures sign).
std::array<std::uint8_t, 64> blake2b512(std::span<const std::uint8_t> data);

// Fills `out` from the system's cryptographic random source; false when it cannot.
bool random_bytes(std::span<std::uint8_t> out);

enum class GcmError { Key, Cipher };

// Ciphertext with the 16-byte tag appended. GcmError::Key when the cipher refuses the key,
// GcmError::Cipher for any other refusal (a plaintext past the GCM limit included).
std::expected<Bytes, GcmError> aes256gcm_seal(std::span<const std::uint8_t> key,
                                              std::span<const std::uint8_t> nonce,
                                              std::span<const std::uint8_t> aad,
                                              std::span<const std::uint8_t> plaintext);

// Input is ciphertext followed by its tag; nothing is returned unless the tag verifies. The
// plaintext is made in the input's own buffer.
std::expected<Bytes, GcmError> aes256gcm_open(std::span<const std::uint8_t> key,
                                              std::span<const std::uint8_t> nonce,
                                              std::span<const std::uint8_t> aad, Bytes sealed);

// Hex digits of either case; fails when a character is not a digit or the length is odd.
Result<Bytes> decode_hex(std::string_view hex);

// True when the 32 bytes are the canonical encoding of a point of the main subgroup.
bool is_valid_ed25519_public_key(std::span<const std::uint8_t> key);

// Ed25519 (RFC 8032, no context, no prehash). The key must already have passed the check above.
bool ed25519_verify(std::span<const std::uint8_t> public_key, std::span<const std::uint8_t> message,
                    std::span<const std::uint8_t> signature);

}  // namespace drovanel
