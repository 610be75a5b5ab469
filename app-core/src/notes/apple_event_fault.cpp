/*
 * Pairs fault codes with messages for requests that got no answer from Apple Notes;
 * AppleEventsNotesAutomation::deliveryError switches on these codes and words its own text, so the
 * messages here, including the helper's reason, do not reach its result.
 */
#include "klovi/app/notes/apple_event_fault.h"

namespace klovi::app {

AppleEventFault AppleEventFault::deadlineExceeded() {
  return {deadlineExceededCode, "Apple Notes did not answer within " +
                                    std::to_string(AppleNotesConnectorDeadline::seconds) + "s"};
}

AppleEventFault AppleEventFault::busy() {
  return {busyCode, "an earlier Apple Notes request has not answered yet"};
}

AppleEventFault AppleEventFault::mainThreadCaller() {
  return {mainThreadCallerCode, "an Apple Notes request cannot be started from the main thread"};
}

AppleEventFault AppleEventFault::helperUnavailable(const std::string& reason) {
  return {helperUnavailableCode, "the Apple Notes helper could not be reached: " + reason};
}

}  // namespace klovi::app
