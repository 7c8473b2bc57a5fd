/*
 * Each send or cursor move becomes one Op appended in order, and add passes its index to the on_op
 * hook. held_ models a combination being pressed: let_go records the combination with the number
 * of ops sent before and clears held_ only if it matches.
 */
#include "fake/fake_input.hpp"

namespace drovanel::platform::fake {

void FakeInjector::add(Op op) {
  size_t index = 0;
  ops_.update([&](auto& ops) {
    // The index is taken in the same update as the push, so concurrent adds get distinct indices.
    index = ops.size();
    ops.push_back(std::move(op));
  });
  if (auto hook = on_op_.get()) hook(index);
}

void FakeInjector::send(std::span<const InputRecord> records) {
  add(Op{std::vector<InputRecord>(records.begin(), records.end()), std::nullopt});
}

void FakeInjector::set_cursor_pos(int32_t x, int32_t y) {
  cursor_.set(Point{x, y});
  add(Op{{}, Point{x, y}});
}

void FakeInjector::prepare_text(std::u32string_view text) {
  prepared_.update([&](auto& prepared) { prepared += text; });
}

bool FakeInjector::holds_down(const ShortcutCombo& combo) { return held_.get() == combo; }

void FakeInjector::let_go(const ShortcutCombo& combo) {
  // Read before the record is made; ops sent by other threads in between are not counted.
  const size_t sent = ops_.get().size();
  let_go_.update([&](auto& calls) { calls.emplace_back(combo, sent); });
  held_.update([&](auto& held) {
    if (held == combo) held.reset();
  });
}

std::vector<std::vector<InputRecord>> FakeInjector::batches() const {
  std::vector<std::vector<InputRecord>> out;
  for (auto& op : ops())
    if (!op.cursor) out.push_back(std::move(op.batch));
  return out;
}

std::vector<InputRecord> FakeInjector::flat_records() const {
  std::vector<InputRecord> out;
  for (const auto& op : ops()) out.insert(out.end(), op.batch.begin(), op.batch.end());
  return out;
}

// Leaves cursor_, held_ and the hook in place.
void FakeInjector::clear() {
  ops_.set({});
  prepared_.set({});
  let_go_.set({});
}

}  // namespace drovanel::platform::fake
