/*
 * Writes and reads share files: a macro serialised as JSON is sealed with AES-256-GCM under a key
 * derived from the build-time pass phrase and a fresh random nonce, and both go into a small JSON
 * envelope in base64url. Writing runs seal_share_file, format_share_envelope and
 * write_file_replacing; reading runs read_envelope, base64url decoding, aes256gcm_open and
 * parse_macro_json. Because the key depends only on the pass phrase, a file opens only in builds
 * that share it.
 */
#include "exchange/share_file.hpp"

#include "model/base64url.hpp"
#include "exchange/envelope.hpp"
#include "model/macro_json.hpp"
#include "platform/files.hpp"
#include "store/store.hpp"

#ifndef DROVANEL_SHARE_PASSPHRASE
#error "DROVANEL_SHARE_PASSPHRASE must be defined by the build"
#endif

namespace drovanel {

namespace {

constexpr std::string_view SHARE_PASSPHRASE = DROVANEL_SHARE_PASSPHRASE;

constexpr bool passphrase_well_formed(std::string_view p) {
  std::size_t bars = 0;
  for (char c : p) bars += c == '|';
  return p.size() == 52 && bars == 3;
}
// Every build that exchanges files with another needs the same phrase; keep its shape fixed so
// a mistyped build setting is caught at compile time rather than by unreadable files.
static_assert(passphrase_well_formed(SHARE_PASSPHRASE),
              "the share pass phrase is 52 bytes of four fields joined by '|'");

std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

ShareKey derive_share_key() { return sha256(SHARE_PASSPHRASE); }

Result<ShareNonce> derive_share_nonce() {
  ShareNonce nonce{};
  // Each seal draws a new random nonce; if the random source fails, sealing fails.
  if (!random_bytes(nonce)) return fail("宏加密失败");
  return nonce;
}

std::string share_target_path(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::string out(path);
  if (name.empty() || name == "." || name == "..") return out;
  // The search starts at index 1 so a leading dot is ignored: "macro" becomes "macro.dvx", ".cfg"
  // becomes ".cfg.dvx", and "a.b" is left as it is; a path ending in '/' is also left unchanged.
  if (name.find('.', 1) == std::string_view::npos) out += ".dvx";
  return out;
}

std::string format_share_envelope(std::string_view nonce_b64, std::string_view data_b64) {
  std::string out;
  // 80 bytes covers the fixed keys and punctuation; the base64url texts need no JSON escaping
  // because that alphabet has no quote or backslash.
  out.reserve(80 + nonce_b64.size() + data_b64.size());
  out += "{\n  \"format\": \"";
  out += SHARE_FORMAT;
  out += "\",\n  \"version\": ";
  out += std::to_string(FILE_FORMAT_VERSION);
  out += ",\n  \"nonce\": \"";
  out += nonce_b64;
  out += "\",\n  \"data\": \"";
  out += data_b64;
  out += "\"\n}";
  return out;
}

Result<std::string> seal_share_file(const Macro& macro, const ShareKey& key) {
  const std::string plaintext = write_macro_json(macro);
  auto nonce = TRY(derive_share_nonce());
  auto sealed = aes256gcm_seal(key, nonce, as_bytes(SHARE_AAD), as_bytes(plaintext));
  // A refused key and any other sealing failure get separate messages.
  if (!sealed) return fail(sealed.error() == GcmError::Key ? "加密密钥初始化失败" : "宏加密失败");
  return format_share_envelope(encode_base64url(nonce), encode_base64url(*sealed));
}

Status write_share_file(const Macro& macro, std::string_view path) {
  auto text = TRY(seal_share_file(macro, derive_share_key()));
  auto written = platform::write_file_replacing(share_target_path(path), text);
  if (!written) return fail("写入分享文件失败: " + written.error());
  return {};
}

Status export_macro(Database& db, std::string_view id, std::string_view path) {
  auto found = TRY(find_macro(db, id));
  if (!found) return fail("宏不存在");
  return write_share_file(*found, path);
}

Result<Macro> open_share_file(std::string_view bytes, const ShareKey& key) {
  auto texts = TRY(read_envelope(bytes, {.format = SHARE_FORMAT,
                                         .version = FILE_FORMAT_VERSION,
                                         .texts = {"nonce", "data"},
                                         .malformed = "不是有效的 Drovanel 分享文件",
                                         .unsupported = "分享文件格式版本不受支持"}));
  const auto& [nonce_text, data_text] = texts;

  auto nonce = TRY(decode_base64url(nonce_text));
  // The nonce length is checked here so that a wrong length gets its own message instead of the
  // generic Key error from init_gcm.
  if (nonce.size() != AES_GCM_NONCE_BYTES) return fail("分享文件 nonce 损坏");
  auto data = TRY(decode_base64url(data_text));

  // The decoded data is moved in, so decryption runs in its buffer without another copy.
  auto plain = aes256gcm_open(key, nonce, as_bytes(SHARE_AAD), std::move(data));
  if (!plain)
    return fail(plain.error() == GcmError::Key ? "解密密钥初始化失败"
                                               : "分享文件校验失败（已损坏或被篡改）");
  auto macro = parse_macro_json(
      std::string_view(reinterpret_cast<const char*>(plain->data()), plain->size()));
  // Every parse failure gives the same message; the parser's own detail is not passed on.
  if (!macro) return fail("分享文件内容无法解析");
  return std::move(*macro);
}

}  // namespace drovanel
