/*
 * Gives the plain answers a connector falls back on: an indeterminate probe, no planned path, no
 * failure fallback and no retry handoff. Each answer is a constant that looks at no argument and
 * keeps no state, so calls may come in any order.
 */
#include "klovi/delivery/core/destination_connector.h"

namespace klovi::delivery {

DeliveryProbe DestinationConnector::probe(const DeliveryRequest&, const NoteArtifact&,
                                          const DestinationProfile&, const DeliveryContext&) {
  return DeliveryProbe::indeterminate();
}

std::optional<std::string> DestinationConnector::plannedCreatePath(const DeliveryRequest&,
                                                                   const NoteArtifact&,
                                                                   const DestinationProfile&,
                                                                   const DeliveryContext&) {
  return std::nullopt;
}

bool DestinationConnector::probeIsAuthoritative() const { return true; }

// The key is the same text for every profile and artifact, so it cannot tell two destinations
// apart by itself.
std::string DestinationConnector::claimKey() const { return "path"; }

std::optional<std::string> DestinationConnector::failureFallback(const DeliveryError&) const {
  return std::nullopt;
}

bool DestinationConnector::probeEvidenceIdentifiesArtifact() const { return false; }

std::optional<DeliveryError> DestinationConnector::retryHandoff() const { return std::nullopt; }

// Does nothing, so the callback is never called from here.
void DestinationConnector::releaseLandedChains(std::chrono::system_clock::time_point,
                                               const HasLanded&) {}

}  // namespace klovi::delivery
