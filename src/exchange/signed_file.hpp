#pragma once
// Signed macro files: plain macro JSON issued by the maker, carrying an Ed25519 signature that
// is checked against a built-in public key. The program only ever reads them.
#include <string_view>

#include "model/model.hpp"
#include "result.hpp"

namespace drovanel {

inline constexpr std::string_view SIGNED_FORMAT = "drovanel-signed";

// Public half of the maker's signing key, as 64 hex digits.
inline constexpr std::string_view SIGNING_PUBLIC_KEY_HEX =
    "fb94b99161099665d6d7eed6b10ae7a2737777a5ef40dd2787466df152b95ff5";

// Reads a signed envelope, verifies the signature over the decoded payload bytes with the key
// given in hex, and only then reads the payload as a macro. Failures are the import's texts.
Result<Macro> open_signed_file(std::string_view bytes,
                               std::string_view public_key_hex = SIGNING_PUBLIC_KEY_HEX);

}  // namespace drovanel
