#pragma once
// The input injector for tests: keeps what was sent, for the test to look at.
// Thread-safe: the engine calls it from its own threads while the test inspects it.
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "guarded.hpp"
#include "platform/input.hpp"

namespace drovanel::platform::fake {

// Records every batch and cursor move in the order they were made.
class FakeInjector final : public InputInjector {
 public:
  struct Op {
    std::vector<InputRecord> batch;  // empty for a cursor move
    std::optional<Point> cursor;     // set for a cursor move
  };

  void send(std::span<const InputRecord> records) override;
  void set_cursor_pos(int32_t x, int32_t y) override;
  void prepare_text(std::u32string_view text) override;
  bool holds_down(const ShortcutCombo& combo) override;
  void let_go(const ShortcutCombo& combo) override;

  // The hand on the keyboard: the combination's keys are down from hold until release, or
  // until let go of.
  void hold(const ShortcutCombo& combo) { held_.set(combo); }
  void release() { held_.set(std::nullopt); }
  // The combinations let go of, each with the number of operations sent before.
  std::vector<std::pair<ShortcutCombo, size_t>> let_go_calls() const { return let_go_.get(); }

  // Runs after each batch or cursor move is kept, outside the lock, with its index among the
  // operations: lets a test make a send take time. Null removes it.
  void on_op(std::function<void(size_t)> hook) { on_op_.set(std::move(hook)); }

  std::vector<Op> ops() const { return ops_.get(); }
  std::vector<std::vector<InputRecord>> batches() const;
  std::vector<InputRecord> flat_records() const;  // every record of every batch, in order
  std::optional<Point> cursor() const { return cursor_.get(); }
  std::u32string prepared_text() const { return prepared_.get(); }
  void clear();

 private:
  testing::Guarded<std::vector<Op>> ops_;
  testing::Guarded<std::optional<Point>> cursor_;
  testing::Guarded<std::u32string> prepared_;
  testing::Guarded<std::optional<ShortcutCombo>> held_;
  testing::Guarded<std::vector<std::pair<ShortcutCombo, size_t>>> let_go_;
  testing::Guarded<std::function<void(size_t)>> on_op_;

  void add(Op op);
};

}  // namespace drovanel::platform::fake
