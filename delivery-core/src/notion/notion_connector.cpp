// NotionConnector's configuration, preparation, dispatch, probe and the
// answers the router asks of every connector.
#include "klovi/delivery/notion/notion_connector.h"

#include <fmt/format.h>

#include <cmath>

#include "core/quick_note_entry_dating.h"
#include "klovi/delivery/core/notion_id.h"
#include "klovi/delivery/notion/notion_handoff.h"
#include "klovi/delivery/notion/notion_klovi_id.h"
#include "klovi/delivery/notion/notion_response.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/unicode.h"

namespace klovi::delivery {

namespace {

// failureFallback recognises this error by its text, so tooLong and that check have to share this
// constant.
constexpr std::string_view kTooLong =
    "this note is too long for one Notion request; it is waiting in Klovi, unwritten (sending a "
    "long note in parts is #1430)";
constexpr std::string_view kTooLongFallback = "too_long";

// Not retryable, because repeating the same request would ask for the same operation again.
DeliveryError unsupported(DeliveryOperation operation) {
  return DeliveryError(DeliveryErrorClass::unsupportedOperation,
                       fmt::format("notion does not support {}", rawValue(operation)), false);
}

}  // namespace

// Class, message and the retryable flag together are what failureFallback looks for; changing one
// of them here breaks that match.
DeliveryError NotionHandoff::failure() {
  return DeliveryError(DeliveryErrorClass::permission, message, true);
}

// Ignores the request and the deadline, so nothing leaves the process; the caller sees the same
// error that deliver reports.
NotionExchange HandoffNotionTransport::send(const NotionHTTPRequest&, double) {
  return NotionExchange::notSent(NotionHandoff::failure());
}

std::expected<NotionAccessToken, DeliveryError> HandoffNotionCredentials::accessToken() {
  return std::unexpected(NotionHandoff::failure());
}

// The hand-off form sends nothing, so no answer of Notion ever arms its
// gate: a gate of its own keeps it free of the application's.
NotionConnector::NotionConnector(NotionSendFence fence)
    : transport_(std::make_shared<HandoffNotionTransport>()),
      credentials_(std::make_shared<HandoffNotionCredentials>()),
      fence_(std::move(fence)),
      ownGate_(std::make_unique<NotionRateGate>()),
      rateGate_(*ownGate_) {}

// ownGate_ stays empty in this form, since the rate gate comes from the caller.
NotionConnector::NotionConnector(std::shared_ptr<NotionTransport> transport,
                                 std::shared_ptr<NotionCredentials> credentials,
                                 NotionSendFence fence, NotionRateGate& rateGate)
    : transport_(std::move(transport)),
      credentials_(std::move(credentials)),
      fence_(std::move(fence)),
      rateGate_(rateGate) {}

CapabilitySet NotionConnector::capabilitySet() {
  return {DeliveryCapability::create, DeliveryCapability::append, DeliveryCapability::openReveal};
}

// Built on top of capabilitySet, so whatever is added there is available here as well.
CapabilitySet NotionConnector::liveCapabilities() {
  CapabilitySet set = capabilitySet();
  set.insert(DeliveryCapability::targetedUpdate);
  return set;
}

DeliveryError NotionConnector::outOfTime() {
  return DeliveryError(
      DeliveryErrorClass::timeout,
      "Notion was too slow to finish the summary update in time; nothing more was sent", true);
}

// Not retryable, because the same note would be just as long the next time.
DeliveryError NotionConnector::tooLong() {
  return DeliveryError(DeliveryErrorClass::other, kTooLong, false);
}

// Returned by probe while a recorded create is still young enough to turn up in a search. It is
// retryable, so the question is asked again instead of the page being sent twice.
DeliveryError NotionConnector::unsettled() {
  return DeliveryError(DeliveryErrorClass::timeout,
                       "an earlier send of this note to Notion has not shown up yet; looking again "
                       "before sending, so the page cannot be created twice",
                       true);
}

// Not retryable, since the message asks the user to decide what happened to the earlier write.
DeliveryError NotionConnector::otherOperation() {
  return DeliveryError(DeliveryErrorClass::conflict,
                       "an earlier send of this note to Notion was a different kind of write; "
                       "check Notion, then `klovi delivery ack` or re-deliver with --force",
                       false);
}

DeliveryError NotionConnector::rateWait(double seconds) {
  return DeliveryError(
      DeliveryErrorClass::network,
      fmt::format("Notion asked Klovi to wait before sending again; next try after {}s",
                  static_cast<int64_t>(std::ceil(seconds))),
      true);
}

// Returns the ids in canonical form. A missing, non-text or blank value counts as not set, whereas
// a filled value that is no Notion id fails the whole profile, even if the other id is fine.
std::expected<NotionConnector::Config, DeliveryError> NotionConnector::parseConfig(
    const DestinationProfile& profile) {
  Config config;
  for (std::string_view key : {"data_source_id", "append_page_id"}) {
    auto found = profile.config.find(key);
    if (found == profile.config.end()) continue;
    const std::string* value = found->second.stringValue();
    if (value == nullptr || platform::unicode::trimWhiteSpace(*value).empty()) continue;
    std::optional<std::string> canonical = NotionID::canonical(*value);
    if (!canonical) {
      return std::unexpected(DeliveryError(
          DeliveryErrorClass::config,
          fmt::format("profile {}: config.{} is not a Notion id \u2014 choose the Notion "
                      "destination again",
                      profile.profileId, key),
          false));
    }
    (key == "data_source_id" ? config.dataSourceId : config.appendPageId) = std::move(canonical);
  }
  // Either id alone is enough here; whether it suits the requested operation is decided later.
  if (!config.dataSourceId && !config.appendPageId) {
    return std::unexpected(DeliveryError(
        DeliveryErrorClass::config,
        fmt::format("profile {}: needs config.data_source_id or config.append_page_id \u2014 "
                    "choose the Notion destination again",
                    profile.profileId),
        false));
  }
  return config;
}

// openTarget reads these two keys back from the receipt. An empty list of blocks is left out, just
// like a missing one.
DeliveryPlacement NotionConnector::placement(
    const std::string& pageId, const std::optional<std::vector<std::string>>& blockIds) {
  DeliveryPlacement placement;
  placement.externalRef.emplace("page_id", JSONValue::string(pageId));
  if (blockIds && !blockIds->empty()) {
    JSONValue::Array ids;
    for (const std::string& id : *blockIds) ids.push_back(JSONValue::string(id));
    placement.externalRef.emplace("block_ids", JSONValue::array(std::move(ids)));
  }
  return placement;
}

std::expected<void, DeliveryError> NotionConnector::prepare(
    const std::function<Instant()>& now, const std::function<void(double)>& sleep) {
  // Success without doing anything: deliver then reports the hand-off itself, with the error that
  // failureFallback knows.
  if (!transport_->isAuthoritative()) return {};
  const double pause = rateGate_.remainingWait(now());
  // A wait above the limit is returned as a retryable error instead of blocking the caller; a
  // shorter one is slept through here, because deliver does not sleep.
  if (pause > maxPreLockWaitSeconds) return std::unexpected(rateWait(pause));
  if (pause > 0) sleep(pause);
  // Comes after the pause, so the token is checked as late as possible before the send.
  return credentials_->refreshIfNeeded();
}

std::expected<void, DeliveryError> NotionConnector::prepare(platform::Clock& clock) {
  return prepare([&clock] { return clock.now(); },
                 [&clock](double seconds) {
                   clock.sleepFor(std::chrono::duration_cast<std::chrono::nanoseconds>(
                       std::chrono::duration<double>(seconds)));
                 });
}

// Checks the form of the configuration only; Notion is not asked whether the ids exist.
ProfileValidation NotionConnector::validate(const DestinationProfile& profile) const {
  auto config = parseConfig(profile);
  if (!config) return ProfileValidation::invalid(std::move(config).error());
  return ProfileValidation::valid();
}

// The checks run from local to remote: configuration, capability, transport and rate gate all have
// to pass before an operation is started, so a refusal here leaves no pending record behind.
DeliveryOutcome NotionConnector::deliver(const DeliveryRequest& request,
                                         const NoteArtifact& artifact,
                                         const DestinationProfile& profile,
                                         const DeliveryContext& context) {
  const NoteArtifact effective =
      QuickNoteEntryDating::effectiveArtifact(artifact, artifact.title, context.timeZone);
  auto config = parseConfig(profile);
  if (!config) return DeliveryOutcome::failed(std::move(config).error());
  if (!capabilities().contains(requiredCapability(request.operation))) {
    return DeliveryOutcome::failed(unsupported(request.operation));
  }
  if (!transport_->isAuthoritative()) return DeliveryOutcome::failed(NotionHandoff::failure());
  // Any remaining wait fails the delivery with a retryable error; sleeping belongs to prepare.
  if (const double pause = rateGate_.remainingWait(context.now); pause > 0) {
    return DeliveryOutcome::failed(rateWait(pause));
  }
  // Artifact and profile name the chain, the same pair that probe uses to look up a record. The
  // Klovi id is derived from the artifact id alone.
  const Chain chain{effective.artifactId, profile.profileId,
                    NotionKloviID::make(effective.artifactId)};
  switch (request.operation) {
    case DeliveryOperation::create:
      return create(effective, chain, *config, request.force, context);
    case DeliveryOperation::append:
      return append(request, effective, chain, *config, context);
    case DeliveryOperation::targetedUpdate:
      return targetedUpdate(request, effective, chain, *config, context);
    // Shares the refusal below. Listing the case instead of using a default lets a compiler point
    // out a newly added operation.
    case DeliveryOperation::anchoredReplace:
      break;
  }
  return DeliveryOutcome::failed(unsupported(request.operation));
}

// Finds out whether an earlier send arrived, first from the fence's record and then, for creates
// only, by searching Notion. Unavailable means that asking again later may help; indeterminate
// means that this method cannot tell.
DeliveryProbe NotionConnector::probe(const DeliveryRequest& request, const NoteArtifact& artifact,
                                     const DestinationProfile& profile,
                                     const DeliveryContext& context) {
  auto config = parseConfig(profile);
  if (!transport_->isAuthoritative() || !config) return DeliveryProbe::indeterminate();
  auto found = fence_.record(artifact.artifactId, profile.profileId);
  if (!found) return DeliveryProbe::unavailable(found.error());
  const std::optional<NotionPendingSend>& record = *found;
  // A record of another kind of write says nothing about this one.
  if (record && record->operation != request.operation) return DeliveryProbe::indeterminate();
  if (record && record->operation == DeliveryOperation::append) {
    const std::optional<std::string>& hint = request.targetHint.notePath;
    // A target hint takes precedence over the configured page. If the hint is no valid id, the
    // target stays empty and the answer is indeterminate; the configured page is not used instead.
    const std::optional<std::string> target =
        hint && !hint->empty() ? NotionID::canonical(*hint) : config->appendPageId;
    if (!target || !record->pageId || *record->pageId != *target) {
      return DeliveryProbe::indeterminate();
    }
  }
  // A landed record settles the question without a request to Notion.
  if (record && record->state == NotionPendingSend::State::landed && record->pageId) {
    return DeliveryProbe::delivered(placement(*record->pageId, record->blockIds));
  }
  // Appended blocks are not searched for, so an append is judged by its record alone: no record
  // means it was not delivered, and one that has not landed leaves it open.
  if (request.operation == DeliveryOperation::append) {
    return record ? DeliveryProbe::indeterminate() : DeliveryProbe::notDelivered();
  }
  // The search needs a data source, and only a create leaves a new page to be found in one.
  if (request.operation != DeliveryOperation::create || !config->dataSourceId) {
    return DeliveryProbe::indeterminate();
  }
  // Checked before the token is fetched and the search is sent, so a wait that Notion asked for is
  // respected here too.
  if (const double pause = rateGate_.remainingWait(context.now); pause > 0) {
    return DeliveryProbe::unavailable(rateWait(pause));
  }
  auto token = credentials_->accessToken();
  if (!token) {
    return token.error().retryable ? DeliveryProbe::unavailable(token.error())
                                   : DeliveryProbe::indeterminate();
  }
  auto pages =
      search(*config->dataSourceId, NotionKloviID::make(artifact.artifactId), *token, context.now);
  if (!pages) {
    return pages.error().retryable ? DeliveryProbe::unavailable(pages.error())
                                   : DeliveryProbe::indeterminate();
  }
  // With two or more matches there is no telling which page belongs to this delivery.
  if (pages->size() >= 2) return DeliveryProbe::indeterminate();
  // The search yields pages, not blocks, so the placement has no block ids and openTarget will
  // open the page without an anchor.
  if (pages->size() == 1) return DeliveryProbe::delivered(placement(pages->front(), std::nullopt));
  // No page and no record: nothing suggests that a send was ever started.
  if (!record) return DeliveryProbe::notDelivered();
  // A record exists but its page was not found. Once it is parked or expired, waiting longer will
  // not settle it; before that, the page may still appear, which the retryable answer below allows
  // for.
  if (record->state == NotionPendingSend::State::parked ||
      NotionSendFence::expired(*record, context.now)) {
    return DeliveryProbe::indeterminate();
  }
  return DeliveryProbe::unavailable(unsettled());
}

// Works from the receipt alone, without a request or the profile. The page id is required, while
// block ids only add an anchor.
std::expected<OpenAction, DeliveryError> NotionConnector::openTarget(
    const DeliveryReceipt& receipt, const DestinationProfile&) const {
  std::optional<std::string> page;
  std::optional<std::string> block;
  if (receipt.externalRef) {
    if (auto found = receipt.externalRef->find("page_id"); found != receipt.externalRef->end()) {
      // A value that is not text leaves the page empty and so ends in the notFound error below.
      if (const std::string* text = found->second.stringValue()) page = NotionID::compact(*text);
    }
    if (auto found = receipt.externalRef->find("block_ids"); found != receipt.externalRef->end()) {
      const JSONValue::Array* ids = found->second.arrayValue();
      // Only the first block is used, so the link leads to where the delivered text begins.
      if (ids != nullptr && !ids->empty() && ids->front().stringValue() != nullptr) {
        block = NotionID::compact(*ids->front().stringValue());
      }
    }
  }
  if (!page) {
    return std::unexpected(
        DeliveryError(DeliveryErrorClass::notFound,
                      fmt::format("receipt {} has no Notion page id", receipt.receiptId), false));
  }
  std::string url = fmt::format("{}/{}", pageHost, *page);
  if (block) url += "#" + *block;
  return OpenAction{std::move(url), std::nullopt};
}

// Errors carry no marker of their own, so class, retryable flag and message must all match. The
// constants are sanitized before the comparison; comparing them raw could miss a message that
// sanitizing had changed.
std::optional<std::string> NotionConnector::failureFallback(const DeliveryError& error) const {
  if (error.errorClass == DeliveryErrorClass::permission && error.retryable &&
      error.message == DeliveryError::sanitize(NotionHandoff::message)) {
    return std::string(NotionHandoff::fallbackValue);
  }
  if (error.errorClass == DeliveryErrorClass::other && !error.retryable &&
      error.message == DeliveryError::sanitize(kTooLong)) {
    return std::string(kTooLongFallback);
  }
  return std::nullopt;
}

// An empty result means this process can reach Notion and may retry by itself.
std::optional<DeliveryError> NotionConnector::retryHandoff() const {
  if (transport_->isAuthoritative()) return std::nullopt;
  return DeliveryError(DeliveryErrorClass::permission,
                       "this process cannot reach Notion \u2014 open Klovi to finish this "
                       "delivery: queued work lands on its own, and a failure that needs fixing "
                       "first can be retried from its Recordings row there",
                       true);
}

void NotionConnector::releaseLandedChains(std::chrono::system_clock::time_point,
                                          const HasLanded& hasLanded) {
  // A record that stays only keeps a later send of its chain looking first.
  (void)fence_.dropLanded(
      [&hasLanded](const std::string& artifactId, const std::string& profileId) {
        return hasLanded(artifactId, profileId);
      });
}

// Sets up the record that probe reads later: openedAt is in Unix seconds for the expiry check, and
// an append should pass its page id, since probe answers indeterminate for an append record
// without one.
std::expected<void, DeliveryError> NotionConnector::openSend(const Chain& chain,
                                                             DeliveryOperation operation,
                                                             Instant now,
                                                             std::optional<std::string> pageId) {
  NotionPendingSend send;
  send.artifactId = chain.artifactId;
  send.profileId = chain.profileId;
  send.kloviId = chain.kloviId;
  send.operation = operation;
  send.state = NotionPendingSend::State::sent;
  send.openedAt = platform::unixSeconds(now);
  send.pageId = std::move(pageId);
  // An error from the fence is passed on, so the caller knows that no record protects the send.
  if (auto opened = fence_.open(send); !opened) return std::unexpected(opened.error());
  return {};
}

NotionExchange NotionConnector::exchange(const NotionHTTPRequest& request, double deadline) {
  NotionExchange answer = transport_->send(request, deadline);
  const std::string& secret = request.token().secret();
  // Only error messages are searched for the token. An empty secret has to leave here, because it
  // would match at every position.
  if (answer.kind == NotionExchange::Kind::response || !answer.error || secret.empty()) {
    return answer;
  }
  std::string message = answer.error->message;
  // The step of 7 is the length of "[token]" and must change with it. Continuing behind the
  // replacement keeps a secret that occurs within that word from being replaced again and again.
  for (std::size_t at = message.find(secret); at != std::string::npos;
       at = message.find(secret, at + 7)) {
    message.replace(at, secret.size(), "[token]");
  }
  // Class and retryable flag are carried over, so hiding the token does not change how the error
  // is handled.
  answer.error = DeliveryError(answer.error->errorClass, message, answer.error->retryable);
  return answer;
}

// Hands over the same gate that prepare, deliver and probe consult, and a callback for reporting
// this token as rejected. The callback borrows the token and must not be kept beyond the call.
DeliveryError NotionConnector::failure(const NotionExchange& answer, const NotionAccessToken& token,
                                       Instant now) {
  return NotionResponse::failure(
      answer.status, answer.headers, answer.body,
      [this, &token] { return credentials_->reportRejected(token); }, rateGate_, now);
}

}  // namespace klovi::delivery
