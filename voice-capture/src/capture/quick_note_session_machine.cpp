/*
 * Takes one voice note at a time from a hotkey press through launch, capture and finish to a
 * toast, and publishes what the display shows. State is held on the main thread; starting,
 * polling, cancelling and finishing the recorder run on workers, which hand their results back
 * through MainPost. Each state change goes through setState, which also ducks or restores the
 * output and then emits the display. A callback that arrives late is recognised by the torn-down
 * flag, the state's kind, the finish token or the toast generation.
 */
#include "klovi/voice/capture/quick_note_session_machine.h"

#include <QMetaObject>
#include <QObject>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <future>
#include <iostream>
#include <list>
#include <mutex>
#include <tuple>
#include <utility>
#include <vector>

#include "klovi/voice/capture/level_meter.h"
#include "klovi/voice/capture/session_toasts.h"

namespace klovi::voice {
namespace {

using Handle = std::unique_ptr<app::SettingsScheduler::Handle>;
using Kind = QuickNoteSessionMachine::SessionState::Kind;
using State = QuickNoteSessionMachine::SessionState;

// A span the machine sleeps: nothing for a value that is not positive and
// finite or whose nanoseconds overflow 64 bits.
double sleepSpan(double seconds) {
  // Written as a negated comparison so that NaN is refused too. 0.4 comes back as 0.4, while 2e10
  // s is 2e19 ns, over the limit, and gives 0.
  if (!(seconds > 0) || !std::isfinite(seconds) || seconds * 1e9 >= 1.8446744073709552e19) {
    return 0;
  }
  return seconds;
}

// The format must hold exactly one conversion for a double; text beyond 255 characters is cut off.
std::string printf1(const char* format, double value) {
  char buffer[256];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

// Hands work to the main thread's event loop. Workers keep a share; the
// machine closes it before it goes, so a late post is dropped instead of
// reaching a machine that no longer exists.
class MainPost {
 public:
  explicit MainPost(QObject* context) : context_(context) {}
  void post(std::function<void()> work) {
    std::lock_guard<std::mutex> hold(mu_);
    // The lock is held across the check and the post, so once close() has returned no further work
    // can be queued. The queued connection makes work run later from the event loop, even when it
    // is posted from the main thread itself.
    if (context_ != nullptr)
      QMetaObject::invokeMethod(context_, std::move(work), Qt::QueuedConnection);
  }
  void close() {
    std::lock_guard<std::mutex> hold(mu_);
    context_ = nullptr;
  }

 private:
  std::mutex mu_;
  QObject* context_;
};

// Tells tailGrace which of the two grace periods applies.
enum class StopGesture { holdRelease, togglePress };

// The mode is fixed at the press, so a setting changed while the key is down does not alter what
// its release means.
struct ActivePress {
  QuickNoteActivationMode mode;
  QuickNoteSessionMachine::Instant at;
};

// The capture ticker: one pass per level interval, a recorder poll every
// levelTicksPerCapturePoll passes. A ticker cancelled while its poll runs
// ends when the poll answers; whoever waits for it to end queues onEnd.
struct Ticker {
  // A cancelled ticker schedules no more passes, but it counts as ended only after a running poll
  // has answered.
  bool cancelled = false;
  bool polling = false;
  bool ended = false;
  Handle timer;
  // Empty until the first tick, which then takes levelInterval() as its elapsed time.
  std::optional<QuickNoteSessionMachine::Instant> previousTick;
  std::int64_t counter = 0;
  // Run once by endTicker. A finish that found no capture waits here, so that an exit the last
  // poll saw is known before the toast is chosen.
  std::vector<std::function<void()>> onEnd;
};

// The launch or the finish in flight: a finish's stop request and its
// tail-grace timer.
struct ActiveTask {
  std::stop_source stop;
  Handle graceTimer;
};

// Numbers one finish's stage reports in the order they were made, on
// whichever threads they were made.
struct ReportSequence {
  std::mutex mu;
  // Incremented before use, so the first report is 1 and passes the check against a
  // lastModelPhaseSeq of 0.
  std::int64_t n = 0;
};

}  // namespace

struct QuickNoteSessionMachine::Impl {
  Impl(Deps deps, Timing timing, Copy copy, app::SettingsScheduler& scheduler)
      : deps(std::move(deps)),
        timing(std::move(timing)),
        copy(std::move(copy)),
        scheduler(scheduler),
        poster(std::make_shared<MainPost>(&context)) {
    // The parameter deps has been moved from and hides the member, so this-> is needed to reach
    // the live one.
    if (!this->deps.log) {
      this->deps.log = [](std::string_view line) {
        std::cerr << "[quicknote-hud] " << line << '\n';
      };
    }
    if (!this->deps.now) this->deps.now = [] { return std::chrono::system_clock::now(); };
  }

  Deps deps;
  const Timing timing;
  const Copy copy;
  app::SettingsScheduler& scheduler;
  QObject context;
  std::shared_ptr<MainPost> poster;
  struct Worker {
    // Shared with the thread, which sets it as its last act; spawn reads it to find workers it can
    // join almost without waiting.
    std::shared_ptr<std::atomic<bool>> done;
    std::jthread thread;
  };
  std::list<Worker> workers;

