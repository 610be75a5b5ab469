// The hand-over of a clickable banner to the running Klovi application.
// Desktop notification servers send a banner's click only to the connection
// that posted it, so a click after a --notify process has ended would reach
// nobody; klovi-app stays resident, so while it runs it posts the banner in
// the recorder's place and routes the click whenever it comes.
//
// The call is PostBanner(s title, s body, s sound, s click, s target) on
// the name com.brenlow.klovi, object /com/brenlow/klovi, interface
// com.brenlow.klovi; `click` is one of the kinds below and `target` its
// value. The application answers once the banner is up.
//
// Threading: the function made here may be called from any thread, one call
// at a time.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "klovi/platform/error.h"

namespace klovi::recorder {

struct BannerHandOver {
  // What a click does, as the application routes it.
  static constexpr std::string_view kOpenURL = "url";            // target: the link, opened as is
  static constexpr std::string_view kOpenNote = "open-note";     // target: the recording's marker
  static constexpr std::string_view kRecordings = "recordings";  // target: empty

  std::string title;
  std::string body;
  std::string sound;
  std::string click;
  std::string target;
};

// Hands `banner` over and answers once the application has posted it.
// Errors: notFound when no application owns the name (or none is reachable);
// io when it refused the banner or did not answer in time. Blocks up to the
// time-out it was made with.
using HandToApp = std::function<std::expected<void, platform::Error>(const BannerHandOver&)>;

// The hand-over on the session bus at `busAddress` (empty: every call
// answers notFound), waiting at most `timeout` for the answer.
HandToApp handToAppOnBus(std::string busAddress, std::chrono::milliseconds timeout);

}  // namespace klovi::recorder
