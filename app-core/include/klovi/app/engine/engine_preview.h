// The template summary preview's types: the limits that bound one run on
// every side, and why a run gave no summary. The run itself is
// EngineClient::previewSummary.
//
// Threading: plain values.
#pragma once

#include <cstdint>
#include <string>

namespace klovi::app {

struct PreviewLimits {
  // Each duration is cleaned by sanitisedInterval; the integers are kept as
  // given (the run uses at least 1 for maxLineBytes and maxStderrBytes, at
  // least 0 for maxProgressLines and maxStdoutBytes).
  PreviewLimits(double inactivityTimeout, double absoluteCeiling, double terminationGrace,
                long maxLineBytes, long maxStderrBytes, long maxStdoutBytes, long maxProgressLines);

  // Not finite or not positive: 0; above 86,400: 86,400.
  static double sanitisedInterval(double seconds);

  double inactivityTimeout;  // stop when neither stream produced a byte this long
  double absoluteCeiling;    // stop when the run lasted this long
  double terminationGrace;   // between the terminate and the kill signal
  long maxLineBytes;         // longest progress line kept
  long maxStderrBytes;       // total bytes of progress lines passed on
  long maxProgressLines;     // progress lines passed on
  long maxStdoutBytes;       // summary bytes accepted

  friend bool operator==(const PreviewLimits&, const PreviewLimits&) = default;
};

enum class PreviewTimeout { inactivity, ceiling };

// "inactivity", "ceiling".
std::string rawValue(PreviewTimeout timeout);

struct PreviewError {
  enum class Kind {
    setupFailed,       // not prepared or not started; `message` says why
    timedOut,          // the watchdog stopped the engine (`timeout`)
    engineFailed,      // `status` not 0; `message`: the last progress lines
    emptyOutput,       // nothing but blanks and line ends
    outputTooLarge,    // more than maxStdoutBytes
    outputIncomplete,  // the output did not reach its end
    notReaped,         // the engine did not exit even after the kill signal
    cancelled,         // the caller cancelled the run (the engine has exited)
  };
  Kind kind;
  std::string message;
  PreviewTimeout timeout = PreviewTimeout::inactivity;
  int status = 0;

  friend bool operator==(const PreviewError&, const PreviewError&) = default;
};

}  // namespace klovi::app