  State state;
  std::function<void(const std::optional<HUDViewState>&)> onHUDState;
  // True while a duck of this machine still has to be undone. Whoever restores the output early
  // clears it, so that setState does not restore a second time.
  bool outputDucked = false;
  std::optional<double> lastLevel;
  std::optional<SilenceStopTracker> silenceTracker;
  std::optional<Instant> startingSince;
  Handle startingHUDTask;
  std::shared_ptr<ActiveTask> activeTask;
  std::shared_ptr<Ticker> tickerTask;
  Handle modelPrepTask;
  Handle toastDismissTask;
  // Completes when the latest queued cancel has returned; the next launch waits for it.
  std::shared_future<void> pendingReleaseCancel;
  Handle quitDeadlineTask;
  bool startingHUDDue = false;
  std::uint64_t toastGeneration = 0;
  bool sawReportedModelPhase = false;
  std::int64_t lastModelPhaseSeq = 0;
  // Advanced at each finish, so that stage reports of an earlier one are dropped.
  std::int64_t finishToken = 0;
  bool isTornDown = false;
  std::optional<ActivePress> activePress;
  bool releasedDuringLaunch = false;
  // An exit the poll saw after the capture had already ended, kept for finishFailedNotCapturing to
  // explain the failed finish.
  std::optional<QuickNoteRecorderExit> unreportedExit;
  bool unreportedExitRecorded = true;
  bool quitPending = false;
  std::function<void(bool)> quitReply;
  bool quitDeadlineCancelledPipeline = false;

  void log(const std::string& line) { deps.log(line); }
  Instant now() { return deps.now(); }
  static double secondsBetween(Instant from, Instant to) {
    return std::chrono::duration<double>(to - from).count();
  }

  // Runs `work` on a worker joined at destruction; returns its stop source.
  std::stop_source spawn(std::function<void(std::stop_token)> work) {
    // Workers that have returned are joined here, so a long session does
    // not gather threads.
    workers.remove_if([](const Worker& w) { return w.done->load(); });
    // The flag is a separate shared object because the lambda starts running before its Worker
    // entry is in the list.
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::jthread thread([work = std::move(work), done](std::stop_token stop) {
      work(stop);
      done->store(true);
    });
    std::stop_source stop = thread.get_stop_source();
    workers.push_back(Worker{std::move(done), std::move(thread)});
    return stop;
  }
  void post(std::function<void()> work) { poster->post(std::move(work)); }

  // A span that sleepSpan refuses becomes a delay of zero, not a timer that never fires. Callers
  // that want no timer must test the span first, as showToast does.
  Handle after(double seconds, std::function<void()> work) {
    return scheduler.schedule(sleepSpan(seconds), std::move(work));
  }

  void emitHUD() {
    if (onHUDState) onHUDState(hudState());
  }

  // Ducking follows the edge between inactive and active states, not each change, so going from
  // starting to capturing to finishing ducks once. The sink is called last, when the state, the
  // timers and the output already agree.
  void setState(State next) {
    const State old = std::exchange(state, std::move(next));
    if (state.kind != Kind::starting) startingHUDTask.reset();
    if (state.kind != Kind::capturing) silenceTracker.reset();
    if (old.isActive() && !state.isActive()) {
      if (outputDucked) {
        outputDucked = false;
        deps.restoreOutput();
      }
    } else if (!old.isActive() && state.isActive()) {
      if (!outputDucked) {
        outputDucked = true;
        deps.duckOutput();
      }
    }
    emitHUD();
  }

  // --- hotkey edges ---

  void pressed() {
    switch (state.kind) {
      case Kind::idle:
        beginCapture();
        return;
      case Kind::toast:
        toastDismissTask.reset();
        beginCapture();
        return;
      case Kind::starting:
        // A hold whose release has not arrived cannot be pressed again, so the release must have
        // been lost; it is carried out now and the launch is cancelled.
        if (activePress && activePress->mode == QuickNoteActivationMode::hold) {
          log("second press during launch with an outstanding hold \u2014 treating it as the "
              "missed release");
          released();
        } else {
          log("hotkey press ignored \u2014 capture is still starting");
        }
        return;
      case Kind::capturing: {
        // A hold still outstanding here likewise means a missed release, so the stop gets the
        // grace of a hold. In toggle mode the first release has normally cleared activePress,
        // which gives togglePress.
        const StopGesture gesture =
            activePress && activePress->mode == QuickNoteActivationMode::hold
                ? StopGesture::holdRelease
                : StopGesture::togglePress;
        // Cleared before finishing, so the release that belongs to this second press finds no
        // press and does nothing.
        activePress.reset();
        beginFinish(true, gesture);
        return;
      }
      case Kind::finishing:
        log("hotkey press ignored \u2014 a " + copy.noun + " is being transcribed/saved");
        return;
    }
  }

  void released() {
    if (!activePress) return;
    const ActivePress press = *activePress;
    activePress.reset();
    // Letting go of a toggle press means nothing beyond forgetting it; the next press stops the
    // capture.
    if (press.mode == QuickNoteActivationMode::toggle) return;
    if (state.kind == Kind::capturing) {
      const double held = secondsBetween(press.at, now());
      // The times come from the wall clock, which can be set back. A negative span says nothing
      // about the real hold, so the audio is kept instead of being discarded as too short.
      if (held < 0) {
        log("clock moved backwards mid-hold \u2014 treating it as a deliberate hold and "
            "finishing");
        beginFinish(true, StopGesture::holdRelease);
      } else if (held >= timing.minimumHold) {
        beginFinish(true, StopGesture::holdRelease);
      } else {
        // With a minimum of 0.3 s, a hold of 0.5 s finishes the note, while one of 0.12 s ends
        // here, logged as 120ms, and its capture is cancelled.
        char line[200];
        std::snprintf(line, sizeof line,
                      "hold released after %.0fms \u2014 under the %.0fms minimum; discarding "
                      "the capture",
                      held * 1000, timing.minimumHold * 1000);
        log(line);
        cancelTicker(tickerTask);
        tickerTask.reset();
        enqueueReleaseCancel();
        showToast(Toast::tooQuick());
      }
    } else if (state.kind == Kind::starting) {
      // The state stays at starting until the launch answers; launched or handleStartError then
      // reads this flag to choose the toast.
      releasedDuringLaunch = true;
      log("hold released while the recorder was still starting \u2014 cancelling the launch");
      enqueueReleaseCancel();
      // The launch may take a while to give up, so the output comes back now and not at the state
      // change that follows.
      if (outputDucked) {
        outputDucked = false;
        deps.restoreOutput();
      }
    }
  }

