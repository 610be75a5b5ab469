/*
 * Decides whether an undelivered row is only waiting for a background drain, picks the caption for
 * that state, and works out when to look again. The functions keep no state: the caller passes in
 * the receipt facts, what the drain may still do and the current time, so the same input gives the
 * same answer.
 */
#include "klovi/app/delivery/delivery_settledness.h"

#include <algorithm>
#include <cmath>

namespace klovi::app {

bool DeliverySettledness::isDrained(const std::optional<std::string>& connector,
                                    bool drainsNotion) {
  if (!connector) return false;
  if (*connector == "apple_notes") return true;
  return *connector == "notion" && drainsNotion;
}

bool DeliverySettledness::isAwaitingDrain(std::string_view reason,
                                          const std::optional<std::string>& errorClass,
                                          const std::optional<std::string>& fallback,
                                          const std::optional<std::string>& connector,
                                          std::optional<double> attemptedAt, bool indeterminate,
                                          bool drainMayStillAct, bool drainClaimed, double now,
                                          bool drainsNotion) {
  if (indeterminate || !drainMayStillAct || !isDrained(connector, drainsNotion)) return false;
  // A clock set back reads an attempt ahead of now; it counts the same.
  if (!attemptedAt || !(std::fabs(*attemptedAt - now) <= kWindowSeconds)) return false;
  // A failure waits on the drain only as a permission error with the handoff fallback. An
  // interrupted attempt instead needs a sign that the drain had taken up the chain.
  if (reason == "failed") return errorClass == "permission" && fallback == kHandoffFallback;
  return reason == "interrupted" && drainClaimed;
}

std::string DeliverySettledness::awaitingDrainCaption(const std::optional<std::string>& connector) {
  return std::string(connector == "notion" ? kAwaitingNotionDrainCaption : kAwaitingDrainCaption);
}

std::optional<double> DeliverySettledness::recheckDelay(std::optional<double> earliestExpiry,
                                                        double now) {
  if (!earliestExpiry) return std::nullopt;
  const double untilExpiry = *earliestExpiry - now;
  // The negated test also catches a NaN difference.
  if (!(untilExpiry > 0)) return 1;
  // The added second puts the check past the expiry: 10 left gives 11, 500 left gives 61.
  return std::min(untilExpiry, 60.0) + 1;
}

}  // namespace klovi::app
