#include "klovi/voice/capture/dictation_session.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "capture/session_deps_common.h"
#include "klovi/voice/capture/voice_capture_controller.h"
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

const QuickNoteSessionCopy& DictationSession::copy() { return QuickNoteSessionCopy::dictation(); }

const QuickNoteSessionTiming& DictationSession::timing() {
  return QuickNoteSessionTiming::dictation();
}

DictationInsertionStrategy DictationSession::preferredStrategy(
    const DictationSettingsSource& settings) {
  const ResolvedInsertion method = DictationInsertionResolver::resolve(settings);
  return parseInsertionStrategy(method.raw).value_or(DictationInsertionStrategy::paste);
}

QuickNoteSessionMachine::Deps DictationSession::makeDeps(
    SessionDepsParams params, std::shared_ptr<DictationInserting> inserter) {
  QuickNoteSessionMachine::Deps deps = internal::commonSessionDeps(params, kLogPrefix);
  const std::shared_ptr<VoiceCaptureController> controller = params.controller;
  // The readers the per-call settings go through; shared by finish and
  // activationMode, which copy nothing else.
  struct Settings {
    std::string configEnvPath;
    std::map<std::string, std::string> processEnv;
    platform::FileSystem* fs;
    platform::Environment* system;
    library::RefusalLog* refusals;
    DictationSettingsSource source() const {
      return {configEnvPath, processEnv, *fs, *system, *refusals};
    }
  };
  auto settings = std::make_shared<const Settings>(Settings{std::move(params.configEnvPath),
                                                            std::move(params.processEnv), params.fs,
                                                            params.system, params.refusals});
  deps.start = [controller](std::stop_token) { return controller->startDictation(); };
  deps.finish = [controller, settings, inserter](QuickNoteSessionMachine::StageReporter report,
                                                 std::stop_token stop) {
    const DictationInsertionStrategy preferred = preferredStrategy(settings->source());
    return controller->finishDictation(
        [inserter, preferred](const std::string& text) {
          return inserter->insert(text, preferred);
        },
        report, stop);
  };
  deps.activationMode = [settings] {
    return DictationActivationResolver::resolve(settings->source()).mode;
  };
  return deps;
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
  // The insertion runs on the settings screen's own thread: anything it
  // throws (the display's and the bus's layers, memory) would end the
  // application there, so it is the test's failure instead, said in words.
  try {
    return params.inserter.insert(DictationSettingsPolicy::kTestInsertionPhrase,
                                  preferredStrategy(params.settings));
  } catch (const std::exception& broken) {
    return std::unexpected(DictationSessionError::failed(broken.what()));
  }
}

std::string DictationSessionError::description() const {
  if (kind == Kind::cancelled) return "the test insertion was stopped";
  return detail.empty() ? std::string("the insertion broke off") : detail;
}

}  // namespace klovi::voice
