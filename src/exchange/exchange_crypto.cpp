/*
 * Wraps OpenSSL EVP for hashing, random bytes, AES-256-GCM sealing and opening, and Ed25519
 * verification, with libsodium used only to test that a public key is a valid point. The GCM pair
 * shares init_gcm, feed_aad and update_chunked: the cipher, nonce length and key are set in that
 * order, the additional data goes in before any payload, and the payload is streamed in int-sized
 * pieces. Sealing appends the 16-byte tag, and opening detaches it and checks it before returning.
 * Contexts and keys are held by unique_ptr with deleters that call the matching EVP free function,
 * so every early return releases them.
 */
#include "exchange/exchange_crypto.hpp"

#include <algorithm>
#include <climits>
#include <memory>

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sodium.h>

namespace drovanel {

namespace {

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// GCM allows at most 2^39 - 256 bits of plaintext under one nonce.
constexpr std::uint64_t GCM_MAX_PLAINTEXT = (std::uint64_t{1} << 36) - 32;

// EVP lengths are int: feed large buffers in pieces.
bool update_chunked(EVP_CIPHER_CTX* ctx, bool encrypt, std::span<const std::uint8_t> in,
                    std::uint8_t* out, std::size_t& written) {
  // 1 GiB pieces keep each length within int: a 2.5 GiB buffer goes in as 1 GiB, 1 GiB and 0.5
  // GiB, and written advances by each piece's output.
  constexpr std::size_t CHUNK = std::size_t{1} << 30;
  std::size_t done = 0;
  while (done < in.size()) {
    const std::size_t n = std::min(CHUNK, in.size() - done);
    int outl = 0;
    const int ok =
        encrypt
            ? EVP_EncryptUpdate(ctx, out + written, &outl, in.data() + done, static_cast<int>(n))
            : EVP_DecryptUpdate(ctx, out + written, &outl, in.data() + done, static_cast<int>(n));
    // A negative outl would wrap when added to the size_t total, so it counts as a failure.
    if (ok != 1 || outl < 0) return false;
    written += static_cast<std::size_t>(outl);
    done += n;
  }
  return true;
}

bool feed_aad(EVP_CIPHER_CTX* ctx, bool encrypt, std::span<const std::uint8_t> aad) {
  if (aad.size() > INT_MAX) return false;
  int outl = 0;
  const int n = static_cast<int>(aad.size());
  // A null output buffer makes the update take the bytes as additional authenticated data; this
  // has to happen before any payload update.
  return (encrypt ? EVP_EncryptUpdate(ctx, nullptr, &outl, aad.data(), n)
                  : EVP_DecryptUpdate(ctx, nullptr, &outl, aad.data(), n)) == 1;
}

// Sets up AES-256-GCM with a 96-bit nonce and the key; false when the cipher refuses.
bool init_gcm(EVP_CIPHER_CTX* ctx, bool encrypt, std::span<const std::uint8_t> key,
              std::span<const std::uint8_t> nonce) {
  if (key.size() != AES_GCM_KEY_BYTES || nonce.size() != AES_GCM_NONCE_BYTES) return false;
  auto init = encrypt ? EVP_EncryptInit_ex : EVP_DecryptInit_ex;
  // The cipher is chosen first without key or nonce, so that the nonce length can be set before
  // the second init call supplies both.
  if (init(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1) return false;
  if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) !=
      1)
    return false;
  return init(ctx, nullptr, nullptr, key.data(), nonce.data()) == 1;
}

}  // namespace

std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> data) {
  std::array<std::uint8_t, 32> digest{};
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), digest.data(), &len, EVP_sha256(), nullptr);
  return digest;
}

std::array<std::uint8_t, 64> blake2b512(std::span<const std::uint8_t> data) {
  std::array<std::uint8_t, 64> digest{};
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), digest.data(), &len, EVP_blake2b512(), nullptr);
  return digest;
}

