// app::HistoryDeliveryCaption, HistoryDeliveryPresentation and the delivery
// derivations of HistoryDerived: the one line a history row shows about a
// note that did not land, and whether the row offers a delivery retry.
//
// Deliveries to Apple Notes (and, when enabled, Notion) are made only inside
// the application: the pipeline or the delivery program records a failed
// attempt that hands the work over, and the in-application notes drain picks
// it up. For kDrainWindowSeconds around such an attempt the row says the
// delivery is being finished and offers no retry that would race the drain;
// after that, or as soon as the drain parks the artifact or its cadence file
// cannot be read, the row falls back to the failure line and its retry.
//
// Threading: pure functions apart from one user-default read per caption;
// any thread (the screens call them on the main thread).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "klovi/app/delivery/delivery_settledness.h"
#include "klovi/app/delivery/notes_drain_ownership.h"
#include "klovi/app/env/user_defaults.h"
#include "klovi/library/delivery_join.h"

namespace klovi::app {

struct HistoryDeliveryCaption {
  HistoryDeliveryCaption(std::string text, bool awaitingDrain)
      : text(std::move(text)), awaitingDrain(awaitingDrain) {}

  std::string text;
  bool awaitingDrain = false;  // the application is finishing the delivery

  friend bool operator==(const HistoryDeliveryCaption&, const HistoryDeliveryCaption&) = default;
};

struct HistoryDeliveryPresentation {
  HistoryDeliveryPresentation(std::optional<HistoryDeliveryCaption> caption, bool retryAvailable)
      : caption(std::move(caption)), retryAvailable(retryAvailable) {}

  std::optional<HistoryDeliveryCaption> caption;  // none: no delivery line
  bool retryAvailable = false;

  friend bool operator==(const HistoryDeliveryPresentation&,
                         const HistoryDeliveryPresentation&) = default;
};

namespace HistoryDerived {

// How long after (or before, when the clock went back) a handed-over attempt
// the row counts as being finished by the application, bounds included.
inline constexpr double kDrainWindowSeconds = DeliverySettledness::kWindowSeconds;

// Times are seconds since 1970-01-01 UTC. `defaults` holds the Notion
// destination flag, read at every call; an absent key counts as off.
//
// None for no join and for a delivered one. Otherwise the awaiting-drain
// caption ("finishing delivery to Apple Notes…" or "... to Notion…") while
// the drain is finishing the delivery, else the interruption, unknown-outcome
// or failure line.
std::optional<HistoryDeliveryCaption> deliveryCaption(const library::DeliveryJoin* join,
                                                      const NotesDrainOwnership& drain, double now,
                                                      UserDefaults& defaults);

// The caption, and a retry for every undelivered join except a failure of
// unknown outcome and a delivery the drain is finishing.
HistoryDeliveryPresentation deliveryPresentation(const library::DeliveryJoin* join,
                                                 const NotesDrainOwnership& drain, double now,
                                                 UserDefaults& defaults);

bool deliveryRetryAvailable(const library::DeliveryJoin* join, const NotesDrainOwnership& drain,
                            double now, UserDefaults& defaults);

// The earliest end of a drain window among the deliveries whose caption
// awaits the drain now (each between now and 60 seconds after it); none
// when no row awaits the drain.
std::optional<double> nextSettleExpiry(
    const std::map<std::string, library::DeliveryJoin>& deliveries,
    const NotesDrainOwnership& drain, double now, UserDefaults& defaults);

// A failed join whose outcome is not determined.
bool runFailureIsUnknownOutcome(const library::DeliveryJoin* join);

}  // namespace HistoryDerived
}  // namespace klovi::app