  // Runs the recorder's cancel on a worker, so the hotkey handler does not block. Each cancel
  // waits for the one linked before it: with A still running, B starts after A, and the link then
  // points to B.
  void enqueueReleaseCancel() {
    std::shared_future<void> previous = pendingReleaseCancel;
    auto done = std::make_shared<std::promise<void>>();
    pendingReleaseCancel = done->get_future().share();
    spawn([this, previous, done](std::stop_token) {
      if (previous.valid()) previous.wait();
      deps.cancel();
      done->set_value();
    });
  }

  // --- the launch ---

  void beginCapture() {
    // The mode is read once per press. The release, the silence stop and the launch all go by this
    // reading.
    activePress = ActivePress{deps.activationMode(), now()};
    releasedDuringLaunch = false;
    startingSince = now();
    startingHUDDue = false;
    startingHUDTask.reset();
    setState(State::starting());
    // A launch that answers within the delay never shows the starting display, because leaving the
    // starting state drops this timer.
    startingHUDTask = after(timing.startingHUDDelay, [this] {
      if (isTornDown || state.kind != Kind::starting) return;
      startingHUDDue = true;
      emitHUD();
    });
    const QuickNoteActivationMode mode = activePress->mode;
    auto task = std::make_shared<ActiveTask>();
    activeTask = task;
    if (pendingReleaseCancel.valid()) {
      std::shared_future<void> pending = std::exchange(pendingReleaseCancel, {});
      // The cancel of an earlier press may still be running and could take down the new capture,
      // so the launch comes after it. The wait sits on a worker to keep the main thread free.
      spawn([this, pending, mode, task](std::stop_token) {
        pending.wait();
        post([this, mode, task] {
          if (isTornDown) return;
          // The key went up during the wait: nothing has been started, so a toast is enough and
          // launch is skipped.
          if (releasedDuringLaunch) {
            releasedDuringLaunch = false;
            showToast(Toast::launchEnded());
            return;
          }
          launch(mode, task);
        });
      });
    } else {
      launch(mode, task);
    }
  }

  void launch(QuickNoteActivationMode mode, const std::shared_ptr<ActiveTask>& task) {
    // The stop source is kept in the task, through which tearDown can ask a blocking start to give
    // up.
    task->stop = spawn([this, mode](std::stop_token stop) {
      auto result = deps.start(stop);
      post([this, mode, result = std::move(result)] { launched(mode, result); });
    });
  }

  void launched(QuickNoteActivationMode mode,
                const std::expected<void, VoiceCaptureFailure>& result) {
    if (isTornDown) return;
    if (!result) {
      handleStartError(result.error());
      return;
    }
    // The recorder came up although the key was already released. The cancel queued at the release
    // may have run before there was a recorder to stop, so another is queued.
    if (releasedDuringLaunch) {
      releasedDuringLaunch = false;
      enqueueReleaseCancel();
      showToast(Toast::launchEnded());
      return;
    }
    lastLevel = deps.readLevel();
    // Brings the first reading into 0 to 1: 1.3 becomes 1, NaN becomes 0, and a missing level
    // stays missing.
    if (lastLevel) lastLevel = std::isfinite(*lastLevel) ? std::clamp(*lastLevel, 0.0, 1.0) : 0.0;
    if (startingSince) {
      const double ms = std::max(0.0, secondsBetween(*startingSince, now()) * 1000);
      log("listening " + std::to_string(std::llround(ms)) + " ms after the press");
    }
    silenceTracker.reset();
    // A hold ends when the key goes up; silence ends only a toggle capture, and only if a policy
    // is set. The tracker is put in place before the ticker takes its first reading.
    if (mode == QuickNoteActivationMode::toggle) {
      if (const std::optional<SilenceStopPolicy> policy = deps.silenceStop()) {
        silenceTracker.emplace(*policy);
      }
    }
    setState(State::capturing(now()));
    startCaptureTicker();
  }

  void handleStartError(const VoiceCaptureFailure& failure) {
    using CK = QuickNoteCaptureError::Kind;
    // Null when the failure is of another type; such failures reach the general toast at the end.
    const auto* capture = std::get_if<QuickNoteCaptureError>(&failure);
    if (capture && capture->kind == CK::meetingInProgress) {
      showToast(Toast("Meeting recording in progress", copy.meetingRefusalDetail, false, false,
                      std::nullopt, true, false));
    } else if (capture && capture->kind == CK::quickNoteInProgress) {
      log("start refused: another voice capture holds the lock");
      showToast(Toast(copy.busyTitle, copy.busyDetail, false, false, std::nullopt, true, false));
    } else if (capture && capture->kind == CK::cancelledDuringLaunch && releasedDuringLaunch) {
      releasedDuringLaunch = false;
      showToast(Toast::launchEnded());
    } else {
      showToast(Toast(copy.failedTitle, SessionToasts::message(failure), true, false, std::nullopt,
                      true, false));
    }
  }

  // --- the capture ticker ---

  double levelInterval() const {
    // The level tick is used between the minimum and the capture tick, which wins if they
    // conflict. With a capture tick of 1 s, a level tick of 5 s gives 1 s, and so does a level
    // tick of 0, which falls back to the capture tick.
    const double c =
        timing.captureTick > 0 && std::isfinite(timing.captureTick) ? timing.captureTick : 1.0;
    const double l = timing.levelTick > 0 && std::isfinite(timing.levelTick) ? timing.levelTick : c;
    return std::min(c, std::max(l, Timing::minimumLevelTick));
  }

  void startCaptureTicker() {
    auto ticker = std::make_shared<Ticker>();
    tickerTask = ticker;
    scheduleTickerPass(ticker);
  }

