/*
 * Turns a delivery that has not landed into the line the history shows for it, and decides whether
 * a retry is offered. deliveryCaption tests the cases in a fixed order: left to the drain,
 * interrupted, outcome unknown, plain failure. The presentation and the next expiry are built on
 * that caption, so for the same inputs they agree on whether the drain is still awaited.
 */
#include "klovi/app/history/history_delivery_caption.h"

#include <string_view>

#include "klovi/app/delivery/delivery_settledness.h"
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

}  // namespace

std::optional<HistoryDeliveryCaption> deliveryCaption(const DeliveryJoin* join,
                                                      const NotesDrainOwnership& drain, double now,
                                                      UserDefaults& defaults) {
  if (join == nullptr || join->status == DeliveryJoinStatus::delivered) return std::nullopt;
  // Without the drain's file the drain is never taken to be finishing it.
  const bool notionInApp = FeatureFlags::notionDestinationOverride(defaults) == true;
  // Comes before the status tests, so that a failed or interrupted delivery still left to the
  // drain does not read as failed. The true passed on below also holds back the retry.
  if (DeliverySettledness::isAwaitingDrain(
          library::rawValue(join->status), join->errorClass, join->fallback, join->connector,
          join->attemptedAt, join->indeterminate, drain.mayStillAct(join->artifactId),
          drain.drainClaimed(join->artifactId), now, notionInApp)) {
    return HistoryDeliveryCaption(DeliverySettledness::awaitingDrainCaption(join->connector), true);
  }
  if (join->status == DeliveryJoinStatus::interrupted) {
    return HistoryDeliveryCaption(std::string(kInterruptedLine), false);
  }
  if (join->indeterminate) return HistoryDeliveryCaption(std::string(kUnknownOutcomeLine), false);
  // An error class of "timeout" gives "delivery failed (timeout); the transcript is saved, not yet
  // in the note".
  std::string text = "delivery failed";
  if (join->errorClass) text += " (" + *join->errorClass + ")";
  text += "; the transcript is saved, not yet in the note";
  return HistoryDeliveryCaption(std::move(text), false);
}

HistoryDeliveryPresentation deliveryPresentation(const DeliveryJoin* join,
                                                 const NotesDrainOwnership& drain, double now,
                                                 UserDefaults& defaults) {
  auto caption = deliveryCaption(join, drain, now, defaults);
  // An unknown outcome gets no retry, as its caption sends the user to check the note first. An
  // interrupted delivery keeps its retry even when it is marked indeterminate.
  const bool retry = join != nullptr && join->status != DeliveryJoinStatus::delivered &&
                     !runFailureIsUnknownOutcome(join) && !(caption && caption->awaitingDrain);
  return HistoryDeliveryPresentation(std::move(caption), retry);
}

bool deliveryRetryAvailable(const DeliveryJoin* join, const NotesDrainOwnership& drain, double now,
                            UserDefaults& defaults) {
  return deliveryPresentation(join, drain, now, defaults).retryAvailable;
}

// The earliest moment at which a caption that awaits the drain may change, so a caller knows when
// to ask again. Attempts at 1000 and 1300 give 1000 plus the window; a delivery without an attempt
// time has no window and is skipped.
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

// Only the failed status counts here; an interrupted delivery is left out although it may be
// indeterminate too.
bool runFailureIsUnknownOutcome(const DeliveryJoin* join) {
  return join != nullptr && join->status == DeliveryJoinStatus::failed && join->indeterminate;
}

}  // namespace klovi::app::HistoryDerived
