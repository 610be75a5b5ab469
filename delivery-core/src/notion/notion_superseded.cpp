// NotionConnector's clean-up after a targeted update: the old summary's
// blocks the update recorded as superseded are deleted, but only those
// still above the transcript toggle and unchanged since they were recorded
// (a block the user edited or moved stays). Repeating it is harmless: a
// block already gone is skipped or answers 404.
#include <chrono>

#include "klovi/delivery/core/delivery_receipt.h"
#include "klovi/delivery/core/notion_id.h"
#include "klovi/delivery/notion/notion_block_renderer.h"
#include "klovi/delivery/notion/notion_connector.h"
#include "klovi/delivery/notion/notion_handoff.h"
#include "klovi/delivery/notion/notion_response.h"
#include "klovi/platform/clock.h"

namespace klovi::delivery {

namespace {

using Method = NotionHTTPRequest::Method;

// Accepts the four-character prefix followed by 32 hex digits of either case, 36 characters in
// all. The size is tested first, so the loop stays within the text.
bool isDigest(const std::string& text) {
  if (text.size() != 36 || !text.starts_with("nb2-")) return false;
  for (std::size_t i = 4; i < text.size(); ++i) {
    const char c = text[i];
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

// The most answers of 100 blocks the clean-up reads: 10,000 blocks, far
// past the longest meeting page, so only a listing that never ends stops.
constexpr int kMaxListingAnswers = 100;

const JSONValue::Array* arrayAt(const JSONValue::Object& ref, std::string_view key) {
  const auto found = ref.find(key);
  return found == ref.end() ? nullptr : found->second.arrayValue();
}

}  // namespace

// Pairs two parallel arrays of the receipt by index, so entry 2 of the ids belongs to entry 2 of
// the digests. Three ids with two digests give an empty result, since nothing tells which digest
// is missing. Callers see the same empty result for no receipt, no record and a record that does
// not read.
std::vector<NotionConnector::RecordedBlock> NotionConnector::recorded(
    const DeliveryReceipt* receipt, std::string_view idsKey, std::string_view digestsKey) {
  if (receipt == nullptr || !receipt->externalRef) return {};
  const JSONValue::Array* ids = arrayAt(*receipt->externalRef, idsKey);
  const JSONValue::Array* digests = arrayAt(*receipt->externalRef, digestsKey);
  if (ids == nullptr || digests == nullptr || ids->size() != digests->size()) return {};
  std::vector<RecordedBlock> pairs;
  for (std::size_t i = 0; i < ids->size(); ++i) {
    const std::string* id = (*ids)[i].stringValue();
    const std::string* digest = (*digests)[i].stringValue();
    std::optional<std::string> canonical = id ? NotionID::canonical(*id) : std::nullopt;
    // One element that does not read casts doubt on the whole record.
    if (!canonical || digest == nullptr || !isDigest(*digest)) return {};
    pairs.emplace_back(std::move(*canonical), *digest);
  }
  return pairs;
}

std::vector<std::string> NotionConnector::supersededBlockIds(const DeliveryReceipt* receipt) {
  std::vector<std::string> ids;
  for (auto& [id, digest] : recorded(receipt, supersededBlockIdsKey, supersededBlockDigestsKey)) {
    ids.push_back(std::move(id));
  }
  return ids;
}

// Joins the blocks of the current summary and the superseded ones into one map from canonical id
// to digest. The superseded list is read last, so its digest wins if an id stands in both. If one
// list does not read, the other still counts.
std::map<std::string, std::string> NotionConnector::recordedBlockDigests(
    const DeliveryReceipt* receipt) {
  std::map<std::string, std::string> known;
  for (auto& [id, digest] : recorded(receipt, "block_ids", blockDigestsKey)) {
    known.insert_or_assign(std::move(id), std::move(digest));
  }
  for (auto& [id, digest] : recorded(receipt, supersededBlockIdsKey, supersededBlockDigestsKey)) {
    known.insert_or_assign(std::move(id), std::move(digest));
  }
  return known;
}

std::expected<void, DeliveryError> NotionConnector::deleteSupersededBlocks(
    const DeliveryReceipt& receipt, const NoteArtifact& artifact,
    const std::function<Instant()>& now, const std::function<void(double)>& sleep) {
  const std::vector<RecordedBlock> pairs =
      recorded(&receipt, supersededBlockIdsKey, supersededBlockDigestsKey);
  // Nothing recorded, or a record that does not read, ends as success before the page id or the
  // transcript is looked at.
  if (pairs.empty()) return {};
  const std::string* pageId = nullptr;
  if (receipt.externalRef) {
    if (auto found = receipt.externalRef->find("page_id"); found != receipt.externalRef->end()) {
      pageId = found->second.stringValue();
    }
  }
  const std::optional<std::string> label = NotionBlockRenderer::transcriptToggleLabel(artifact);
  // Without the page there is nothing to list, and without the toggle's text the end of the
  // summary cannot be found. The error is not retryable, because the same receipt and artifact
  // would give it again.
  if (pageId == nullptr || !label) {
    return std::unexpected(DeliveryError(
        DeliveryErrorClass::anchorUnresolved,
        "the old summary's page or transcript could not be named; nothing was deleted", false));
  }
  return deleteSuperseded(pairs, *pageId, *label, now, sleep);
}

// Binds the time and sleep callbacks to a real clock. They hold the clock by reference and are
// used only during this call. The cast to nanoseconds keeps fractions of a second that a cast to
// whole seconds would cut off.
std::expected<void, DeliveryError> NotionConnector::deleteSupersededBlocks(
    const DeliveryReceipt& receipt, const NoteArtifact& artifact, platform::Clock& clock) {
  return deleteSupersededBlocks(
      receipt, artifact, [&clock] { return clock.now(); },
      [&clock](double seconds) {
        clock.sleepFor(std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::chrono::duration<double>(seconds)));
      });
}

std::expected<void, DeliveryError> NotionConnector::deleteSuperseded(
    const std::vector<RecordedBlock>& pairs, std::string_view pageId,
    std::string_view transcriptLabel, const std::function<Instant()>& now,
    const std::function<void(double)>& sleep) {
  if (!transport_->isAuthoritative()) return std::unexpected(NotionHandoff::failure());
  if (pairs.empty()) return {};
  const std::optional<std::string> page = NotionID::canonical(pageId);
  if (!page) {
    return std::unexpected(DeliveryError(DeliveryErrorClass::config,
                                         "the summary's page id is not a Notion id", false));
  }
  auto token = credentials_->accessToken();
  if (!token) return std::unexpected(token.error());

  // The clean-up runs outside the delivery lock, so it has no update
  // budget to keep: each answer of the listing gets the read deadline.
  int answers = 0;
  // The callback counts as it is asked: calls 1 to 100 get the query deadline and call 101 gets 0,
  // which leaves no time for another answer.
  const ChildListing listed = listChildren(
      *page, *token, [&] { return ++answers > kMaxListingAnswers ? 0 : deadlines_.query; });
  // Only a whole listing goes on to deletion. In a partial one the toggle, or a second toggle with
  // the same text, could still be to come, and the span above it would be wrong.
  switch (listed.end) {
    case ChildListing::End::whole:
      break;
    case ChildListing::End::unanswered:
      return std::unexpected(*listed.last.error);
    case ChildListing::End::refused:
      return std::unexpected(failure(listed.last, *token, now()));
    case ChildListing::End::unreadable:
    case ChildListing::End::outOfTime:
      return std::unexpected(DeliveryError(
          DeliveryErrorClass::network,
          "Notion's answer listing the page's blocks could not be read whole; nothing was deleted",
          true));
  }
  auto span = summarySpan(listed.blocks, transcriptLabel);
  if (!span) return std::unexpected(span.error());

  for (const auto& [recordedId, digest] : pairs) {
    // The listing is searched by canonical id, so the recorded one is brought to that form first.
    // An id that cannot be read is passed over and the rest go on.
    const std::optional<std::string> id = NotionID::canonical(recordedId);
    if (!id) continue;
    const auto block = std::find_if(span->begin(), span->end(),
                                    [&](const NotionListedBlock& b) { return b.id == *id; });
    // Gone, moved out of the summary, or changed since it was recorded.
    if (block == span->end() || !block->fingerprint || block->fingerprint->digest() != digest) {
      continue;
    }
    // The wait is worked out afresh before each deletion. One longer than the limit ends the run
    // with an error instead of sleeping; blocks deleted by then stay deleted, and the next run no
    // longer finds them in the listing.
    const double pause = rateGate_.remainingWait(now());
    if (pause > maxPreLockWaitSeconds) return std::unexpected(rateWait(pause));
    if (pause > 0) sleep(pause);

    const NotionExchange answer =
        exchange(NotionHTTPRequest(Method::del, "/v1/blocks/" + *id, std::nullopt, *token),
                 deadlines_.write);
    if (answer.kind != NotionExchange::Kind::response) return std::unexpected(*answer.error);
    // The block went away between the listing and this request, which is the result wanted, so the
    // loop goes on.
    if (answer.status == 404) continue;
    if (answer.status < 200 || answer.status > 299)
      return std::unexpected(failure(answer, *token, now()));
    // A 2xx status is not enough; the body must confirm that this very block was deleted. The
    // error is retryable because repeating a deletion does no harm.
    if (!NotionResponse::confirmsDeletion(answer.body, *id)) {
      return std::unexpected(DeliveryError(DeliveryErrorClass::network,
                                           "Notion's answer to a block deletion did not confirm it",
                                           true));
    }
  }
  return {};
}

}  // namespace klovi::delivery
