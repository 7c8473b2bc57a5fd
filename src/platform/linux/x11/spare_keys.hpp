#pragma once
// The characters that the keyboard map lacks are typed on spare keycodes (those without any
// symbol of the map), eight per keycode: four groups of two levels, one cell each. This is the
// bookkeeping of those cells, free of X: which character each cell holds, which keys are held,
// what the server was last sent, and when a cell may take another character. The injector
// sends the requests.
//
// Clients decode a key event with the keymap they hold when they look it up, so a key is
// changed (a cell bound anew, or the key set back to no symbol) only when no client may still
// look up its last press or release: REUSE_AFTER after it, and once the focused client has
// answered a ping sent after it (it answers in order with its key events, so it has looked
// them all up). A client that does not answer pings gets RESTORE_AFTER instead, one that does
// but hangs ANSWER_LIMIT. The spare keycodes are set back to no symbol once typing has been
// idle for RESTORE_AFTER.
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "platform/clock.hpp"

namespace drovanel::platform::x11 {

class SpareKeys {
 public:
  using Sym = unsigned long;  // an X keysym; 0 is none
  using Code = uint8_t;       // an X keycode
  using time_point = Clock::time_point;
  static constexpr int GROUPS = 4;
  static constexpr int CELLS = GROUPS * 2;  // index: group * 2 + level
  using Syms = std::array<Sym, CELLS>;
  static constexpr std::chrono::milliseconds REUSE_AFTER{100};
  static constexpr std::chrono::seconds RESTORE_AFTER{1};
  static constexpr std::chrono::seconds ANSWER_LIMIT{5};

  struct Ref {
    int spare = -1;
    int cell = 0;
    explicit operator bool() const { return spare >= 0; }
  };
  // Where a cell is typed: its key, level and group (to lock for the press).
  struct Position {
    Code kc = 0;
    int level = 0;
    int group = 0;
  };
  // A key whose cells changed since the server was last sent them.
  struct Write {
    Code kc = 0;
    Syms syms{};
  };

  explicit SpareKeys(Clock& clock) : clock_(clock) {}

  // Takes the map anew. Spares stay ours while the server holds what was last written on them
  // (`holds`); one set back to no symbol is spare again with its bindings gone; one that now
  // has other symbols is a key of the map and is never touched again. Keycodes of
  // [min_kc, max_kc] without any symbol (`no_syms`) join the spares.
  void take(int min_kc, int max_kc, const std::function<bool(Code, const Syms&)>& holds,
            const std::function<bool(Code)>& no_syms);
  // Whether the server holds on every spare what was last written there.
  bool all_hold(const std::function<bool(Code, const Syms&)>& holds) const;

  bool empty() const { return spares_.empty(); }
  bool is_spare(Code kc) const;
  std::vector<Code> keycodes() const;

  // The cell holding the keysym; base_only: only cells of a group's first level.
  Ref find(Sym s, bool base_only = false) const;
  // Binds the keysym on a free cell, least recently used first; false when none is free.
  bool bind(Sym s, bool base_only = false);
  // Whether some cell may take a new character now.
  bool any_free(bool base_only) const { return static_cast<bool>(free_cell(base_only)); }
  // Whether a cell waits for the focused client's answer to a ping, before its reuse delay has
  // passed or after: a ping sent at once is answered by the time the delay ends.
  bool awaits_answer(bool base_only) const;
  // When the next cell that waits for time alone (its reuse delay, or the time limit for an
  // answer) gets past it; nullopt when none does.
  std::optional<time_point> free_at(bool base_only) const;
  // Whether a key that may be set back waits for the focused client's answer.
  bool restore_awaits_answer() const;
  // Whether the focused client answers pings (assumed until told otherwise).
  void set_answers(bool yes) { answers_ = yes; }
  // A ping is sent (its number, to match the answer), or answered.
  uint64_t ping() { return ++pings_; }
  void pong(uint64_t id);
  // Whether the last ping sent is still unanswered.
  bool ping_pending() const { return answered_ < pings_; }
  // Whether every spare key is held: then no cell becomes free until one is released.
  bool all_held() const;

  // The position to press for the cell, marking it used now.
  Position use(Ref r);
  // A press (+1) or release (-1) of a key; other keycodes are ignored.
  void touch(Code kc, int delta);
  // Every key let go (the injector released them all).
  void release_all();

  // The keys to write, then each one written (or, after a failed write, the map taken anew).
  std::vector<Write> pending() const;
  void written(Code kc);
  // Typing happened now (the restore waits RESTORE_AFTER from the last time).
  void note_use() { last_use_ = clock_.now(); }
  time_point last_use() const { return last_use_; }
  // When the bound keys may be set back: nullopt while none may (nothing bound, or all held).
  std::optional<time_point> restore_due() const;
  // Sets every bound key that is not held, and that no client may still look up, back to no
  // symbol (to be written).
  // `force`: all of them, looked up or not (the injector ends).
  void restore(bool force = false);
  // Whether a key became restorable since the last call: the restorer sleeps until then.
  bool take_news() { return std::exchange(news_, false); }

 private:
  struct Cell {
    Sym sym = 0;
    time_point used{};  // last press, release or binding
    int held = 0;       // presses of the cell not yet released
  };
  struct Spare {
    Code kc = 0;
    std::array<Cell, CELLS> cell{};
    Syms written{};  // what the server was last sent for the key
    bool dirty = false;
    uint64_t touched = 0;  // the first ping sent after the key's last press or release; 0: none
    time_point touched_at{};
  };

  enum class Wait { Nothing, ReuseTime, Answer };
  Wait wait_for(const Spare& sp, const Cell& c, time_point now) const;
  bool looked_up(const Spare& sp, time_point now) const;
  time_point answer_limit(const Spare& sp) const;
  void touched(Spare& sp);
  Ref free_cell(bool base_only) const;
  static bool held(const Spare& sp);
  static bool restorable(const Spare& sp);

  Clock& clock_;
  std::vector<Spare> spares_;
  time_point last_use_{};
  bool news_ = false;
  uint64_t pings_ = 0;     // pings sent
  uint64_t answered_ = 0;  // the latest ping answered
  bool answers_ = true;
};

}  // namespace drovanel::platform::x11
