// The updater's portable half (manifest, versions, minisign signatures) with keys made in the
// test, and the two update commands over a scripted updater.
#include "update/update.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <deque>
#include <memory>
#include <mutex>

#include "base64.hpp"
#include "model/base64url.hpp"
#include "commands/update_commands.hpp"
#include "exchange/exchange_crypto.hpp"

namespace drovanel {
namespace {

// Views a string's bytes as unsigned without copying, so the span is only valid while `s` lives;
// every caller passes a string that outlives the call.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// An Ed25519 key pair in the signature tool's file forms, signing as the tool does.
class TestSigner {
 public:
  // Each signer makes its own fresh Ed25519 pair, so two signers never share a key even if they
  // are given the same key id.
  explicit TestSigner(std::array<std::uint8_t, 8> key_id) : key_id_(key_id) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY_keygen_init(ctx);
    EVP_PKEY* k = nullptr;
    EVP_PKEY_keygen(ctx, &k);
    EVP_PKEY_CTX_free(ctx);
    key_.reset(k);
  }

  // Copies out the 32 raw public-key bytes that the public key file and the verifier work with.
  std::array<std::uint8_t, 32> raw_public() const {
    std::array<std::uint8_t, 32> pk{};
    size_t len = pk.size();
    EVP_PKEY_get_raw_public_key(key_.get(), pk.data(), &len);
    return pk;
  }

  // Builds the two-line key file: a free comment, then Base64 of the two algorithm bytes "Ed", the
  // 8-byte key id and the 32-byte key, 42 bytes in all.
  std::string public_key_file() const {
    std::vector<std::uint8_t> raw = {'E', 'd'};
    raw.insert(raw.end(), key_id_.begin(), key_id_.end());
    const auto pk = raw_public();
    raw.insert(raw.end(), pk.begin(), pk.end());
    return "untrusted comment: minisign public key test\n" + testing::base64(raw) + "\n";
  }

  // Ed25519 signs the message in one pass with no separate digest, hence the null digest type; the
  // signature is always 64 bytes.
  std::vector<std::uint8_t> sign(std::span<const std::uint8_t> msg) const {
    std::vector<std::uint8_t> sig(64);
    size_t len = sig.size();
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_.get());
    EVP_DigestSign(ctx, sig.data(), &len, msg.data(), msg.size());
    EVP_MD_CTX_free(ctx);
    return sig;
  }

  // The .minisig text for `data`; `id` overrides the key id written into it.
  std::string signature_file(std::string_view data, bool prehashed,
                             std::string_view trusted = "timestamp:1 file:pkg",
                             std::optional<std::array<std::uint8_t, 8>> id = {}) const {
    // A prehashed signature signs the BLAKE2b-512 digest of the data, while a plain one signs the
    // data itself; the second byte of the line, 'D' or 'd', records which one was used.
    const auto digest = blake2b512(bytes_of(data));
    const auto sig = prehashed ? sign(digest) : sign(bytes_of(data));
    std::vector<std::uint8_t> line = {'E', static_cast<std::uint8_t>(prehashed ? 'D' : 'd')};
    const auto kid = id.value_or(key_id_);
    line.insert(line.end(), kid.begin(), kid.end());
    line.insert(line.end(), sig.begin(), sig.end());
    // The global signature covers the 64 signature bytes followed by the trusted comment text, so
    // editing the comment breaks it even though the data signature still holds.
    std::vector<std::uint8_t> global(sig);
    global.insert(global.end(), trusted.begin(), trusted.end());
    return "untrusted comment: signature from minisign secret key\n" + testing::base64(line) +
           "\ntrusted comment: " + std::string(trusted) + "\n" + testing::base64(sign(global)) +
           "\n";
  }

  const std::array<std::uint8_t, 8>& key_id() const { return key_id_; }

 private:
  // Deleter that lets unique_ptr release the key with EVP_PKEY_free.
  struct Free {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
  };
  std::array<std::uint8_t, 8> key_id_;
  std::unique_ptr<EVP_PKEY, Free> key_;
};

// ---- versions --------------------------------------------------------------------------------

