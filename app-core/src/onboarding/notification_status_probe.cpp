#include "klovi/app/onboarding/notification_status_probe.h"

#include "env/script_run.h"

namespace klovi::app {

NotifAuthStatus NotificationStatusProbe::parse(std::string_view word) {
  if (word == "authorized") return NotifAuthStatus::authorized;
  if (word == "denied") return NotifAuthStatus::denied;
  if (word == "notDetermined") return NotifAuthStatus::notDetermined;
  if (word == "provisional") return NotifAuthStatus::provisional;
  if (word == "ephemeral") return NotifAuthStatus::ephemeral;
  return NotifAuthStatus::unknown;
}

NotifAuthStatus NotificationStatusProbe::refresh(
    const std::string& recorderApp, const std::map<std::string, std::string>& environment,
    platform::Environment& system, platform::Clock& clock, std::stop_token stop) {
  internal::ScriptRun::Request request;
  request.path = recorderApp;
  request.arguments = {"--notif-auth-status"};
  request.overlay = environment;
  request.timeoutSeconds = kTimeoutSeconds;
  request.outputCap = 1024;
  request.onStop = internal::ScriptRun::OnStop::giveUp;
  const auto outcome = internal::ScriptRun::run(request, system, clock, stop);
  if (!outcome || outcome->killed || !outcome->exited || outcome->status != 0 ||
      outcome->reason != platform::ChildProcessHandle::TerminationReason::exit) {
    return NotifAuthStatus::unknown;
  }
  return parse(internal::trimmedWhitespace(outcome->output));
}

}  // namespace klovi::app
