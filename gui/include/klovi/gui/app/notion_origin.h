// gui::app::NotionOrigin: where the application sends its Notion API
// requests. Released builds talk to Notion itself; a test that plays Notion
// on this computer names its server in KLOVI_NOTION_API_ORIGIN. Only a
// loopback origin is taken from there, so that no environment entry can
// send the user's Notion token to another host.
//
// Threading: pure; any thread.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace klovi::gui::app {

struct NotionOrigin {
  static constexpr std::string_view kVariable = "KLOVI_NOTION_API_ORIGIN";

  // The origin KLOVI_NOTION_API_ORIGIN names when it is exactly
  // "http://127.0.0.1:<port>", "http://[::1]:<port>" or
  // "http://localhost:<port>" (port 1-65535 in plain decimal); otherwise,
  // and when it is absent, Notion's own (delivery::NotionAPI::baseURL).
  static std::string of(const std::map<std::string, std::string>& environment);
};

}  // namespace klovi::gui::app
