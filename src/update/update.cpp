#include "update/update.hpp"

#include <algorithm>
#include <charconv>

#include <nlohmann/json.hpp>

#include "model/base64url.hpp"
#include "config/updater_settings.hpp"
#include "exchange/exchange_crypto.hpp"
#include "model/json_reader.hpp"

namespace drovanel {

std::string write_update_info_json(const UpdateInfo& info) {
  nlohmann::ordered_json j;
  j["version"] = info.version;
  j["notes"] = info.notes;
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// ---- versions --------------------------------------------------------------------------------

namespace {

bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
  });
}

// A numeric part: digits without a leading zero, within 64 bits.
bool parse_number(std::string_view s, std::uint64_t& out) {
  if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto at = s.find(sep);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

}  // namespace

Result<SemVer> parse_semver(std::string_view text) {
  const auto bad = [&] { return fail("invalid version \"" + std::string(text) + "\""); };
  std::string_view rest = text;
  if (const auto plus = rest.find('+'); plus != std::string_view::npos) {
    for (auto id : split(rest.substr(plus + 1), '.'))
      if (!is_identifier(id)) return bad();
    rest = rest.substr(0, plus);
  }
  SemVer v;
  if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
    for (auto id : split(rest.substr(dash + 1), '.')) {
      if (!is_identifier(id) || (is_digits(id) && id.size() > 1 && id[0] == '0')) return bad();
      v.prerelease.emplace_back(id);
    }
    rest = rest.substr(0, dash);
  }
  const auto core = split(rest, '.');
  if (core.size() != 3 || !parse_number(core[0], v.major) || !parse_number(core[1], v.minor) ||
      !parse_number(core[2], v.patch))
    return bad();
  return v;
}

std::strong_ordering compare_semver(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A pre-release comes before its release.
  if (a.prerelease.empty() || b.prerelease.empty())
    return b.prerelease.size() <=> a.prerelease.size();
  const auto n = std::min(a.prerelease.size(), b.prerelease.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& x = a.prerelease[i];
    const std::string& y = b.prerelease[i];
    const bool xn = is_digits(x), yn = is_digits(y);
    std::strong_ordering c = std::strong_ordering::equal;
    if (xn && yn) {
      // No leading zeros, so the longer one is the larger number (and no overflow).
      c = x.size() <=> y.size();
      if (c == 0) c = x <=> y;
    } else if (xn != yn) {
      c = xn ? std::strong_ordering::less : std::strong_ordering::greater;
    } else {
      c = x <=> y;
    }
    if (c != 0) return c;
  }
  return a.prerelease.size() <=> b.prerelease.size();
}

// ---- the release manifest --------------------------------------------------------------------

Result<Release> read_release_manifest(std::string_view text, std::string_view platform) {
  const auto not_ours = [](std::string detail) {
    return fail("not an update manifest: " + detail);
  };
  if (text.size() > MANIFEST_MAX_BYTES)
    return fail("update manifest larger than " + std::to_string(MANIFEST_MAX_BYTES) + " bytes");
  auto root = parse_json_node(text);
  if (!root) return not_ours(root.error());
  if (auto s = expect_object(*root, "an object"); !s) return not_ours(s.error());

  static constexpr std::string_view KEYS[] = {"version", "notes", "platforms"};
  const JsonNode* f[3] = {};
  if (auto s = collect_fields(*root, KEYS, f); !s) return not_ours(s.error());
  Release r;
  if (auto s = read_string(f[0], KEYS[0], true, r.version); !s) return not_ours(s.error());
  if (auto s = read_string(f[1], KEYS[1], false, r.notes); !s) return not_ours(s.error());
  if (!f[2]) return not_ours(json_error_missing_field(KEYS[2]));
  if (auto s = expect_object(*f[2], "an object"); !s)
    return not_ours("\"platforms\": " + s.error());
  if (auto v = parse_semver(r.version); !v) return not_ours(v.error());

  const std::string_view wanted[] = {platform};
  const JsonNode* entry[1] = {};
  if (auto s = collect_fields(*f[2], wanted, entry); !s)
    return not_ours("\"platforms\": " + s.error());
  if (!entry[0]) return fail("the update offers no package for " + std::string(platform));
  const std::string where = "\"platforms\".\"" + std::string(platform) + "\": ";
  if (auto s = expect_object(*entry[0], "an object"); !s) return not_ours(where + s.error());
  static constexpr std::string_view PACKAGE_KEYS[] = {"url", "signature"};
  const JsonNode* p[2] = {};
  if (auto s = collect_fields(*entry[0], PACKAGE_KEYS, p); !s) return not_ours(where + s.error());
  if (auto s = read_string(p[0], PACKAGE_KEYS[0], true, r.package.url); !s)
    return not_ours(where + s.error());
  if (auto s = read_string(p[1], PACKAGE_KEYS[1], true, r.package.signature); !s)
    return not_ours(where + s.error());
  // Scheme names are case-insensitive, but a server of ours writes it in lower case.
  if (!r.package.url.starts_with("https://") || r.package.url.size() == 8)
    return not_ours(where + "the package address is not an https address");
  return r;
}

