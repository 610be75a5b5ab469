// app::MeetingDetectNotification: the klovi-recorder command lines that
// post the meeting prompt ("Meeting started", whose click starts a
// recording) and that withdraw the prompts still on screen. The recorder
// posts and routes the click; the application only starts it.
//
// Constants and pure functions: any thread.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace klovi::app {

class MeetingDetectNotification {
 public:
  MeetingDetectNotification() = delete;

  static constexpr const char* kTitle = "Meeting started";
  static constexpr const char* kBody = "Click to start recording.";
  static constexpr const char* kOpenTarget = "klovi-app:record-start";
  static constexpr const char* kMeetingPromptFlag = "--meeting-prompt";

  // "--notify", the title, the body, the target, "--no-prompt",
  // "--meeting-prompt".
  static std::vector<std::string> arguments();
  // "--withdraw-meeting-prompt" and "--before=<whole seconds since 1970>";
  // none when those seconds are below 1 or 9,999,999,999 or more.
  static std::optional<std::vector<std::string>> withdrawArguments(
      std::chrono::system_clock::time_point before);
};

}  // namespace klovi::app
