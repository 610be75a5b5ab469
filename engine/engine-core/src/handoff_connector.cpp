/*
 * Answers calls for Apple Notes and Notion without delivering anything: deliver and openTarget
 * both return the error that handoffError builds. failureFallback later recognizes that error by
 * comparing it with a new one, so the methods depend on handoffError giving equal results each
 * time.
 */
#include "handoff_connector.h"

#include <string>

namespace klovi::engine {

using delivery::DeliveryCapability;

delivery::CapabilitySet HandoffConnector::capabilities() const {
  // Only appleNotes is tested, here and in handoffError; another type would be treated as Notion,
  // hence the constructor's precondition.
  if (type_ == delivery::ConnectorType::appleNotes) {
    return {DeliveryCapability::create, DeliveryCapability::append,
            DeliveryCapability::anchoredReplace};
  }
  return {DeliveryCapability::create, DeliveryCapability::append};
}

delivery::ProfileValidation HandoffConnector::validate(const delivery::DestinationProfile&) const {
  return delivery::ProfileValidation::valid();
}

delivery::DeliveryOutcome HandoffConnector::deliver(const delivery::DeliveryRequest&,
                                                    const delivery::NoteArtifact&,
                                                    const delivery::DestinationProfile&,
                                                    const delivery::DeliveryContext&) {
  return delivery::DeliveryOutcome::failed(handoffError());
}

std::expected<delivery::OpenAction, delivery::DeliveryError> HandoffConnector::openTarget(
    const delivery::DeliveryReceipt&, const delivery::DestinationProfile&) const {
  return std::unexpected(handoffError());
}

std::optional<std::string> HandoffConnector::failureFallback(
    const delivery::DeliveryError& error) const {
  // An error from any other cause must get no fallback, or the application would be told to finish
  // a delivery that was never handed to it.
  if (error == handoffError()) return std::string(fallbackValue);
  return std::nullopt;
}

delivery::DeliveryError HandoffConnector::handoffError() const {
  const std::string_view service =
      type_ == delivery::ConnectorType::appleNotes ? "Apple Notes" : "Notion";
  return delivery::DeliveryError(
      delivery::DeliveryErrorClass::permission,
      std::string(service) + " delivery runs inside the Klovi app \u2014 open Klovi to finish it",
      true);
}

}  // namespace klovi::engine