  void scheduleTickerPass(const std::shared_ptr<Ticker>& ticker) {
    double interval = levelInterval();
    // Intervals too long for 64-bit nanoseconds become 1 s, and the floor of 1 ms keeps a tiny
    // setting from flooding the main thread with passes.
    if (!std::isfinite(interval) || interval * 1e9 >= 1.8446744073709552e19) interval = 1.0;
    interval = std::max(interval, 0.001);
    ticker->timer = scheduler.schedule(interval, [this, ticker] { tickerPass(ticker); });
  }

  void endTicker(const std::shared_ptr<Ticker>& ticker) {
    // Several paths may end the same ticker; the check makes the waiters run once. The list is
    // emptied before they are called.
    if (ticker->ended) return;
    ticker->ended = true;
    ticker->timer.reset();
    for (auto& waiter : std::exchange(ticker->onEnd, {})) waiter();
  }

  void cancelTicker(const std::shared_ptr<Ticker>& ticker) {
    if (!ticker) return;
    ticker->cancelled = true;
    ticker->timer.reset();
    // With a poll in flight the end is left to polled, so that waiters still hear what the poll
    // found.
    if (!ticker->polling) endTicker(ticker);
  }

  void tickerPass(const std::shared_ptr<Ticker>& ticker) {
    if (ticker->cancelled || isTornDown || state.kind != Kind::capturing) {
      endTicker(ticker);
      return;
    }
    // With 10 ticks per poll, passes one to nine raise the counter to 9 and read the level alone,
    // and the tenth polls the recorder. No pass is scheduled until the poll has answered, so the
    // polls of one ticker do not overlap.
    if (ticker->counter + 1 >= timing.levelTicksPerCapturePoll()) {
      ticker->polling = true;
      spawn([this, ticker](std::stop_token) {
        std::optional<QuickNoteRecorderExit> exit = deps.recorderExit();
        post([this, ticker, exit] { polled(ticker, exit); });
      });
      return;
    }
    ticker->counter += 1;
    if (levelTick(ticker)) scheduleTickerPass(ticker);
  }

  void polled(const std::shared_ptr<Ticker>& ticker,
              const std::optional<QuickNoteRecorderExit>& exit) {
    ticker->polling = false;
    if (exit) {
      // The exit ends the session here only while it is still capturing; otherwise another path
      // already owns the ending.
      if (!ticker->cancelled && !isTornDown && state.kind == Kind::capturing) {
        endTicker(ticker);
        handleRecorderExit(*exit);
        return;
      }
      // Kept audio is recorded at once, even when nobody will show a toast for it. The other kind
      // of exit has no folder to record and counts as recorded.
      const bool recorded =
          exit->kind == QuickNoteRecorderExit::Kind::vanished ? noteKeptAudio(exit->keptDir) : true;
      // Stored before endTicker, because the waiters it runs read these two fields.
      unreportedExit = exit;
      unreportedExitRecorded = recorded;
      log("recorder exit observed after the session had already ended \u2014 handing it to the "
          "path that ended it");
      endTicker(ticker);
      return;
    }
    if (ticker->cancelled || isTornDown || state.kind != Kind::capturing) {
      endTicker(ticker);
      return;
    }
    // The poll took the place of a level pass, so the level is read here and the count starts
    // again.
    ticker->counter = 0;
    if (levelTick(ticker)) scheduleTickerPass(ticker);
  }

  // False when the tick stopped the capture for silence.
  bool levelTick(const std::shared_ptr<Ticker>& ticker) {
    const Instant t = now();
    // The time that really passed is measured, so a slow poll or a late timer still adds its full
    // length to the silence count.
    const double dt =
        ticker->previousTick ? secondsBetween(*ticker->previousTick, t) : levelInterval();
    ticker->previousTick = t;
    const std::optional<double> level = deps.readLevel();
    if (!level) {
      lastLevel.reset();
      // A level that cannot be read is not proof of silence, so the run starts over.
      if (silenceTracker) silenceTracker->silentFor = 0;
    } else {
      lastLevel = LevelMeter::hold(lastLevel, *level, dt);
      // The tracker gets the raw level; the held one is for the meter on display.
      if (silenceTracker && silenceTracker->observe(*level, dt)) {
        stopForSilence();
        // The state is now finishing and has been emitted, so the caller must not schedule another
        // pass.
        return false;
      }
    }
    emitHUD();
    return true;
  }

  bool noteKeptAudio(const std::string& folder) {
    const std::string reason = "the recorder stopped before the " + copy.noun + " was finished";
    log(copy.noun + " recorder stopped unexpectedly \u2014 audio kept at " + folder);
    // The result says whether the durable record was written, which decides whether the toast may
    // time out.
    return deps.recordKeptAudio(folder, reason);
  }

  // Persistent either way; if the record failed, showToast gives it no time limit, since it is
  // then the last pointer to the folder.
  Toast vanishedToast(const std::string& keptDir, bool recorded) const {
    return Toast("Recording stopped \u2014 audio kept",
                 "The recorder stopped before the note was finished. What it captured is in the "
                 "folder below \u2014 a `.sb-*` file there may hold the full recording.",
                 true, true, keptDir, recorded, false);
  }
  Toast meetingCancelledToast() const {
    return Toast(copy.cancelledTitle, copy.cancelledDetail, false, false, std::nullopt, true,
                 false);
  }

  void handleRecorderExit(const QuickNoteRecorderExit& exit) {
    cancelTicker(tickerTask);
    tickerTask.reset();
    activePress.reset();
    if (exit.kind == QuickNoteRecorderExit::Kind::vanished) {
      const bool recorded = noteKeptAudio(exit.keptDir);
      showToast(vanishedToast(exit.keptDir, recorded));
      settleQuitWait(false);
    } else {
      log("a meeting recording took the microphone \u2014 cancelling the " + copy.noun + " (#407)");
      showToast(meetingCancelledToast());
      settleQuitWait(true);
    }
  }

