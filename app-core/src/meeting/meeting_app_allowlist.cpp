/*
 * Holds the fixed application-id lists for meeting detection and matches ids against the
 * conferencing one. Each list is a function-local static, built on first use and returned by
 * reference, so callers share it.
 */
#include "klovi/app/meeting/meeting_app_allowlist.h"

namespace klovi::app {

const std::vector<std::string>& MeetingAppAllowlist::conferencing() {
  static const std::vector<std::string> kList = {
      "us.zoom.xos",
      "com.microsoft.teams2",
      "com.microsoft.teams",
      "com.cisco.webexmeetingsapp",
      "com.webex.meetingmanager",
      "Cisco-Systems.Spark",
      "com.apple.FaceTime",
  };
  return kList;
}

const AppIdSet& MeetingAppAllowlist::conferencingSet() {
  // Built from conferencing(), so a client added there is found here too.
  static const AppIdSet kSet(conferencing().begin(), conferencing().end());
  return kSet;
}

const AppIdSet& MeetingAppAllowlist::browsers() {
  static const AppIdSet kSet = {
      "com.google.Chrome",     "com.google.Chrome.beta", "com.apple.Safari",
      "com.microsoft.edgemac", "org.mozilla.firefox",    "company.thebrowser.Browser",
      "com.brave.Browser",     "com.vivaldi.Vivaldi",
  };
  return kSet;
}

const AppIdSet& MeetingAppAllowlist::neverAMeeting() {
  static const AppIdSet kSet = {
      "com.apple.CoreSpeech",
      "com.apple.assistantd",
      "com.apple.Siri",
      "com.apple.SpeechRecognitionCore",
      "com.apple.accessibility.heard",
      "com.apple.Sound-Settings.extension",
      "com.apple.VoiceMemos",
      "com.apple.QuickTimePlayerX",
      "com.brenlow.klovi",
      "com.brenlow.klovi.recorder",
  };
  return kSet;
}

// These two ids also stand in neverAMeeting(), which keeps its own copy.
const AppIdSet& MeetingAppAllowlist::klovi() {
  static const AppIdSet kSet = {"com.brenlow.klovi", "com.brenlow.klovi.recorder"};
  return kSet;
}

const std::string& MeetingAppAllowlist::unnamedHolder() {
  static const std::string kId = "\xEF\xBF\xBDunnamed-holder";
  return kId;
}

// An exact id is returned as it is, and a longer one is reduced to its client:
// "us.zoom.xos.helper" gives "us.zoom.xos". Requiring a dot after the client keeps
// "com.microsoft.teams2.helper" from matching "com.microsoft.teams".
std::optional<std::string> MeetingAppAllowlist::conferencingClient(std::string_view id) {
  if (conferencingSet().contains(id)) return std::string(id);
  for (const auto& client : conferencing()) {
    if (id.size() > client.size() && id.starts_with(client) && id[client.size()] == '.') {
      return client;
    }
  }
  return std::nullopt;
}

}  // namespace klovi::app
