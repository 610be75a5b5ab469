// NotionPageBody: a request body that went through the body check, which
// every page-create, append and insert body passes before it is sent: the
// value is measured first (an over-large body costs no buffer), written
// into a buffer of exactly its size, and scanned against Notion's request
// limits.
//
// Threading: plain values; check() is pure.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "klovi/delivery/notion/notion_json.h"
#include "klovi/delivery/notion/notion_request_limits.h"

namespace klovi::delivery {

struct NotionPageBody {
  // Below Notion's own 512,000, to leave headroom.
  static constexpr std::size_t maxRequestBodyBytes = 500000;

  enum class Kind { ready, tooLarge, exceedsLimits };

  // ready with the bytes; tooLarge with the measured length when it is over
  // maxRequestBodyBytes (nothing is written then); exceedsLimits with the
  // scanner's list when the written body breaks a request limit.
  static NotionPageBody check(const NotionJSON& value);

  friend bool operator==(const NotionPageBody&, const NotionPageBody&) = default;

  Kind kind = Kind::ready;
  std::string body;                                        // ready
  std::size_t bytes = 0;                                   // tooLarge
  std::vector<NotionRequestLimits::Violation> violations;  // exceedsLimits
};

}  // namespace klovi::delivery
