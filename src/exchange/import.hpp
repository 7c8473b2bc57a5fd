#pragma once
// Import of macro files (share files and signed files) as new stored macros.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "model/macro_json.hpp"
#include "model/model.hpp"
#include "result.hpp"
#include "exchange/signed_file.hpp"

namespace drovanel {

class Database;

inline constexpr std::string_view DEFAULT_IMPORT_NAME = "导入的宏";

// Files are read whole into memory; anything larger is refused before reading.
inline constexpr std::uint64_t MAX_IMPORT_FILE_BYTES = std::uint64_t{64} << 20;

enum class MacroFileKind { Signed, Share, Unknown };

// Decided on the raw bytes before any parsing: the signed marker anywhere wins over the share
// marker anywhere (markers are the format tags in double quotes).
MacroFileKind detect_macro_file_kind(std::string_view bytes);

// Reads a regular file of at most MAX_IMPORT_FILE_BYTES; "读取文件失败: {}" otherwise. FIFOs and
// devices are refused without blocking on them.
Result<std::string> read_import_file(const std::string& path);

// The first `max_chars` code points of UTF-8 text.
std::string cut_code_points(std::string_view text, std::size_t max_chars);

// At most MAX_RECORDED_EVENTS events summed over the top-level recorded steps (those nested in
// loops are not counted); "录制事件过多（上限 50000 条）" otherwise. Saves apply it too.
Status check_recorded_event_cap(const std::vector<Action>& actions);

// Applies the save limits to a macro read from a file and gives it a fresh identity: a new id,
// no hotkey, enabled, all three times now. A blank name becomes DEFAULT_IMPORT_NAME.
Result<Macro> normalize_imported_macro(Macro macro);

struct ImportOptions {
  // Registration pass run after the macro is stored.
  std::function<void()> register_hotkeys;
  // Key signed files are verified against; tests pass their own.
  std::string_view signing_public_key_hex = SIGNING_PUBLIC_KEY_HEX;
};

// Reads the file at `path` and stores its macro as a new one; gives the stored macro.
Result<Macro> import_macro_from_file(Database& db, const std::string& path,
                                     const ImportOptions& options = {});
// The same, the stored macro with its actions' text.
Result<WrittenMacro> import_written_macro_from_file(Database& db, const std::string& path,
                                                    const ImportOptions& options = {});

}  // namespace drovanel
