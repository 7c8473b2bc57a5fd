// The key-combination grammar of "key" steps and the hotkey (accelerator) grammar.
#include <string>

#include "fuzz_util.hpp"
#include "engine/hotkeys.hpp"
#include "model/keys.hpp"

using namespace drovanel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto combo = parse_key_combo(text)) {
    FUZZ_CHECK(combo->key != 0);
    (void)combo->modifier_flags();
  }
  (void)parse_accelerator(text);
  const std::string norm = normalize_hotkey(text);
  // Duplicate detection compares normalised texts: normalising must be idempotent.
  FUZZ_CHECK(normalize_hotkey(norm) == norm);
  return 0;
}