  void stopForSilence() {
    if (state.kind != Kind::capturing || !silenceTracker) return;
    // Copied first, because the reset below destroys the tracker that holds it and the log line
    // still needs it.
    const double silentFor = silenceTracker->silentFor;
    silenceTracker.reset();
    activePress.reset();
    char line[200];
    std::snprintf(line, sizeof line,
                  "%.0fs of silence in press-to-start mode \u2014 finishing the %s as if stop was "
                  "pressed (#1101)",
                  silentFor, copy.noun.c_str());
    log(line);
    beginFinish(false, StopGesture::togglePress);
  }

  // --- the finish ---

  double tailGrace(bool withGrace, StopGesture gesture) const {
    // A toggle press takes its own grace when one is set; otherwise the common one applies. A
    // value that is not finite gives none, and the rest is clamped between zero and the maximum.
    if (!withGrace) return 0;
    const double chosen = timing.toggleStopTailGrace && gesture == StopGesture::togglePress
                              ? *timing.toggleStopTailGrace
                              : timing.stopTailGrace;
    if (!std::isfinite(chosen)) return 0;
    return std::clamp(chosen, 0.0, Timing::maximumStopTailGrace);
  }

  void beginFinish(bool withGrace, StopGesture gesture) {
    // The old ticker is carried along to finished, since its poll may still be running and may
    // know why the recorder is gone.
    std::shared_ptr<Ticker> oldTicker = std::exchange(tickerTask, nullptr);
    cancelTicker(oldTicker);
    sawReportedModelPhase = false;
    lastModelPhaseSeq = 0;
    // Counted up before the state changes, so a report from an earlier finish cannot match this
    // one.
    finishToken += 1;
    // Set before the grace period begins, so presses during it are ignored and the display reacts
    // at once.
    setState(State::finishing(QuickNoteFinishStage::transcribing(), std::nullopt));
    const double grace = tailGrace(withGrace, gesture);
    startModelPrepTimer(grace);
    if (grace > 0) {
      log(
          printf1("stop gesture \u2014 holding the recorder for %.0fms of tail grace before "
                  "finishing",
                  grace * 1000));
    }
    auto task = std::make_shared<ActiveTask>();
    activeTask = task;
    if (grace > 0) {
      task->graceTimer = after(grace, [this, task, oldTicker] {
        if (isTornDown) return;
        runFinish(task, oldTicker);
      });
    } else {
      runFinish(task, oldTicker);
    }
  }

  void runFinish(const std::shared_ptr<ActiveTask>& task, std::shared_ptr<Ticker> oldTicker) {
    // The output comes back when the grace is over, without waiting for the transcription,
    // although the session stays active.
    if (outputDucked) {
      outputDucked = false;
      deps.restoreOutput();
    }
    auto sequence = std::make_shared<ReportSequence>();
    const std::int64_t token = finishToken;
    // The reporter may be called after the machine has gone, so it owns a share of the poster. Its
    // use of this is confined to the posted work, which a closed poster drops.
    std::shared_ptr<MainPost> mainPost = poster;
    StageReporter reporter = [this, sequence, token, mainPost](QuickNoteFinishStage stage) {
      std::int64_t seq = 0;
      {
        // Only the numbering is locked. Two threads may post in the other order, which is why
        // noteFinishStage compares the numbers.
        std::lock_guard<std::mutex> hold(sequence->mu);
        seq = ++sequence->n;
      }
      mainPost->post([this, stage, seq, token] { noteFinishStage(stage, seq, token); });
    };
    task->stop = spawn([this, reporter, oldTicker](std::stop_token stop) {
      auto result = deps.finish(reporter, stop);
      post([this, result = std::move(result), oldTicker] { finished(result, oldTicker); });
    });
  }

  void noteFinishStage(QuickNoteFinishStage stage, std::int64_t seq, std::int64_t token) {
    // A report may arrive after its finish has ended or while a later one runs; both are dropped.
    if (token != finishToken || state.kind != Kind::finishing) return;
    switch (stage.kind) {
      case QuickNoteFinishStage::Kind::transcribing:
        return;
      case QuickNoteFinishStage::Kind::delivering:
        modelPrepTask.reset();
        setState(State::finishing(QuickNoteFinishStage::delivering(), std::nullopt));
        return;
      case QuickNoteFinishStage::Kind::model: {
        // If report 4 is handled before report 3, the late 3 is ignored and the display does not
        // step back. Once delivery has begun, model phases no longer count.
        if (state.stage.kind != QuickNoteFinishStage::Kind::transcribing ||
            seq <= lastModelPhaseSeq) {
          return;
        }
        const std::optional<QuickNoteModelPrep> previousPrep = state.modelPrep;
        const std::optional<library::SpeechModelWait> previousWait = state.modelWait;
        lastModelPhaseSeq = seq;
        sawReportedModelPhase = true;
        // A real report has come in, so the timer's guess at a first run is no longer wanted.
        modelPrepTask.reset();
        // The engine prepares and fetches anew at each attempt: until the
        // model is ready the display stays with the wait and its facts.
        if (previousPrep == QuickNoteModelPrep::waitingForDownload &&
            (stage.phase == ASRModelPhase::preparing ||
             stage.phase == ASRModelPhase::downloading)) {
          setState(State::finishing(QuickNoteFinishStage::transcribing(),
                                    QuickNoteModelPrep::waitingForDownload, previousWait));
          return;
        }
        // A ready model maps to no value, which brings the plain transcribing words back.
        setState(State::finishing(QuickNoteFinishStage::transcribing(), modelPrepFor(stage.phase),
                                  stage.wait));
        return;
      }
    }
  }

