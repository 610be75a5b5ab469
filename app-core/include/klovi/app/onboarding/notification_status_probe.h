// app::NotifAuthStatus and NotificationStatusProbe: whether the recorder
// program may post user notifications, as klovi-recorder's
// `--notif-auth-status` answers it (one word on its standard output). The
// notifications carry the recorder's identity, so its permission is the one
// that counts.
//
// Threading: parse() is pure; refresh() blocks its thread (never the main
// thread) until the recorder has answered, ended or been killed.
#pragma once

#include <map>
#include <stop_token>
#include <string>
#include <string_view>

#include "klovi/platform/clock.h"
#include "klovi/platform/environment.h"

namespace klovi::app {

enum class NotifAuthStatus { authorized, denied, notDetermined, provisional, ephemeral, unknown };

struct NotificationStatusProbe {
  static constexpr double kTimeoutSeconds = 10;

  // "authorized", "denied", "notDetermined", "provisional", "ephemeral";
  // anything else is unknown.
  static NotifAuthStatus parse(std::string_view word);

  // Runs `recorderApp --notif-auth-status` with `environment` laid over the
  // application's and reads its answer. A recorder that is missing, fails,
  // says something else or overruns the limit (it is killed) gives unknown;
  // so does a stop request.
  static NotifAuthStatus refresh(const std::string& recorderApp,
                                 const std::map<std::string, std::string>& environment,
                                 platform::Environment& system, platform::Clock& clock,
                                 std::stop_token stop = {});
};

}  // namespace klovi::app
