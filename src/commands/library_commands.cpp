#include "commands/library_commands.hpp"

#include "engine/hotkeys.hpp"
#include "exchange/import.hpp"
#include "model/macro_json.hpp"
#include "model/macro_limits.hpp"
#include "engine/play.hpp"
#include "engine/state.hpp"
#include "store/store.hpp"
#include "model/unicode_text.hpp"

namespace drovanel {

namespace {

// What the shell puts around an answer ({"ok":true,"value":…}), written in the answer's buffer.
constexpr size_t ANSWER_ENVELOPE_ROOM = 64;

// Two hotkeys clash when their trimmed texts agree, letters A-Z in any case.
bool same_hotkey(std::string_view a, std::string_view b) {
  return ascii_lower(trim_white_space(a)) == ascii_lower(trim_white_space(b));
}

// The first other stored macro holding `hotkey`; none also when the store cannot be read,
// since the registration pass reports duplicates in any case.
std::optional<Macro> hotkey_holder(Database& db, std::string_view hotkey,
                                   std::optional<std::string_view> own_id) {
  auto macros = load_macro_heads(db);
  if (!macros) return std::nullopt;
  for (auto& m : *macros) {
    if (own_id && m.id == *own_id) continue;
    if (same_hotkey(m.hotkey, hotkey)) return std::move(m);
  }
  return std::nullopt;
}

// After a successful change: the pass, then the answer.
Answer after_change(AppState& app, Answer answer) {
  register_hotkeys(app);
  return answer;
}

}  // namespace

Macro new_macro_template() {
  Macro m;
  const int64_t now = now_ms();
  m.id = new_macro_id();
  m.name = std::string(NEW_MACRO_NAME);
  m.hotkey = "";
  m.enabled = true;
  m.kind = std::string(DEFAULT_MACRO_KIND);
  m.actions = {Action(Action::Delay{NEW_MACRO_DELAY_MS})};
  m.condition = std::nullopt;
  m.created_at = m.updated_at = m.sort_order = now;
  return m;
}

Result<WrittenMacro> save_macro(AppState& app, Macro mac) {
  // Only whether it is stored counts here, so its steps are left unread.
  auto existing = TRY(find_macro_head(*app.db, mac.id));

  const std::string_view name = trim_white_space(mac.name);
  if (name.empty()) return fail("请填写宏名称");
  // Counted as sent: surrounding blanks count against the limit too.
  if (utf8_to_code_points(mac.name).size() > MAX_NAME_CHARS) return fail("宏名称最多 80 个字符");

  const std::string_view hotkey = trim_white_space(mac.hotkey);
  if (!hotkey.empty()) {
    if (!parse_accelerator(hotkey)) {
      return fail("热键格式无效，请按 Ctrl/Alt/Shift/Win + 主键 重新录制");
    }
    std::optional<std::string_view> own_id;
    if (existing) own_id = mac.id;
    if (auto holder = hotkey_holder(*app.db, hotkey, own_id)) {
      return fail("热键已被「" + holder->name + "」占用");
    }
  }
  if (mac.actions.size() > MAX_ACTIONS) return fail("单个宏最多 500 个动作");
  // What an import of this macro's export would refuse is refused here, in the same words.
  TRY(check_recorded_event_cap(mac.actions));

  const int64_t now = now_ms();
  mac.name = std::string(name);
  mac.updated_at = now;
  if (mac.created_at == 0) mac.created_at = now;
  if (mac.sort_order == 0) mac.sort_order = now;
  WrittenMacro stored = written_macro(std::move(mac));
  TRY(upsert_macro(*app.db, stored));
  return stored;
}

std::string write_save_macro_result(WrittenMacro&& stored) {
  std::string after = ",\"warning\":";
  if (trim_white_space(stored.macro.hotkey).empty()) {
    append_json_string(after, NO_HOTKEY_WARNING);
  } else {
    after += "null";
  }
  after += '}';
  return take_macro_json(std::move(stored), "{\"macro\":", after);
}

Answer new_macro_command(const CommandContext&) { return answer_macro(new_macro_template()); }

Answer list_macros_command(const CommandContext& ctx) {
  auto macros = TRY(load_macros(*ctx.app.db));
  std::string out;
  size_t room = ANSWER_ENVELOPE_ROOM;
  for (const Macro& m : macros) room += json_room(m);
  out.reserve(room);
  out += '[';
  for (size_t i = 0; i < macros.size(); ++i) {
    if (i) out += ',';
    append_macro_json(out, macros[i]);
  }
  out += ']';
  return out;
}

Answer get_macro_command(const CommandContext& ctx, const std::string& id) {
  auto found = TRY(find_macro(*ctx.app.db, id));
  if (!found) return answer_null();
  return write_macro_json(*found);
}

Answer save_macro_command(const CommandContext& ctx, Macro mac) {
  auto stored = TRY(save_macro(ctx.app, std::move(mac)));
  return after_change(ctx.app, write_save_macro_result(std::move(stored)));
}

Answer delete_macro_command(const CommandContext& ctx, const std::string& id) {
  TRY(remove_macro(*ctx.app.db, id));
  return after_change(ctx.app, answer_null());
}

Answer duplicate_macro_command(const CommandContext& ctx, const std::string& id) {
  auto found = TRY(find_macro(*ctx.app.db, id));
  if (!found) return fail("宏不存在");
  const Macro& source = *found;
  Macro copy;
  const int64_t now = now_ms();
  copy.id = new_macro_id();
  copy.name = source.name + std::string(COPY_SUFFIX);
  copy.hotkey = "";
  copy.enabled = source.enabled;
  copy.kind = source.kind;
  copy.actions = clone_actions(source.actions);
  copy.condition = source.condition;
  copy.created_at = copy.updated_at = copy.sort_order = now;
  TRY(upsert_macro(*ctx.app.db, copy));
  return after_change(ctx.app, answer_macro(copy));
}

Answer set_macro_enabled_command(const CommandContext& ctx, const std::string& id, bool enabled) {
  TRY(update_macro_enabled(*ctx.app.db, id, enabled, now_ms()));
  return after_change(ctx.app, answer_null());
}

Answer run_macro_command(const CommandContext& ctx, const std::string& id) {
  // Every refusal reaches the user as events from play_macro itself.
  play_macro(ctx.app, id);
  return answer_null();
}

}  // namespace drovanel
