/*
 * Opens a signed macro file. The envelope gives base64url payload and signature texts. The
 * signature is checked against the built-in Ed25519 key over the decoded payload bytes, and only a
 * payload that passes is read as macro JSON.
 */
#include "exchange/signed_file.hpp"

#include "model/base64url.hpp"
#include "exchange/exchange_crypto.hpp"
#include "exchange/envelope.hpp"
#include "model/macro_json.hpp"
#include "exchange/share_file.hpp"

namespace drovanel {

Result<Macro> open_signed_file(std::string_view bytes, std::string_view public_key_hex) {
  auto texts = TRY(read_envelope(bytes, {.format = SIGNED_FORMAT,
                                         .version = FILE_FORMAT_VERSION,
                                         .texts = {"payload", "sig"},
                                         .malformed = "不是有效的企业宏签名文件",
                                         .unsupported = "企业宏文件格式版本不受支持"}));
  const auto& [payload_text, sig_text] = texts;

  auto payload = TRY(decode_base64url(payload_text));
  auto sig = TRY(decode_base64url(sig_text));
  if (sig.size() != ED25519_SIGNATURE_BYTES) return fail("企业宏签名长度错误");

  // The length is checked before decoding, so hex text that is not exactly 64 digits fails with
  // the same message as text with bad digits.
  if (public_key_hex.size() != 2 * ED25519_PUBLIC_KEY_BYTES) return fail("内置公钥损坏");
  auto key = decode_hex(public_key_hex);
  if (!key) return fail("内置公钥损坏");
  // Any 32 bytes pass as a raw Ed25519 key in OpenSSL; refuse those that are no curve point.
  if (!is_valid_ed25519_public_key(*key)) return fail("内置公钥无效");
  if (!ed25519_verify(*key, payload, sig))
    return fail("企业宏签名校验失败：文件不是公司签发，已拒绝导入");

  // Parsing happens only after verification, so unsigned content never reaches the JSON reader.
  auto macro = parse_macro_json(
      std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
  if (!macro) return fail("企业宏内容无法解析");
  return std::move(*macro);
}

}  // namespace drovanel