std::array<std::uint8_t, 32> sha256(std::string_view data) {
  return sha256(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

bool random_bytes(std::span<std::uint8_t> out) {
  // RAND_bytes takes an int count, so a larger request fails instead of being truncated.
  if (out.size() > INT_MAX) return false;
  return RAND_bytes(out.data(), static_cast<int>(out.size())) == 1;
}

std::expected<Bytes, GcmError> aes256gcm_seal(std::span<const std::uint8_t> key,
                                              std::span<const std::uint8_t> nonce,
                                              std::span<const std::uint8_t> aad,
                                              std::span<const std::uint8_t> plaintext) {
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  // A failed context allocation and a refused key or nonce length are both reported as Key.
  if (!ctx || !init_gcm(ctx.get(), true, key, nonce)) return std::unexpected(GcmError::Key);
  if (plaintext.size() > GCM_MAX_PLAINTEXT) return std::unexpected(GcmError::Cipher);
  // GCM adds no padding: the ciphertext is exactly as long as the plaintext, which the length
  // check below enforces, and the last 16 bytes take the tag.
  Bytes out(plaintext.size() + AES_GCM_TAG_BYTES);
  std::size_t written = 0;
  if (!feed_aad(ctx.get(), true, aad) ||
      !update_chunked(ctx.get(), true, plaintext, out.data(), written))
    return std::unexpected(GcmError::Cipher);
  int finl = 0;
  if (EVP_EncryptFinal_ex(ctx.get(), out.data() + written, &finl) != 1)
    return std::unexpected(GcmError::Cipher);
  written += static_cast<std::size_t>(finl);
  if (written != plaintext.size()) return std::unexpected(GcmError::Cipher);
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(AES_GCM_TAG_BYTES),
                          out.data() + written) != 1)
    return std::unexpected(GcmError::Cipher);
  return out;
}

std::expected<Bytes, GcmError> aes256gcm_open(std::span<const std::uint8_t> key,
                                              std::span<const std::uint8_t> nonce,
                                              std::span<const std::uint8_t> aad, Bytes sealed) {
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx || !init_gcm(ctx.get(), false, key, nonce)) return std::unexpected(GcmError::Key);
  if (sealed.size() < AES_GCM_TAG_BYTES) return std::unexpected(GcmError::Cipher);
  const std::size_t length = sealed.size() - AES_GCM_TAG_BYTES;
  // The tag is copied out before decryption; the payload span leaves it out, and the final resize
  // drops it from the returned buffer.
  Bytes tag(sealed.begin() + static_cast<std::ptrdiff_t>(length), sealed.end());
  // GCM decrypts in place: each piece is written over itself.
  std::size_t written = 0;
  if (!feed_aad(ctx.get(), false, aad) ||
      !update_chunked(ctx.get(), false, std::span(sealed).first(length), sealed.data(), written))
    return std::unexpected(GcmError::Cipher);
  // The expected tag has to be set before DecryptFinal_ex, which is where it is compared.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(tag.size()),
                          tag.data()) != 1)
    return std::unexpected(GcmError::Cipher);
  int finl = 0;
  // Decrypted bytes are worthless until the tag has been checked here.
  if (EVP_DecryptFinal_ex(ctx.get(), sealed.data() + written, &finl) != 1) {
    // On a tag mismatch the whole buffer, including plaintext already written, is wiped before the
    // error is returned.
    OPENSSL_cleanse(sealed.data(), sealed.size());
    return std::unexpected(GcmError::Cipher);
  }
  written += static_cast<std::size_t>(finl);
  sealed.resize(written);
  return sealed;
}

Result<Bytes> decode_hex(std::string_view hex) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  // Example: "0aF3" gives {0x0A, 0xF3}; an empty string gives an empty result.
  if (hex.size() % 2 != 0) return fail("odd number of hex digits");
  Bytes out;
  out.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int hi = digit(hex[i]);
    const int lo = digit(hex[i + 1]);
    if (hi < 0 || lo < 0) return fail("not a hex digit");
    out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
  }
  return out;
}

bool is_valid_ed25519_public_key(std::span<const std::uint8_t> key) {
  if (key.size() != ED25519_PUBLIC_KEY_BYTES) return false;
  // sodium_init returns a negative value only on failure; 0, and 1 when already initialised, both
  // allow the check.
  if (sodium_init() < 0) return false;
  return crypto_core_ed25519_is_valid_point(key.data()) == 1;
}

bool ed25519_verify(std::span<const std::uint8_t> public_key, std::span<const std::uint8_t> message,
                    std::span<const std::uint8_t> signature) {
  if (public_key.size() != ED25519_PUBLIC_KEY_BYTES || signature.size() != ED25519_SIGNATURE_BYTES)
    return false;
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size()));
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  // Ed25519 takes no separate digest, so the digest argument is null and the message is passed
  // whole to the one-shot EVP_DigestVerify, which OpenSSL requires for Ed25519.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
    return false;
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(),
                          message.size()) == 1;
}

}  // namespace drovanel