TEST(SemVer, OrdersByPrecedence) {
  // Each case gives `a` compared with `b`; the loop also checks the reverse order.
  struct Case {
    const char* a;
    const char* b;
    std::strong_ordering expected;
  };
  const Case cases[] = {
      {"1.1.0", "1.1.1", std::strong_ordering::less},
      {"1.1.0", "1.10.0", std::strong_ordering::less},
      {"1.9.0", "1.10.0", std::strong_ordering::less},
      {"2.0.0", "1.99.99", std::strong_ordering::greater},
      {"1.1.0-rc.1", "1.1.0", std::strong_ordering::less},
      {"1.1.0-alpha", "1.1.0-alpha.1", std::strong_ordering::less},
      {"1.1.0-alpha.1", "1.1.0-alpha.beta", std::strong_ordering::less},
      {"1.1.0-rc.2", "1.1.0-rc.10", std::strong_ordering::less},
      {"1.1.0-beta", "1.1.0-alpha", std::strong_ordering::greater},
      {"1.1.0+build.5", "1.1.0", std::strong_ordering::equal},
      {"1.1.0", "1.1.0", std::strong_ordering::equal},
      {"18446744073709551615.0.0", "18446744073709551614.0.0", std::strong_ordering::greater},
  };
  for (const auto& c : cases) {
    auto a = parse_semver(c.a);
    auto b = parse_semver(c.b);
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    EXPECT_EQ(compare_semver(*a, *b), c.expected) << c.a << " vs " << c.b;
    // `c.expected <=> 0` gives back the expected ordering and `0 <=> …` flips it, so less becomes
    // greater and equal stays equal, which proves compare_semver is antisymmetric.
    EXPECT_EQ(compare_semver(*b, *a), 0 <=> (c.expected <=> 0)) << c.b << " vs " << c.a;
  }
}

TEST(SemVer, RefusesWhatIsNoVersion) {
  // Covers missing or extra parts, a prefix, leading zeros, empty or leading-zero numeric
  // prerelease identifiers, empty build metadata, spaces, signs, letters, a part one over the
  // 64-bit maximum and a character outside the identifier set.
  for (const char* bad : {"", "1", "1.1", "1.1.0.0", "v1.1.0", "01.1.0", "1.1.0-", "1.1.0-rc..1",
                          "1.1.0-01", "1.1.0+", "1.1.0 ", " 1.1.0", "1.-1.0", "1.1.x",
                          "18446744073709551616.0.0", "1.1.0-rc_1"}) {
    EXPECT_FALSE(parse_semver(bad)) << '"' << bad << '"';
  }
}

// Against 1.1.0, "1.1.1-rc.1" counts as newer because its patch is higher, but "1.1.0-rc.1" ranks
// below 1.1.0 and "+rebuild" compares equal, so neither is offered.
TEST(NewerRelease, OffersOnlyAStrictlyGreaterVersion) {
  struct Case {
    const char* offered;
    bool newer;
  };
  for (const auto& c :
       {Case{"1.1.1", true}, Case{"1.2.0", true}, Case{"1.1.1-rc.1", true}, Case{"1.1.0", false},
        Case{"1.1.0+rebuild", false}, Case{"1.0.9", false}, Case{"1.1.0-rc.1", false}}) {
    Release r;
    r.version = c.offered;
    // The outer result holds a parse failure; the inner optional is empty when the offered release
    // is not newer.
    auto got = newer_release(r, "1.1.0");
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->has_value(), c.newer) << c.offered;
  }
}

// ---- the manifest ----------------------------------------------------------------------------

