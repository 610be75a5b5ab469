// TestConnector: the fake connector's scripted deliveries, plus the hooks
// the router tests need: a chosen connector type, a planned create path, a
// failure fallback, code that runs inside deliver, and a record of what the
// router answered in releaseLandedChains.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fake_connector.h"
#include "landed_answers.h"

namespace klovi::delivery::testing {

class TestConnector final : public DestinationConnector {
 public:
  explicit TestConnector(ConnectorType type = ConnectorType::fake,
                         std::vector<FakeConnector::Step> script = {},
                         CapabilitySet capabilities = FakeConnector::allOperations(),
                         int64_t version = 1)
      : type_(type), version_(version), fake_(std::move(script), std::move(capabilities)) {}

  // Runs inside deliver, before the scripted step plays.
  std::function<void()> onDeliver;
  std::optional<std::string> plannedPath;
  std::function<std::optional<std::string>(const DeliveryError&)> fallback;
  std::optional<DeliveryError> invalid;
  // Chains releaseLandedChains asks about; each call records the answers.
  std::vector<std::pair<std::string, std::string>> askAbout;
  std::vector<std::vector<bool>> releaseAnswers;

  ConnectorType type() const override { return type_; }
  int64_t connectorVersion() const override { return version_; }
  CapabilitySet capabilities() const override { return fake_.capabilities(); }
  ProfileValidation validate(const DestinationProfile&) const override {
    return invalid ? ProfileValidation::invalid(*invalid) : ProfileValidation::valid();
  }
  DeliveryOutcome deliver(const DeliveryRequest& request, const NoteArtifact& artifact,
                          const DestinationProfile& profile,
                          const DeliveryContext& context) override {
    if (onDeliver) onDeliver();
    return fake_.deliver(request, artifact, profile, context);
  }
  [[nodiscard]] std::expected<OpenAction, DeliveryError> openTarget(
      const DeliveryReceipt& receipt, const DestinationProfile& profile) const override {
    return fake_.openTarget(receipt, profile);
  }
  std::optional<std::string> plannedCreatePath(const DeliveryRequest&, const NoteArtifact&,
                                               const DestinationProfile&,
                                               const DeliveryContext&) override {
    return plannedPath;
  }
  std::optional<std::string> failureFallback(const DeliveryError& error) const override {
    return fallback ? fallback(error) : std::nullopt;
  }
  void releaseLandedChains(std::chrono::system_clock::time_point,
                           const HasLanded& hasLanded) override {
    releaseAnswers.push_back(landedAnswers(askAbout, hasLanded));
  }

  std::vector<DeliveryRequest> receivedRequests() const { return fake_.receivedRequests(); }

 private:
  ConnectorType type_;
  int64_t version_;
  FakeConnector fake_;
};

}  // namespace klovi::delivery::testing
