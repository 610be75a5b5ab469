// HandoffConnector: the Apple Notes and Notion connectors as klovi-engine
// has them. Only the application reaches Apple Notes and Notion: every
// delivery through this connector fails with a retryable hand-off error
// (class permission, "... runs inside the Klovi app — open Klovi to finish
// it") whose failed receipt carries the fallback "klovi_app", which tells
// the application's drain to finish the delivery from the artifact store
// and the receipts journal. The router journals that attempt like any
// other, so the note is queued, not lost.
//
// Threading: no state; any thread.
#pragma once

#include <optional>
#include <string_view>

#include "klovi/delivery/destination_connector.h"

namespace klovi::engine {

class HandoffConnector final : public delivery::DestinationConnector {
 public:
  // The fallback of a handed-off attempt.
  static constexpr std::string_view fallbackValue = "klovi_app";
  static constexpr int64_t kConnectorVersion = 1;

  // Requires: `type` is appleNotes or notion.
  explicit HandoffConnector(delivery::ConnectorType type) : type_(type) {}

  delivery::ConnectorType type() const override { return type_; }
  int64_t connectorVersion() const override { return kConnectorVersion; }
  // Apple Notes: create, append and anchored replace; Notion: create and
  // append.
  delivery::CapabilitySet capabilities() const override;
  // Always valid: only the application can judge such a profile.
  delivery::ProfileValidation validate(const delivery::DestinationProfile& profile) const override;
  // Always the hand-off error.
  delivery::DeliveryOutcome deliver(const delivery::DeliveryRequest& request,
                                    const delivery::NoteArtifact& artifact,
                                    const delivery::DestinationProfile& profile,
                                    const delivery::DeliveryContext& context) override;
  // Error: the hand-off error (the note is opened by the application).
  [[nodiscard]] std::expected<delivery::OpenAction, delivery::DeliveryError> openTarget(
      const delivery::DeliveryReceipt& receipt,
      const delivery::DestinationProfile& profile) const override;
  bool probeIsAuthoritative() const override { return false; }
  // fallbackValue for the hand-off error, none for any other.
  std::optional<std::string> failureFallback(const delivery::DeliveryError& error) const override;
  std::optional<delivery::DeliveryError> retryHandoff() const override { return handoffError(); }

  // Class permission, retryable: "Apple Notes delivery runs inside the Klovi
  // app — open Klovi to finish it", or the same with "Notion".
  delivery::DeliveryError handoffError() const;

 private:
  delivery::ConnectorType type_;
};

}  // namespace klovi::engine
