// app::MeetingAudioObserver: the meeting detector's look at the sound
// server, the process table and the window in front. A device is a real
// input (not a monitor), named by its server index; a record stream runs
// input while it is not paused and records from a real input. Which
// application a stream, a process or the front window is comes from one
// table of program names and application ids (meetingAppIdFor); it picks
// the words of a prompt and never a process to signal or trust, since a
// client declares these names itself.
//
// Threading: the calls may block on the sound server (never call them from
// its event thread) or for a few round trips to the X server; the detector
// calls them on the main thread. The observer keeps no state of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "klovi/app/meeting/meeting_input_observation.h"
#include "klovi/platform/audio_system.h"
#include "klovi/platform/process_table.h"
#include "klovi/platform/x11/x_front_app.h"

namespace klovi::app {

// What runs, as application ids, and which one is in front.
struct RunningApps {
  AppIdSet running;
  std::optional<std::string> frontmost;
};

class MeetingAudioObserver {
 public:
  // `audio`, `processes` and `front` must outlive the observer. `front`:
  // the display's window in front; none (no X display: Wayland alone, or
  // headless) names no application in front.
  MeetingAudioObserver(platform::AudioSystem& audio, platform::ProcessTable& processes,
                       platform::x11::FrontApp* front = nullptr)
      : audio_(&audio), processes_(&processes), front_(front) {}

  // One pass over the inputs and the record streams as the sound system
  // last heard them (AudioSystem::inputState(): no wait for the server once
  // connected). Never fails: an unreachable server gives no running devices
  // and no process list; a stream on an input not listed yet is one whose
  // running state cannot be told.
  MeetingInputObservation observeInputActivity() const;
  // The real inputs' indexes in the server's order; none when they cannot
  // be read.
  std::optional<std::vector<std::uint32_t>> inputCapableDevices() const;
  // The user's own processes whose program the table knows, and the
  // application of the window in front: the table's id for its WM_CLASS
  // (instance, then class), else for the program of its process
  // (_NET_WM_PID, among the user's own); none when no window is in front,
  // there is no display, or the table knows neither.
  RunningApps runningApplications() const;
  // Whether runningApplications() can name an application in front.
  bool seesFrontmost() const { return front_ != nullptr; }

 private:
  platform::AudioSystem* audio_;
  platform::ProcessTable* processes_;
  platform::x11::FrontApp* front_;
};

// The application id of a client from what it declares: the table's id for
// its program name (`binary`, a file name such as "zoom") or for its
// application id; else the application id itself; else the program name;
// none when it declares neither.
std::optional<std::string> meetingAppIdFor(std::string_view binary, std::string_view applicationId);
// The table's id for a program name or application id alone; none when the
// table does not know it.
std::optional<std::string> knownMeetingAppId(std::string_view name);

}  // namespace klovi::app
