// FixedNotionCredentials: NotionCredentials that always hand out one token,
// never renew and never retry a refused token; for deliveries that run
// against the scripted Notion service.
//
// Threading: a plain value; any thread.
#pragma once

#include "klovi/delivery/notion/notion_transport.h"

namespace klovi::delivery {

class FixedNotionCredentials final : public NotionCredentials {
 public:
  explicit FixedNotionCredentials(NotionAccessToken token) : token_(std::move(token)) {}

  [[nodiscard]] std::expected<NotionAccessToken, DeliveryError> accessToken() override {
    return token_;
  }
  bool reportRejected(const NotionAccessToken&) override { return false; }
  [[nodiscard]] std::expected<void, DeliveryError> refreshIfNeeded() override { return {}; }

 private:
  NotionAccessToken token_;
};

}  // namespace klovi::delivery
