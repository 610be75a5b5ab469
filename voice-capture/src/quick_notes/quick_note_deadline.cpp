#include "klovi/voice/quick_notes/quick_note_deadline.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>
#include <sstream>

namespace klovi::voice {
namespace {

using internal::DeadlineVerdict;

// The shared state of one call. Each of its three parts has a mutex of its
// own, and no code holds two at once; handles are resumed, callbacks run
// and stops requested only after a mutex has been released.
struct Race {
  QuickNoteDeadline deadline;
  std::shared_ptr<TaskGroup> tasks;

  // The box: the first verdict accepted wins.
  std::mutex boxMu;
  std::condition_variable boxCv;
  std::optional<DeadlineVerdict> verdict;

  // The trigger: set by whoever decides the race against the step.
  std::mutex triggerMu;
  bool fired = false;

  // The step's thread and when it ended.
  std::stop_source stepStop;
  std::mutex stepMu;
  std::condition_variable stepCv;
  bool stepEnded = false;

  std::stop_source timerStop;

  // The one-shot signal that releases the fallback verdict.
  std::mutex signalMu;
  bool signalled = false;

  void finish(DeadlineVerdict outcome) {
    {
      std::lock_guard lock(boxMu);
      if (verdict) return;
      verdict = outcome;
    }
    boxCv.notify_all();
  }

  DeadlineVerdict await() {
    std::unique_lock lock(boxMu);
    boxCv.wait(lock, [&] { return verdict.has_value(); });
    return *verdict;
  }

  // Whoever signals first reports the fallback.
  void signal(DeadlineVerdict fallback) {
    {
      std::lock_guard lock(signalMu);
      if (signalled) return;
      signalled = true;
    }
    finish(fallback);
  }

  static void claim(const std::shared_ptr<Race>& race, DeadlineVerdict fallback) {
    {
      std::lock_guard lock(race->triggerMu);
      if (race->fired) {
        // The other claimant reports; the step is asked to stop again all
        // the same, which costs nothing.
        race->stepStop.request_stop();
        return;
      }
      race->fired = true;
    }
    if (race->deadline.onTriggerClaimed) race->deadline.onTriggerClaimed();
    race->stepStop.request_stop();
    // Released once the step has really stopped, or once the grace is over.
    race->tasks->spawn([race, fallback] {
      {
        std::unique_lock lock(race->stepMu);
        race->stepCv.wait(lock, [&] { return race->stepEnded; });
      }
      race->signal(fallback);
    });
    race->tasks->spawn([race, fallback] {
      race->deadline.sleep(QuickNoteDeadline::kGraceSeconds, std::stop_token{});
      race->signal(fallback);
    });
  }
};

}  // namespace

std::string QuickNoteTimeout::errorDescription() const {
  std::string whole;
  if (std::isfinite(seconds) && std::fabs(seconds) < 9.0e18) {
    whole = std::to_string(std::llround(seconds));
  } else {
    std::ostringstream out;
    out << seconds;
    whole = out.str();
  }
  return what + " didn't finish within " + whole + "s.";
}

QuickNoteDeadlineSleep QuickNoteDeadline::clockSleep(platform::Clock& clock) {
  return [&clock](double seconds, std::stop_token stop) {
    if (std::isnan(seconds) || seconds <= 0) return;
    constexpr double kMaxNanoseconds = 9.2e18;
    const double nanoseconds = seconds * 1e9;
    if (nanoseconds >= kMaxNanoseconds) {
      // Past what a nanosecond count holds: only the stop ends it.
      std::mutex mu;
      std::condition_variable_any cv;
      std::unique_lock lock(mu);
      cv.wait(lock, stop, [] { return false; });
      return;
    }
    (void)clock.waitFor(std::chrono::nanoseconds(static_cast<std::int64_t>(nanoseconds)), stop);
  };
}

namespace internal {

DeadlineVerdict raceQuickNoteDeadline(const QuickNoteDeadline& deadline,
                                      std::function<void(std::stop_token)> step,
                                      std::stop_token caller) {
  auto race = std::make_shared<Race>();
  race->deadline = deadline;
  race->tasks = deadline.tasks ? deadline.tasks : TaskGroup::make();

  race->tasks->spawn([race, step = std::move(step)]() mutable {
    step(race->stepStop.get_token());
    bool claimed = false;
    {
      std::lock_guard lock(race->triggerMu);
      claimed = race->fired;
    }
    if (!claimed) race->finish(DeadlineVerdict::stepFinished);
    {
      std::lock_guard lock(race->stepMu);
      race->stepEnded = true;
    }
    race->stepCv.notify_all();
  });

  race->tasks->spawn([race] {
    race->deadline.sleep(race->deadline.seconds, race->timerStop.get_token());
    if (race->timerStop.stop_requested()) return;
    Race::claim(race, DeadlineVerdict::timedOut);
  });

  DeadlineVerdict verdict;
  {
    // Runs at once when the caller is already stopped; the step and the
    // timer have been started by then.
    std::stop_callback onCancel(caller, [race] { Race::claim(race, DeadlineVerdict::cancelled); });
    verdict = race->await();
  }
  race->stepStop.request_stop();
  race->timerStop.request_stop();
  return verdict;
}

}  // namespace internal
}  // namespace klovi::voice
