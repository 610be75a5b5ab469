// app::MeetingAppAllowlist: the fixed lists of application ids that meeting
// detection compares microphone holders and running applications with: the
// conferencing applications (their helper processes folded into them), the
// web browsers, the holders that never mean a meeting, this system's own
// ids, and the id of a holder that names no application.
//
// Threading: the lists are built once, on first use, and never change; any
// thread may read them.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace klovi::app {

// A set of application ids, in byte order (which is code-point order for
// UTF-8): what is joined for people comes out sorted.
using AppIdSet = std::set<std::string, std::less<>>;

class MeetingAppAllowlist {
 public:
  MeetingAppAllowlist() = delete;

  // The conferencing applications, in the order that breaks ties between
  // them: "us.zoom.xos", "com.microsoft.teams2", "com.microsoft.teams",
  // "com.cisco.webexmeetingsapp", "com.webex.meetingmanager",
  // "Cisco-Systems.Spark", "com.apple.FaceTime".
  static const std::vector<std::string>& conferencing();
  // The same seven ids, for exact membership.
  static const AppIdSet& conferencingSet();
  static const AppIdSet& browsers();
  // Holders that never mean a meeting (dictation, voice memos, this
  // system's own programs).
  static const AppIdSet& neverAMeeting();
  // This system's own ids: the application and klovi-recorder.
  static const AppIdSet& klovi();
  // The holder id of a process that records without naming itself: U+FFFD
  // then "unnamed-holder" (17 bytes), which no real id can equal. It is on
  // no list.
  static const std::string& unnamedHolder();

  // The conferencing application `id` belongs to: `id` itself when it is a
  // conferencing id; else the first conferencing id c (list order) such that
  // `id` starts with c followed by "."; else none.
  static std::optional<std::string> conferencingClient(std::string_view id);
};

}  // namespace klovi::app
