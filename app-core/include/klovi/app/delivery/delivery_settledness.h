// app::DeliverySettledness: when an undelivered item is in fact being
// finished by the in-application notes drain, and how that is captioned.
//
// Deliveries to Apple Notes (and to Notion while that destination is made
// in the application) are handed over: the delivery program records a
// failed attempt of class "permission" with fallback "klovi_app", and the
// drain picks the chain up. Until the drain's own receipt lands, such an
// item would read as a failure that is not one. It counts as awaiting the
// drain only for kWindowSeconds around its last attempt, so an item the
// drain does not take over settles by itself into what it is.
//
// Times are seconds since 1970-01-01 UTC. Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace klovi::app {

struct DeliverySettledness {
  DeliverySettledness() = delete;

  // The receipt fallback of a delivery handed to the application.
  static constexpr std::string_view kHandoffFallback = "klovi_app";
  static constexpr std::string_view kAwaitingDrainCaption =
      "finishing delivery to Apple Notes\u2026";
  static constexpr std::string_view kAwaitingNotionDrainCaption =
      "finishing delivery to Notion\u2026";
  // How far from now (either way, bounds included) the last attempt may lie.
  static constexpr double kWindowSeconds = 30;

  // Deliveries through `connector` are made by the drain: "apple_notes",
  // and "notion" when `drainsNotion`.
  static bool isDrained(const std::optional<std::string>& connector, bool drainsNotion);

  // The item is the drain's to finish: a drained connector, an outcome no
  // person has to resolve, a chain the drain may still act on, a last
  // attempt within the window, and either a hand-off ("failed",
  // "permission", "klovi_app") or an interruption the drain has claimed.
  static bool isAwaitingDrain(std::string_view reason, const std::optional<std::string>& errorClass,
                              const std::optional<std::string>& fallback,
                              const std::optional<std::string>& connector,
                              std::optional<double> attemptedAt, bool indeterminate,
                              bool drainMayStillAct, bool drainClaimed, double now,
                              bool drainsNotion);

  // The Notion caption for "notion", the Apple Notes one otherwise.
  static std::string awaitingDrainCaption(const std::optional<std::string>& connector);

  // Seconds until the outbox is read again after the earliest awaiting
  // window closes: one second past it, between 1 and 61; none without one.
  static std::optional<double> recheckDelay(std::optional<double> earliestExpiry, double now);
};

}  // namespace klovi::app