TEST(ReleaseManifest, ReadsOursAndRefusesEverythingElse) {
  // The only package the reader takes is the one for linux-x86_64; the other cases add or remove
  // entries around this fragment.
  const std::string pkg = R"("linux-x86_64":{"url":"https://h/p.run","signature":"sig"})";
  struct Case {
    std::string text;
    const char* error;  // null: read; otherwise a part of the error text
  };
  // The second case shows that unknown keys and a malformed entry for another platform are
  // ignored, while a wrong type, a null notes field or a duplicate key anywhere is refused as not
  // a manifest.
  const Case cases[] = {
      {R"({"version":"1.2.0","notes":"修复","platforms":{)" + pkg + "}}", nullptr},
      {R"({"version":"1.2.0","platforms":{"windows-x86_64":{"url":1},)" + pkg +
           R"(},"pub_date":"x"})",
       nullptr},
      {R"({"notes":"n","platforms":{)" + pkg + "}}", "missing field \"version\""},
      {R"({"version":"1.2.0","notes":"n"})", "missing field \"platforms\""},
      {R"({"version":1.2,"platforms":{)" + pkg + "}}", "not an update manifest"},
      {R"({"version":"1.2.0","notes":null,"platforms":{)" + pkg + "}}", "not an update manifest"},
      {R"({"version":"1.2.0","platforms":[]})", "not an update manifest"},
      {R"({"version":"1.2.0","version":"9.0.0","platforms":{)" + pkg + "}}",
       "not an update manifest"},
      {R"({"version":"latest","platforms":{)" + pkg + "}}", "invalid version"},
      {R"({"version":"1.2.0","platforms":{"linux-x86_64":{"url":"https://h/p"}}})",
       "missing field \"signature\""},
      {R"({"version":"1.2.0","platforms":{"linux-x86_64":"https://h/p"}})",
       "not an update manifest"},
      {R"({"version":"1.2.0","platforms":{"linux-x86_64":{"url":"http://h/p","signature":"s"}}})",
       "not an https"},
      {R"({"version":"1.2.0","platforms":{"windows-x86_64":{"url":"https://h/p","signature":"s"}}})",
       "no package for linux-x86_64"},
      {"<html><body>Not Found</body></html>", "not an update manifest"},
      {"[]", "not an update manifest"},
      {"", "not an update manifest"},
  };
  for (const auto& c : cases) {
    auto got = read_release_manifest(c.text);
    if (!c.error) {
      ASSERT_TRUE(got) << c.text << ": " << got.error();
      // Every readable case carries the same version and the same linux-x86_64 package, so one set
      // of checks covers all of them.
      EXPECT_EQ(got->version, "1.2.0");
      EXPECT_EQ(got->package.url, "https://h/p.run");
      EXPECT_EQ(got->package.signature, "sig");
    } else {
      ASSERT_FALSE(got) << c.text;
      EXPECT_NE(got.error().find(c.error), std::string::npos) << c.text << ": " << got.error();
    }
  }
  EXPECT_EQ(read_release_manifest(cases[0].text)->notes, "修复");
  // Notes that are absent read as an empty string, while a null value for notes is refused.
  EXPECT_EQ(read_release_manifest(cases[1].text)->notes, "");
}

TEST(ReleaseManifest, RefusesOneByteOverTheCap) {
  const std::string head =
      R"({"version":"1.2.0","platforms":{"linux-x86_64":{"url":"https://h/p","signature":"s"}},"pad":")";
  // The pad length leaves room for the two closing characters, the quote and the brace, so the
  // text is exactly MANIFEST_MAX_BYTES long; one trailing space then takes it over.
  std::string at_cap = head + std::string(MANIFEST_MAX_BYTES - head.size() - 2, 'x') + "\"}";
  ASSERT_EQ(at_cap.size(), MANIFEST_MAX_BYTES);
  EXPECT_TRUE(read_release_manifest(at_cap));
  auto over = read_release_manifest(at_cap + " ");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "update manifest larger than 1048576 bytes");
}

TEST(UpdateInfo, WritesVersionThenNotesCompactly) {
  // Keys come out in the order version, notes, with no whitespace, and quotes and newlines in the
  // notes are escaped.
  EXPECT_EQ(write_update_info_json({"1.2.0", ""}), R"({"version":"1.2.0","notes":""})");
  EXPECT_EQ(write_update_info_json({"1.2.0", "a \"b\"\n"}),
            R"({"version":"1.2.0","notes":"a \"b\"\n"})");
}

// ---- keys and signatures ---------------------------------------------------------------------

TEST(Base64Standard, DecodesStrictly) {
  EXPECT_EQ(*decode_base64("Zm9vYmFy"), (std::vector<std::uint8_t>{'f', 'o', 'o', 'b', 'a', 'r'}));
  EXPECT_EQ(*decode_base64("Zm8="), (std::vector<std::uint8_t>{'f', 'o'}));
  EXPECT_EQ(*decode_base64("+/+/"), (std::vector<std::uint8_t>{0xfb, 0xff, 0xbf}));
  // Refused inputs include missing padding, text after the padding, whitespace, the URL-safe
  // alphabet, too much padding, padding in the middle, and "Zm9=", whose last character leaves
  // non-zero unused bits.
  for (const char* bad : {"Zm8", "Zm9=v", "Zm 9v", "Zm9v\n", "-_-_", "Zm9=", "Z===", "Zm8=Zm8="})
    EXPECT_FALSE(decode_base64(bad)) << bad;
}

