#include "klovi/app/meeting/meeting_audio_observer.h"

#include <array>
#include <map>
#include <utility>

namespace klovi::app {
namespace {

// Program names and application ids of this desktop's call applications,
// browsers and our own programs, mapped onto the ids of the allowlists.
constexpr std::array<std::pair<std::string_view, std::string_view>, 22> kKnownApps = {{
    {"zoom", "us.zoom.xos"},
    {"us.zoom.Zoom", "us.zoom.xos"},
    {"teams", "com.microsoft.teams2"},
    {"teams-for-linux", "com.microsoft.teams2"},
    {"com.github.IsmaelMartinez.teams_for_linux", "com.microsoft.teams2"},
    {"webex", "com.cisco.webexmeetingsapp"},
    {"CiscoCollabHost", "com.cisco.webexmeetingsapp"},
    {"firefox", "org.mozilla.firefox"},
    {"firefox-esr", "org.mozilla.firefox"},
    {"chrome", "com.google.Chrome"},
    {"google-chrome", "com.google.Chrome"},
    {"com.google.Chrome", "com.google.Chrome"},
    {"chromium", "com.google.Chrome"},
    {"brave", "com.brave.Browser"},
    {"brave-browser", "com.brave.Browser"},
    {"vivaldi", "com.vivaldi.Vivaldi"},
    {"vivaldi-bin", "com.vivaldi.Vivaldi"},
    {"msedge", "com.microsoft.edgemac"},
    {"microsoft-edge", "com.microsoft.edgemac"},
    {"klovi-recorder", "com.brenlow.klovi.recorder"},
    {"klovi-app", "com.brenlow.klovi"},
    {"klovi-menubar", "com.brenlow.klovi"},
}};

std::string_view fileName(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::optional<std::string> knownMeetingAppId(std::string_view name) {
  for (const auto& [known, id] : kKnownApps) {
    if (known == name) return std::string(id);
  }
  return std::nullopt;
}

std::optional<std::string> meetingAppIdFor(std::string_view binary,
                                           std::string_view applicationId) {
  if (auto id = knownMeetingAppId(binary)) return id;
  if (auto id = knownMeetingAppId(applicationId)) return id;
  if (!applicationId.empty()) return std::string(applicationId);
  if (!binary.empty()) return std::string(binary);
  return std::nullopt;
}

std::optional<std::vector<std::uint32_t>> MeetingAudioObserver::inputCapableDevices() const {
  auto inputs = audio_->inputs();
  if (!inputs) return std::nullopt;
  std::vector<std::uint32_t> devices;
  for (const auto& input : *inputs) {
    if (input.monitorOf.empty()) devices.push_back(input.index);
  }
  return devices;
}

MeetingInputObservation MeetingAudioObserver::observeInputActivity() const {
  // One answer from the lists the sound system keeps current: asking the
  // server for inputs and streams would cost two round trips a look.
  auto state = audio_->inputState();
  if (!state) return MeetingInputObservation({}, std::nullopt);
  std::vector<std::uint32_t> running;
  // Input id -> whether it is a real input; a stream on an input missing
  // here (one that came since the list was last told) cannot be told.
  std::map<std::string, bool, std::less<>> realInput;
  for (const auto& input : state->inputs) {
    realInput[input.id] = input.monitorOf.empty();
    if (input.monitorOf.empty() && input.running) running.push_back(input.index);
  }
  std::vector<MicProcessRecord> records;
  records.reserve(state->recordings.size());
  for (const auto& recording : state->recordings) {
    const auto input = realInput.find(recording.input);
    if (input == realInput.end()) {
      records.push_back({std::nullopt, std::nullopt});
    } else if (!recording.recording || !input->second) {
      records.push_back({std::nullopt, false});
    } else {
      records.push_back({meetingAppIdFor(recording.binary, recording.applicationId), true});
    }
  }
  return MeetingInputObservation(std::move(running), std::move(records));
}

RunningApps MeetingAudioObserver::runningApplications() const {
  RunningApps apps;
  const std::optional<platform::x11::FrontWindow> window =
      front_ != nullptr ? front_->front() : std::nullopt;
  if (window) {
    // What the window says it is first: a sandboxed application's window
    // names a process id of its sandbox, which may be another process here.
    apps.frontmost = knownMeetingAppId(window->instanceName);
    if (!apps.frontmost) apps.frontmost = knownMeetingAppId(window->className);
  }
  const bool byProcess = window && !apps.frontmost && window->pid;
  for (const auto& process : processes_->ownProcesses()) {
    auto id = knownMeetingAppId(fileName(process.executable));
    if (!id) continue;
    if (byProcess && process.pid == *window->pid) apps.frontmost = *id;
    apps.running.insert(std::move(*id));
  }
  return apps;
}

}  // namespace klovi::app