  void startModelPrepTimer(double grace) {
    // The finish starts only after the grace, so that is added: a grace of 0.5 s and a threshold
    // of 3 s fire after 3.5 s. The guess is shown only if no phase was reported and the state is
    // still plain transcribing.
    modelPrepTask = after(grace + timing.modelPrepThreshold, [this] {
      if (isTornDown || sawReportedModelPhase) return;
      if (state != State::finishing(QuickNoteFinishStage::transcribing(), std::nullopt)) return;
      setState(State::finishing(QuickNoteFinishStage::transcribing(),
                                QuickNoteModelPrep::assumedFirstRun));
    });
  }

  void finished(const std::expected<SessionOutcome, VoiceCaptureFailure>& result,
                const std::shared_ptr<Ticker>& oldTicker) {
    modelPrepTask.reset();
    if (result) {
      if (isTornDown) return;
      if (const auto* note = std::get_if<QuickNoteOutcome>(&*result);
          note && note->kind == QuickNoteOutcome::Kind::savedToApp && note->issue &&
          note->issue->kind == QuickNoteDeliveryIssue::Kind::notionFallback) {
        log("Notion did not take the quick note: " + note->issue->message);
      }
      showToast(SessionToasts::toast(*result));
      settleQuitWait(true);
      return;
    }
    const VoiceCaptureFailure& failure = result.error();
    const auto* capture = std::get_if<QuickNoteCaptureError>(&failure);
    // The recorder was already gone when the finish asked for it. The old ticker's poll may hold
    // the reason, so the toast waits until that ticker has ended.
    if (capture && capture->kind == QuickNoteCaptureError::Kind::notCapturing) {
      // The failure is captured by copy, because the result it refers to goes away with this call.
      auto go = [this, failure] { finishFailedNotCapturing(failure); };
      if (oldTicker && !oldTicker->ended) {
        oldTicker->onEnd.push_back(std::move(go));
      } else {
        go();
      }
      return;
    }
    finishFailed(failure);
  }

  void finishFailedNotCapturing(const VoiceCaptureFailure& failure) {
    if (!unreportedExit) {
      finishFailed(failure);
      return;
    }
    // Both values are taken and reset together, so this exit cannot explain a later note's
    // failure.
    const QuickNoteRecorderExit exit = *std::exchange(unreportedExit, std::nullopt);
    const bool recorded = std::exchange(unreportedExitRecorded, true);
    if (isTornDown) return;
    if (exit.kind == QuickNoteRecorderExit::Kind::vanished) {
      showToast(vanishedToast(exit.keptDir, recorded));
      settleQuitWait(false);
    } else {
      showToast(meetingCancelledToast());
      settleQuitWait(true);
    }
  }

  void finishFailed(const VoiceCaptureFailure& failure) {
    const std::optional<std::string> kept = QuickNoteKeptAudio::path(failure);
    const std::string message = SessionToasts::message(failure);
    // The quit deadline stopped this finish, so the app is about to go: the audio is recorded with
    // the quit as the reason, no toast is shown, and the quit proceeds.
    if (kept && quitDeadlineCancelledPipeline) {
      const auto* transcription = std::get_if<QuickNoteTranscriptionFailure>(&failure);
      const std::string reason = transcription ? transcription->reason : message;
      const std::string why =
          "quit while the " + copy.noun + " was still finishing (" + reason + ")";
      log("quit deadline cancelled the " + copy.noun + " \u2014 audio kept at " + *kept + ": " +
          why);
      if (!deps.recordKeptAudio(*kept, why)) logUnrecorded(*kept);
      settleQuitWait(true);
      return;
    }
    if (kept) {
      log(copy.noun + " failed \u2014 audio kept at " + *kept + " (" + message + ")");
      // Written before the teardown check, so kept audio gets its record even when there is no
      // display left to show it.
      const bool recorded = deps.recordKeptAudio(*kept, message);
      if (!recorded) logUnrecorded(*kept);
      if (isTornDown) return;
      showToast(SessionToasts::keptAudioToast(failure, *kept, copy, recorded));
      // Refuses a pending quit, which leaves the app open with the toast that points to the audio.
      settleQuitWait(false);
      return;
    }
    if (isTornDown) return;
    showToast(Toast(copy.failedTitle, message, true, false, std::nullopt, true, false));
    settleQuitWait(true);
  }

  void logUnrecorded(const std::string& path) {
    log("could not write the durable kept-audio record for " + path +
        " \u2014 the toast is the only pointer left, so it will not time out");
  }

  // --- toasts ---

  void showToast(Toast toast) {
    toastDismissTask.reset();
    // Read together with the flags before the toast is moved into the state.
    const std::uint64_t generation = ++toastGeneration;
    const bool persistent = toast.persistent;
    const bool recorded = toast.keptPathRecorded;
    const bool longer = toast.isError || toast.detail.has_value();
    setState(State::showing(std::move(toast)));
    std::optional<double> shown;
    // A plain success gets the short time; an error or a toast with detail gets the longer one. A
    // persistent toast gets the ceiling if its audio is recorded, and otherwise no timer at all.
    if (!persistent) {
      shown = longer ? timing.errorToastDuration : timing.successToastDuration;
    } else if (recorded) {
      shown = timing.persistentToastCeiling;
    }
    // Tested here because after() would turn an unusable duration into an immediate dismissal.
    if (shown && sleepSpan(*shown) > 0) {
      toastDismissTask = after(*shown, [this, generation] { expireToast(generation); });
    }
  }

  void expireToast(std::uint64_t generation) {
    // If toast 4's timer has already fired when toast 5 appears, the numbers differ and toast 5
    // stays.
    if (isTornDown || generation != toastGeneration || state.kind != Kind::toast) return;
    toastDismissTask.reset();
    setState(State::idle());
  }

