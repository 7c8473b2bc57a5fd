/*
 * Reads an import file of bounded size, picks its format from the raw bytes, opens it with the
 * signed-file or share-file reader, then reshapes the macro into a new one and stores it. Control
 * runs from read_import_file through detect_macro_file_kind, the matching opener,
 * normalize_imported_macro and upsert_macro. The optional register_hotkeys callback runs only
 * after the store has succeeded.
 */
#include "exchange/import.hpp"

#include "model/macro_limits.hpp"
#include "platform/files.hpp"
#include "exchange/share_file.hpp"
#include "store/store.hpp"
#include "model/unicode_text.hpp"

namespace drovanel {

namespace {

constexpr std::string_view SIGNED_MARKER = "\"drovanel-signed\"";
constexpr std::string_view SHARE_MARKER = "\"drovanel-share\"";

std::string read_failure(std::string_view detail) { return "读取文件失败: " + std::string(detail); }

}  // namespace

MacroFileKind detect_macro_file_kind(std::string_view bytes) {
  if (bytes.find(SIGNED_MARKER) != std::string_view::npos) return MacroFileKind::Signed;
  if (bytes.find(SHARE_MARKER) != std::string_view::npos) return MacroFileKind::Share;
  return MacroFileKind::Unknown;
}

Result<std::string> read_import_file(const std::string& path) {
  auto bytes = platform::read_regular_file(path, MAX_IMPORT_FILE_BYTES);
  if (bytes) return std::move(*bytes);
  // Each non-system read error gets its own text; System falls through to the text supplied by the
  // platform layer.
  switch (bytes.error().kind) {
    case platform::FileReadError::Kind::NotRegular: return fail(read_failure("不是普通文件"));
    case platform::FileReadError::Kind::TooLarge: return fail(read_failure("文件过大"));
    case platform::FileReadError::Kind::System: break;
  }
  return fail(read_failure(bytes.error().system_text));
}

std::string cut_code_points(std::string_view text, std::size_t max_chars) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Every byte that is not a continuation byte starts a code point.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (chars == max_chars) return std::string(text.substr(0, i));
      ++chars;
    }
  }
  return std::string(text);
}

Status check_recorded_event_cap(const std::vector<Action>& actions) {
  std::size_t events = 0;
  for (const Action& action : actions) {
    if (const auto* rec = std::get_if<Action::Recorded>(&action.value)) {
      events += rec->events.size();
      // The total is cumulative across steps, so the scan stops at the first step that pushes it
      // over the cap.
      if (events > MAX_RECORDED_EVENTS) return fail("录制事件过多（上限 50000 条）");
    }
  }
  return {};
}

Result<Macro> normalize_imported_macro(Macro macro) {
  if (trim_white_space(macro.name).empty()) {
    macro.name = std::string(DEFAULT_IMPORT_NAME);
  } else {
    macro.name = cut_code_points(macro.name, MAX_NAME_CHARS);
  }
  if (macro.actions.size() > MAX_ACTIONS) return fail("宏动作过多（上限 500 步）");
  TRY(check_recorded_event_cap(macro.actions));
  macro.id = new_macro_id();
  // The hotkey is cleared, so an imported macro never brings a hotkey of its own.
  macro.hotkey.clear();
  macro.enabled = true;
  macro.created_at = now_ms();
  macro.updated_at = now_ms();
  macro.sort_order = now_ms();
  return macro;
}

Result<Macro> import_macro_from_file(Database& db, const std::string& path,
                                     const ImportOptions& options) {
  auto written = TRY(import_written_macro_from_file(db, path, options));
  return std::move(written.macro);
}

Result<WrittenMacro> import_written_macro_from_file(Database& db, const std::string& path,
                                                    const ImportOptions& options) {
  auto bytes = TRY(read_import_file(path));

  Result<Macro> read;
  // A file holding both markers is treated as signed; an unrecognised file fails before any
  // parsing.
  switch (detect_macro_file_kind(bytes)) {
    case MacroFileKind::Signed:
      read = open_signed_file(bytes, options.signing_public_key_hex);
      break;
    case MacroFileKind::Share: read = open_share_file(bytes, derive_share_key()); break;
    case MacroFileKind::Unknown: return fail("无法识别的宏文件格式");
  }
  if (!read) return fail(read.error());

  WrittenMacro stored = written_macro(TRY(normalize_imported_macro(std::move(*read))));
  TRY(upsert_macro(db, stored));
  // Registration runs only after the upsert succeeded; a failed store returns early through TRY.
  if (options.register_hotkeys) options.register_hotkeys();
  return stored;
}

}  // namespace drovanel
