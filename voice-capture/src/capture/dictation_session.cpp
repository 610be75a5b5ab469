#include "klovi/voice/capture/dictation_session.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "klovi/voice/dictation/dictation_insertion_strategy.h"
#include "klovi/voice/dictation/dictation_settings_policy.h"

namespace klovi::voice {
namespace {

// The settings screen may start a test insertion from several places (and
// a second click lands while the first counts down); one flag for the
// whole process keeps the insertions from interleaving their phrases.
std::mutex& testInsertionLock() {
  static std::mutex lock;
  return lock;
}
bool testInsertionRunning = false;

// Clears the running flag on every way out once it was set.
class RunningFlag {
 public:
  static bool trySet() {
    std::lock_guard<std::mutex> hold(testInsertionLock());
    if (testInsertionRunning) return false;
    testInsertionRunning = true;
    return true;
  }
  ~RunningFlag() {
    std::lock_guard<std::mutex> hold(testInsertionLock());
    testInsertionRunning = false;
  }
};

// A wait on the real clock that a stop request ends early: the countdown
// of a screen the user navigates away from must not hold its thread.
void stoppableSleep(double seconds, std::stop_token stop) {
  if (seconds <= 0) return;
  std::mutex mu;
  std::condition_variable_any woken;
  std::unique_lock<std::mutex> hold(mu);
  woken.wait_for(hold, stop, std::chrono::duration<double>(seconds), [] { return false; });
}

}  // namespace

const QuickNoteSessionCopy& DictationSession::copy() {
  static const QuickNoteSessionCopy kCopy{
      .noun = "dictation",
      .failedTitle = "Dictation failed",
      .busyTitle = "Voice capture already in progress",
      .busyDetail =
          "Another voice capture is starting or finishing elsewhere \u2014 try again in a moment.",
      .meetingRefusalDetail = "Stop the meeting recording before dictating.",
      .cancelledTitle = "Dictation cancelled",
      .cancelledDetail =
          "A meeting recording started \u2014 meetings take over the microphone, so "
          "this dictation wasn't inserted.",
      .finishingForQuitLabel = "Finishing your dictation\u2026",
      .deliveringLabel = "Inserting\u2026",
      .deliveringQuitDetail = "Inserting \u2014 Klovi will quit as soon as it lands.",
      .keptNotTranscribedTitle = "Dictation not transcribed \u2014 audio kept",
      .keptNotSavedTitle = "Dictation not inserted \u2014 audio kept",
  };
  return kCopy;
}

const QuickNoteSessionTiming& DictationSession::timing() {
  static const QuickNoteSessionTiming kTiming{
      .captureTick = 1.0,
      .levelTick = 1.0 / 15.0,
      .modelPrepThreshold = 2.0,
      .successToastDuration = 2.5,
      .errorToastDuration = 6.0,
      .persistentToastCeiling = 600,
      .minimumHold = 0.4,
      .stopTailGrace = 0.3,
      .toggleStopTailGrace = 1.0,
      .quitGrace = 20,
      .quitCancelReserve = 8,
      .startingHUDDelay = 0.25,
  };
  return kTiming;
}

DictationInsertionStrategy DictationSession::preferredStrategy(
    const DictationSettingsSource& settings) {
  const ResolvedInsertion method = DictationInsertionResolver::resolve(settings);
  return parseInsertionStrategy(method.raw).value_or(DictationInsertionStrategy::paste);
}

std::expected<DictationInsertionResult, DictationSessionError> DictationSession::testInsertion(
    const TestInsertion& params, std::stop_token stop) {
  if (!RunningFlag::trySet()) return DictationRefusal(CaptureInProgress{});
  const RunningFlag running;
  if (params.captureInFlight && params.captureInFlight()) {
    return DictationRefusal(CaptureInProgress{});
  }

  for (int secondsLeft = DictationSettingsPolicy::kTestInsertionCountdown; secondsLeft >= 1;
       --secondsLeft) {
    if (stop.stop_requested()) return std::unexpected(DictationSessionError::cancelled);
    if (params.tick) params.tick(secondsLeft);
    if (params.sleep) {
      params.sleep(1.0);
    } else {
      stoppableSleep(1.0, stop);
    }
  }

  if (stop.stop_requested()) return std::unexpected(DictationSessionError::cancelled);
  // A capture that started during the countdown owns the front
  // application's attention (and may be inserting itself).
  if (params.captureInFlight && params.captureInFlight()) {
    return DictationRefusal(CaptureInProgress{});
  }
  return params.inserter.insert(DictationSettingsPolicy::kTestInsertionPhrase,
                                preferredStrategy(params.settings));
}

}  // namespace klovi::voice
