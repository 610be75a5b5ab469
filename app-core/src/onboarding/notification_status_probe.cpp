/*
 * Finds out whether the recorder app may show notifications. The instance refresh runs the
 * recorder with a status flag and then reads the answer file, while the static refresh goes by
 * what the child printed; both texts pass through parse. lastKnownStatus reads the file without
 * starting anything, and lastWrittenAt lets a caller judge how fresh it is. Where no usable answer
 * can be had, the status is unknown.
 */
#include "klovi/app/onboarding/notification_status_probe.h"

#include "env/script_run.h"
#include "klovi/platform/unicode.h"

namespace klovi::app {

// parse compares against these same words, so changing one also changes which answers are
// understood.
std::string_view rawValue(NotifAuthStatus status) {
  switch (status) {
    case NotifAuthStatus::authorized:
      return "authorized";
    case NotifAuthStatus::denied:
      return "denied";
    case NotifAuthStatus::notDetermined:
      return "notDetermined";
    case NotifAuthStatus::provisional:
      return "provisional";
    case NotifAuthStatus::ephemeral:
      return "ephemeral";
    case NotifAuthStatus::unknown:
      return "unknown";
  }
  return "unknown";
}

// Provisional is left out because such notifications arrive quietly, without a banner; isEnabled
// does count them.
bool deliversBanners(NotifAuthStatus status) {
  return status == NotifAuthStatus::authorized || status == NotifAuthStatus::ephemeral;
}

bool isEnabled(NotifAuthStatus status) {
  return deliversBanners(status) || status == NotifAuthStatus::provisional;
}

// After trimming, the match is exact and case-sensitive: " denied " is understood, "Denied" is
// unknown.
NotifAuthStatus NotificationStatusProbe::parse(std::string_view text) {
  const std::string word = internal::trimmedWhitespace(text);
  for (auto status :
       {NotifAuthStatus::authorized, NotifAuthStatus::denied, NotifAuthStatus::notDetermined,
        NotifAuthStatus::provisional, NotifAuthStatus::ephemeral}) {
    if (word == rawValue(status)) return status;
  }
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
  // Output counts only from a child that exited by itself with code 0; one that was killed or
  // crashed may have left half a word.
  if (!outcome || outcome->killed || !outcome->exited || outcome->status != 0 ||
      outcome->reason != platform::ChildProcessHandle::TerminationReason::exit) {
    return NotifAuthStatus::unknown;
  }
  return parse(outcome->output);
}

NotificationStatusProbe::NotificationStatusProbe(
    AppEnvironment env, std::map<std::string, std::string> childEnvironment,
    platform::FileSystem& fs, platform::Environment& system, platform::Clock& clock)
    : env_(std::move(env)),
      childEnvironment_(std::move(childEnvironment)),
      fs_(fs),
      system_(system),
      clock_(clock) {}

std::string NotificationStatusProbe::statusFilePath() const {
  return env_.home + "/.local/state/klovi/notif-auth-status";
}

// The lstat turns away links, folders and pipes before the open. The non-blocking open covers a
// pipe put there in between, which could otherwise wait for a writer.
NotifAuthStatus NotificationStatusProbe::lastKnownStatus() {
  const std::string path = statusFilePath();
  auto status = fs_.lstat(path);
  if (!status || !status->isRegular()) return NotifAuthStatus::unknown;
  // No link may slip in between the look and the open.
  auto file = fs_.open(path, {.read = true, .noFollow = true, .nonBlocking = true});
  if (!file) return NotifAuthStatus::unknown;
  auto bytes = (*file)->read(kMaxAnswerBytes);
  if (!bytes || bytes->empty() || !platform::unicode::isValidUtf8(*bytes))
    return NotifAuthStatus::unknown;
  return parse(*bytes);
}

std::optional<std::chrono::system_clock::time_point> NotificationStatusProbe::lastWrittenAt() {
  auto status = fs_.lstat(statusFilePath());
  if (!status) return std::nullopt;
  return status->modified;
}

NotifAuthStatus NotificationStatusProbe::refresh(std::stop_token stop) {
  // Without the recorder app there is nothing to run, so the last written answer stands.
  if (!fs_.stat(env_.recorderApp())) return lastKnownStatus();
  // The recorder leaves its word in the answer file before it prints it;
  // the file is what every reader agrees on, so it is what counts here.
  (void)refresh(env_.recorderApp(), childEnvironment_, system_, clock_, stop);
  return lastKnownStatus();
}

}  // namespace klovi::app
