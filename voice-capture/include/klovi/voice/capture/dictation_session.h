// voice::DictationSession: what dictation brings to the capture session
// machine it shares with quick notes (its wording, its timings and the
// prefix of its log lines), and the test insertion of the dictation
// settings: a countdown of 3, 2, 1 seconds, then the test phrase inserted
// into whatever application is in front, with the insertion method the
// settings file holds at that moment.
//
// At most one test insertion runs in the process at a time; a second one,
// or one while a quick note or dictation is captured, is refused.
//
// makeDeps() gives the dictation hotkey's session machine its dependency
// set: captures of the dictation kind through the shared controller, their
// text inserted into the front application (refused text saved as a quick
// note by the controller).
//
// Threading: copy(), timing(), preferredStrategy() and makeDeps() from any
// thread; the set's calls as the session machine makes them.
// testInsertion() from any thread but the main one: it blocks for the
// countdown and the insertion.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "klovi/voice/capture/quick_note_session_copy.h"
#include "klovi/voice/capture/quick_note_session_machine.h"
#include "klovi/voice/capture/quick_note_session_timing.h"
#include "klovi/voice/capture/session_deps_params.h"
#include "klovi/voice/dictation/dictation_inserter.h"
#include "klovi/voice/dictation/dictation_insertion_result.h"
#include "klovi/voice/dictation/dictation_settings.h"

namespace klovi::voice {

// Why a test insertion gave no result.
struct DictationSessionError {
  enum class Kind {
    // It was stopped before it inserted anything.
    cancelled,
    // The insertion broke off: `detail` says what went wrong.
    failed,
  };
  Kind kind = Kind::cancelled;
  std::string detail;

  static const DictationSessionError cancelled;
  static DictationSessionError failed(std::string detail) {
    return {Kind::failed, std::move(detail)};
  }
  bool operator==(const DictationSessionError&) const = default;
  // For people: "the test insertion was stopped", or the failure's detail.
  std::string description() const;
};
inline const DictationSessionError DictationSessionError::cancelled{};

struct DictationSession {
  static constexpr std::string_view kLogPrefix = "[dictation-hud] ";

  // Built once; live for the whole process.
  static const QuickNoteSessionCopy& copy();
  static const QuickNoteSessionTiming& timing();

  // The strategy to try first: the insertion method `settings` gives, read
  // afresh; a value not known prefers paste.
  static DictationInsertionStrategy preferredStrategy(const DictationSettingsSource& settings);

  // The dictation dependency set: start is startDictation() (it logs
  // "dictation start"), finish is finishDictation() inserting through
  // `inserter` with preferredStrategy() read afresh at each finish (the
  // outcome or the error unchanged); the activation mode is
  // KLOVI_DICTATION_ACTIVATION's, read afresh on every call; logs without
  // params.log carry kLogPrefix. Holds no state but what it shares.
  // Requires: params.controller, the readers and clock of `params` and
  // `inserter` are set.
  static QuickNoteSessionMachine::Deps makeDeps(SessionDepsParams params,
                                                std::shared_ptr<DictationInserting> inserter);

  struct TestInsertion {
    DictationInserting& inserter;
    // Read once, after the countdown.
    DictationSettingsSource settings;
    // True while a quick note or dictation is captured or finished.
    std::function<bool()> captureInFlight;
    // Called with the seconds left (3, 2, 1), each before a second's wait.
    std::function<void(int secondsLeft)> tick;
    // Waits that many seconds. Empty: a wait that a stop request cuts
    // short (without failing).
    std::function<void(double seconds)> sleep;
  };

  // Counts down (tick, then one second's sleep, for 3, 2 and 1 seconds
  // left) and inserts DictationSettingsPolicy::kTestInsertionPhrase with
  // the preferred strategy; the inserter's result, refusals included.
  // CaptureInProgress, without ticking or inserting, when another test
  // insertion is running in this process or `captureInFlight` is true at
  // the start; CaptureInProgress, without inserting, when it is true after
  // the countdown. cancelled when `stop` is requested before a tick or
  // before the insertion; nothing is inserted then. failed when the
  // insertion broke off with an exception (what it said is the detail),
  // so the screen can say why. Whatever the way out,
  // the next test insertion may start at once. Blocks in `sleep` and in
  // the inserter. Requires: everything `params` refers to outlives the
  // call.
  [[nodiscard]] static std::expected<DictationInsertionResult, DictationSessionError> testInsertion(
      const TestInsertion& params, std::stop_token stop = {});
};

}  // namespace klovi::voice
