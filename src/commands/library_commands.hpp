#pragma once
// The macro library: new, list, get, save, delete, duplicate, enable and run. Every successful
// change of the store is followed by one hotkey registration pass; a refusal runs none. All but
// new and run run on the command worker, so the store is written from that one thread and no
// write comes between the steps of one command.
#include <string>
#include <string_view>

#include "commands/dispatch.hpp"
#include "model/macro_json.hpp"

namespace drovanel {

inline constexpr std::string_view NEW_MACRO_NAME = "新建宏";
inline constexpr uint64_t NEW_MACRO_DELAY_MS = 300;
inline constexpr std::string_view COPY_SUFFIX = " 副本";
inline constexpr std::string_view NO_HOTKEY_WARNING = "尚未设置热键，可从列表点击「运行」测试";

// The unsaved template a new macro starts from.
Macro new_macro_template();

// Checks a macro against the library's rules and stores it: trimmed name, stamped times.
// The stored macro with its actions' text, or the refusal's text.
Result<WrittenMacro> save_macro(AppState& app, Macro mac);

// {"macro": the stored macro, "warning": NO_HOTKEY_WARNING or null}
std::string write_save_macro_result(WrittenMacro&& stored);

Answer new_macro_command(const CommandContext& ctx);
Answer list_macros_command(const CommandContext& ctx);
Answer get_macro_command(const CommandContext& ctx, const std::string& id);
Answer save_macro_command(const CommandContext& ctx, Macro mac);
Answer delete_macro_command(const CommandContext& ctx, const std::string& id);
Answer duplicate_macro_command(const CommandContext& ctx, const std::string& id);
Answer set_macro_enabled_command(const CommandContext& ctx, const std::string& id, bool enabled);
Answer run_macro_command(const CommandContext& ctx, const std::string& id);

}  // namespace drovanel
