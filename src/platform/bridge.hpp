#pragma once
// What the shell's page bridge hands the command layer: one call from a page, and the responder
// that carries its one answer back. The shell implements the sink; the command layer answers.
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace drovanel {

// Transport of one answer back to the page that called; the shell's bridge implements it.
// Each method receives a JSON text: the answer's value, or the failure's value (always a
// JSON string here). Called at most once per call, from any thread.
class ReplySink {
 public:
  virtual ~ReplySink() = default;
  virtual void succeed(std::string json) = 0;
  virtual void fail(std::string json) = 0;
};

// The answer of one call. Copies share one state, so an asynchronous handler can keep a copy
// and answer later from another thread. Only the first answer reaches the page; a call whose
// last copy goes away unanswered is answered with UNANSWERED_ERROR, so the page never waits
// for ever.
class Responder {
 public:
  explicit Responder(std::unique_ptr<ReplySink> sink);

  // Success with a JSON text (compact, as the writers make it).
  void ok(std::string json) const;
  // Success without a value: `null`.
  void ok_null() const;
  // Failure: `text` goes to the page as a JSON string.
  void fail(std::string_view text) const;

  bool answered() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

inline constexpr std::string_view UNANSWERED_ERROR = "命令未返回结果";

// One command as the shell's bridge delivers it.
struct CommandCall {
  std::string name;
  nlohmann::json args;  // the arguments object; anything else reads as having no members
  std::string window;   // label of the window that sent it
  Responder responder;
};

}  // namespace drovanel