TEST(UpdaterPublicKey, TheBuiltInKeyIsAPublicKeyFile) {
  const auto settings = builtin_updater_settings();
  EXPECT_EQ(settings.public_key.size(), 152u);
  EXPECT_TRUE(decode_updater_public_key(settings.public_key));
  EXPECT_TRUE(settings.endpoint.starts_with("https://"));
  EXPECT_TRUE(settings.endpoint.ends_with("/downloads/drovanel/latest.json"));
  // This version is the same base that the NewerRelease cases compare against.
  EXPECT_EQ(settings.current_version, "1.1.0");
}

TEST(UpdaterPublicKey, RefusesOtherFiles) {
  const TestSigner s({1, 2, 3, 4, 5, 6, 7, 8});
  const std::string file = s.public_key_file();
  EXPECT_TRUE(parse_minisign_public_key(file));
  const auto second_line = file.substr(file.find('\n') + 1);
  std::string other_alg = file;
  // Changing "RW" to "RU" swaps the algorithm bytes to the prehashed form, which a public key file
  // must not carry.
  other_alg[other_alg.find("\nRW") + 2] = 'U';  // "RW…" starts "Ed", "RU…" starts "ED"
  for (const std::string& bad :
       {second_line, std::string("untrusted comment: x\n"), file + "extra\n", other_alg,
        "untrusted comment: x\nRWQ" + std::string(53, 'A') + "\n"}) {
    EXPECT_FALSE(parse_minisign_public_key(bad)) << bad;
  }
  EXPECT_FALSE(decode_updater_public_key("not base64!"));
}

class MinisignTest : public ::testing::Test {
 protected:
  TestSigner ours{{0xc2, 0x61, 0x44, 0xa8, 0x2f, 0xae, 0x4d, 0xb8}};
  TestSigner other{{9, 9, 9, 9, 9, 9, 9, 9}};
  // The key is parsed from `ours`, so anything signed by `other` has to fail whether it carries
  // `other`'s key id or `ours`'s.
  MinisignPublicKey key = *parse_minisign_public_key(ours.public_key_file());
  const std::string data = "#!/bin/sh\necho installed\n";
};

TEST_F(MinisignTest, AcceptsPlainAndPrehashedSignaturesOfTheKey) {
  EXPECT_TRUE(verify_minisign(key, ours.signature_file(data, false), bytes_of(data)));
  EXPECT_TRUE(verify_minisign(key, ours.signature_file(data, true), bytes_of(data)));
  std::string crlf = ours.signature_file(data, true);
  // Puts a '\r' before each '\n'; skipping two places passes both the inserted '\r' and the '\n'
  // it now precedes. For "a\nb\n", the first '\n' is at 1 and becomes 2, the search resumes at 3
  // and then finds the '\n' at 4.
  for (size_t at = 0; (at = crlf.find('\n', at)) != std::string::npos; at += 2)
    crlf.insert(at, "\r");
  EXPECT_TRUE(verify_minisign(key, crlf, bytes_of(data)));
}

