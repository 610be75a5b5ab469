// ProbeConnector: the fake connector's scripted deliveries plus everything
// recovery and retry ask of a connector: scripted probe answers (the last one
// repeats), whether probes are authoritative, the claim key, whether probe
// evidence identifies the artifact, a retry hand-off, a settable version, and
// records of the probe requests and of releaseLandedChains calls.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fake_connector.h"
#include "landed_answers.h"

namespace klovi::delivery::testing {

class ProbeConnector final : public DestinationConnector {
 public:
  explicit ProbeConnector(ConnectorType type = ConnectorType::fake,
                          std::vector<FakeConnector::Step> script = {})
      : type_(type), fake_(std::move(script)) {}

  int64_t version = 1;
  // Answered in order; the last repeats. Empty: indeterminate.
  std::vector<DeliveryProbe> probes;
  bool authoritative = true;
  std::string claim = "path";
  bool evidenceIdentifiesArtifact = false;
  std::optional<DeliveryError> handoff;
  std::optional<std::string> plannedPath;
  // Chains releaseLandedChains asks about; each call records the answers.
  std::vector<std::pair<std::string, std::string>> askAbout;
  std::vector<std::vector<bool>> releaseAnswers;
  // Run at the start of probe and of releaseLandedChains.
  std::function<void()> onProbe;
  std::function<void()> onRelease;
  // Every probe request received, in order.
  std::vector<DeliveryRequest> probeRequests;

  ConnectorType type() const override { return type_; }
  int64_t connectorVersion() const override { return version; }
  CapabilitySet capabilities() const override { return fake_.capabilities(); }
  ProfileValidation validate(const DestinationProfile&) const override {
    return ProfileValidation::valid();
  }
  DeliveryOutcome deliver(const DeliveryRequest& request, const NoteArtifact& artifact,
                          const DestinationProfile& profile,
                          const DeliveryContext& context) override {
    return fake_.deliver(request, artifact, profile, context);
  }
  [[nodiscard]] std::expected<OpenAction, DeliveryError> openTarget(
      const DeliveryReceipt& receipt, const DestinationProfile& profile) const override {
    return fake_.openTarget(receipt, profile);
  }
  DeliveryProbe probe(const DeliveryRequest& request, const NoteArtifact&,
                      const DestinationProfile&, const DeliveryContext&) override {
    if (onProbe) onProbe();
    const std::size_t at = probeRequests.size();
    probeRequests.push_back(request);
    if (probes.empty()) return DeliveryProbe::indeterminate();
    return probes[std::min(at, probes.size() - 1)];
  }
  std::optional<std::string> plannedCreatePath(const DeliveryRequest&, const NoteArtifact&,
                                               const DestinationProfile&,
                                               const DeliveryContext&) override {
    return plannedPath;
  }
  bool probeIsAuthoritative() const override { return authoritative; }
  std::string claimKey() const override { return claim; }
  bool probeEvidenceIdentifiesArtifact() const override { return evidenceIdentifiesArtifact; }
  std::optional<DeliveryError> retryHandoff() const override { return handoff; }
  void releaseLandedChains(std::chrono::system_clock::time_point,
                           const HasLanded& hasLanded) override {
    if (onRelease) onRelease();
    releaseAnswers.push_back(landedAnswers(askAbout, hasLanded));
  }

  std::vector<DeliveryRequest> receivedRequests() const { return fake_.receivedRequests(); }

 private:
  ConnectorType type_;
  FakeConnector fake_;
};

}  // namespace klovi::delivery::testing
