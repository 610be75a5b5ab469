// Scans the input as a Notion request body. No input may crash the scanner;
// the list never holds more than 102 entries, notJSON comes last and alone
// (after the size entry only), and a size entry appears exactly when the
// input is over the limit.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "klovi/delivery/notion/notion_request_limits.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using klovi::delivery::NotionRequestLimits;
  using Kind = NotionRequestLimits::Violation::Kind;
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const auto found = NotionRequestLimits::violations(body);
  if (found.size() > NotionRequestLimits::maxReportedViolations + 2) std::abort();
  const bool oversize = size > NotionRequestLimits::maxBodyBytes;
  if (oversize != (!found.empty() && found.front().kind == Kind::bodyBytes)) std::abort();
  for (std::size_t i = 0; i < found.size(); ++i) {
    if (found[i].kind == Kind::notJSON && i + 1 != found.size()) std::abort();
    (void)found[i].description();
  }
  return 0;
}
