// voice::withQuickNoteDeadline: one step of the quick-note path (the
// transcription of a finished capture) bounded by a deadline. The step runs
// on a thread of its own and races a timer and the caller's stop token;
// the caller is answered exactly once: with the step's own result when it
// finishes first, with QuickNoteTimeout when the deadline passes first, or
// with QuickNoteCancelled when the caller's stop is requested first. A step
// that has lost is asked to stop through its token, and the caller is
// answered once it has stopped, but at the latest after a grace of 5
// seconds, so a step that ignores its token cannot hold the caller.
//
// Time comes only from the deadline's `sleep`, for the deadline and the
// grace alike, so tests move it by hand.
//
// Threading: the call blocks its calling thread; the step, the timer and
// the grace run on threads of `tasks`. Those threads may outlive the call:
// the grace sleeps to its end, and a step runs until it honours its token.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "klovi/platform/clock.h"
#include "klovi/voice/engines/background_task.h"

namespace klovi::voice {

// The deadline of a step passed before the step finished.
struct QuickNoteTimeout {
  double seconds = 0;
  std::string what;  // the step's name, first word of the description

  // `what`, " didn't finish within ", `seconds` rounded half away from
  // zero, "s." ("Transcription didn't finish within 90s."). A deadline
  // with no whole-number form is written as the number it is.
  std::string errorDescription() const;

  bool operator==(const QuickNoteTimeout&) const = default;
};

// The caller's stop was requested before the step finished.
struct QuickNoteCancelled {
  bool operator==(const QuickNoteCancelled&) const = default;
};

// Blocks for `seconds` (negative or NaN: none; infinite: until stopped)
// unless `stop` is requested first; never fails.
using QuickNoteDeadlineSleep = std::function<void(double seconds, std::stop_token stop)>;

struct QuickNoteDeadline {
  static constexpr double kGraceSeconds = 5;

  double seconds = 0;
  std::string what;
  // Requires: set; clockSleep() gives the usual one.
  QuickNoteDeadlineSleep sleep;
  // Called once when the race is decided against the step (deadline or
  // cancellation), before the step is asked to stop; on the timer's thread
  // or the thread that requests the caller's stop, so it must be short and
  // must not block.
  std::function<void()> onTriggerClaimed;
  // Where the step, timer and grace threads run; a group of their own when
  // null. An owner that must outlive them waits for its group.
  std::shared_ptr<TaskGroup> tasks;

  // A sleep that waits on `clock`'s monotonic time, cut short by its stop.
  // Requires: `clock` outlives every call made with it.
  static QuickNoteDeadlineSleep clockSleep(platform::Clock& clock);
};

// Why a bounded step has no value: its own error, the deadline, or the
// caller's stop.
template <typename E>
using QuickNoteDeadlineError = std::variant<E, QuickNoteTimeout, QuickNoteCancelled>;

namespace internal {

enum class DeadlineVerdict { stepFinished, timedOut, cancelled };

// Runs `step` against the deadline and `caller`; stepFinished once `step`
// returned before the race was decided against it.
DeadlineVerdict raceQuickNoteDeadline(const QuickNoteDeadline& deadline,
                                      std::function<void(std::stop_token)> step,
                                      std::stop_token caller);

}  // namespace internal

// Runs `operation(stop)`, which returns a std::expected<T, E>, within
// `deadline`; `stop` is requested once the step has lost the race. Result:
// the step's value, or its error as it stands (index 0), a QuickNoteTimeout
// with the deadline's seconds and what, or QuickNoteCancelled. A late
// result of a step that lost is dropped. Requires: `operation` returns
// without throwing; what it captures outlives it (it may outlive the call).
template <typename Operation>
auto withQuickNoteDeadline(const QuickNoteDeadline& deadline, Operation operation,
                           std::stop_token caller = {})
    -> std::expected<typename std::invoke_result_t<Operation&, std::stop_token>::value_type,
                     QuickNoteDeadlineError<
                         typename std::invoke_result_t<Operation&, std::stop_token>::error_type>> {
  using Outcome = std::invoke_result_t<Operation&, std::stop_token>;
  using Error = QuickNoteDeadlineError<typename Outcome::error_type>;
  // The step's thread fills the slot before it reports; the caller reads
  // it only on that report, so the two never touch it at once.
  auto slot = std::make_shared<std::optional<Outcome>>();
  const internal::DeadlineVerdict verdict = internal::raceQuickNoteDeadline(
      deadline,
      [slot, operation = std::move(operation)](std::stop_token stop) mutable {
        slot->emplace(operation(stop));
      },
      caller);
  switch (verdict) {
    case internal::DeadlineVerdict::stepFinished: {
      Outcome& outcome = **slot;
      if (outcome) {
        if constexpr (std::is_void_v<typename Outcome::value_type>) {
          return {};
        } else {
          return std::move(*outcome);
        }
      }
      return std::unexpected(Error(std::in_place_index<0>, std::move(outcome.error())));
    }
    case internal::DeadlineVerdict::timedOut:
      return std::unexpected(
          Error(std::in_place_index<1>, QuickNoteTimeout{deadline.seconds, deadline.what}));
    case internal::DeadlineVerdict::cancelled:
      break;
  }
  return std::unexpected(Error(std::in_place_index<2>));
}

}  // namespace klovi::voice
