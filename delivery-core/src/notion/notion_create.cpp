// NotionConnector's create: a meeting page made once, whatever the network
// loses. The Klovi ID search settles an earlier send; the fence record is on
// disk before the page goes out.
#include <fmt/format.h>

#include <chrono>
#include <functional>

#include "klovi/delivery/notion/notion_block_renderer.h"
#include "klovi/delivery/notion/notion_connector.h"
#include "klovi/delivery/notion/notion_response.h"

namespace klovi::delivery {

namespace {

using State = NotionPendingSend::State;
using Method = NotionHTTPRequest::Method;

bool isSuccess(int status) { return status >= 200 && status <= 299; }

// Notion refused the request itself: nothing was made.
bool isRefusal(int status) { return status >= 400 && status <= 499 && status != 408; }

DeliveryError parkedError() {
  return DeliveryError(
      DeliveryErrorClass::conflict,
      "an earlier send of this note to Notion never reported back and its page has not appeared; "
      "check the Meetings table, then `klovi delivery ack` if the page is there or re-deliver "
      "with --force if it is not",
      false);
}

std::string searchBody(const std::string& kloviId) {
  const NotionJSON body = NotionJSON::object({
      {"filter", NotionJSON::object({
                     {"property", NotionJSON::string("Klovi ID")},
                     {"rich_text", NotionJSON::object({{"equals", NotionJSON::string(kloviId)}})},
                 })},
      {"page_size", NotionJSON::integer(2)},
  });
  ByteBufferSink sink;
  NotionJSONWriter::write(body, sink);
  return sink.take();
}

// Settles the chain's earlier record before a create: another operation's
// record blocks it unless a forced delivery outlived its settling; a
// landed create answers its page; a forced delivery clears a parked or
// expired one. `record` is reset when the record is closed. Answers the
// outcome when the create ends here.
std::optional<DeliveryOutcome> settleEarlierRecord(NotionSendFence& fence,
                                                   const NotionConnector::Chain& chain,
                                                   std::optional<NotionPendingSend>& record,
                                                   bool force,
                                                   std::chrono::system_clock::time_point now) {
  auto closeRecord = [&]() -> std::optional<DeliveryOutcome> {
    if (auto closed = fence.close(chain.artifactId, chain.profileId); !closed) {
      return DeliveryOutcome::failed(closed.error());
    }
    record.reset();
    return std::nullopt;
  };
  const auto settledOrExpired = [&] {
    return record->state == State::parked || NotionSendFence::expired(*record, now);
  };

  if (record && record->operation != DeliveryOperation::create) {
    // Another kind of write of this chain may still be on its way; only a
    // forced delivery past its settling clears it.
    if (!force || record->state == State::landed || !settledOrExpired()) {
      return DeliveryOutcome::failed(NotionConnector::otherOperation());
    }
    if (auto closed = closeRecord()) return *closed;
  }
  if (record && record->state == State::landed && record->pageId) {
    return DeliveryOutcome::delivered(NotionConnector::placement(*record->pageId, std::nullopt));
  }
  if (force && record && settledOrExpired()) {
    if (auto closed = closeRecord()) return *closed;
  }
  return std::nullopt;
}

// The outcome of the page create's answer, with the fence record closed
// where nothing was made and marked landed where the page was.
// `mapFailure` turns a refused create into its error.
DeliveryOutcome createdOutcome(const NotionExchange& answer, NotionSendFence& fence,
                               const NotionConnector::Chain& chain,
                               const std::function<DeliveryError()>& mapFailure) {
  switch (answer.kind) {
    case NotionExchange::Kind::notSent:
      (void)fence.close(chain.artifactId, chain.profileId);
      return DeliveryOutcome::failed(*answer.error);
    case NotionExchange::Kind::maybeSent:
      // The record stays: the next attempt searches before it sends.
      return DeliveryOutcome::failed(*answer.error);
    case NotionExchange::Kind::response:
      break;
  }
  if (isSuccess(answer.status)) {
    std::optional<std::string> pageId = NotionResponse::objectId(answer.body);
    if (!pageId) {
      return DeliveryOutcome::failed(DeliveryError(
          DeliveryErrorClass::network,
          "Notion created the page but its answer could not be read; the next attempt finds the "
          "page by its Klovi ID",
          true));
    }
    (void)fence.markLanded(chain.artifactId, chain.profileId, *pageId, {});
    return DeliveryOutcome::delivered(NotionConnector::placement(*pageId, std::nullopt));
  }
  if (answer.status == 503) {
    if (std::optional<std::string> committed = NotionResponse::committedResourceId(answer.body)) {
      (void)fence.markLanded(chain.artifactId, chain.profileId, *committed, {});
      return DeliveryOutcome::delivered(NotionConnector::placement(*committed, std::nullopt));
    }
  }
  if (isRefusal(answer.status)) (void)fence.close(chain.artifactId, chain.profileId);
  return DeliveryOutcome::failed(mapFailure());
}

}  // namespace

std::expected<std::vector<std::string>, DeliveryError> NotionConnector::search(
    const std::string& dataSourceId, const std::string& kloviId, const NotionAccessToken& token,
    Instant now, std::optional<double> deadline) {
  const NotionExchange answer =
      exchange(NotionHTTPRequest(Method::post, "/v1/data_sources/" + dataSourceId + "/query",
                                 searchBody(kloviId), token),
               deadline.value_or(deadlines_.query));
  if (answer.kind != NotionExchange::Kind::response) {
    return std::unexpected(DeliveryError(
        answer.error->errorClass,
        "the Klovi ID search did not get an answer from Notion in time; trying again", true));
  }
  if (!isSuccess(answer.status)) return std::unexpected(failure(answer, token, now));
  std::optional<std::vector<std::string>> ids = NotionResponse::searchIds(answer.body);
  if (!ids) {
    return std::unexpected(DeliveryError(
        DeliveryErrorClass::network,
        "Notion's answer to the Klovi ID search could not be read; trying again", true));
  }
  return std::move(*ids);
}

DeliveryOutcome NotionConnector::create(const NoteArtifact& artifact, const Chain& chain,
                                        const Config& config, bool force,
                                        const DeliveryContext& context) {
  if (!config.dataSourceId) {
    return DeliveryOutcome::failed(DeliveryError(
        DeliveryErrorClass::config,
        fmt::format("profile {}: a meeting needs config.data_source_id \u2014 choose the Notion "
                    "destination again",
                    chain.profileId),
        false));
  }
  auto found = fence_.record(chain.artifactId, chain.profileId);
  if (!found) return DeliveryOutcome::failed(found.error());
  std::optional<NotionPendingSend> record = std::move(*found);
  if (auto settled = settleEarlierRecord(fence_, chain, record, force, context.now)) {
    return std::move(*settled);
  }

  NotionPageBody body =
      NotionBlockRenderer::pageCreateBody(artifact, chain.kloviId, *config.dataSourceId, context);
  const bool hasBody = body.kind == NotionPageBody::Kind::ready;
  // Without a body an earlier send may still be settled by the search.
  if (!hasBody && !record) return DeliveryOutcome::failed(tooLong());

  auto token = credentials_->accessToken();
  if (!token) return DeliveryOutcome::failed(token.error());
  auto pages = search(*config.dataSourceId, chain.kloviId, *token, context.now);
  if (!pages) return DeliveryOutcome::failed(pages.error());
  if (pages->size() >= 2) {
    const std::string count = pages->size() == 2 ? "two" : std::to_string(pages->size());
    return DeliveryOutcome::failed(DeliveryError(
        DeliveryErrorClass::conflict,
        fmt::format("{} pages in the Notion Meetings table carry this note's Klovi ID; keep one, "
                    "then `klovi delivery ack`",
                    count),
        false));
  }
  if (pages->size() == 1) {
    if (record) (void)fence_.markLanded(chain.artifactId, chain.profileId, pages->front(), {});
    return DeliveryOutcome::delivered(placement(pages->front(), std::nullopt));
  }
  if (record) {
    if (record->state == State::parked) return DeliveryOutcome::failed(parkedError());
    return waitOrPark(chain, *record, context.now);
  }
  if (!hasBody) return DeliveryOutcome::failed(tooLong());

  if (auto opened = openSend(chain, DeliveryOperation::create, context.now, std::nullopt);
      !opened) {
    return DeliveryOutcome::failed(std::move(opened).error());
  }

  const NotionExchange answer = exchange(
      NotionHTTPRequest(Method::post, "/v1/pages", std::move(body.body), *token), deadlines_.write);
  return createdOutcome(answer, fence_, chain,
                        [&] { return failure(answer, *token, context.now); });
}

DeliveryOutcome NotionConnector::waitOrPark(const Chain& chain, const NotionPendingSend& record,
                                            Instant now) {
  if (NotionSendFence::expired(record, now)) {
    if (auto parked = fence_.park(chain.artifactId, chain.profileId); !parked) {
      return DeliveryOutcome::failed(parked.error());
    }
    return DeliveryOutcome::failed(parkedError());
  }
  // Only a count for diagnosis; the record itself already stops a second send.
  (void)fence_.noteObservation(chain.artifactId, chain.profileId);
  return DeliveryOutcome::failed(unsettled());
}

}  // namespace klovi::delivery
