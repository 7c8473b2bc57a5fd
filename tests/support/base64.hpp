#pragma once
// Standard Base64 with padding, written by OpenSSL rather than by the code under test, for the
// key, signature and hash lines the tests build.
#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace drovanel::testing {

inline std::string base64(std::span<const std::uint8_t> bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

}  // namespace drovanel::testing
