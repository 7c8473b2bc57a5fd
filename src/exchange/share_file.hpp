#pragma once
// Share files (".dvx"): one macro's JSON encrypted with AES-256-GCM under a key every build
// derives from the same built-in pass phrase, in a small JSON envelope.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "exchange/exchange_crypto.hpp"
#include "model/model.hpp"
#include "result.hpp"

namespace drovanel {

class Database;

inline constexpr std::string_view SHARE_FORMAT = "drovanel-share";
inline constexpr std::uint32_t FILE_FORMAT_VERSION = 1;
inline constexpr std::string_view SHARE_AAD = "drovanel-share-v1";

using ShareKey = std::array<std::uint8_t, AES_GCM_KEY_BYTES>;
using ShareNonce = std::array<std::uint8_t, AES_GCM_NONCE_BYTES>;

// SHA-256 of the pass phrase; computed on every use and never kept.
ShareKey derive_share_key();

// A fresh random nonce. Nonces must never repeat under the one key all builds share, so they
// come from the system's random source, not from the clock.
Result<ShareNonce> derive_share_nonce();

// Where an export writes: ".dvx" is appended when the last path component has no extension,
// i.e. holds no dot after its first character. A name ending in a dot, a name with any other
// extension, and a path without a file name (trailing "/", ".", "..") are left as they are.
std::string share_target_path(std::string_view path);

// The six-line envelope text, without a final line feed.
std::string format_share_envelope(std::string_view nonce_b64, std::string_view data_b64);

// Encrypts the macro's JSON and gives the envelope text.
Result<std::string> seal_share_file(const Macro& macro, const ShareKey& key);

// Writes the share file for `macro` to share_target_path(path) with
// platform::write_file_replacing: the old file or the whole new one, even after a crash.
Status write_share_file(const Macro& macro, std::string_view path);

// The "export_macro" command: writes the stored macro with that id as a share file.
Status export_macro(Database& db, std::string_view id, std::string_view path);

// Reads a share envelope and gives the authenticated plaintext macro. Every failure is the
// user-visible text of the import ("不是有效的 Drovanel 分享文件",
// "分享文件校验失败（已损坏或被篡改）", ...).
Result<Macro> open_share_file(std::string_view bytes, const ShareKey& key);

}  // namespace drovanel
