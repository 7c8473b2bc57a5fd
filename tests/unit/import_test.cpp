/*
 * Tests importing a macro from a file. The first part covers the normalization an imported macro
 * gets: blank names take a default, long names are cut, the macro gets a fresh identity, and the
 * step and recorded-event limits apply. It also covers detecting the file kind by its quoted
 * format tags. The ImportTest fixture runs each import through import_macro_from_file with a
 * counting hotkey-registration callback. A refusal must leave the store and that counter
 * unchanged, and a success must run exactly one pass. Share files are sealed with AES-256-GCM
 * under the importer's own key and AAD, and signed files carry an Ed25519 signature over the
 * payload. The last tests send export and import commands through dispatch_command with a fake
 * platform and shell, then check replies, files, the store and shortcut registrations.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "model/base64url.hpp"
#include "commands/dispatch.hpp"
#include "fake/fake_platform.hpp"
#include "fake/fake_shell.hpp"
#include "engine/state.hpp"
#include "exchange/exchange_crypto.hpp"
#include "exchange_fixture.hpp"
#include "exchange/import.hpp"
#include "model/macro_json.hpp"
#include "exchange/share_file.hpp"
#include "exchange/signed_file.hpp"

namespace drovanel {
namespace {

using testing::ExchangeTest;
using testing::sample_macro;

// Views the string's bytes without copying, so the span is only valid while the viewed string
// lives.
std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Writes two lowercase digits per byte, high nibble first: byte 0xA5 becomes "a5". The chained +=
// appends both digits in one statement.
std::string hex_of(std::span<const std::uint8_t> b) {
  static constexpr char D[] = "0123456789abcdef";
  std::string out;
  for (auto c : b) (out += D[c >> 4]) += D[c & 15];
  return out;
}

// A signing key pair made for the test run only.
class TestSigner {
 public:
  // Generates a fresh Ed25519 key with OpenSSL's EVP keygen. If the context cannot be created or
  // initialised, key_ stays null.
  TestSigner() {
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
        EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), EVP_PKEY_CTX_free);
    EVP_PKEY* key = nullptr;
    if (ctx && EVP_PKEY_keygen_init(ctx.get()) == 1) EVP_PKEY_keygen(ctx.get(), &key);
    key_.reset(key);
  }
  // Returns the raw 32-byte public key as 64 hex digits, the form
  // ImportOptions::signing_public_key_hex takes.
  std::string public_hex() const {
    std::uint8_t pub[32];
    std::size_t len = sizeof pub;
    EVP_PKEY_get_raw_public_key(key_.get(), pub, &len);
    return hex_of({pub, len});
  }
  // Ed25519 signs in one shot, so EVP_DigestSignInit takes no digest and EVP_DigestSign covers the
  // whole message. The 64-byte buffer is then trimmed to the length OpenSSL reports.
  std::vector<std::uint8_t> sign(std::string_view message) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    std::vector<std::uint8_t> sig(64);
    std::size_t len = sig.size();
    EVP_DigestSignInit(md.get(), nullptr, nullptr, nullptr, key_.get());
    EVP_DigestSign(md.get(), sig.data(), &len, as_bytes(message).data(), message.size());
    sig.resize(len);
    return sig;
  }

 private:
  // Owned with EVP_PKEY_free as deleter, so the key is freed when the signer goes out of scope.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_{nullptr, EVP_PKEY_free};
};

// Builds the envelope by plain concatenation rather than a JSON writer, so tests can insert a
// wrong format tag or a version that is not an integer. The version goes in unquoted, so passing
// "\"1\"" produces a JSON string.
std::string signed_envelope(std::string_view payload_b64, std::string_view sig_b64,
                            std::string_view format = "drovanel-signed",
                            std::string_view version = "1") {
  return "{\"format\":\"" + std::string(format) + "\",\"version\":" + std::string(version) +
         ",\"payload\":\"" + std::string(payload_b64) + "\",\"sig\":\"" + std::string(sig_b64) +
         "\"}";
}

// Seals with the same derived key and AAD the importer checks, so a valid plaintext gives data a
// genuine share file would hold. If sealing fails it returns an empty string, which the importer
// then refuses at authentication.
std::string sealed_data(std::string_view plaintext, const ShareNonce& nonce) {
  auto sealed = aes256gcm_seal(derive_share_key(), nonce, as_bytes(SHARE_AAD), as_bytes(plaintext));
  return sealed ? encode_base64url(*sealed) : std::string();
}

// extra is spliced in just before the closing brace, which lets a case append members such as a
// second "nonce".
std::string share_envelope(std::string_view nonce_b64, std::string_view data_b64,
                           std::string_view format = "drovanel-share",
                           std::string_view version = "1", std::string_view extra = "") {
  return "{\"format\":\"" + std::string(format) + "\",\"version\":" + std::string(version) +
         ",\"nonce\":\"" + std::string(nonce_b64) + "\",\"data\":\"" + std::string(data_b64) +
         "\"" + std::string(extra) + "}";
}

Macro named(std::string name) {
  Macro m;
  m.id = "m1";
  m.name = std::move(name);
  return m;
}

// Builds one recorded step holding `events` identical wheel events, enough to reach the
// recorded-event limit cheaply.
Action recorded(std::size_t events) {
  Action::Recorded r;
  r.events.assign(events, RecEvent(RecEvent::Wheel{0, 120}));
  return Action(std::move(r));
}

std::string repeat(std::string_view s, int n) {
  std::string out;
  while (n-- > 0) out += s;
  return out;
}

// hundred is two spaces plus 98 ideographs, 100 code points in all. Cutting to 80 keeps both
// spaces and 78 ideographs. Blanks made only of ideographic, no-break, em or ASCII white space get
// the default name.
TEST(NormalizeImportedMacro, NamesAreDefaultedWhenBlankOrCutTo80CodePoints) {
  const std::string ideographic_space = "\u3000";
  const std::string hundred = "  " + repeat("宏", 98);
  const std::pair<std::string, std::string> cases[] = {
      {"", "导入的宏"},
      {"   ", "导入的宏"},
      {ideographic_space + " " + ideographic_space, "导入的宏"},
      {"\t\n\u00a0\u2003", "导入的宏"},
      {" a ", " a "},                        // not trimmed
      {repeat("名", 80), repeat("名", 80)},  // exactly 80: unchanged
      {repeat("名", 81), repeat("名", 80)},
      {hundred, "  " + repeat("宏", 78)},  // leading blanks count
      {repeat("😀", 81), repeat("😀", 80)},  // code points, not UTF-16 units
  };
  for (const auto& [in, out] : cases) {
    auto got = normalize_imported_macro(named(in));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->name, out) << in;
  }
}

// The id, hotkey, enabled flag and timestamps are replaced. The new timestamps must satisfy
// created_at <= updated_at <= sort_order <= now, and name, kind, actions and condition pass
// through unchanged.
TEST(NormalizeImportedMacro, GivesAFreshIdentityAndKeepsTheContent) {
  Macro m = sample_macro();
  const std::int64_t before = now_ms();
  auto got = normalize_imported_macro(m);
  ASSERT_TRUE(got);
  EXPECT_NE(got->id, m.id);
  EXPECT_TRUE(got->id.starts_with("m"));
  EXPECT_EQ(got->hotkey, "");
  EXPECT_TRUE(got->enabled);
  EXPECT_GE(got->created_at, before);
  EXPECT_GE(got->updated_at, got->created_at);
  EXPECT_GE(got->sort_order, got->updated_at);
  EXPECT_LE(got->sort_order, now_ms());
  EXPECT_EQ(got->name, m.name);
  EXPECT_EQ(got->kind, m.kind);
  EXPECT_EQ(got->actions, m.actions);
  EXPECT_EQ(got->condition, m.condition);

  // A second macro is normalized to check that ids differ between calls and that an absent
  // condition stays absent.
  Macro other = named("x");
  other.kind = "recorded";
  other.condition.reset();
  auto second = normalize_imported_macro(other);
  ASSERT_TRUE(second);
  EXPECT_NE(second->id, got->id);
  EXPECT_EQ(second->kind, "recorded");
  EXPECT_FALSE(second->condition);
}

// Only top-level steps are counted. 500 pass and 501 fail, while 499 steps plus a loop of 1000
// count as 500. Events are summed over top-level recorded steps: 25000+25000 is exactly the 50000
// limit, and one more event over three steps fails. The 60000 events inside a loop are not
// counted.
TEST(NormalizeImportedMacro, StepAndEventLimitsCountTopLevelOnly) {
  Action::Loop big_loop{1, std::vector<Action>(1000, Action(Action::Delay{1}))};
  Action::Loop loop_with_events{1, {recorded(60000)}};
  struct Case {
    const char* what;
    std::vector<Action> actions;
    const char* error;  // null: accepted
  };
  std::vector<Case> cases;
  cases.push_back({"500 steps", std::vector<Action>(500, Action(Action::Delay{1})), nullptr});
  cases.push_back({"501 steps", std::vector<Action>(501, Action(Action::Delay{1})),
                   "宏动作过多（上限 500 步）"});
  {
    std::vector<Action> a(499, Action(Action::Delay{1}));
    a.push_back(Action(big_loop));
    cases.push_back({"nested steps", std::move(a), nullptr});
  }
  cases.push_back({"25000+25000 events",
                   {recorded(25000), Action(Action::Delay{1}), recorded(25000)},
                   nullptr});
  cases.push_back(
      {"25000+25001 events", {recorded(25000), recorded(25001)}, "录制事件过多（上限 50000 条）"});
  cases.push_back({"one more step",
                   {recorded(25000), recorded(25000), recorded(1)},
                   "录制事件过多（上限 50000 条）"});
  cases.push_back({"nested events", {Action(loop_with_events), recorded(50000)}, nullptr});
  // Takes each case by non-const reference because its actions are moved into the macro.
  for (auto& c : cases) {
    Macro m = named("n");
    m.actions = std::move(c.actions);
    auto got = normalize_imported_macro(std::move(m));
    if (c.error) {
      ASSERT_FALSE(got) << c.what;
      EXPECT_EQ(got.error(), c.error) << c.what;
    } else {
      EXPECT_TRUE(got) << c.what << ": " << got.error();
    }
  }
}

// Detection is a case-sensitive substring search for the quoted tag, and the signed tag wins when
// both appear. An unquoted tag or a plain macro object gives Unknown.
TEST(DetectMacroFileKind, LooksForTheQuotedTagsSignedFirst) {
  const std::pair<std::string, MacroFileKind> cases[] = {
      {R"({"format": "drovanel-share"})", MacroFileKind::Share},
      {R"({"format": "drovanel-signed"})", MacroFileKind::Signed},
      {R"({"format":"drovanel-share","x":"drovanel-signed"})", MacroFileKind::Signed},
      {R"({"format": "Drovanel-share"})", MacroFileKind::Unknown},
      {R"({"format": drovanel-share})", MacroFileKind::Unknown},
      {R"({"id":"m1","name":"x"})", MacroFileKind::Unknown},
      {"", MacroFileKind::Unknown},
  };
  for (const auto& [in, kind] : cases) EXPECT_EQ(detect_macro_file_kind(in), kind) << in;
}

// The compiled-in key must decode from hex and be a valid Ed25519 point. Import_text uses it by
// default, so share-file cases are not stopped at key checks.
TEST(SigningKey, BuiltInKeyIsAValidPoint) {
  auto key = decode_hex(SIGNING_PUBLIC_KEY_HEX);
  ASSERT_TRUE(key);
  EXPECT_TRUE(is_valid_ed25519_public_key(*key));
}

class ImportTest : public ExchangeTest {
 protected:
  // Writes `text` to a file and imports it; a refusal must leave the store empty.
  Result<Macro> import_text(const std::string& text,
                            std::string_view key_hex = SIGNING_PUBLIC_KEY_HEX) {
    // Every call overwrites the same in.dvx, so each case reads only its own text.
    write_text(path("in.dvx"), text);
    ImportOptions opts;
    // Counts registration passes so a refused import can be shown to run none.
    opts.register_hotkeys = [this] { ++passes_; };
    opts.signing_public_key_hex = key_hex;
    const int before = passes_;
    auto got = import_macro_from_file(*db_, path("in.dvx"), opts);
    auto count = count_macros(*db_);
    if (!got) {
      EXPECT_EQ(passes_, before) << "a refused import runs no registration pass";
      // stored_ is the expected number of macros in the store. Tests that upsert directly must
      // increment it themselves.
      EXPECT_EQ(count.value_or(-1), stored_) << "a refused import stores nothing";
    } else {
      ++stored_;
      EXPECT_EQ(passes_, before + 1);
    }
    return got;
  }

  int passes_ = 0;
  std::int64_t stored_ = 0;
};

// The cases are grouped by the stage that refuses them. First come the JSON shape problems:
// trailing text, a missing data member, a second nonce, a version that is fractional, quoted or
// one past the 32-bit range, and an array at the top level. Then come an unsupported version, an
// unrecognized format, base64 with the standard alphabet's '+' or '/', and nonces of the wrong
// length (11 bytes, or 13 after "AA"). Last are data that fails authentication and decrypted
// content that is not a macro object.
TEST_F(ImportTest, ShareEnvelopeErrors) {
  const std::string macro_json = write_macro_json(sample_macro());
  const ShareNonce nonce{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  const std::string n = encode_base64url(nonce);
  const std::string d = sealed_data(macro_json, nonce);
  // The first 11 bytes of the 12-byte nonce, used to give a nonce that is too short.
  std::vector<std::uint8_t> eleven(nonce.begin(), nonce.begin() + 11);

  const std::pair<std::string, std::string> cases[] = {
      {"not json \"drovanel-share\"", "不是有效的 Drovanel 分享文件"},
      {share_envelope(n, d) + "x", "不是有效的 Drovanel 分享文件"},
      {"{\"format\":\"drovanel-share\",\"version\":1,\"nonce\":\"" + n + "\"}",
       "不是有效的 Drovanel 分享文件"},
      {share_envelope(n, d, "drovanel-share", "1", ",\"nonce\":\"" + n + "\""),
       "不是有效的 Drovanel 分享文件"},
      {share_envelope(n, d, "drovanel-share", "1.0"), "不是有效的 Drovanel 分享文件"},
      {share_envelope(n, d, "drovanel-share", "\"1\""), "不是有效的 Drovanel 分享文件"},
      {share_envelope(n, d, "drovanel-share", "4294967296"), "不是有效的 Drovanel 分享文件"},
      {"[\"drovanel-share\"]", "不是有效的 Drovanel 分享文件"},
      {share_envelope(n, d, "drovanel-share", "2"), "分享文件格式版本不受支持"},
      {share_envelope(n, d, "Drovanel-share"), "无法识别的宏文件格式"},
      {share_envelope(n, d, "Drovanel-share", "1", ",\"note\":\"drovanel-share\""),
       "分享文件格式版本不受支持"},
      {share_envelope("AQID+AUG", d), "base64 解码失败"},
      {share_envelope(n, d + "/"), "base64 解码失败"},
      {share_envelope(encode_base64url(eleven), d), "分享文件 nonce 损坏"},
      {share_envelope(n + "AA", d), "分享文件 nonce 损坏"},
      {share_envelope(n, "AAAA"), "分享文件校验失败（已损坏或被篡改）"},
      {share_envelope(n, ""), "分享文件校验失败（已损坏或被篡改）"},
      {share_envelope(n, sealed_data("[]", nonce)), "分享文件内容无法解析"},
      {share_envelope(n, sealed_data("{\"id\":\"a\"}", nonce)), "分享文件内容无法解析"},
  };
  for (const auto& [text, error] : cases) {
    auto got = import_text(text);
    ASSERT_FALSE(got) << text;
    EXPECT_EQ(got.error(), error) << text;
  }
}

TEST_F(ImportTest, ShareEnvelopeReadingIsLenientWhereItMayBe) {
  const ShareNonce nonce{9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2};
  const std::string n = encode_base64url(nonce);
  std::string d = sealed_data(write_macro_json(sample_macro()), nonce);
  std::string broken;
  // Splits the data into 10-character pieces, each followed by a JSON-escaped CR LF. The decoded
  // string therefore holds real line breaks, and the base64url reader must skip them.
  for (std::size_t i = 0; i < d.size(); i += 10) broken += d.substr(i, 10) + "\\r\\n";
  // Members in another order, an unknown key given twice, surrounding white space, line breaks
  // and padding inside the base64url text.
  const std::string text = " \n{\"data\":\"" + broken + "==\",\"x\":[1,{}],\"nonce\":\"" + n +
                           "\",\"x\":null,\"version\":1,\"format\":\"drovanel-share\"}\r\n";
  auto got = import_text(text);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->actions, sample_macro().actions);
}

// One key pair signs, and a second one (stranger) stands for any other key. The default built-in
// key also differs from signer's, so it fails verification too.
TEST_F(ImportTest, SignedFiles) {
  const TestSigner signer;
  const TestSigner stranger;
  const std::string payload = write_macro_json(sample_macro());
  const std::string p = encode_base64url(as_bytes(payload));
  const auto sig = signer.sign(payload);
  const std::string s = encode_base64url(sig);
  const std::string key = signer.public_hex();

  auto good = import_text(signed_envelope(p, s), key);
  ASSERT_TRUE(good) << good.error();
  EXPECT_EQ(good->actions, sample_macro().actions);
  EXPECT_EQ(good->hotkey, "");

  std::string tampered = payload;
  // Changes "hello" to "jello" in the payload but keeps the original signature, so verification
  // must fail.
  tampered[tampered.find("hello")] = 'j';
  // One byte short of a 64-byte Ed25519 signature. Adding "AAAA" at 332 instead makes it 67 bytes,
  // which gets the same length error.
  const std::vector<std::uint8_t> short_sig(sig.begin(), sig.begin() + 63);
  const std::string bad_payload = "[1,2]";
  std::string upper_key = key;
  // An uppercase hex key must be accepted like the lowercase one.
  for (auto& c : upper_key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // A JSON-escaped newline and trailing padding inside the payload are tolerated, as in share
  // files.
  std::string line_broken = p.substr(0, 20) + "\\n" + p.substr(20) + "==";

  struct Case {
    std::string text;
    std::string key;
    const char* error;  // null: imports
  };
  const Case cases[] = {
      {signed_envelope(p, s), upper_key, nullptr},
      {signed_envelope(line_broken, s), key, nullptr},
      {signed_envelope(encode_base64url(as_bytes(tampered)), s), key,
       "企业宏签名校验失败：文件不是公司签发，已拒绝导入"},
      {signed_envelope(p, s), stranger.public_hex(),
       "企业宏签名校验失败：文件不是公司签发，已拒绝导入"},
      {signed_envelope(p, s), std::string(SIGNING_PUBLIC_KEY_HEX),
       "企业宏签名校验失败：文件不是公司签发，已拒绝导入"},
      {signed_envelope(p, encode_base64url(short_sig)), key, "企业宏签名长度错误"},
      {signed_envelope(p, s + "AAAA"), key, "企业宏签名长度错误"},
      {signed_envelope(p + "+", s), key, "base64 解码失败"},
      {signed_envelope(p, s + "/"), key, "base64 解码失败"},
      {signed_envelope(p, s, "drovanel-signed", "2"), key, "企业宏文件格式版本不受支持"},
      {"{\"format\":\"drovanel-signed\",\"version\":1,\"payload\":\"" + p + "\"}", key,
       "不是有效的企业宏签名文件"},
      {signed_envelope(p, s) + "]", key, "不是有效的企业宏签名文件"},
      {signed_envelope(encode_base64url(as_bytes(bad_payload)),
                       encode_base64url(signer.sign(bad_payload))),
       key, "企业宏内容无法解析"},
      {signed_envelope(p, s), "g" + key.substr(1), "内置公钥损坏"},
      {signed_envelope(p, s), key.substr(2), "内置公钥损坏"},
      // y = 2^255 - 19 + 1 is not a canonical encoding; all-zero is a point of small order.
      {signed_envelope(p, s), "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
       "内置公钥无效"},
      {signed_envelope(p, s), std::string(64, '0'), "内置公钥无效"},
  };
  for (const auto& c : cases) {
    auto got = import_text(c.text, c.key);
    if (c.error) {
      ASSERT_FALSE(got) << c.text;
      EXPECT_EQ(got.error(), c.error) << c.text;
    } else {
      EXPECT_TRUE(got) << c.text << ": " << got.error();
    }
  }
}

TEST_F(ImportTest, SignedMarkerInsideAShareEnvelopeMakesItASignedFile) {
  const Macro m = sample_macro();
  ASSERT_TRUE(upsert_macro(*db_, m));
  ++stored_;
  ASSERT_TRUE(export_macro(*db_, m.id, path("s.dvx")));
  std::string text = read_text(path("s.dvx"));
  // Inserting before the last two characters puts the member inside the exported object. The
  // signed tag then wins detection, and the signed-file reader refuses the share envelope.
  text.insert(text.size() - 2, ",\n  \"note\": \"drovanel-signed\"");
  auto got = import_text(text);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "不是有效的企业宏签名文件");
}

// Each import of the same file gets its own new id. The store ends with the original plus two
// copies, and each import runs one registration pass.
TEST_F(ImportTest, SameFileTwiceGivesTwoMacros) {
  const Macro m = sample_macro();
  ASSERT_TRUE(upsert_macro(*db_, m));
  ++stored_;
  ASSERT_TRUE(export_macro(*db_, m.id, path("twice.dvx")));
  const std::string text = read_text(path("twice.dvx"));
  auto a = import_text(text);
  auto b = import_text(text);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->id, b->id);
  EXPECT_NE(a->id, m.id);
  auto all = load_macros(*db_);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 3u);
  EXPECT_EQ(passes_, 2);
}

// A bare macro object carries neither quoted tag, so detection refuses it before any parsing.
TEST_F(ImportTest, PlainMacroJsonIsNotAMacroFile) {
  auto got = import_text(write_macro_json(sample_macro()));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "无法识别的宏文件格式");
}

// These calls pass no options, so they check only the reported errors and do not touch the pass
// counter.
TEST_F(ImportTest, OnlyRegularFilesWithinTheSizeCapAreRead) {
  auto missing = import_macro_from_file(*db_, path("absent.dvx"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "读取文件失败: No such file or directory");

  auto folder = import_macro_from_file(*db_, dir_.string());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), "读取文件失败: Is a directory");

  // No writer ever opens the FIFO: the import must not wait for one.
  ASSERT_EQ(::mkfifo(path("pipe.dvx").c_str(), 0600), 0);
  auto fifo = import_macro_from_file(*db_, path("pipe.dvx"));
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error(), "读取文件失败: 不是普通文件");

  const std::string big = path("big.dvx");
  write_text(big, "\"drovanel-share\"");
  // resize_file pads with zero bytes, so the file still begins with the quoted share tag. One byte
  // over the cap is refused before reading.
  std::filesystem::resize_file(big, MAX_IMPORT_FILE_BYTES + 1);
  auto oversize = import_macro_from_file(*db_, big);
  ASSERT_FALSE(oversize);
  EXPECT_EQ(oversize.error(), "读取文件失败: 文件过大");

  // Exactly at the cap the file is read (and then refused for its content).
  std::filesystem::resize_file(big, MAX_IMPORT_FILE_BYTES);
  auto at_cap = import_macro_from_file(*db_, big);
  ASSERT_FALSE(at_cap);
  // The file at the cap is detected as a share file, and its JSON parse then fails on the zero
  // padding.
  EXPECT_EQ(at_cap.error(), "不是有效的 Drovanel 分享文件");
}

// Holds the JSON text of whichever reply arrived, and the other field stays empty.
struct CapturedReply {
  std::string ok, failed;
};

// Records the responder's outcome into a CapturedReply owned by the caller, which must outlive the
// sink.
class CaptureSink : public ReplySink {
 public:
  explicit CaptureSink(CapturedReply& out) : out_(out) {}
  void succeed(std::string json) override { out_.ok = std::move(json); }
  void fail(std::string json) override { out_.failed = std::move(json); }

 private:
  CapturedReply& out_;
};

// The program's command table on the fixture's store, beside the fake platform and shell.
struct ProductionCommands {
  // Members are initialised in declaration order, so fake exists before app takes its services,
  // and ctx is built last because it refers to app and shell.
  explicit ProductionCommands(std::unique_ptr<Database> db)
      : app(std::move(db), Settings{}, fake.services()) {}
  // Each call builds a fresh sink, expects dispatch_command to return true, and returns what the
  // sink captured.
  CapturedReply operator()(std::string name, nlohmann::json args) {
    CapturedReply reply;
    CommandCall c{std::move(name), std::move(args), "main",
                  Responder(std::make_unique<CaptureSink>(reply))};
    EXPECT_TRUE(dispatch_command(ctx, c));
    return reply;
  }
  platform::fake::FakePlatform fake;
  AppState app;
  platform::fake::FakeShell shell;
  CommandContext ctx{app, shell, "main"};
};

TEST_F(ExchangeTest, ProductionCommandsExportAndImportAndRunAHotkeyPass) {
  ProductionCommands call(std::move(db_));
  auto& fake = call.fake;
  auto& app = call.app;

  const Macro m = sample_macro();
  ASSERT_TRUE(upsert_macro(*app.db, m));
  // Stored without a pass: only the import's pass can register its hotkey.
  Macro bound = named("bound");
  bound.id = "m-bound";
  bound.hotkey = "Ctrl+KeyJ";
  ASSERT_TRUE(upsert_macro(*app.db, bound));

  // Exporting to "cmd" and later importing "cmd.dvx" shows that the export command adds the
  // extension. A successful export replies with the JSON null, and an unknown id or a missing path
  // fails.
  EXPECT_EQ(call("export_macro", {{"id", m.id}, {"path", path("cmd")}}).ok, "null");
  EXPECT_EQ(call("export_macro", {{"id", "nope"}, {"path", path("cmd2")}}).failed, "\"宏不存在\"");
  EXPECT_FALSE(call("export_macro", {{"id", m.id}}).failed.empty());
  // Export runs no registration pass, so no shortcut is registered yet.
  EXPECT_TRUE(fake.shortcuts.registered().empty());

  auto imported = call("import_macro_file", {{"path", path("cmd.dvx")}});
  ASSERT_TRUE(imported.failed.empty()) << imported.failed;
  auto stored = load_macros(*app.db);
  ASSERT_TRUE(stored);
  // The store holds sample_macro, bound and the imported copy. The reply must equal the stored
  // copy's JSON, which load_macros returns last.
  ASSERT_EQ(stored->size(), 3u);
  EXPECT_EQ(imported.ok, write_macro_json(stored->back()));
  // Normalization clears the imported copy's hotkey, and the pass the import runs registers one
  // shortcut.
  EXPECT_EQ(fake.shortcuts.registered().size(), 1u);

  const int registers = fake.shortcuts.register_calls();
  // A failed read must not call into shortcut registration at all.
  auto refused = call("import_macro_file", {{"path", path("absent")}});
  EXPECT_EQ(refused.failed, "\"读取文件失败: No such file or directory\"");
  EXPECT_EQ(fake.shortcuts.register_calls(), registers);
}

// The system would read such a path only up to the NUL, and so write or read another file.
TEST_F(ExchangeTest, PathsHoldingANulAreRefusedAndTouchNothing) {
  ProductionCommands call(std::move(db_));
  const Macro m = sample_macro();
  ASSERT_TRUE(upsert_macro(*call.app.db, m));
  const std::string real = path("REAL.dvx");
  ASSERT_TRUE(write_share_file(m, real));
  // A one-character string holding NUL. The cases put it in the middle, at the end and at the
  // start of each path.
  const std::string nul(1, '\0');
  struct Case {
    std::string command;
    nlohmann::json args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"export_macro",
       {{"id", m.id}, {"path", path("n") + nul + ".dvx"}},
       "写入分享文件失败: 路径含有 NUL 字符"},
      {"export_macro",
       {{"id", m.id}, {"path", path("n") + nul}},
       "写入分享文件失败: 路径含有 NUL 字符"},
      {"export_macro",
       {{"id", m.id}, {"path", nul + path("x.dvx")}},
       "写入分享文件失败: 路径含有 NUL 字符"},
      {"import_macro_file", {{"path", real + nul + "junk"}}, "读取文件失败: 路径含有 NUL 字符"},
      {"import_macro_file", {{"path", real + nul}}, "读取文件失败: 路径含有 NUL 字符"},
      {"import_macro_file", {{"path", nul + real}}, "读取文件失败: 路径含有 NUL 字符"},
  };
  // Sorted file names of the fixture directory, so the lists before and after can be compared
  // whatever order the directory iterator uses.
  auto listing = [&] {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  const auto before = listing();
  const std::string real_text = read_text(real);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args.dump());
    auto reply = call(c.command, c.args);
    EXPECT_TRUE(reply.ok.empty()) << reply.ok;
    EXPECT_EQ(reply.failed, encode_json_string(c.error));
    EXPECT_EQ(listing(), before);
    EXPECT_EQ(read_text(real), real_text);
    // Only the macro upserted at the start may exist after each refused command.
    EXPECT_EQ(count_macros(*call.app.db).value_or(-1), 1);
  }
  EXPECT_EQ(call.fake.shortcuts.register_calls(), 0);
}

}  // namespace
}  // namespace drovanel
