/*
 * Tests SpareKeys on a fake clock. SpareKeys hands out cells of spare X keycodes to characters,
 * and a cell may be rebound only once no client can still look up its last press. The first test
 * runs scripted steps: binds, presses, time, and ping and pong with the focused client. From them,
 * a bound cell is reused 100 ms after binding or after its press, and a released key also waits
 * for an answer to a ping sent after the press. That wait is capped at 1000 ms from the press for
 * a client that never answers, and at 5000 ms from the ping for one that hangs. The second test
 * covers pending map writes, restoring after use, and taking a new keycode range.
 */
#include "platform/linux/x11/spare_keys.hpp"

#include "fake/fake_clock.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace drovanel::platform::x11 {
namespace {

using namespace std::chrono_literals;
using fake::FakeClock;

// One operation per script step; all steps of a case run against a single SpareKeys and clock.
enum class Op {
  Bind,     // bind the character; `expect`: whether it found a free cell
  Press,    // press the character's cell
  Release,  // release it
  Wait,     // time passes: `ms`
  Ping,     // a ping is sent to the focused client
  Pong,     // the latest ping is answered
  Mute,     // the focused client turns out not to answer pings
  Awaits,   // `expect`: whether a cell waits for an answer, before its reuse delay or after
  FreeIn,   // the next cell that waits for time alone gets past it in `ms` (-1: none waits)
  AllHeld,  // `expect`: whether every key is held
};

// ch is used by Bind, Press and Release, ms by Wait and FreeIn, and expect by the checks; each
// helper below leaves the unused fields zero.
struct Step {
  Op op;
  char ch = 0;
  int ms = 0;
  bool expect = false;
};

Step bind(char c, bool ok) { return {Op::Bind, c, 0, ok}; }
Step press(char c) { return {Op::Press, c}; }
Step release(char c) { return {Op::Release, c}; }
Step wait(int ms) { return {Op::Wait, 0, ms}; }
Step ping() { return {Op::Ping}; }
Step pong() { return {Op::Pong}; }
Step mute() { return {Op::Mute}; }
Step awaits(bool yes) { return {Op::Awaits, 0, 0, yes}; }
Step free_in(int ms) { return {Op::FreeIn, 0, ms}; }
Step all_held(bool yes) { return {Op::AllHeld, 0, 0, yes}; }

// Eight characters, one spare key full.
std::vector<Step> fill() {
  std::vector<Step> s;
  // Binds 'a', 'b', ... until every cell of the single spare keycode is taken, each expected to
  // find a free cell.
  for (char c = 'a'; c < 'a' + SpareKeys::CELLS; ++c) s.push_back(bind(c, true));
  return s;
}

// Concatenates step lists, so a case reads as fill() followed by its own steps.
std::vector<Step> operator+(std::vector<Step> a, const std::vector<Step>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct Case {
  const char* name;
  std::vector<Step> steps;
};

TEST(SpareKeys, ACellTakesANewCharacterOnlyWhenNoClientMayStillLookUpItsLastPress) {
  // Every case starts from a full key, so 'x' binds only when some cell has become free. For
  // example, a cell never pressed frees at 100 ms (free_in(100), then 99 ms leaves 1 ms), a muted
  // client frees at 999 + 1 ms, and a hung client frees at 4999 + 1 ms after the ping.
  const Case cases[] = {
      {"empty cells first, then none for a fresh binding", fill() + std::vector{bind('x', false)}},
      {"a binding never pressed is free again after the reuse delay",
       fill() + std::vector{free_in(100), wait(99), free_in(1), bind('x', false), wait(1),
                            free_in(-1), bind('x', true)}},
      {"a pressed key waits for the focused client's answer",
       fill() + std::vector{press('a'), release('a'), wait(150), awaits(true), bind('x', false),
                            ping(), wait(50), bind('x', false), pong(), awaits(false),
                            bind('x', true)}},
      {"the answer is asked for at once, and still needs the reuse delay after the press",
       fill() + std::vector{press('a'), release('a'), awaits(true), ping(), pong(), awaits(false),
                            wait(99), bind('x', false), wait(1), bind('x', true)}},
      {"a ping sent before the press does not answer for it",
       fill() + std::vector{ping(), press('a'), release('a'), pong(), wait(200), bind('x', false),
                            ping(), pong(), bind('x', true)}},
      {"a client that does not answer: once the key would have been set back anyway",
       fill() + std::vector{press('a'), release('a'), mute(), wait(999), bind('x', false), wait(1),
                            bind('x', true)}},
      {"a client that answers but hangs: at the answer's time limit",
       fill() + std::vector{press('a'), release('a'), ping(), wait(4999), awaits(true), free_in(1),
                            bind('x', false), wait(1), awaits(false), bind('x', true)}},
      {"a held key takes nothing, however long",
       fill() + std::vector{press('a'), wait(5000), ping(), pong(), all_held(true),
                            bind('x', false), release('a'), all_held(false), ping(), pong(),
                            wait(100), bind('x', true)}},
  };
  for (const auto& c : cases) {
    FakeClock clock;
    SpareKeys keys(clock);
    // Makes keycode 100 the only spare one; both predicates accept every keycode.
    keys.take(
        100, 100, [](auto, const auto&) { return true; }, [](auto) { return true; });
    ASSERT_EQ(keys.keycodes(), std::vector<SpareKeys::Code>{100});
    uint64_t last_ping = 0;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      // The character's value is used directly as its symbol.
      const auto sym = static_cast<SpareKeys::Sym>(s.ch);
      const std::string at = std::string(c.name) + ", step " + std::to_string(i);
      switch (s.op) {
        case Op::Bind: EXPECT_EQ(keys.bind(sym), s.expect) << at; break;
        case Op::Press:
        case Op::Release: {
          auto ref = keys.find(sym);
          ASSERT_TRUE(ref) << at;
          // A press or release finds the cell, gets its keycode and changes that key's hold count
          // by +1 or -1.
          auto pos = keys.use(ref);
          keys.touch(pos.kc, s.op == Op::Press ? +1 : -1);
          break;
        }
        case Op::Wait: clock.advance(std::chrono::milliseconds(s.ms)); break;
        // ping returns an id, and Pong answers only the latest one sent, which lets the "ping
        // before the press" case show that an older ping does not count.
        case Op::Ping: last_ping = keys.ping(); break;
        case Op::Pong: keys.pong(last_ping); break;
        case Op::Mute: keys.set_answers(false); break;
        case Op::Awaits: EXPECT_EQ(keys.awaits_answer(false), s.expect) << at; break;
        case Op::FreeIn: {
          // free_at gives an absolute time, so the expectation is now plus ms, or nullopt when no
          // cell waits on time alone.
          const auto want = s.ms < 0 ? std::nullopt
                                     : std::optional(clock.now() + std::chrono::milliseconds(s.ms));
          EXPECT_EQ(keys.free_at(false), want) << at;
          break;
        }
        case Op::AllHeld: EXPECT_EQ(keys.all_held(), s.expect) << at; break;
      }
    }
  }
}

TEST(SpareKeys, WritesRestoresAndTakesTheMapAnew) {
  FakeClock clock;
  SpareKeys keys(clock);
  auto all = [](auto, const auto&) { return true; };
  // Keycodes 100 and 101 are spare and nothing is pending, so no restore is due yet.
  keys.take(100, 101, all, [](auto) { return true; });
  EXPECT_FALSE(keys.restore_due());

  ASSERT_TRUE(keys.bind('a'));
  // With the flag, 'b' goes to the first level of the next group. That is index 2 of the eight
  // symbols, so the write for 100 is {'a', 0, 'b', ...} and 'b' is then used in group 1.
  ASSERT_TRUE(keys.bind('b', true));  // a first level: the next group's
  auto w = keys.pending();
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].kc, 100);
  EXPECT_EQ(w[0].syms, (SpareKeys::Syms{'a', 0, 'b', 0, 0, 0, 0, 0}));
  // Acknowledging the write for 100 clears the pending list.
  keys.written(100);
  EXPECT_TRUE(keys.pending().empty());
  EXPECT_EQ(keys.use(keys.find('b')).group, 1);

  // After a use, restore falls due RESTORE_AFTER from now. It is cancelled while a key is held,
  // and the release reports news.
  keys.note_use();
  EXPECT_EQ(keys.restore_due(), clock.now() + SpareKeys::RESTORE_AFTER);
  keys.touch(100, +1);  // held keys keep their bindings
  EXPECT_FALSE(keys.restore_due());
  keys.touch(100, -1);
  EXPECT_TRUE(keys.take_news());
  // Not before the focused client has looked the release up.
  clock.advance(SpareKeys::RESTORE_AFTER);
  // Once due, restore waits for the focused client's answer and writes nothing. After a pong it
  // queues keycode 100 with all-empty symbols.
  EXPECT_TRUE(keys.restore_awaits_answer());
  keys.restore();
  EXPECT_TRUE(keys.pending().empty());
  keys.pong(keys.ping());
  EXPECT_FALSE(keys.restore_awaits_answer());
  keys.restore();
  ASSERT_EQ(keys.pending().size(), 1u);
  EXPECT_EQ(keys.pending()[0].syms, SpareKeys::Syms{});
  keys.written(100);

  // Another program's map: 100 got symbols of its own, 102 lost its symbols.
  ASSERT_TRUE(keys.bind('c'));
  keys.written(100);
  // Retaking 100 to 102 with predicates that reject 100 leaves 101 and 102 as spare. The binding
  // of 'c' disappears and 100 is no longer spare.
  keys.take(
      100, 102, [](SpareKeys::Code kc, const auto&) { return kc != 100; },
      [](SpareKeys::Code kc) { return kc != 100; });
  EXPECT_EQ(keys.keycodes(), (std::vector<SpareKeys::Code>{101, 102}));
  EXPECT_FALSE(keys.find('c'));
  EXPECT_FALSE(keys.is_spare(100));
}

}  // namespace
}  // namespace drovanel::platform::x11
