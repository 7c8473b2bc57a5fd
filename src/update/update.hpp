#pragma once
// The portable half of the updater: the release manifest the update server publishes, the
// version comparison, and the signature-tool (minisign) keys and signatures packages are
// checked with. The network and the installer start live in the platform updater.
//
// Release manifest, one JSON object:
//   {"version":"1.2.0","notes":"…",
//    "platforms":{"linux-x86_64":{"url":"https://…","signature":"<.minisig file text>"}}}
// "notes" may be absent; "platforms" may list other platforms, which are skipped.
#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"

namespace drovanel {

// The answer of check_update: {"version","notes"}, compact, in this order.
struct UpdateInfo {
  std::string version;
  std::string notes;
};
std::string write_update_info_json(const UpdateInfo& info);

// ---- versions --------------------------------------------------------------------------------

// A semantic version (2.0.0): MAJOR.MINOR.PATCH, an optional pre-release ("-rc.1") and
// optional build metadata ("+abc"), which takes no part in the order.
struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> prerelease;  // dot-separated identifiers; empty for a release
};

Result<SemVer> parse_semver(std::string_view text);

// Precedence as semantic versioning orders it: 1.1.0-rc.1 < 1.1.0 < 1.1.1 < 1.10.0.
std::strong_ordering compare_semver(const SemVer& a, const SemVer& b);

// ---- the release manifest --------------------------------------------------------------------

inline constexpr std::size_t MANIFEST_MAX_BYTES = 1024 * 1024;

// The key under "platforms" of the package this build installs.
inline constexpr std::string_view UPDATE_PLATFORM = "linux-x86_64";

struct ReleasePackage {
  std::string url;        // https only
  std::string signature;  // the text of the package's .minisig file
};

struct Release {
  std::string version;  // as the manifest spells it; a valid semantic version
  std::string notes;    // empty when the manifest has none
  ReleasePackage package;
};

// Reads a manifest strictly: an object with the keys above, each once and of its type, the
// version a semantic version, the package for `platform` present with an https address.
Result<Release> read_release_manifest(std::string_view text,
                                      std::string_view platform = UPDATE_PLATFORM);

// The release when it is newer than `current_version` (strictly greater), none otherwise.
Result<std::optional<Release>> newer_release(Release release, std::string_view current_version);

// ---- updater settings ------------------------------------------------------------------------

struct UpdaterSettings {
  std::string endpoint;                 // https address of the release manifest
  std::string public_key;               // Base64 of the public key file packages are checked with
  std::string ca_file;                  // PEM bundle of trusted CAs; empty: the system's store
  std::uint64_t package_max_bytes = 0;  // larger packages are refused
  std::string current_version;          // the running program's version
};

// The settings this build was made with. The key and endpoint come from the build alone: no
// file or variable changes them at run time.
UpdaterSettings builtin_updater_settings();

// ---- signatures ------------------------------------------------------------------------------

inline constexpr std::size_t MINISIGN_KEY_ID_BYTES = 8;

struct MinisignPublicKey {
  std::array<std::uint8_t, MINISIGN_KEY_ID_BYTES> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// The two-line public key file: "untrusted comment: …", then Base64 of "Ed", the key id and
// the Ed25519 key.
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view file_text);
// The build setting's form: Base64 of that file.
Result<MinisignPublicKey> decode_updater_public_key(std::string_view base64_of_file);

struct MinisignSignature {
  bool prehashed = false;  // "ED": the signature covers the BLAKE2b-512 of the file; "Ed": the file
  std::array<std::uint8_t, MINISIGN_KEY_ID_BYTES> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;                      // after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};  // over signature + trusted comment
};

// The four-line .minisig file (a final line break optional, CR LF accepted).
Result<MinisignSignature> parse_minisign_signature(std::string_view file_text);

// Verifies `data` against the signature file text: the key id must be the key's, the file's
// signature and the trusted comment's signature must both verify.
Status verify_minisign(const MinisignPublicKey& key, std::string_view signature_text,
                       std::span<const std::uint8_t> data);

}  // namespace drovanel
