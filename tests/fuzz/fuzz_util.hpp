#pragma once
// Shared by the fuzz targets: a check that stops the run with a message (a finding), and a
// reader over the fuzzer's bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#define FUZZ_CHECK(cond)                                                               \
  do {                                                                                 \
    if (!(cond)) {                                                                     \
      std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                    \
    }                                                                                  \
  } while (0)

namespace drovanel::fuzz {

// The text form of a value read back: it must read back to the same value, and write the
// same text again.
template <class T, class Parse, class Write>
void check_text_form(const T& value, Parse parse, Write write) {
  const std::string once = write(value);
  auto again = parse(once);
  FUZZ_CHECK(again && *again == value);
  FUZZ_CHECK(write(*again) == once);
}

class Bytes {
 public:
  Bytes(const std::uint8_t* data, std::size_t size) : p_(data), n_(size) {}
  bool empty() const { return n_ == 0; }
  std::uint8_t byte() {
    if (n_ == 0) return 0;
    --n_;
    return *p_++;
  }
  template <class T>
  T number() {
    T v{};
    for (std::size_t i = 0; i < sizeof(T); ++i)
      v = static_cast<T>((static_cast<std::uint64_t>(v) << 8) | byte());
    return v;
  }
  std::string_view rest() const { return {reinterpret_cast<const char*>(p_), n_}; }

 private:
  const std::uint8_t* p_;
  std::size_t n_;
};

}  // namespace drovanel::fuzz
