/*
 * Decides whether a retry is carried out by the application or by the command line.
 * DeliveryRetryChain::from records which connector, if any, the application drains for a chain;
 * handOff acts on that and returns nothing when it can't take the chain, which leaves
 * retryOnCommandLine as the other way.
 */
#include "klovi/app/delivery/delivery_retry.h"

namespace klovi::app {
namespace {

std::optional<delivery::ConnectorType> drained(const std::string& connector, bool drainsNotion) {
  if (connector == "apple_notes") return delivery::ConnectorType::appleNotes;
  if (connector == "notion" && drainsNotion) return delivery::ConnectorType::notion;
  return std::nullopt;
}

}  // namespace

DeliveryRetryChain DeliveryRetryChain::from(const library::DeliveryJoin& join, bool notionEnabled) {
  return DeliveryRetryChain{
      join.artifactId, join.profileId, join.receiptId,
      join.connector ? drained(*join.connector, notionEnabled) : std::nullopt};
}

DeliveryRetry::DeliveryRetry(std::shared_ptr<const DeliveryRuns> runs, App app)
    : runs_(std::move(runs)), app_(std::move(app)) {}

// The first connector known settles it, even when the application can't drain it: receipt "notion"
// with drainsNotion off gives none, although the listing says "apple_notes".
std::optional<delivery::ConnectorType> DeliveryRetry::appConnector(
    const std::optional<std::string>& receiptConnector,
    const std::optional<std::string>& listedConnector, bool hasDrainCadence, bool drainsNotion) {
  // The receipt says where the chain really went; the listing only where
  // its profile points today.
  if (receiptConnector) return drained(*receiptConnector, drainsNotion);
  if (listedConnector) return drained(*listedConnector, drainsNotion);
  if (hasDrainCadence) return delivery::ConnectorType::appleNotes;
  return std::nullopt;
}

std::optional<DeliveryRetry::Outcome> DeliveryRetry::handOff(
    const DeliveryRetryChain& chain) const {
  // Nothing has been started when this returns empty, so the caller is free to retry another way.
  if (!chain.appConnector || !chain.profileId || !app_) return std::nullopt;
  app_(chain.artifactId, *chain.profileId, *chain.appConnector);
  return Outcome::handedToApp();
}

DeliveryRetry::Outcome DeliveryRetry::retryOnCommandLine(const DeliveryRetryChain& chain,
                                                         std::stop_token stop) const {
  return Outcome::commandLine(runs_->retryDelivery(chain.receiptId, stop));
}

}  // namespace klovi::app
