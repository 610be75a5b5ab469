// ModelWait: the time budget of an engine's wait for its speech model, the
// throttled per-poll check for lock waiters, and the retry loop around a
// model fetch with its delays (30, 60, 120, 300, then 600 s) and notices.
//
// Everything here blocks the calling thread only through the sleeper it is
// given; nothing keeps state between calls except the closure returned by
// lockWaitTick(), which belongs to one wait. A wait that is given a
// std::stop_token ends with the cancellation failure once a stop is
// requested, looking at it between slices and attempts.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "klovi/platform/clock.h"
#include "klovi/platform/file_system.h"

namespace klovi::engine {

class ModelWait {
 public:
  ModelWait() = delete;

  static constexpr double kBudget = 14400;
  static constexpr double kSlice = 5;
  static constexpr double kReminderInterval = 300;
  static constexpr std::string_view kLockBusyNotice =
      "waiting: another klovi-engine instance is loading/compiling the model…";
  static constexpr std::string_view kMissingModelNotice =
      "waiting: the speech model isn't on disk yet; it's fetched once the model lock is free…";

  // A failure seen by the wait: its text for people, the error domains and
  // codes of the error and the errors under it (outermost first), and
  // whether it is a fetch failure worth retrying.
  struct Failure {
    std::string description;
    std::vector<std::pair<std::string, std::int64_t>> codes;
    bool fetchFailure = false;
    // The wait (or the fetch under it) was cancelled.
    bool cancelled = false;
    // What the waiting line says of a fetch failure in place of the
    // description's summary, whole: a sentence of ours that names what the
    // user needs to end the wait. Empty: the summary.
    std::string notice = {};
    // The machine-readable line that goes before the waiting line, given
    // the pause before the next attempt (ModelWaitBreadcrumb); empty, or a
    // line that comes back empty: none.
    std::function<std::string(double delay)> waitLine = {};

    // A failure of one fetch attempt that may be retried.
    static Failure fetch(Failure underlying) {
      underlying.fetchFailure = true;
      return underlying;
    }
    // The failure a cancelled wait ends with.
    static Failure cancellation() { return Failure{"cancelled", {}, false, true}; }
  };

  using Sleeper = std::function<void(double seconds)>;
  using Emit = std::function<void(std::string_view line)>;

  // Sleeps on `clock` (negative counts as 0).
  static Sleeper defaultSleep(platform::Clock& clock);
  // The same, ending early once a stop is requested on `stop`.
  static Sleeper defaultSleep(platform::Clock& clock, std::stop_token stop);

  // True when the speech model `model` is complete under `root` in `fs`
  // now (LocalModelResolver answers a local folder).
  static bool isSpeechModelOnDisk(platform::FileSystem& fs, std::string_view model,
                                  std::string_view root);

  // A closure for the lock's onTick: it runs `check` when it never ran or at
  // least `checkEvery` seconds have passed since it last did, and otherwise
  // answers the last answer. `clock` must outlive the closure.
  static std::function<bool()> lockWaitTick(platform::Clock& clock, std::function<bool()> check,
                                            double checkEvery);

  // The pause before retry `attempt` (clamped to 1..5: 30, 60, 120, 300,
  // 600 s) when `elapsed` (negative counts as 0) plus it stays below the
  // budget; none otherwise or when `elapsed` is not finite.
  static std::optional<double> retryDelay(std::int64_t attempt, double elapsed);

  // Pauses up to `seconds` in slices of at most 5 s, asking `wakeEarly`
  // after each; true when it ended the pause. Not finite or not above 0:
  // false at once.
  static bool sleep(double seconds, const std::function<bool()>& wakeEarly, const Sleeper& sleeper);
  // The same, looking at `stop` before and after each slice: once a stop
  // is requested it ends with the cancellation failure.
  [[nodiscard]] static std::expected<bool, Failure> sleep(double seconds,
                                                          const std::function<bool()>& wakeEarly,
                                                          const Sleeper& sleeper,
                                                          std::stop_token stop);

  // True for the pairs that no retry can mend: NSPOSIXErrorDomain 28, 13, 1,
  // 30 and NSCocoaErrorDomain 640, 513, 257, 642.
  static bool isPermanent(std::string_view domain, std::int64_t code);
  // True when one of the failure's first 16 codes is permanent, or its
  // description names one as "Domain=<domain> Code=<code>".
  static bool isPermanent(const Failure& failure);

  // The description on one line (every line break a space; CR LF one
  // break), cut to its first 200 characters.
  static std::string summary(std::string_view description);

  // Runs `operation` until it succeeds. A failure that is not a fetch
  // failure is returned at once; a fetch failure is retried after its wait
  // line (when it has one), the notice "waiting: couldn't fetch the speech
  // model (…) — trying again in Ns…" (the failure's notice, else the
  // summary of its description) and a pause, unless it is permanent or the next pause would cross
  // the budget counted from `started`, in which case it is returned. The
  // returned failure is always the underlying one (fetchFailure false).
  // Once a stop is requested on `stop` (looked at before each attempt,
  // after a failed one and around each slice of a pause) the loop ends with
  // the cancellation failure; a fetch failure whose underlying failure is
  // itself a cancellation ends it at once with that failure.
  template <typename T>
  [[nodiscard]] static std::expected<T, Failure> run(
      std::chrono::steady_clock::time_point started, platform::Clock& clock,
      const std::function<bool()>& wakeEarly, const Emit& emit, const Sleeper& sleeper,
      const std::function<std::expected<T, Failure>()>& operation, std::stop_token stop = {}) {
    for (std::int64_t attempt = 0;;) {
      if (stop.stop_requested()) return std::unexpected(Failure::cancellation());
      std::expected<T, Failure> result = operation();
      if (result) return result;
      Failure failure = std::move(result).error();
      if (!failure.fetchFailure) return std::unexpected(std::move(failure));
      failure.fetchFailure = false;
      if (stop.stop_requested()) return std::unexpected(Failure::cancellation());
      if (failure.cancelled) return std::unexpected(std::move(failure));
      ++attempt;
      std::optional<double> delay = nextDelay(failure, attempt, elapsedSince(started, clock));
      if (!delay) return std::unexpected(std::move(failure));
      if (failure.waitLine) {
        if (const std::string line = failure.waitLine(*delay); !line.empty()) emit(line);
      }
      emit(retryNotice(failure, *delay));
      if (auto paused = sleep(*delay, wakeEarly, sleeper, stop); !paused) {
        return std::unexpected(std::move(paused).error());
      }
      if (elapsedSince(started, clock) >= kBudget) return std::unexpected(std::move(failure));
    }
  }

 private:
  static double elapsedSince(std::chrono::steady_clock::time_point started, platform::Clock& clock);
  static std::optional<double> nextDelay(const Failure& failure, std::int64_t attempt,
                                         double elapsed);
  static std::string retryNotice(const Failure& failure, double delay);
};

}  // namespace klovi::engine
