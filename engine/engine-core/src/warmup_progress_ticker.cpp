/*
 * Reports warm-up progress from its own thread: each tick emits two download percentages and a
 * heartbeat, then pauses until the next. `start` returns once the first tick is out, and `stop`
 * ends and joins the thread. The clock, file system and emitter are held by reference and must
 * outlive it.
 */
#include "warmup_progress_ticker.h"

#include <condition_variable>
#include <mutex>
#include <utility>

namespace klovi::engine {

WarmupProgressTicker::WarmupProgressTicker(Target speech, Target summary,
                                           std::chrono::steady_clock::time_point started,
                                           platform::Clock& clock, platform::FileSystem& fs,
                                           WarmupEmitter& emitter, WarmupPause pause)
    : speech_(std::move(speech)),
      summary_(std::move(summary)),
      started_(started),
      clock_(clock),
      fs_(fs),
      emitter_(emitter),
      pause_(std::move(pause)) {}

// The thread uses the members, so it has to be joined before they are destroyed.
WarmupProgressTicker::~WarmupProgressTicker() { stop(); }

void WarmupProgressTicker::start() {
  std::stop_source firstTick;
  std::mutex mu;
  std::condition_variable_any cv;
  thread_ = std::jthread([this, firstTick](std::stop_token stop) mutable {
    run(std::move(stop), std::move(firstTick));
  });
  // The ticker's thread requests a stop on `firstTick` once its first tick
  // is out (or it ended without one).
  std::unique_lock<std::mutex> lock(mu);
  // The predicate is always false and nothing notifies `cv`, so only the stop request ends this
  // wait. Copies of a stop source share one state, which is how the thread's request arrives here.
  cv.wait(lock, firstTick.get_token(), [] { return false; });
}

void WarmupProgressTicker::stop() {
  // Not joinable before `start` or after an earlier `stop`, so such calls do nothing.
  if (!thread_.joinable()) return;
  thread_.request_stop();
  thread_.join();
}

void WarmupProgressTicker::run(std::stop_token stop, std::stop_source firstTick) {
  bool first = true;
  while (!stop.stop_requested()) {
    tick();
    if (first) {
      first = false;
      firstTick.request_stop();
    }
    if (!pause_(stop, kInterval)) break;
  }
  // Releases `start` when a stop came before the first tick; a repeated request has no effect.
  firstTick.request_stop();
}

void WarmupProgressTicker::tick() {
  const int speechPct = downloadPercent(fs_, speech_.folder, speech_.expectedBytes);
  emitter_.emit({ProgressEvent::Download{speech_.label, speechPct}});
  emitter_.emit({ProgressEvent::Download{
      summary_.label, downloadPercent(fs_, summary_.folder, summary_.expectedBytes)}});
  // The flag keeps later ticks at 99 from repeating the phase.
  if (speechPct == 99 && !compilingSent_) {
    compilingSent_ = true;
    emitter_.emit({ProgressEvent::Phase{"compiling"}});
  }
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::seconds>(clock_.monotonicNow() - started_).count();
  emitter_.emit({ProgressEvent::Heartbeat{elapsed}});
}

}  // namespace klovi::engine
