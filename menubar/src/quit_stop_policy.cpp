/*
 * Decides what a quit does about a live recording: issue a stop, adopt the one already in flight,
 * wait for another script to finish, or nothing.
 */
#include "klovi/menubar/quit_stop_policy.h"

namespace klovi::menubar {

QuitStopPolicy::Decision QuitStopPolicy::decide(bool recordingLive, bool stopIssued,
                                                std::optional<RecorderScriptRole> inFlight) {
  if (!recordingLive || stopIssued) return Decision::none;
  if (!inFlight) return Decision::issue;
  return *inFlight == RecorderScriptRole::stop ? Decision::adoptInFlightStop : Decision::wait;
}

// Only a launch refused because a start is in flight leaves the stop open; a failed launch counts
// as settled.
bool QuitStopPolicy::settlesStop(const RecorderScriptLaunch& launch) {
  return !(launch.kind == RecorderScriptLaunch::Kind::busy &&
           launch.busyRole == RecorderScriptRole::start);
}

}  // namespace klovi::menubar
