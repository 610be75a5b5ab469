/*
 * Builds the command lines handed to the recorder application: one that posts the meeting prompt,
 * and one that withdraws prompts up to a given moment.
 */
#include "klovi/app/meeting/meeting_detect_notification.h"

#include <cmath>

#include "klovi/platform/clock.h"

namespace klovi::app {

std::vector<std::string> MeetingDetectNotification::arguments() {
  return {"--notify", kTitle, kBody, kOpenTarget, "--no-prompt", kMeetingPromptFlag};
}

std::optional<std::vector<std::string>> MeetingDetectNotification::withdrawArguments(
    std::chrono::system_clock::time_point before) {
  // The fraction is dropped, so 1700000000.9 becomes --before=1700000000; a moment out of range
  // gives nullopt, and the caller then launches nothing.
  const double seconds = std::floor(platform::unixSecondsWithFraction(before));
  // The recorder reads ten digits at most and nothing before 1970.
  if (!std::isfinite(seconds) || seconds < 1 || seconds >= 9'999'999'999.0) return std::nullopt;
  return std::vector<std::string>{
      "--withdraw-meeting-prompt",
      "--before=" + std::to_string(static_cast<long long>(seconds)),
  };
}

}  // namespace klovi::app
