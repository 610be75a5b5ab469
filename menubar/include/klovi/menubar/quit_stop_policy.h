// menubar::QuitStopPolicy: what a quit does about a live recording: it
// stops the recording first, through the stop script, unless a stop is
// already running (which it adopts) or a start is (which it waits for).
// Also the two small types every script launch speaks in.
//
// Threading: pure values and functions.
#pragma once

#include <optional>

namespace klovi::menubar {

enum class RecorderScriptRole { start, stop };

// The outcome of one launch attempt.
struct RecorderScriptLaunch {
  enum class Kind {
    busy,     // refused: a script of `busyRole` is still in flight
    spawned,  // started
    failed,   // missing or could not be started; the user has been told
  };
  Kind kind = Kind::failed;
  std::optional<RecorderScriptRole> busyRole;

  static RecorderScriptLaunch busy(RecorderScriptRole role) { return {Kind::busy, role}; }
  static RecorderScriptLaunch spawned() { return {Kind::spawned, std::nullopt}; }
  static RecorderScriptLaunch failed() { return {Kind::failed, std::nullopt}; }
  friend bool operator==(const RecorderScriptLaunch&, const RecorderScriptLaunch&) = default;
};

struct QuitStopPolicy {
  enum class Decision { issue, adoptInFlightStop, wait, none };

  // With a live recording and no stop issued yet: issue one when no script
  // runs, adopt a running stop, wait for a running start. Otherwise none.
  static Decision decide(bool recordingLive, bool stopIssued,
                         std::optional<RecorderScriptRole> inFlight);

  // Whether a stop's launch settles the quit's stop: every outcome but a
  // refusal because a start is in flight (a failed stop is not retried).
  static bool settlesStop(const RecorderScriptLaunch& launch);
};

}  // namespace klovi::menubar