  void dismiss() {
    if (state.kind == Kind::finishing &&
        state.modelPrep == QuickNoteModelPrep::waitingForDownload && activeTask && !quitPending) {
      // The finish gives up as after a failed transcription: its audio is
      // kept, recorded and offered for import.
      log("the wait for the speech model was stopped from the display \u2014 the " + copy.noun +
          "'s audio is kept");
      // Only asks: the state stays at finishing until the pipeline answers, and finished then
      // shows the result.
      activeTask->stop.request_stop();
      return;
    }
    if (state.kind != Kind::toast) return;
    toastDismissTask.reset();
    ++toastGeneration;
    setState(State::idle());
  }

  void importKept(const std::string& path) {
    if (state.kind != Kind::toast) return;
    // A copy, since showToast replaces the toast in the state while its fields are still needed.
    const Toast shown = state.toast;
    // The path must be the one on display, so a click meant for an earlier toast starts nothing.
    if (!shown.offersImport || shown.keptAudioPath != path) return;
    if (deps.importAudio(path)) {
      log("kept audio at " + path + " handed to the app's import");
      showToast(Toast::importStarted());
    } else {
      log("the app's import refused the kept audio at " + path);
      // Path, persistence and record flag carry over and the import stays on offer, so the user
      // can try again.
      showToast(Toast(shown.title, "Klovi couldn't import the file below.", true, shown.persistent,
                      path, shown.keptPathRecorded, true));
    }
  }

  // --- quitting ---

  TerminationDecision prepare(std::function<void(bool)> reply) {
    // A second quit request ends the wait: the first reply is answered with true, and the new one
    // is not called because the return value already answers it.
    if (quitReply) {
      settleQuitWait(true);
      return TerminationDecision::terminateNow;
    }
    if (state.kind == Kind::capturing) {
      activePress.reset();
      // The wait begins before the finish, so the finishing display uses the quit wording from its
      // first frame.
      beginQuitWait(std::move(reply));
      beginFinish(false, StopGesture::togglePress);
      return TerminationDecision::waitForCapture;
    }
    if (state.kind == Kind::finishing) {
      beginQuitWait(std::move(reply));
      return TerminationDecision::waitForCapture;
    }
    return TerminationDecision::terminateNow;
  }

  void beginQuitWait(std::function<void(bool)> reply) {
    quitPending = true;
    quitReply = std::move(reply);
    emitHUD();
    const double reserve = std::max(timing.quitCancelReserve, 0.0);
    // Two deadlines in a row. With a grace of 8 s and a reserve of 2 s, the finish is asked to
    // stop at 8 s and the quit is granted at 10 s unless the finish settles it earlier.
    quitDeadlineTask = after(std::max(timing.quitGrace, 0.0), [this, reserve] {
      if (!quitReply) return;
      // Set before the stop request, so that the failure the stop brings is treated as caused by
      // the quit.
      quitDeadlineCancelledPipeline = true;
      if (activeTask) activeTask->stop.request_stop();
      quitDeadlineTask = after(reserve, [this] { quitReserveEnded(); });
    });
  }

  void quitReserveEnded() {
    if (!quitReply) return;
    // The pipeline did not answer within the reserve, so finishFailed has not recorded anything;
    // the audio it was working on is recorded from here.
    if (const std::optional<std::string> path = deps.inFlightAudioPath()) {
      log("quit deadline reached while a " + copy.noun + " was still finishing \u2014 " +
          "audio kept at " + *path);
      // The app quits either way; a failed record changes nothing now.
      (void)deps.recordKeptAudio(*path, "quit while the " + copy.noun + " was still finishing");
    } else {
      log("quit deadline reached while a " + copy.noun + " was still finishing \u2014 " +
          "no finalized audio to point at");
    }
    settleQuitWait(true);
  }

  void settleQuitWait(bool allowQuit) {
    quitDeadlineTask.reset();
    quitDeadlineCancelledPipeline = false;
    if (!quitReply) return;
    // The reply is taken out and the flag cleared before the call, so it is answered once, even if
    // the reply calls back into the machine.
    std::function<void(bool)> reply = std::exchange(quitReply, nullptr);
    quitPending = false;
    reply(allowQuit);
  }

  // --- the display ---

  std::optional<HUDViewState> hudState() {
    using I = HUDViewState::Indicator;
    HUDViewState hud;
    switch (state.kind) {
      case Kind::idle:
        return std::nullopt;
      case Kind::starting:
        // The clock is checked besides the timer's flag, so a display asked for after the delay is
        // right even if the timer has not fired yet.
        if (!startingHUDDue && startingSince &&
            secondsBetween(*startingSince, now()) < timing.startingHUDDelay) {
          return std::nullopt;
        }
        hud.indicator = I::spinner;
        hud.text = "Starting\u2026";
        return hud;
      case Kind::capturing: {
        const double elapsed = secondsBetween(state.startedAt, now());
        hud.indicator = I::recordDot;
        // Whole seconds passed, not rounded: 61.9 s counts as 61.
        hud.text = HUDViewState::formatElapsed(static_cast<std::int64_t>(std::trunc(elapsed)));
        hud.level = lastLevel;
        return hud;
      }
      case Kind::finishing:
        hud.indicator = I::spinner;
        std::tie(hud.text, hud.detail) = finishingWords();
        if (state.modelPrep == QuickNoteModelPrep::waitingForDownload) {
          hud.modelWait = state.modelWait;
          // Closing the display stops a wait that may last hours.
          hud.isDismissible = !quitPending && activeTask != nullptr;
        }
        return hud;
      case Kind::toast:
        hud.indicator = I::none;
        hud.text = state.toast.title;
        hud.detail = state.toast.detail;
        hud.isError = state.toast.isError;
        hud.keptAudioPath = state.toast.keptAudioPath;
        hud.isDismissible = true;
        hud.offersImport = state.toast.offersImport;
        return hud;
    }
    return std::nullopt;
  }

