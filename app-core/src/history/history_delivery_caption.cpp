#include "klovi/app/history/history_delivery_caption.h"

#include <cmath>
#include <string_view>

#include "klovi/app/env/feature_flags.h"

namespace klovi::app::HistoryDerived {
namespace {

using library::DeliveryJoin;
using library::DeliveryJoinStatus;

constexpr std::string_view kInterruptedLine =
    "delivery was interrupted; the transcript is saved and retry reconciles it";
constexpr std::string_view kUnknownOutcomeLine =
    "delivery outcome unknown; check the note, then mark it delivered under Awaiting delivery on "
    "the Recordings tab";

// The outbox's caption of a delivery the application is about to finish.
std::string awaitingDrainCaption(std::string_view connector) {
  return connector == "notion" ? "finishing delivery to Notion\u2026"
                               : "finishing delivery to Apple Notes\u2026";
}

}  // namespace

std::optional<HistoryDeliveryCaption> deliveryCaption(const DeliveryJoin* join,
                                                      const NotesDrainOwnership& drain, double now,
                                                      UserDefaults& defaults) {
  if (join == nullptr || join->status == DeliveryJoinStatus::delivered) return std::nullopt;
  // Without the drain's file the drain is never taken to be finishing it.
  const bool parked = !drain.readable || drain.parkedArtifacts.contains(join->artifactId);
  const bool claimed = drain.readable && drain.claimedArtifacts.contains(join->artifactId);
  const bool notionInApp = FeatureFlags::notionDestinationOverride(defaults) == true;
  const bool inAppConnector =
      join->connector == "apple_notes" || (join->connector == "notion" && notionInApp);
  const bool withinWindow =
      join->attemptedAt && std::fabs(*join->attemptedAt - now) <= kDrainWindowSeconds;
  const bool handedOver = (join->status == DeliveryJoinStatus::interrupted && claimed) ||
                          (join->status == DeliveryJoinStatus::failed &&
                           join->errorClass == "permission" && join->fallback == "klovi_app");
  if (!join->indeterminate && !parked && inAppConnector && withinWindow && handedOver) {
    return HistoryDeliveryCaption(awaitingDrainCaption(*join->connector), true);
  }
  if (join->status == DeliveryJoinStatus::interrupted) {
    return HistoryDeliveryCaption(std::string(kInterruptedLine), false);
  }
  if (join->indeterminate) return HistoryDeliveryCaption(std::string(kUnknownOutcomeLine), false);
  std::string text = "delivery failed";
  if (join->errorClass) text += " (" + *join->errorClass + ")";
  text += "; the transcript is saved, not yet in the note";
  return HistoryDeliveryCaption(std::move(text), false);
}

HistoryDeliveryPresentation deliveryPresentation(const DeliveryJoin* join,
                                                 const NotesDrainOwnership& drain, double now,
                                                 UserDefaults& defaults) {
  auto caption = deliveryCaption(join, drain, now, defaults);
  const bool retry = join != nullptr && join->status != DeliveryJoinStatus::delivered &&
                     !runFailureIsUnknownOutcome(join) && !(caption && caption->awaitingDrain);
  return HistoryDeliveryPresentation(std::move(caption), retry);
}

bool deliveryRetryAvailable(const DeliveryJoin* join, const NotesDrainOwnership& drain, double now,
                            UserDefaults& defaults) {
  return deliveryPresentation(join, drain, now, defaults).retryAvailable;
}

std::optional<double> nextSettleExpiry(const std::map<std::string, DeliveryJoin>& deliveries,
                                       const NotesDrainOwnership& drain, double now,
                                       UserDefaults& defaults) {
  std::optional<double> earliest;
  for (const auto& [artifactId, join] : deliveries) {
    const auto caption = deliveryCaption(&join, drain, now, defaults);
    if (!caption || !caption->awaitingDrain || !join.attemptedAt) continue;
    const double expiry = *join.attemptedAt + kDrainWindowSeconds;
    if (!earliest || expiry < *earliest) earliest = expiry;
  }
  return earliest;
}

bool runFailureIsUnknownOutcome(const DeliveryJoin* join) {
  return join != nullptr && join->status == DeliveryJoinStatus::failed && join->indeterminate;
}

}  // namespace klovi::app::HistoryDerived
