#pragma once
// The input injector for tests: keeps what was sent, for the test to look at.
// Thread-safe: the engine calls it from its own threads while the test inspects it.
#include <mutex>
#include <optional>
#include <string>
#include <vector>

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

  std::vector<Op> ops() const;
  std::vector<std::vector<InputRecord>> batches() const;
  std::vector<InputRecord> flat_records() const;  // every record of every batch, in order
  std::optional<Point> cursor() const;
  std::u32string prepared_text() const;
  void clear();

 private:
  mutable std::mutex mu_;
  std::vector<Op> ops_;
  std::optional<Point> cursor_;
  std::u32string prepared_;
};

}  // namespace drovanel::platform::fake