TEST_F(MinisignTest, RefusesEveryForgery) {
  // The trusted comment is changed after signing, so the data signature stays valid and only the
  // global signature fails.
  std::string broken_comment = ours.signature_file(data, true, "timestamp:1 file:pkg");
  broken_comment.replace(broken_comment.find("file:pkg"), 8, "file:evil");
  std::string no_comment = ours.signature_file(data, true);
  // Replaces the 17 characters of "trusted comment: " just after the newline, so no trusted
  // comment line is left.
  no_comment.replace(no_comment.find("\ntrusted comment: ") + 1, 17, "comment: ");
  // A plain signature of the data checked as a prehashed one is verified against the digest
  // instead, so it has to fail.
  std::string flipped_alg =
      ours.signature_file(data, false);             // a plain signature read as prehashed
  flipped_alg[flipped_alg.find("\nRW") + 2] = 'U';  // "RU…" starts "ED"
  struct Case {
    std::string name;
    std::string signature;
    std::string data;
    const char* error;
  };
  // The key-id error prints each id's eight bytes as hex, last byte first; the case that reuses
  // our id passes the id check and fails only on the signature.
  const Case cases[] = {
      {"wrong key id", other.signature_file(data, true), data,
       "signed with key 0909090909090909, not with the update key B84DAE2FA84461C2"},
      {"tampered file", ours.signature_file(data, true), data + " ", "does not verify"},
      {"tampered file, plain", ours.signature_file(data, false), "#" + data, "does not verify"},
      {"other key, our id", other.signature_file(data, true, "t", ours.key_id()), data,
       "signature does not verify"},
      {"broken trusted comment", broken_comment, data, "trusted comment does not verify"},
      {"no trusted comment", no_comment, data, "no trusted comment"},
      {"algorithm swapped", flipped_alg, data, "does not verify"},
      {"not a signature", "untrusted comment: x\nhello\n", data, "not a signature file"},
      {"empty", "", data, "not a signature file"},
  };
  for (const auto& c : cases) {
    auto got = verify_minisign(key, c.signature, bytes_of(c.data));
    ASSERT_FALSE(got) << c.name;
    EXPECT_NE(got.error().find(c.error), std::string::npos) << c.name << ": " << got.error();
  }
}

// ---- the commands ----------------------------------------------------------------------------

struct Script {
  // Scripted outcomes for the factory, the check and the install; `installs` counts how many times
  // download_and_install was called.
  Result<void> make = {};
  Result<std::optional<Release>> check = std::optional<Release>();
  Status install = {};
  int installs = 0;
};

class ScriptedUpdater : public platform::Updater {
 public:
  explicit ScriptedUpdater(Script& s) : s_(s) {}
  Result<std::optional<Release>> check() override { return s_.check; }
  Status download_and_install(const Release&) override {
    ++s_.installs;
    return s_.install;
  }

 private:
  Script& s_;
};

class ScriptedFactory : public platform::UpdaterFactory {
 public:
  explicit ScriptedFactory(Script& s) : s_(s) {}
  Result<std::unique_ptr<platform::Updater>> make(std::stop_token) override {
    // A failed `make` is passed on as the factory's own failure, before any updater exists.
    if (!s_.make) return fail(s_.make.error());
    return std::unique_ptr<platform::Updater>(std::make_unique<ScriptedUpdater>(s_));
  }

 private:
  Script& s_;
};

struct Page {
  std::mutex mutex;
  std::vector<std::pair<bool, std::string>> answers;
};

class PageSink : public ReplySink {
 public:
  explicit PageSink(std::shared_ptr<Page> p) : p_(std::move(p)) {}
  void succeed(std::string json) override { push(true, std::move(json)); }
  void fail(std::string json) override { push(false, std::move(json)); }

 private:
  void push(bool ok, std::string json) {
    std::lock_guard lock(p_->mutex);
    p_->answers.emplace_back(ok, std::move(json));
  }
  std::shared_ptr<Page> p_;
};

// The main loop: work posted by the workers, run when the test says so.
class UpdateCommandsTest : public ::testing::Test {
 protected:
  // Workers only queue their work here; it runs when `run` drains the queue, the way the main loop
  // would.
  PostToMain post = [this](std::function<void()> f) {
    std::lock_guard lock(mutex_);
    posted_.push_back(std::move(f));
  };
  // Records the exit code and how many answers the page already had, so a test can prove the
  // process ended before any reply was sent.
  ExitProcess exit_process = [this](int code) {
    std::lock_guard lock(page->mutex);
    exit_codes.push_back(code);
    answers_at_exit = page->answers.size();
  };

  // Runs a command to its end: the worker finishes, then the posted work runs on "main".
  std::vector<std::pair<bool, std::string>> run(bool install) {
    UpdateTasks tasks;
    page = std::make_shared<Page>();
    Responder r(std::make_unique<PageSink>(page));
    if (install) {
      run_install_update(tasks, factory, post, exit_process, std::move(r));
    } else {
      run_check_update(tasks, factory, post, std::move(r));
    }
    // Joining first ensures the worker has posted its single piece of work before the queue is
    // drained.
    tasks.stop_and_join();
    EXPECT_EQ(posted_.size(), 1u) << "one answer posted to the main loop";
    while (!posted_.empty()) {
      auto f = std::move(posted_.front());
      posted_.pop_front();
      f();
    }
    std::lock_guard lock(page->mutex);
    return page->answers;
  }

