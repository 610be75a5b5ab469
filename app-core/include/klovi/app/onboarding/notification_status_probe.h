// app::NotifAuthStatus, NotificationStatusReading and
// NotificationStatusProbe: whether the recorder program may post user
// notifications. The notifications carry the recorder's identity, so its
// permission is the one that counts: klovi-recorder's `--notif-auth-status`
// answers it with one word on its standard output and leaves the same word
// in its answer file (recorder/FORMAT.md), which the application reads
// without asking again.
//
// Threading: parse() and the status helpers are pure. A probe holds no
// mutable state; its calls may run on any thread. refresh() blocks its
// thread (never the main thread) until the recorder has answered, ended or
// been killed; lastKnownStatus() and lastWrittenAt() read one small file.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "klovi/app/env/app_environment.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/environment.h"
#include "klovi/platform/file_system.h"

namespace klovi::app {

enum class NotifAuthStatus { authorized, denied, notDetermined, provisional, ephemeral, unknown };

// "authorized", "denied", "notDetermined", "provisional", "ephemeral",
// "unknown": the case names.
std::string_view rawValue(NotifAuthStatus status);
// A banner appears: authorized or ephemeral.
bool deliversBanners(NotifAuthStatus status);
// Notifications arrive in some form: authorized, provisional or ephemeral.
bool isEnabled(NotifAuthStatus status);

// What the permission step and the home window read the permission
// through; a scripted reader stands in for the recorder in tests.
class NotificationStatusReading {
 public:
  virtual ~NotificationStatusReading() = default;

  // The answer already on disk, without running anything.
  virtual NotifAuthStatus lastKnownStatus() = 0;
  // When that answer was written; none when there is no answer file.
  virtual std::optional<std::chrono::system_clock::time_point> lastWrittenAt() = 0;
  // Has the recorder write a new answer, then reads it. Blocks.
  virtual NotifAuthStatus refresh(std::stop_token stop) = 0;
};

class NotificationStatusProbe final : public NotificationStatusReading {
 public:
  static constexpr double kTimeoutSeconds = 10;
  // The most of the answer file that is read.
  static constexpr std::size_t kMaxAnswerBytes = 64;

  // The text with white space and line ends trimmed from both ends, matched
  // exactly (case matters) against the raw values; anything else is
  // unknown.
  static NotifAuthStatus parse(std::string_view text);

  // Runs `recorderApp --notif-auth-status` with `environment` laid over the
  // application's and reads its answer. A recorder that is missing, fails,
  // says something else or overruns the limit (it is killed) gives unknown;
  // so does a stop request.
  static NotifAuthStatus refresh(const std::string& recorderApp,
                                 const std::map<std::string, std::string>& environment,
                                 platform::Environment& system, platform::Clock& clock,
                                 std::stop_token stop = {});

  // Reads nothing and starts nothing. `childEnvironment` is laid over the
  // application's for the recorder (EnvOverlay::childEnvironment).
  // Requires: `fs`, `system` and `clock` outlive the probe.
  NotificationStatusProbe(AppEnvironment env, std::map<std::string, std::string> childEnvironment,
                          platform::FileSystem& fs, platform::Environment& system,
                          platform::Clock& clock);

  // <env.home>/.local/state/klovi/notif-auth-status: always under the home
  // folder, whatever the state folder is, because the recorder writes it
  // there.
  std::string statusFilePath() const;

  // The word of the answer file: unknown when nothing, a folder or a
  // symbolic link is there, when it cannot be read, and when its first 64
  // bytes are not UTF-8 or not one of the words.
  NotifAuthStatus lastKnownStatus() override;
  // The answer file's modification time; none when it cannot be read.
  std::optional<std::chrono::system_clock::time_point> lastWrittenAt() override;
  // Runs the recorder (unless its program is missing) and then answers
  // lastKnownStatus(): the old word, or unknown, when the recorder left no
  // new one.
  NotifAuthStatus refresh(std::stop_token stop) override;

 private:
  AppEnvironment env_;
  std::map<std::string, std::string> childEnvironment_;
  platform::FileSystem& fs_;
  platform::Environment& system_;
  platform::Clock& clock_;
};

}  // namespace klovi::app
