#include "fake/fake_input.hpp"

namespace drovanel::platform::fake {

using Lock = std::lock_guard<std::mutex>;

void FakeInjector::send(std::span<const InputRecord> records) {
  Lock l(mu_);
  ops_.push_back(Op{std::vector<InputRecord>(records.begin(), records.end()), std::nullopt});
}

void FakeInjector::set_cursor_pos(int32_t x, int32_t y) {
  Lock l(mu_);
  cursor_ = Point{x, y};
  ops_.push_back(Op{{}, Point{x, y}});
}

void FakeInjector::prepare_text(std::u32string_view text) {
  Lock l(mu_);
  prepared_ += text;
}

std::vector<FakeInjector::Op> FakeInjector::ops() const {
  Lock l(mu_);
  return ops_;
}

std::vector<std::vector<InputRecord>> FakeInjector::batches() const {
  Lock l(mu_);
  std::vector<std::vector<InputRecord>> out;
  for (const auto& op : ops_)
    if (!op.cursor) out.push_back(op.batch);
  return out;
}

std::vector<InputRecord> FakeInjector::flat_records() const {
  Lock l(mu_);
  std::vector<InputRecord> out;
  for (const auto& op : ops_) out.insert(out.end(), op.batch.begin(), op.batch.end());
  return out;
}

std::optional<Point> FakeInjector::cursor() const {
  Lock l(mu_);
  return cursor_;
}

std::u32string FakeInjector::prepared_text() const {
  Lock l(mu_);
  return prepared_;
}

void FakeInjector::clear() {
  Lock l(mu_);
  ops_.clear();
  prepared_.clear();
}

}  // namespace drovanel::platform::fake
