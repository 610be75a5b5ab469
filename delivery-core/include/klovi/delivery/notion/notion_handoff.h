// The Notion transport and credentials of every process but the
// application: neither can reach Notion, so a connector built over them
// fails every delivery with the hand-off error, and the router journals the
// attempt as owed to the application (fallback "klovi_app").
//
// Threading: stateless; any thread.
#pragma once

#include <string_view>

#include "klovi/delivery/notion/notion_transport.h"

namespace klovi::delivery {

struct NotionHandoff {
  NotionHandoff() = delete;

  static constexpr std::string_view message =
      "Notion delivery runs inside the Klovi app \u2014 open Klovi to finish it";
  // What the connector's failure fallback answers for the hand-off error.
  static constexpr std::string_view fallbackValue = "klovi_app";
  // Class permission, retryable, `message`.
  static DeliveryError failure();
};

// Not authoritative; every send is notSent with the hand-off error.
class HandoffNotionTransport final : public NotionTransport {
 public:
  bool isAuthoritative() const override { return false; }
  NotionExchange send(const NotionHTTPRequest& request, double deadline) override;
};

// No token (the hand-off error); a refused token is never worth a retry;
// nothing to renew.
class HandoffNotionCredentials final : public NotionCredentials {
 public:
  [[nodiscard]] std::expected<NotionAccessToken, DeliveryError> accessToken() override;
  bool reportRejected(const NotionAccessToken&) override { return false; }
  [[nodiscard]] std::expected<void, DeliveryError> refreshIfNeeded() override { return {}; }
};

}  // namespace klovi::delivery
