// app::AppleEventFault: a failed Notes bridge call, its error number and
// text. The numbers -60469 to -60472 belong to the helper machinery (the
// executor and the helper program); every other number comes from the
// Notes store's runner. Callers branch on the code alone.
//
// A plain value; any thread.
#pragma once

#include <string>

namespace klovi::app {

// The seconds the application gives one Notes request to answer.
struct AppleNotesConnectorDeadline {
  static constexpr int seconds = 5;
};

struct AppleEventFault {
  static constexpr int deadlineExceededCode = -60469;
  static constexpr int busyCode = -60470;
  static constexpr int mainThreadCallerCode = -60471;
  static constexpr int helperUnavailableCode = -60472;

  int code = -1;
  std::string message;

  // "Apple Notes did not answer within 5s": the outcome is unknown.
  static AppleEventFault deadlineExceeded();
  // An earlier request still holds the executor; this one was not sent.
  static AppleEventFault busy();
  // Started on the main thread; not sent.
  static AppleEventFault mainThreadCaller();
  // The helper could not be reached: nothing ran.
  static AppleEventFault helperUnavailable(const std::string& reason);

  bool isDeadlineExceeded() const { return code == deadlineExceededCode; }
  bool isBusy() const { return code == busyCode; }
  bool isMainThreadCaller() const { return code == mainThreadCallerCode; }
  bool isHelperUnavailable() const { return code == helperUnavailableCode; }

  friend bool operator==(const AppleEventFault&, const AppleEventFault&) = default;
};

}  // namespace klovi::app
