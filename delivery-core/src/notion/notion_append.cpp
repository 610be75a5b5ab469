// NotionConnector's append: a quick note added as blocks to the end of an
// existing page. Appended blocks carry no Klovi ID, so the send fence is the
// only memory of a send whose answer was lost: such a chain parks at once
// and the user decides, rather than risking the note twice on the page.
#include "klovi/delivery/core/notion_id.h"
#include "klovi/delivery/notion/notion_block_renderer.h"
#include "klovi/delivery/notion/notion_connector.h"
#include "klovi/delivery/notion/notion_response.h"

namespace klovi::delivery {

namespace {

using State = NotionPendingSend::State;
using Method = NotionHTTPRequest::Method;

DeliveryOutcome failed(DeliveryErrorClass errorClass, std::string_view message,
                       bool retryable = false) {
  return DeliveryOutcome::failed(DeliveryError(errorClass, message, retryable));
}

// Marked not retryable, since an automatic second send could put the note on the page twice. It is
// used both for an unresolved earlier send and for an unclear answer to the current one.
DeliveryError mayAlreadyBeThere() {
  return DeliveryError(DeliveryErrorClass::conflict,
                       "this quick note may already be on the Notion page (Notion did not "
                       "confirm the send); check the page, then `klovi delivery ack` if it is "
                       "there or re-deliver with --force if it is not",
                       false);
}

// Shared by the 404 answer and the trashed page in pageInTable, so both read alike to the user.
DeliveryError appendPageGone() {
  return DeliveryError(DeliveryErrorClass::notFound, "the page is gone or no longer shared", false);
}

}  // namespace

// Settles the target page first, then the fence record of an earlier send, and only then hands
// over to writeAppend. Nothing goes to Notion until both are resolved.
DeliveryOutcome NotionConnector::append(const DeliveryRequest& request,
                                        const NoteArtifact& artifact, const Chain& chain,
                                        const Config& config, const DeliveryContext& context) {
  // The page to add to, and the data source it must belong to when the
  // request names a page the destination was not set up with.
  std::string target;
  std::optional<std::string> table;
  const std::optional<std::string>& hint = request.targetHint.notePath;
  if (hint && !hint->empty()) {
    // Reduced to canonical form because the id is compared below with the configured page and the
    // recorded one, and ends up in the request paths.
    std::optional<std::string> page = NotionID::canonical(*hint);
    if (!page) {
      return failed(DeliveryErrorClass::config, "the append target is not a Notion page id");
    }
    // With no configured page this is unequal too, so a hinted page then needs a data source to be
    // checked against. Naming the configured page itself leaves table empty, and writeAppend skips
    // the membership check.
    if (config.appendPageId != page) {
      if (!config.dataSourceId) {
        return failed(DeliveryErrorClass::config, "the page isn't part of this Notion destination");
      }
      table = config.dataSourceId;
    }
    target = std::move(*page);
  } else if (config.appendPageId) {
    target = *config.appendPageId;
  } else {
    return failed(DeliveryErrorClass::config,
                  "no page to add to \u2014 choose the Notion destination again");
  }

  auto found = fence_.record(chain.artifactId, chain.profileId);
  if (!found) return DeliveryOutcome::failed(found.error());
  if (const std::optional<NotionPendingSend>& record = *found) {
    if (record->operation == DeliveryOperation::append) {
      // Already landed on this very page: the recorded block ids are reported as delivered again,
      // even under force, and nothing is sent.
      if (record->state == State::landed && record->pageId == target) {
        return DeliveryOutcome::delivered(placement(target, record->blockIds));
      }
      if (!request.force) {
        // A record for another page is left as it stands, not parked. A record without a page id,
        // or with this one, goes on to be parked.
        if (record->pageId && *record->pageId != target) {
          return failed(DeliveryErrorClass::conflict,
                        "an earlier send of this quick note went to a different Notion page; "
                        "check both, then `klovi delivery ack` or re-deliver with --force");
        }
        if (auto parked = fence_.park(chain.artifactId, chain.profileId); !parked) {
          return DeliveryOutcome::failed(parked.error());
        }
        return DeliveryOutcome::failed(mayAlreadyBeThere());
      }
    } else {
      // Another operation's record may be cleared only under force, and only once it is parked or
      // its sent state has expired. A send that may still be running, or one that landed, keeps
      // the append out.
      const bool settled =
          record->state == State::parked ||
          (record->state == State::sent && NotionSendFence::expired(*record, context.now));
      if (!request.force || !settled) return DeliveryOutcome::failed(otherOperation());
    }
    // Reached only under force. The old record has to go before writeAppend opens its own for the
    // same chain and profile.
    if (auto closed = fence_.close(chain.artifactId, chain.profileId); !closed) {
      return DeliveryOutcome::failed(closed.error());
    }
  }
  return writeAppend(artifact, chain, target, table, context);
}

// Steps that can fail without writing to Notion come first, then the fence record is opened, then
// the PATCH goes out. From there each outcome closes the record, marks it landed or parks it.
DeliveryOutcome NotionConnector::writeAppend(const NoteArtifact& artifact, const Chain& chain,
                                             const std::string& target,
                                             const std::optional<std::string>& table,
                                             const DeliveryContext& context) {
  // Notion refuses an append without blocks as invalid, which would read
  // as a broken destination; an empty note is told as what it is, and
  // nothing is sent.
  if (NotionBlockRenderer::pageChildren(artifact).empty()) {
    return failed(DeliveryErrorClass::other,
                  "this quick note has no text to add to the Notion page; nothing was sent");
  }
  // Rendered before the fence is opened, so a note that is too long leaves no record behind.
  NotionPageBody body = NotionBlockRenderer::appendBody(artifact);
  if (body.kind != NotionPageBody::Kind::ready) return DeliveryOutcome::failed(tooLong());
  auto token = credentials_->accessToken();
  if (!token) return DeliveryOutcome::failed(token.error());
  if (table) {
    if (auto inside = pageInTable(target, *table, *token, context.now); !inside) {
      return DeliveryOutcome::failed(std::move(inside).error());
    }
  }

  // Recorded before the request leaves, so a crash before the answer still leaves a trace for the
  // next append to find. If the record can't be opened, nothing is sent.
  if (auto opened = openSend(chain, DeliveryOperation::append, context.now, target); !opened) {
    return DeliveryOutcome::failed(std::move(opened).error());
  }

  const NotionExchange answer =
      exchange(NotionHTTPRequest(Method::patch, "/v1/blocks/" + target + "/children",
                                 std::move(body.body), *token),
               deadlines_.write);
  // A failure to park is reported in place of the conflict.
  auto park = [&] {
    if (auto parked = fence_.park(chain.artifactId, chain.profileId); !parked) {
      return DeliveryOutcome::failed(parked.error());
    }
    return DeliveryOutcome::failed(mayAlreadyBeThere());
  };
  switch (answer.kind) {
    // The request never left, so the record is dropped and a later try starts afresh.
    case NotionExchange::Kind::notSent:
      (void)fence_.close(chain.artifactId, chain.profileId);
      return DeliveryOutcome::failed(*answer.error);
    case NotionExchange::Kind::maybeSent:
      return park();
    case NotionExchange::Kind::response:
      break;
  }
  // A 2xx means the note is on the page, so it counts as delivered even if the body can't be
  // parsed; ids then stays empty.
  if (answer.status >= 200 && answer.status <= 299) {
    std::optional<std::vector<std::string>> ids;
    if (auto object = NotionResponse::jsonObject(answer.body)) {
      ids = NotionResponse::resultIds(*object);
    }
    (void)fence_.markLanded(chain.artifactId, chain.profileId, target, ids);
    return DeliveryOutcome::delivered(placement(target, ids));
  }
  // A 503 that names a committed resource counts as landed, without block ids. Any other 503 falls
  // through to park.
  if (answer.status == 503 && NotionResponse::committedResourceId(answer.body)) {
    (void)fence_.markLanded(chain.artifactId, chain.profileId, target, std::nullopt);
    return DeliveryOutcome::delivered(placement(target, std::nullopt));
  }
  // A 4xx is a refusal, so the record is closed and a 400 or 429 doesn't block the next try. 408
  // is left out because a timed-out request may still have been carried out; it parks, as a 500
  // does.
  if (answer.status >= 400 && answer.status <= 499 && answer.status != 408) {
    (void)fence_.close(chain.artifactId, chain.profileId);
    return DeliveryOutcome::failed(failure(answer, *token, context.now));
  }
  return park();
}

// Succeeds only when the page's parent is the given data source. It only reads, so a retry can't
// double the note, and it runs before openSend, so a failure here leaves no fence record.
std::expected<void, DeliveryError> NotionConnector::pageInTable(const std::string& pageId,
                                                                const std::string& dataSourceId,
                                                                const NotionAccessToken& token,
                                                                Instant now) {
  const NotionExchange answer = exchange(
      NotionHTTPRequest(Method::get, "/v1/pages/" + pageId, std::nullopt, token), deadlines_.query);
  if (answer.kind != NotionExchange::Kind::response) {
    // The exchange's error class is kept, but not sent and maybe sent are treated alike: repeating
    // a read does no harm.
    return std::unexpected(
        DeliveryError(answer.error->errorClass, "Notion didn't answer; trying again", true));
  }
  if (answer.status == 404) return std::unexpected(appendPageGone());
  if (answer.status < 200 || answer.status > 299)
    return std::unexpected(failure(answer, token, now));
  const std::optional<NotionResponse::PageParent> parent =
      NotionResponse::pageParent(answer.body, pageId);
  if (!parent) {
    return std::unexpected(DeliveryError(DeliveryErrorClass::network,
                                         "Notion's answer couldn't be read; trying again", true));
  }
  using Kind = NotionResponse::PageParent::Kind;
  if (parent->kind == Kind::trashed) return std::unexpected(appendPageGone());
  // A page with another kind of parent, or in another data source, ends in the config error below,
  // which isn't retried.
  if (parent->kind == Kind::dataSource && parent->dataSourceId == dataSourceId) {
    return {};
  }
  return std::unexpected(
      DeliveryError(DeliveryErrorClass::config, "the page isn't in the Meetings table", false));
}

}  // namespace klovi::delivery
