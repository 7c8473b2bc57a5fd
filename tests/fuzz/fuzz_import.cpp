// The import path end to end: a file on disk read, recognised, opened (share or signed),
// normalised and stored. The first byte picks what the file is: the raw bytes, or a valid
// share or signed envelope around the rest, so that the inner macro reader is reached too.
// A stored import must load back as what the import answered.
#include <sodium.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "model/base64url.hpp"
#include "exchange/exchange_crypto.hpp"
#include "fuzz_util.hpp"
#include "exchange/import.hpp"
#include "model/macro_json.hpp"
#include "exchange/share_file.hpp"
#include "exchange/signed_file.hpp"
#include "store/store.hpp"

using namespace drovanel;

namespace {

struct World {
  std::string file;
  std::unique_ptr<Database> db;
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pub{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sec{};
  std::string pub_hex;
  ShareKey share_key = derive_share_key();

  World() {
    // A memory-backed folder where there is one: the file is rewritten on every run.
    std::string tmpl = ::access("/dev/shm", W_OK) == 0
                           ? "/dev/shm"
                           : std::filesystem::temp_directory_path().string();
    tmpl += "/drovanel-fuzz-import-XXXXXX";
    const int fd = ::mkstemp(tmpl.data());
    if (fd < 0 || sodium_init() < 0) std::abort();
    ::close(fd);
    file = tmpl;
    auto conn = open_database(":memory:");
    if (!conn) std::abort();
    db = std::make_unique<Database>(std::move(*conn));
    std::array<unsigned char, crypto_sign_SEEDBYTES> seed{};
    seed.fill(7);
    crypto_sign_seed_keypair(pub.data(), sec.data(), seed.data());
    static constexpr char D[] = "0123456789abcdef";
    for (unsigned char c : pub) (pub_hex += D[c >> 4]) += D[c & 15];
  }
  ~World() { ::unlink(file.c_str()); }
};

World& world() {
  static World w;
  return w;
}

std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

void write_file(const std::string& path, std::string_view bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

std::string share_envelope(World& w, std::string_view payload) {
  ShareNonce nonce{};
  nonce.fill(0x5a);
  auto sealed = aes256gcm_seal(w.share_key, nonce, as_bytes(SHARE_AAD), as_bytes(payload));
  FUZZ_CHECK(sealed.has_value());
  return format_share_envelope(encode_base64url(nonce), encode_base64url(*sealed));
}

std::string signed_envelope(World& w, std::string_view payload) {
  std::array<unsigned char, crypto_sign_BYTES> sig{};
  crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(payload.data()),
                       payload.size(), w.sec.data());
  return "{\"format\":\"drovanel-signed\",\"version\":1,\"payload\":\"" +
         encode_base64url(as_bytes(payload)) + "\",\"sig\":\"" + encode_base64url(sig) + "\"}";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  World& w = world();
  fuzz::Bytes in(data, size);
  const std::uint8_t mode = in.byte() % 3;
  const std::string_view payload = in.rest();
  std::string file_bytes;
  switch (mode) {
    case 0: file_bytes = payload; break;
    case 1: file_bytes = share_envelope(w, payload); break;
    case 2: file_bytes = signed_envelope(w, payload); break;
  }
  write_file(w.file, file_bytes);

  ImportOptions options;
  options.signing_public_key_hex = w.pub_hex;
  int passes = 0;
  options.register_hotkeys = [&passes] { ++passes; };
  auto imported = import_macro_from_file(*w.db, w.file, options);

  if (mode != 0) {
    // Inside a valid envelope only the payload decides.
    auto inner = parse_macro_json(payload);
    const bool expect = inner && normalize_imported_macro(std::move(*inner)).has_value();
    FUZZ_CHECK(imported.has_value() == expect);
  }
  if (imported) {
    FUZZ_CHECK(passes == 1);
    FUZZ_CHECK(imported->hotkey.empty() && imported->enabled);
    auto found = find_macro(*w.db, imported->id);
    FUZZ_CHECK(found && found->has_value() && **found == *imported);
    FUZZ_CHECK(remove_macro(*w.db, imported->id));
  } else {
    FUZZ_CHECK(passes == 0 && !imported.error().empty());
  }
  return 0;
}
