/*
 * Picks the origin for Notion requests: the API's base URL, unless an environment variable names a
 * plain http loopback host with an explicit port and nothing after it. Other values are silently
 * ignored.
 */
#include "klovi/gui/app/notion_origin.h"

#include <array>

#include "klovi/delivery/notion/notion_request.h"

namespace klovi::gui::app {
namespace {

bool isPort(std::string_view text) {
  // Five digits cannot overflow the int: 99999 passes here and fails the range check below.
  // Refusing a leading zero rules out both "0" and "080".
  if (text.empty() || text.size() > 5 || text.front() == '0') return false;
  int port = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    port = port * 10 + (c - '0');
  }
  return port <= 65535;
}

bool isLoopbackOrigin(std::string_view origin) {
  constexpr std::array<std::string_view, 3> kHosts = {
      "http://127.0.0.1:", "http://[::1]:", "http://localhost:"};
  for (std::string_view host : kHosts) {
    if (origin.starts_with(host)) return isPort(origin.substr(host.size()));
  }
  return false;
}

}  // namespace

std::string NotionOrigin::of(const std::map<std::string, std::string>& environment) {
  const auto given = environment.find(std::string(kVariable));
  if (given != environment.end() && isLoopbackOrigin(given->second)) return given->second;
  return std::string(delivery::NotionAPI::baseURL);
}

}  // namespace klovi::gui::app
