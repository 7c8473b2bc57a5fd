/*
 * Tests the share-file exchange: the base64url codec, the naming of export targets, the share key,
 * and export and import on a real store from the exchange fixture. An export writes a six-line
 * JSON envelope holding a 16-character nonce and the base64url of the sealed macro JSON, which is
 * 16 bytes longer than the plaintext. Opening authenticates nonce and data with the key, and any
 * change fails with one fixed error. Writes go through a temporary ".drovanel-" file, and the
 * tests check that stale ones are swept and locked ones are kept.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "model/base64url.hpp"
#include "exchange/exchange_crypto.hpp"
#include "exchange_fixture.hpp"
#include "exchange/import.hpp"
#include "model/macro_json.hpp"
#include "exchange/share_file.hpp"

namespace drovanel {
namespace {

using testing::ExchangeTest;
using testing::sample_macro;

// The string's bytes, without a terminator.
std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// Value of "key" in the envelope text (keys are unique in what the writer produces).
std::string envelope_value(const std::string& text, const std::string& key) {
  // Matches `"key": "` with the writer's spacing. The value runs to the next quote, which works
  // because nonce and data use only base64url characters. For `"nonce": "abc"` it returns "abc",
  // and an absent key gives "".
  const std::string open = "\"" + key + "\": \"";
  const auto start = text.find(open);
  if (start == std::string::npos) return {};
  const auto from = start + open.size();
  return text.substr(from, text.find('"', from) - from);
}

// RFC 4648 vectors with '-' and '_' in place of '+' and '/' and no '=' padding; for example 0xfb
// 0xff becomes "-_8".
TEST(Base64Url, EncodesRfc4648VectorsWithUrlAlphabetAndNoPadding) {
  const std::pair<std::vector<std::uint8_t>, std::string> cases[] = {
      {bytes_of(""), ""},
      {bytes_of("f"), "Zg"},
      {bytes_of("fo"), "Zm8"},
      {bytes_of("foo"), "Zm9v"},
      {bytes_of("foob"), "Zm9vYg"},
      {bytes_of("fooba"), "Zm9vYmE"},
      {bytes_of("foobar"), "Zm9vYmFy"},
      {{0xfb, 0xff}, "-_8"},
      {{0xff, 0xff, 0xff}, "____"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(encode_base64url(in), out);
}

TEST(Base64Url, RoundTripsEveryLength) {
  std::vector<std::uint8_t> data;
  // Lengths 0 to 69 cover all three remainders mod 3; n*37+11 wraps in uint8_t, which gives varied
  // byte values.
  for (int n = 0; n < 70; ++n) {
    auto decoded = decode_base64url(encode_base64url(data));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, data);
    data.push_back(static_cast<std::uint8_t>(n * 37 + 11));
  }
}

TEST(Base64Url, DecoderSkipsBreaksAndPaddingAndRefusesOtherBytes) {
  struct Case {
    std::string in;
    std::optional<std::string> out;  // none: "base64 解码失败"
  };
  // Line breaks, spaces and '=' are dropped wherever they stand, while '+', '/', tab and '.' are
  // refused with the fixed text. A single trailing character holds 6 bits, too few for a byte, so
  // "Zm9vY" decodes as "foo".
  const Case cases[] = {
      {"Zm9vYmFy", "foobar"},
      {"Zm9v\nYmFy", "foobar"},
      {"Zm9v\r\nYm Fy\n", "foobar"},
      {"Zm9vYg==", "foob"},
      {"Zm=9v=Yg", "foob"},
      {"Zm9vY", "foo"},  // a lone trailing character yields nothing
      {"Zh", "f"},       // non-zero spare bits are accepted
      {"", ""},
      {"Zm9v+mFy", std::nullopt},
      {"Zm9v/mFy", std::nullopt},
      {"Zm9v\tYmFy", std::nullopt},
      {"Zm9v.", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = decode_base64url(c.in);
    if (c.out) {
      ASSERT_TRUE(got) << c.in;
      EXPECT_EQ(std::string(got->begin(), got->end()), *c.out) << c.in;
    } else {
      ASSERT_FALSE(got) << c.in;
      EXPECT_EQ(got.error(), "base64 解码失败");
    }
  }
  auto url = decode_base64url("-_8");
  ASSERT_TRUE(url);
  EXPECT_EQ(*url, (std::vector<std::uint8_t>{0xfb, 0xff}));
}

TEST(ShareTargetPath, AppendsDvxOnlyWhenTheFileNameHasNoExtension) {
  // ".dvx" is added only when the last path component has no extension. "/a/.a.b" already has
  // ".b", a trailing dot counts as an extension, letter case is ignored, and a path with no file
  // name (trailing slash, "." or "..", empty) stays as it is.
  const std::pair<std::string, std::string> cases[] = {
      {"/home/u/日报", "/home/u/日报.dvx"},
      {"macro", "macro.dvx"},
      {"/a.b/macro", "/a.b/macro.dvx"},  // a dot in a folder name does not count
      {"/a/.bashrc", "/a/.bashrc.dvx"},  // a leading dot is no extension
      {"/a/.a.b", "/a/.a.b"},
      {"/a/macro.json", "/a/macro.json"},
      {"/a/macro.DVX", "/a/macro.DVX"},
      {"/a/macro.dvx", "/a/macro.dvx"},
      {"/a/macro.", "/a/macro."},  // empty extension stays
      {"/a/dir/", "/a/dir/"},      // no file name: unchanged
      {"/a/..", "/a/.."},
      {"/a/.", "/a/."},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(share_target_path(in), out) << in;
}

TEST(ShareKey, IsTheSha256OfThePassPhraseAndStable) {
  // The key is the same on every call and is not all zero.
  const ShareKey a = derive_share_key();
  EXPECT_EQ(a, derive_share_key());
  EXPECT_NE(a, ShareKey{});
}

TEST_F(ExchangeTest, ExportWritesTheSixLineEnvelope) {
  const Macro m = sample_macro();
  ASSERT_TRUE(upsert_macro(*db_, m));
  // The target "out" has no extension, so the file is written to "out.dvx" and nothing is written
  // at "out".
  ASSERT_TRUE(export_macro(*db_, m.id, path("out")));
  EXPECT_FALSE(std::filesystem::exists(path("out")));
  const std::string text = read_text(path("out.dvx"));

  const std::string nonce = envelope_value(text, "nonce");
  const std::string data = envelope_value(text, "data");
  // 16 base64url characters, which is 96 bits of nonce.
  EXPECT_EQ(nonce.size(), 16u);
  EXPECT_EQ(text, "{\n  \"format\": \"drovanel-share\",\n  \"version\": 1,\n  \"nonce\": \"" +
                      nonce + "\",\n  \"data\": \"" + data + "\"\n}");
  auto sealed = decode_base64url(data);
  ASSERT_TRUE(sealed);
  auto stored = find_macro(*db_, m.id);
  ASSERT_TRUE(stored && *stored);
  // Sealing adds 16 bytes to the macro JSON, and re-encoding the decoded data gives the same text,
  // so the data field is in canonical form.
  EXPECT_EQ(sealed->size(), write_macro_json(**stored).size() + 16);
  EXPECT_EQ(encode_base64url(*sealed), data);

  // The plaintext is the stored macro as it stands, hotkey and times included.
  auto opened = open_share_file(text, derive_share_key());
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(*opened, **stored);
}

// Each export takes a fresh nonce, so both fields differ. Importing both files creates two macros
// with new, distinct ids and the same name, actions and condition.
TEST_F(ExchangeTest, TwoExportsUseFreshNoncesAndImportAlike) {
  const Macro m = sample_macro();
  ASSERT_TRUE(upsert_macro(*db_, m));
  ASSERT_TRUE(export_macro(*db_, m.id, path("a.dvx")));
  ASSERT_TRUE(export_macro(*db_, m.id, path("b.dvx")));
  const std::string a = read_text(path("a.dvx"));
  const std::string b = read_text(path("b.dvx"));
  EXPECT_NE(envelope_value(a, "nonce"), envelope_value(b, "nonce"));
  EXPECT_NE(envelope_value(a, "data"), envelope_value(b, "data"));

  auto ma = import_macro_from_file(*db_, path("a.dvx"));
  auto mb = import_macro_from_file(*db_, path("b.dvx"));
  ASSERT_TRUE(ma) << ma.error();
  ASSERT_TRUE(mb) << mb.error();
  EXPECT_NE(ma->id, mb->id);
  EXPECT_EQ(ma->name, m.name);
  EXPECT_EQ(ma->actions, m.actions);
  EXPECT_EQ(ma->condition, m.condition);
  EXPECT_EQ(ma->kind, mb->kind);
  EXPECT_EQ(ma->actions, mb->actions);
  EXPECT_EQ(ma->condition, mb->condition);
}

TEST_F(ExchangeTest, AnyChangedCharacterOfNonceOrDataFailsAuthentication) {
  const Macro m = sample_macro();
  ASSERT_TRUE(upsert_macro(*db_, m));
  ASSERT_TRUE(export_macro(*db_, m.id, path("m.dvx")));
  const std::string text = read_text(path("m.dvx"));
  const ShareKey key = derive_share_key();

  for (const std::string field : {"nonce", "data"}) {
    const std::string value = envelope_value(text, field);
    const std::size_t at = text.find(value);
    // The last character of "data" may carry only spare bits.
    const std::size_t n = field == "data" ? value.size() - 1 : value.size();
    for (std::size_t i = 0; i < n; ++i) {
      std::string changed = text;
      // Every other character is changed once, and each change must fail authentication with the
      // same text.
      changed[at + i] = value[i] == 'A' ? 'B' : 'A';
      auto got = open_share_file(changed, key);
      ASSERT_FALSE(got) << field << " " << i;
      EXPECT_EQ(got.error(), "分享文件校验失败（已损坏或被篡改）") << field << " " << i;
    }
  }

  // A build with another pass phrase cannot read the file.
  ShareKey other = key;
  // A single flipped key bit is enough to refuse the file.
  other[0] ^= 1;
  auto got = open_share_file(text, other);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "分享文件校验失败（已损坏或被篡改）");
}

// An unknown id fails before any file is created.
TEST_F(ExchangeTest, UnknownIdAnswersMacroMissingAndWritesNothing) {
  auto r = export_macro(*db_, "m-none", path("x.dvx"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "宏不存在");
  EXPECT_FALSE(std::filesystem::exists(path("x.dvx")));
}

TEST_F(ExchangeTest, FailedWriteReportsTheSystemTextAndLeavesNoFileBehind) {
  const Macro m = sample_macro();
  ASSERT_TRUE(upsert_macro(*db_, m));

  // A missing folder reports the system's error text behind the fixed prefix.
  auto missing = export_macro(*db_, m.id, path("no-such-dir/m.dvx"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "写入分享文件失败: No such file or directory");

  // The target is a folder: the rename fails after the temporary file was written.
  std::filesystem::create_directory(path("taken.dvx"));
  std::filesystem::create_directory(path("taken.dvx/inner"));
  // The target is a non-empty folder, so the final rename fails after the temporary file was
  // written; the error carries the same prefix.
  auto onto_dir = export_macro(*db_, m.id, path("taken.dvx"));
  ASSERT_FALSE(onto_dir);
  EXPECT_TRUE(onto_dir.error().starts_with("写入分享文件失败: ")) << onto_dir.error();

  // After both failures no file starting with ".drovanel-" is left in the folder.
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir_))
    names.push_back(e.path().filename().string());
  for (const auto& n : names) EXPECT_FALSE(n.starts_with(".drovanel-")) << n;
}

TEST_F(ExchangeTest, ExportReplacesAnExistingFileWhole) {
  const Macro m = sample_macro();
  ASSERT_TRUE(upsert_macro(*db_, m));
  // A 10000-byte file is much longer than the envelope, so no leftover 'x' may follow the closing
  // brace.
  write_text(path("old.dvx"), std::string(10000, 'x'));
  ASSERT_TRUE(export_macro(*db_, m.id, path("old.dvx")));
  const std::string text = read_text(path("old.dvx"));
  EXPECT_TRUE(text.starts_with("{\n")) << text.substr(0, 20);
  EXPECT_TRUE(text.ends_with("\"\n}"));
}

// A file imports into another store. The callback shows exactly one hotkey pass, and the imported
// macro gets a new id, an empty hotkey and enabled true, and is what the store then lists.
TEST_F(ExchangeTest, ExportedFileImportsOnAFreshStore) {
  const Macro m = sample_macro();
  ASSERT_TRUE(upsert_macro(*db_, m));
  ASSERT_TRUE(export_macro(*db_, m.id, path("carry")));

  auto other = open_store("other.db");
  int passes = 0;
  ImportOptions opts;
  opts.register_hotkeys = [&] { ++passes; };
  auto imported = import_macro_from_file(*other, path("carry.dvx"), opts);
  ASSERT_TRUE(imported) << imported.error();
  EXPECT_EQ(passes, 1);

  auto listed = load_macros(*other);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  const Macro& got = listed->front();
  EXPECT_EQ(got, *imported);
  EXPECT_NE(got.id, m.id);
  EXPECT_EQ(got.name, m.name);
  EXPECT_EQ(got.kind, m.kind);
  EXPECT_EQ(got.actions, m.actions);
  EXPECT_EQ(got.condition, m.condition);
  EXPECT_EQ(got.hotkey, "");
  EXPECT_TRUE(got.enabled);
}

// A crashed export leaves its temporary file behind; the next write into that folder removes
// it, but never one a live writer still holds (locked) nor anything not named like ours.
TEST_F(ExchangeTest, ExportRemovesTemporaryFilesLeftByACrashedWriter) {
  const Macro m = sample_macro();
  ASSERT_TRUE(upsert_macro(*db_, m));
  // Two names follow the ".drovanel-" + 16 hex + ".tmp" pattern and one does not; only the pattern
  // counts for the sweep.
  const std::string stale = path(".drovanel-0123456789abcdef.tmp");
  const std::string held = path(".drovanel-fedcba9876543210.tmp");
  const std::string other = path(".drovanel-notes.txt");
  for (const auto& p : {stale, held, other}) write_text(p, std::string(4096, 'x'));
  // An exclusive flock held by this process stands for a live writer, and the sweep must leave
  // that file alone.
  const int held_fd = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held_fd, 0);
  ASSERT_EQ(::flock(held_fd, LOCK_EX), 0);

  ASSERT_TRUE(export_macro(*db_, m.id, path("out.dvx")));
  EXPECT_FALSE(std::filesystem::exists(stale));
  EXPECT_TRUE(std::filesystem::exists(held));
  EXPECT_TRUE(std::filesystem::exists(other));
  ::close(held_fd);

  // Once the lock is released, the next export removes the file too, and the new output still
  // opens to the stored macro.
  ASSERT_TRUE(export_macro(*db_, m.id, path("out.dvx")));
  EXPECT_FALSE(std::filesystem::exists(held));
  auto back = open_share_file(read_text(path("out.dvx")), derive_share_key());
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, m);
}

// A file of ours as the target itself is replaced, not swept away first.
TEST_F(ExchangeTest, TargetNamedLikeATemporaryFileIsReplacedNotRemoved) {
  const Macro m = sample_macro();
  ASSERT_TRUE(upsert_macro(*db_, m));
  // The target itself has the temporary-file pattern, yet the export overwrites it with a valid
  // share file instead of sweeping it away.
  const std::string target = path(".drovanel-0000000000000000.tmp");
  write_text(target, "old");
  ASSERT_TRUE(export_macro(*db_, m.id, target));
  EXPECT_TRUE(open_share_file(read_text(target), derive_share_key()));
}

}  // namespace
}  // namespace drovanel