  static std::pair<bool, std::string> failure(std::string_view text) {
    // The sink receives JSON, so an expected failure is its text encoded as a JSON string.
    return {false, encode_json_string(text)};
  }

  Script script;
  ScriptedFactory factory{script};
  std::shared_ptr<Page> page;
  std::vector<int> exit_codes;
  size_t answers_at_exit = 0;

 private:
  std::mutex mutex_;
  std::deque<std::function<void()>> posted_;
};

// The package URL and signature are fixed; only the version and notes matter to the commands.
Release release(std::string version, std::string notes) {
  Release r;
  r.version = std::move(version);
  r.notes = std::move(notes);
  r.package = {"https://h/p", "sig"};
  return r;
}

// Failures in the factory and failures in the check carry different prefixes, and a check that
// finds no update still succeeds, answering JSON null.
TEST_F(UpdateCommandsTest, CheckAnswersInfoNullOrTheFailure) {
  script.check = std::optional(release("1.2.0", "说明"));
  EXPECT_EQ(run(false),
            (std::vector{std::pair{true, std::string(R"({"version":"1.2.0","notes":"说明"})")}}));
  script.check = std::optional(release("1.2.0", ""));
  EXPECT_EQ(run(false),
            (std::vector{std::pair{true, std::string(R"({"version":"1.2.0","notes":""})")}}));
  script.check = std::optional<Release>();
  EXPECT_EQ(run(false), (std::vector{std::pair{true, std::string("null")}}));
  script.check = fail("Could not connect to server");
  EXPECT_EQ(run(false), (std::vector{failure("检查更新失败: Could not connect to server")}));
  script.make = fail("the update key is not Base64");
  EXPECT_EQ(run(false), (std::vector{failure("升级组件初始化失败: the update key is not Base64")}));
  EXPECT_EQ(script.installs, 0);
}

TEST_F(UpdateCommandsTest, InstallFailuresAnswerTheirTextAndTheProgramRuns) {
  script.make = fail("bad key");
  EXPECT_EQ(run(true), (std::vector{failure("升级组件初始化失败: bad key")}));
  script.make = {};
  script.check = fail("HTTP 500");
  EXPECT_EQ(run(true), (std::vector{failure("检查更新失败: HTTP 500")}));
  script.check = std::optional<Release>();
  // A check that finds nothing is a failure for install, unlike check, and no download is tried.
  EXPECT_EQ(run(true), (std::vector{failure("没有可用更新")}));
  EXPECT_EQ(script.installs, 0);
  script.check = std::optional(release("1.2.0", ""));
  script.install = fail("the package signature does not verify");
  EXPECT_EQ(run(true),
            (std::vector{failure("下载安装失败: the package signature does not verify")}));
  EXPECT_EQ(script.installs, 1);
  EXPECT_TRUE(exit_codes.empty());
}

// On success the process exits with code 0 before any answer is sent, so the page sees no reply.
TEST_F(UpdateCommandsTest, ASuccessfulInstallEndsTheProgramWithZeroAndNoAnswer) {
  script.check = std::optional(release("1.2.0", ""));
  run(true);
  EXPECT_EQ(exit_codes, std::vector{0});
  EXPECT_EQ(answers_at_exit, 0u);
  EXPECT_EQ(script.installs, 1);
}

TEST(UpdateTasks, StopAndJoinEndsWaitingWorkersAndRefusesNewOnes) {
  UpdateTasks tasks;
  std::atomic<int> ended{0};
  for (int i = 0; i < 3; ++i) {
    // Each worker loops until its stop token fires, so stop_and_join can only return after it has
    // requested the stop and all three workers have ended.
    ASSERT_TRUE(tasks.start([&](std::stop_token stop) {
      while (!stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ++ended;
    }));
  }
  EXPECT_EQ(tasks.size(), 3u);
  tasks.stop_and_join();
  EXPECT_EQ(ended.load(), 3);
  EXPECT_EQ(tasks.size(), 0u);
  // After stop_and_join the tasks refuse new work, and start reports this by returning false.
  EXPECT_FALSE(tasks.start([](std::stop_token) {}));
}

}  // namespace
}  // namespace drovanel
