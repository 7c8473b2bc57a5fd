#include "platform/linux/x11/spare_keys.hpp"

#include <algorithm>
#include <utility>

namespace drovanel::platform::x11 {

void SpareKeys::take(int min_kc, int max_kc, const std::function<bool(Code, const Syms&)>& holds,
                     const std::function<bool(Code)>& no_syms) {
  std::vector<Spare> spares;
  std::vector<bool> is_spare(256, false);
  for (Spare& sp : spares_) {
    if (holds(sp.kc, sp.written)) {
      for (int ci = 0; ci < CELLS; ++ci)
        if (sp.cell[ci].sym != sp.written[ci]) sp.cell[ci] = Cell{};  // not written yet
    } else if (no_syms(sp.kc)) {
      sp = Spare{.kc = sp.kc};
    } else {
      continue;
    }
    sp.dirty = false;
    is_spare[sp.kc] = true;
    spares.push_back(sp);
  }
  for (int kc = std::max(min_kc, 0); kc <= std::min(max_kc, 255); ++kc) {
    if (is_spare[kc] || !no_syms(static_cast<Code>(kc))) continue;
    spares.push_back(Spare{.kc = static_cast<Code>(kc)});
  }
  spares_ = std::move(spares);
}

bool SpareKeys::all_hold(const std::function<bool(Code, const Syms&)>& holds) const {
  return std::all_of(spares_.begin(), spares_.end(),
                     [&](const Spare& sp) { return holds(sp.kc, sp.written); });
}

bool SpareKeys::is_spare(Code kc) const {
  return std::any_of(spares_.begin(), spares_.end(), [&](const Spare& sp) { return sp.kc == kc; });
}

std::vector<SpareKeys::Code> SpareKeys::keycodes() const {
  std::vector<Code> out;
  for (const Spare& sp : spares_) out.push_back(sp.kc);
  return out;
}

SpareKeys::Ref SpareKeys::find(Sym s, bool base_only) const {
  for (size_t i = 0; i < spares_.size(); ++i)
    for (int ci = 0; ci < CELLS; ci += base_only ? 2 : 1)
      if (spares_[i].cell[ci].sym == s) return {static_cast<int>(i), ci};
  return {};
}

// What a cell that is not held waits for before it may take a new character.
SpareKeys::Wait SpareKeys::wait_for(const Spare& sp, const Cell& c, time_point now) const {
  if (c.sym == 0) return Wait::Nothing;
  if (now - c.used < REUSE_AFTER) return Wait::ReuseTime;
  return looked_up(sp, now) ? Wait::Nothing : Wait::Answer;
}

// Whether no client may still look up the key's last press or release.
bool SpareKeys::looked_up(const Spare& sp, time_point now) const {
  if (sp.touched == 0 || sp.touched <= answered_) return true;
  return now >= answer_limit(sp);
}

// When the key's last press or release counts as looked up without an answer.
SpareKeys::time_point SpareKeys::answer_limit(const Spare& sp) const {
  return sp.touched_at + (answers_ ? ANSWER_LIMIT : RESTORE_AFTER);
}

void SpareKeys::touched(Spare& sp) {
  sp.touched = pings_ + 1;
  sp.touched_at = clock_.now();
}

bool SpareKeys::restore_awaits_answer() const {
  const auto now = clock_.now();
  return std::any_of(spares_.begin(), spares_.end(),
                     [&](const Spare& sp) { return restorable(sp) && !looked_up(sp, now); });
}

bool SpareKeys::awaits_answer(bool base_only) const {
  const auto now = clock_.now();
  for (const Spare& sp : spares_) {
    if (held(sp) || looked_up(sp, now)) continue;
    for (int ci = 0; ci < CELLS; ci += base_only ? 2 : 1)
      if (sp.cell[ci].sym != 0) return true;
  }
  return false;
}

std::optional<SpareKeys::time_point> SpareKeys::free_at(bool base_only) const {
  const auto now = clock_.now();
  std::optional<time_point> at;
  for (const Spare& sp : spares_) {
    if (held(sp)) continue;
    for (int ci = 0; ci < CELLS; ci += base_only ? 2 : 1) {
      const Cell& c = sp.cell[ci];
      time_point t{};
      switch (wait_for(sp, c, now)) {
        case Wait::Nothing: continue;
        case Wait::ReuseTime: t = c.used + REUSE_AFTER; break;
        case Wait::Answer: t = answer_limit(sp); break;
      }
      if (!at || t < *at) at = t;
    }
  }
  return at;
}

void SpareKeys::pong(uint64_t id) {
  if (id <= pings_) answered_ = std::max(answered_, id);
}

SpareKeys::Ref SpareKeys::free_cell(bool base_only) const {
  const auto now = clock_.now();
  Ref best;
  time_point best_used = time_point::max();
  for (size_t i = 0; i < spares_.size(); ++i) {
    // A held key takes no new character: pressing it again would be a repeat of the held
    // one, and its release would end both.
    if (held(spares_[i])) continue;
    for (int ci = 0; ci < CELLS; ci += base_only ? 2 : 1) {
      const Cell& c = spares_[i].cell[ci];
      if (wait_for(spares_[i], c, now) != Wait::Nothing) continue;
      time_point key = c.sym == 0 ? time_point::min() : c.used;
      if (key < best_used) {
        best_used = key;
        best = {static_cast<int>(i), ci};
      }
    }
  }
  return best;
}

bool SpareKeys::bind(Sym s, bool base_only) {
  Ref r = free_cell(base_only);
  if (!r) return false;
  Spare& sp = spares_[r.spare];
  sp.cell[r.cell].sym = s;
  sp.cell[r.cell].used = clock_.now();  // reserved: not taken again at once
  sp.dirty = true;
  news_ = true;
  return true;
}

bool SpareKeys::all_held() const { return std::all_of(spares_.begin(), spares_.end(), held); }

SpareKeys::Position SpareKeys::use(Ref r) {
  Spare& sp = spares_[r.spare];
  sp.cell[r.cell].used = clock_.now();
  touched(sp);
  return {sp.kc, r.cell % 2, r.cell / 2};
}

void SpareKeys::touch(Code kc, int delta) {
  const auto now = clock_.now();
  for (Spare& sp : spares_) {
    if (sp.kc != kc) continue;
    touched(sp);
    for (Cell& c : sp.cell)
      if (c.sym != 0) {
        c.used = now;
        c.held = std::max(0, c.held + delta);
      }
    if (delta < 0 && restorable(sp)) news_ = true;
  }
}

void SpareKeys::release_all() {
  for (Spare& sp : spares_)
    for (Cell& c : sp.cell) c.held = 0;
}

std::vector<SpareKeys::Write> SpareKeys::pending() const {
  std::vector<Write> out;
  for (const Spare& sp : spares_) {
    if (!sp.dirty) continue;
    Write w{.kc = sp.kc};
    for (int ci = 0; ci < CELLS; ++ci) w.syms[ci] = sp.cell[ci].sym;
    out.push_back(w);
  }
  return out;
}

void SpareKeys::written(Code kc) {
  for (Spare& sp : spares_) {
    if (sp.kc != kc) continue;
    for (int ci = 0; ci < CELLS; ++ci) sp.written[ci] = sp.cell[ci].sym;
    sp.dirty = false;
  }
}

std::optional<SpareKeys::time_point> SpareKeys::restore_due() const {
  // Keys still held keep their bindings; their release makes them restorable.
  if (std::none_of(spares_.begin(), spares_.end(), restorable)) return std::nullopt;
  return last_use_ + RESTORE_AFTER;
}

void SpareKeys::restore(bool force) {
  const auto now = clock_.now();
  for (Spare& sp : spares_) {
    if (!restorable(sp) || (!force && !looked_up(sp, now))) continue;
    sp.cell = {};
    sp.dirty = true;
  }
}

bool SpareKeys::held(const Spare& sp) {
  return std::any_of(sp.cell.begin(), sp.cell.end(), [](const Cell& c) { return c.held > 0; });
}

bool SpareKeys::restorable(const Spare& sp) {
  return !held(sp) &&
         std::any_of(sp.cell.begin(), sp.cell.end(), [](const Cell& c) { return c.sym != 0; });
}

}  // namespace drovanel::platform::x11
