/*
 * Replaces the summary on a Notion page that a recording was already delivered to. update runs the
 * checks in prepare, sends a targeted update through the delivery router and, once the receipt is
 * on disk, has the connector delete the blocks the new summary supersedes. preflight runs the same
 * checks without sending, so a refusal can be told beforehand. The constructor fills the hooks for
 * the feature flag, connection, clock and receipt ids that the later steps call.
 */
#include "klovi/app/history/notion_resummarize.h"

#include <utility>

#include "history/in_place_update.h"
#include "klovi/app/env/feature_flags.h"
#include "klovi/app/env/user_defaults.h"
#include "klovi/app/notes_drain/router_notes_drain_driver.h"
#include "klovi/delivery/core/notion_id.h"
#include "klovi/delivery/core/receipt_store.h"
#include "klovi/delivery/notion/notion_connector.h"
#include "klovi/delivery/notion/notion_rate_gate.h"
#include "klovi/platform/unicode.h"

namespace klovi::app {

// The hooks keep raw pointers to the services behind sys and to notion, so those must outlive this
// object. Without notion the connection hook finds nothing and prepare refuses.
NotionResummarize::NotionResummarize(AppEnvironment environment,
                                     std::map<std::string, std::string> processEnvironment,
                                     const platform::Services& sys, library::RefusalLog& refusals,
                                     const AppDeliveryConnectors::NotionServices* notion)
    : env(std::move(environment)),
      processEnv(std::move(processEnvironment)),
      sys_(sys),
      refusals_(refusals) {
  platform::FileSystem* fs = &sys.fs;
  const std::string defaultsPath = UserDefaults::defaultPath(env.home);
  // The setting is read again at each call, so a change takes effect without rebuilding this
  // object. An unset flag counts as off.
  isEnabled = [fs, defaultsPath] {
    UserDefaults defaults(*fs, defaultsPath);
    return FeatureFlags::notionDestinationOverride(defaults).value_or(false);
  };
  connection = [notion](const std::optional<std::string>& ref) -> std::optional<NotionConnection> {
    if (notion == nullptr) return std::nullopt;
    return NotionConnection::live(ref, *notion);
  };
  if (notion != nullptr) rateGate = &notion->session.rateGate();
  platform::Clock* clk = &sys.clock;
  clock = [clk] { return clk->now(); };
  platform::Random* random = &sys.random;
  receiptIdFactory = [random] { return random->uuid(); };
}

namespace {

using delivery::DeliveryOperation;
using delivery::DeliveryReceipt;
using delivery::DeliveryStatus;

// Gathers the block digests recorded by delivered targeted updates of this artifact, profile and
// page. Receipts are applied in list order: b1=x followed by b1=y leaves y, so the list must run
// from oldest to newest.
std::map<std::string, std::string> knownBlockDigests(const std::vector<DeliveryReceipt>& receipts,
                                                     const NotionResummarizeTarget& target) {
  std::map<std::string, std::string> digests;
  for (const DeliveryReceipt& receipt : receipts) {
    if (receipt.artifactId != target.artifactId || receipt.profileId != target.profileId ||
        receipt.operation != DeliveryOperation::targetedUpdate ||
        receipt.status != DeliveryStatus::delivered || !receipt.externalRef ||
        receipt.externalRef->empty()) {
      continue;
    }
    auto page = receipt.externalRef->find("page_id");
    if (page == receipt.externalRef->end() || !page->second.stringValue()) continue;
    // The receipt's id is brought to canonical form but target.pageId is compared as it stands, so
    // the target must already hold the canonical form.
    if (delivery::NotionID::canonical(*page->second.stringValue()) != target.pageId) continue;
    // A block an earlier receipt recorded takes the later receipt's digest.
    for (auto& [id, digest] : delivery::NotionConnector::recordedBlockDigests(&receipt)) {
      digests[id] = std::move(digest);
    }
  }
  return digests;
}

}  // namespace

// The first failing check supplies the reason. The connection comes last because its lookup needs
// the credentialRef of the saved profile.
std::expected<NotionResummarize::Prepared, NotionResummarize::Refusal> NotionResummarize::prepare(
    const NotionResummarizeTarget& target, const std::optional<std::string>& audioPath) const {
  if (!isEnabled()) return std::unexpected(Refusal{"Notion is not available in this build"});
  auto saved =
      internal::savedDelivery(env, processEnv, sys_, refusals_, target.artifactId, target.profileId,
                              audioPath, delivery::ConnectorType::notion,
                              "the Notion destination this recording went to no longer exists");
  if (!saved) return std::unexpected(Refusal{std::move(saved).error().message});
  auto live = connection(saved->profile.credentialRef);
  if (!live) {
    return std::unexpected(Refusal{"Notion is not connected — connect Notion again in Klovi"});
  }
  return Prepared{std::move(saved->artifact), std::move(saved->profile), std::move(*live)};
}

// An empty result means the update may be tried; a text is the reason it may not. The transport,
// the credentials and the connector's own preparation are checked in update alone.
std::optional<std::string> NotionResummarize::preflight(
    const NotionResummarizeTarget& target, const std::optional<std::string>& audioPath) const {
  auto prepared = prepare(target, audioPath);
  if (prepared) return std::nullopt;
  return prepared.error().reason;
}

// Once notLanded has let the result through, the new summary is on the page, so the later returns
// are forms of patched and none is failed. They differ in whether the receipt was stored and
// whether old blocks remain.
InPlaceResummarizeOutcome NotionResummarize::update(const NotionResummarizeTarget& target,
                                                    const std::optional<std::string>& audioPath,
                                                    const std::string& summary) const {
  // A blank summary is refused before anything is looked up or sent, so it cannot replace a real
  // one.
  if (platform::unicode::trimWhiteSpace(summary).empty()) {
    return InPlaceResummarizeOutcome::failed("the new summary was empty");
  }
  auto prepared = prepare(target, audioPath);
  if (!prepared) return InPlaceResummarizeOutcome::failed(prepared.error().reason);

  const delivery::DeliveryEnvironment paths(env.stateDir);
  if (!prepared->connection.transport || !prepared->connection.credentials) {
    return InPlaceResummarizeOutcome::failed("the Notion connector is not registered");
  }
  // Used when no session gate was given. It is declared before the connectors and the router so
  // that it is destroyed after them.
  delivery::NotionRateGate ownGate;
  AppDeliveryConnectors::Connectors connectors = AppDeliveryConnectors::all(
      nullptr, prepared->connection, env.stateDir, sys_, rateGate != nullptr ? *rateGate : ownGate);
  // Taken before the connectors are moved into the router, because the deletion at the end still
  // needs this one.
  std::shared_ptr<delivery::NotionConnector> connector =
      RouterNotesDrainDriver::notionConnector(connectors);
  if (!connector)
    return InPlaceResummarizeOutcome::failed("the Notion connector is not registered");
  platform::Clock& waits = sys_.clock;
  // Turns fractional seconds into nanoseconds, 0.5 becoming 500000000; a zero or negative pause
  // returns at once.
  const auto sleep = [&waits](double seconds) {
    if (seconds > 0) {
      waits.sleepFor(std::chrono::duration_cast<std::chrono::nanoseconds>(
          std::chrono::duration<double>(seconds)));
    }
  };
  if (auto ready = connector->prepare(clock, sleep); !ready) {
    return InPlaceResummarizeOutcome::failed(internal::deliveryErrorText(ready.error()));
  }

  delivery::DestinationRouter router =
      AppDeliveryConnectors::router(env.stateDir, std::move(connectors), sys_, receiptIdFactory);
  const delivery::ReceiptStore receipts(paths.receiptsPath(), sys_.fs);

  delivery::DeliveryRequest request = internal::summaryUpdate(target.pageId, audioPath, summary);
  // The receipts are loaded before the delivery, so the digests describe the page as earlier
  // updates left it.
  request.knownBlockDigests = knownBlockDigests(receipts.load(), target);
  const delivery::RouterResult result =
      router.deliver(prepared->artifact, prepared->profile, request);

  // The code below dereferences result.receipt without a test, so notLanded has to answer for a
  // result that carries none.
  if (auto failed = internal::notLanded(result)) return *failed;
  if (!result.receiptPersisted) {
    // The old blocks are deleted only on the strength of a journalled
    // receipt; without one they stay beside the new summary.
    const std::string text = internal::unrecordedReason(result);
    if (!delivery::NotionConnector::supersededBlockIds(&*result.receipt).empty()) {
      return InPlaceResummarizeOutcome::patchedWithLeftover(text + "; the old summary was kept");
    }
    return InPlaceResummarizeOutcome::patchedUnrecorded(text);
  }
  // Outside the delivery lock: the deletion may sleep out rate pauses.
  if (auto deleted =
          connector->deleteSupersededBlocks(*result.receipt, prepared->artifact, clock, sleep);
      !deleted) {
    // A failed deletion is reported as leftover, since the old summary may still stand beside the
    // new one.
    return InPlaceResummarizeOutcome::patchedWithLeftover(
        internal::deliveryErrorText(deleted.error()));
  }
  return InPlaceResummarizeOutcome::patched();
}

}  // namespace klovi::app
