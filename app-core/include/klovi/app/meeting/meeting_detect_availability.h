// app::MeetingDetectAvailability: whether this build offers meeting
// detection, and the note the settings show in its place when it does not.
//
// Constants: any thread.
#pragma once

namespace klovi::app {

class MeetingDetectAvailability {
 public:
  MeetingDetectAvailability() = delete;

  static constexpr bool kIsShipped = true;
  static constexpr const char* kUnavailableNote =
      "Off in this release \u2014 it wasn't reliably noticing meetings. Coming back soon.";
};

}  // namespace klovi::app