  std::pair<std::string, std::optional<std::string>> finishingWords() const {
    using P = QuickNoteModelPrep;
    constexpr const char* kFirstRun =
        "First run downloads the speech model \u2014 this can take a few minutes.";
    const bool delivering = state.stage.kind == QuickNoteFinishStage::Kind::delivering;
    // Two sets of words: without a quit they name the current step, with one they say what happens
    // to the note when the app closes.
    if (!quitPending) {
      if (delivering) return {copy.deliveringLabel, std::nullopt};
      if (!state.modelPrep) return {"Transcribing\u2026", std::nullopt};
      switch (*state.modelPrep) {
        case P::preparing:
          return {"Preparing model\u2026", std::nullopt};
        case P::downloading:
          return {"Downloading speech model\u2026", kFirstRun};
        case P::waitingForOtherWork:
          return {"Waiting for another transcription\u2026",
                  "Klovi is transcribing a recording and will do your note next. Your audio is "
                  "safe."};
        case P::assumedFirstRun:
          return {"Preparing model\u2026", kFirstRun};
        case P::waitingForDownload: {
          const std::string stop = " Close this to stop waiting: your audio is kept.";
          return {"Waiting for the speech model\u2026",
                  state.modelWait ? state.modelWait->sentence() + stop
                                  : "The speech model didn't download. Klovi keeps trying." + stop};
        }
      }
    }
    if (delivering) return {copy.finishingForQuitLabel, copy.deliveringQuitDetail};
    if (!state.modelPrep)
      return {copy.finishingForQuitLabel, "Klovi will quit as soon as it lands."};
    switch (*state.modelPrep) {
      case P::downloading:
      case P::waitingForDownload:
        return {copy.finishingForQuitLabel,
                "The speech model is still downloading \u2014 Klovi will quit shortly either way, "
                "and your audio is kept."};
      case P::waitingForOtherWork:
        return {copy.finishingForQuitLabel,
                "Your note is queued behind another transcription \u2014 Klovi will quit shortly "
                "either way, and your audio is kept."};
      // Both fall through to the closing sentence about a model still being prepared.
      case P::preparing:
      case P::assumedFirstRun:
        break;
    }
    return {copy.finishingForQuitLabel,
            "The speech model is still preparing \u2014 Klovi will quit shortly either way, and "
            "your audio is kept."};
  }

  // --- teardown ---

  void tearDown() {
    // Read first, because the move to idle below would hide that a recorder may be running.
    const bool wasActive = state.isActive();
    // Set before anything else, so callbacks that still arrive, or that the quit reply sets off,
    // find the machine closed.
    isTornDown = true;
    settleQuitWait(true);
    // Dropped before the change to idle, which therefore restores the output without calling a
    // display that may be going away.
    onHUDState = nullptr;
    activePress.reset();
    releasedDuringLaunch = false;
    unreportedExit.reset();
    unreportedExitRecorded = true;
    // A queued cancel still runs; only the link to it goes.
    pendingReleaseCancel = {};
    if (activeTask) {
      activeTask->stop.request_stop();
      activeTask->graceTimer.reset();
      activeTask.reset();
    }
    cancelTicker(tickerTask);
    tickerTask.reset();
    modelPrepTask.reset();
    toastDismissTask.reset();
    ++toastGeneration;
    startingHUDTask.reset();
    startingSince.reset();
    startingHUDDue = false;
    setState(State::idle());
    // Runs on a worker, so teardown itself does not block; the destructor joins it.
    if (wasActive) spawn([this](std::stop_token) { deps.cancel(); });
  }
};

QuickNoteSessionMachine::QuickNoteSessionMachine(Deps deps, Timing timing, Copy copy,
                                                 app::SettingsScheduler& scheduler)
    : impl_(
          std::make_unique<Impl>(std::move(deps), std::move(timing), std::move(copy), scheduler)) {}

QuickNoteSessionMachine::~QuickNoteSessionMachine() {
  if (!impl_->isTornDown) impl_->tearDown();
  // Order matters. The poster is closed first so workers can post nothing more, then all are asked
  // to stop, and clear() joins them while the rest of Impl still exists. Left to member
  // destruction, the fields declared after the list would go before the threads that may use them.
  impl_->poster->close();
  for (Impl::Worker& worker : impl_->workers) worker.thread.request_stop();
  impl_->workers.clear();
}

const QuickNoteSessionMachine::SessionState& QuickNoteSessionMachine::state() const {
  return impl_->state;
}
bool QuickNoteSessionMachine::quitPending() const { return impl_->quitPending; }
std::optional<HUDViewState> QuickNoteSessionMachine::hudState() const { return impl_->hudState(); }
void QuickNoteSessionMachine::setOnHUDState(
    std::function<void(const std::optional<HUDViewState>&)> sink) {
  // The current state is not sent to a new sink; it hears from the next change on, and hudState()
  // gives the present one.
  impl_->onHUDState = std::move(sink);
}
void QuickNoteSessionMachine::handle(HotkeyEvent event) {
  event == HotkeyEvent::pressed ? hotkeyPressed() : hotkeyReleased();
}
void QuickNoteSessionMachine::hotkeyPressed() { impl_->pressed(); }
void QuickNoteSessionMachine::hotkeyReleased() { impl_->released(); }
void QuickNoteSessionMachine::dismissToast() { impl_->dismiss(); }
void QuickNoteSessionMachine::importKeptAudio(const std::string& path) { impl_->importKept(path); }
QuickNoteSessionMachine::TerminationDecision QuickNoteSessionMachine::prepareForTermination(
    std::function<void(bool)> reply) {
  return impl_->prepare(std::move(reply));
}
void QuickNoteSessionMachine::teardown() {
  // Repeated calls do nothing, so the owner may tear down early and the destructor will not cancel
  // twice.
  if (!impl_->isTornDown) impl_->tearDown();
}

}  // namespace klovi::voice
