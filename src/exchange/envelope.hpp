#pragma once
// The JSON envelope that share files and signed macro files have in common: an object with
// "format", "version" and two text fields; other keys are skipped.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "result.hpp"

namespace drovanel {

struct EnvelopeForm {
  std::string_view format;                // the "format" text the file must carry
  std::uint32_t version;                  // the "version" it must carry
  std::array<std::string_view, 2> texts;  // the keys of the two texts, both required
  std::string_view malformed;             // error: no such object, a key missing or mistyped
  std::string_view unsupported;           // error: another format or version
};

// The two texts, in the order of `form.texts`.
Result<std::array<std::string, 2>> read_envelope(std::string_view bytes, const EnvelopeForm& form);

}  // namespace drovanel