Result<std::optional<Release>> newer_release(Release release, std::string_view current_version) {
  auto offered = TRY(parse_semver(release.version));
  auto current = TRY(parse_semver(current_version));
  if (compare_semver(offered, current) != std::strong_ordering::greater)
    return std::optional<Release>();
  return std::optional<Release>(std::move(release));
}

UpdaterSettings builtin_updater_settings() {
  UpdaterSettings s;
  s.endpoint = UPDATE_ENDPOINT;
  s.public_key = UPDATER_PUBLIC_KEY;
  s.package_max_bytes = UPDATE_PACKAGE_MAX_BYTES;
  s.current_version = DROVANEL_VERSION;
  return s;
}

// ---- signatures ------------------------------------------------------------------------------

namespace {

constexpr std::string_view UNTRUSTED_PREFIX = "untrusted comment: ";
constexpr std::string_view TRUSTED_PREFIX = "trusted comment: ";

// Lines of a small text file: LF or CR LF, one final line break allowed.
std::vector<std::string_view> text_lines(std::string_view text) {
  if (text.ends_with('\n')) text.remove_suffix(1);
  auto lines = split(text, '\n');
  for (auto& l : lines)
    if (l.ends_with('\r')) l.remove_suffix(1);
  return lines;
}

// The key id as the signature tool prints it: the little-endian 64-bit number in hex.
std::string key_id_text(std::span<const std::uint8_t, MINISIGN_KEY_ID_BYTES> id) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string s;
  for (std::size_t i = id.size(); i-- > 0;) {
    s += HEX[id[i] >> 4];
    s += HEX[id[i] & 15];
  }
  return s;
}

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view file_text) {
  const auto lines = text_lines(file_text);
  if (lines.size() != 2 || !lines[0].starts_with(UNTRUSTED_PREFIX))
    return fail("the update key is not a public key file");
  auto raw = decode_base64(lines[1]);
  if (!raw || raw->size() != 2 + MINISIGN_KEY_ID_BYTES + 32 || (*raw)[0] != 'E' || (*raw)[1] != 'd')
    return fail("the update key is not an Ed25519 public key");
  MinisignPublicKey k;
  std::copy_n(raw->begin() + 2, MINISIGN_KEY_ID_BYTES, k.key_id.begin());
  std::copy_n(raw->begin() + 2 + MINISIGN_KEY_ID_BYTES, 32, k.key.begin());
  if (!is_valid_ed25519_public_key(k.key)) return fail("the update key is not a valid Ed25519 key");
  return k;
}

Result<MinisignPublicKey> decode_updater_public_key(std::string_view base64_of_file) {
  auto file = decode_base64(base64_of_file);
  if (!file) return fail("the update key is not Base64");
  return parse_minisign_public_key(
      std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
}

Result<MinisignSignature> parse_minisign_signature(std::string_view file_text) {
  const auto lines = text_lines(file_text);
  if (lines.size() != 4 || !lines[0].starts_with(UNTRUSTED_PREFIX))
    return fail("the package signature is not a signature file");
  MinisignSignature s;
  auto raw = decode_base64(lines[1]);
  if (!raw || raw->size() != 2 + MINISIGN_KEY_ID_BYTES + 64 || (*raw)[0] != 'E' ||
      ((*raw)[1] != 'd' && (*raw)[1] != 'D'))
    return fail("the package signature is not an Ed25519 signature");
  s.prehashed = (*raw)[1] == 'D';
  std::copy_n(raw->begin() + 2, MINISIGN_KEY_ID_BYTES, s.key_id.begin());
  std::copy_n(raw->begin() + 2 + MINISIGN_KEY_ID_BYTES, 64, s.signature.begin());
  if (!lines[2].starts_with(TRUSTED_PREFIX))
    return fail("the package signature has no trusted comment");
  s.trusted_comment = std::string(lines[2].substr(TRUSTED_PREFIX.size()));
  auto global = decode_base64(lines[3]);
  if (!global || global->size() != 64)
    return fail("the package signature's trusted comment signature is malformed");
  std::copy_n(global->begin(), 64, s.global_signature.begin());
  return s;
}

Status verify_minisign(const MinisignPublicKey& key, std::string_view signature_text,
                       std::span<const std::uint8_t> data) {
  auto sig = TRY(parse_minisign_signature(signature_text));
  if (sig.key_id != key.key_id)
    return fail("the package is signed with key " + key_id_text(sig.key_id) +
                ", not with the update key " + key_id_text(key.key_id));
  bool good = false;
  if (sig.prehashed) {
    const auto digest = blake2b512(data);
    good = ed25519_verify(key.key, digest, sig.signature);
  } else {
    good = ed25519_verify(key.key, data, sig.signature);
  }
  if (!good) return fail("the package signature does not verify");
  // The trusted comment is signed together with the signature, so it cannot be swapped.
  std::vector<std::uint8_t> global(sig.signature.begin(), sig.signature.end());
  const auto comment = bytes_of(sig.trusted_comment);
  global.insert(global.end(), comment.begin(), comment.end());
  if (!ed25519_verify(key.key, global, sig.global_signature))
    return fail("the package signature's trusted comment does not verify");
  return {};
}

}  // namespace drovanel
