// NotionConnector's targeted update: a new summary on a meeting page made
// before. The page reads summary first, transcript toggle last; the new
// summary goes in just above the toggle and the old one is only recorded as
// superseded (deleted later, while unchanged). No fence: a second run finds
// its own summary already above the toggle and writes nothing, and an
// insert whose answer was lost is never tried again on its own.
#include <algorithm>
#include <functional>
#include <set>

#include "klovi/delivery/core/notion_id.h"
#include "klovi/delivery/notion/notion_block_renderer.h"
#include "klovi/delivery/notion/notion_connector.h"
#include "klovi/delivery/notion/notion_response.h"
#include "klovi/platform/clock.h"

namespace klovi::delivery {

namespace {

using Method = NotionHTTPRequest::Method;

// The insert must leave room for whatever Notion adds to a listed block.
constexpr std::size_t kMaxInsertBytes = 250'000;
// Notion's write deadline inside the update, so that the search, the
// listing and the insert fit the in-lock budget together.
constexpr double kInsertDeadlineCap = 3;

// Failures are final unless the caller says otherwise, which matters after the insert is sent: a
// retry could add the summary twice.
DeliveryOutcome failed(DeliveryErrorClass errorClass, std::string_view message,
                       bool retryable = false) {
  return DeliveryOutcome::failed(DeliveryError(errorClass, message, retryable));
}

constexpr std::string_view kUnconfirmed =
    "Notion did not confirm the new summary; the page may show it above the old one until the "
    "next re-summarize";

bool fitsInsert(const NotionPageBody& body) {
  return body.kind == NotionPageBody::Kind::ready && body.body.size() <= kMaxInsertBytes;
}

std::vector<NotionBlockFingerprint> fingerprints(const std::vector<NotionBlock>& blocks) {
  std::vector<NotionBlockFingerprint> out;
  out.reserve(blocks.size());
  for (const NotionBlock& block : blocks) out.push_back(NotionBlockRenderer::fingerprint(block));
  return out;
}

// Blocks without a fingerprint keep an empty place here, so index i still means block i of the
// listing. lastRun's result is used as indices into the span and relies on that.
std::vector<std::optional<NotionBlockFingerprint>> fingerprints(
    const std::vector<NotionListedBlock>& blocks) {
  std::vector<std::optional<NotionBlockFingerprint>> out;
  out.reserve(blocks.size());
  for (const NotionListedBlock& block : blocks) out.push_back(block.fingerprint);
  return out;
}

std::vector<std::string> digestsOf(const std::vector<NotionBlockFingerprint>& prints) {
  std::vector<std::string> out;
  out.reserve(prints.size());
  for (const NotionBlockFingerprint& print : prints) out.push_back(print.digest());
  return out;
}

}  // namespace

// Returns the blocks before the one toggle that has this exact text and has children; the toggle
// and what follows are left out. For paragraph, paragraph, toggle, paragraph it returns the first
// two. A toggle in first place gives an empty span, which is a success, while no toggle or two of
// them is an error, since either way the place of the summary is in doubt.
std::expected<std::vector<NotionListedBlock>, DeliveryError> NotionConnector::summarySpan(
    const std::vector<NotionListedBlock>& blocks, std::string_view label) {
  std::optional<std::size_t> toggle;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const NotionListedBlock& block = blocks[i];
    if (block.type != "toggle" || block.plainText != label || !block.hasChildren) continue;
    if (toggle) {
      return std::unexpected(
          DeliveryError(DeliveryErrorClass::anchorUnresolved,
                        "the transcript heading appears more than once in the Notion page", false));
    }
    toggle = i;
  }
  if (!toggle) {
    return std::unexpected(DeliveryError(
        DeliveryErrorClass::anchorUnresolved,
        "the transcript under this recording's summary has been moved or removed in the Notion "
        "page",
        false));
  }
  return std::vector<NotionListedBlock>(blocks.begin(),
                                        blocks.begin() + static_cast<std::ptrdiff_t>(*toggle));
}

// Finds the last place where the pattern stands unbroken in the sequence, with the end index
// exclusive. For A B in A B X A B, start runs down from 3, matches at once and gives 3 to 5. A
// block without a fingerprint matches nothing.
std::optional<NotionConnector::IndexRange> NotionConnector::lastRun(
    const std::vector<NotionBlockFingerprint>& pattern,
    const std::vector<std::optional<NotionBlockFingerprint>>& sequence) {
  // An empty pattern would match at any place, and a pattern longer than the sequence would make
  // the unsigned subtraction below wrap around.
  if (pattern.empty() || pattern.size() > sequence.size()) return std::nullopt;
  for (std::size_t start = sequence.size() - pattern.size() + 1; start-- > 0;) {
    bool same = true;
    for (std::size_t i = 0; i < pattern.size() && same; ++i) {
      same = sequence[start + i] && *sequence[start + i] == pattern[i];
    }
    if (same) return IndexRange{start, start + pattern.size()};
  }
  return std::nullopt;
}

// Picks the blocks of the span that may be recorded as superseded, in page order. A block
// qualifies if its id is known and its digest is unchanged, or if it lies in the last run that
// matches the artifact's own summary. A block that someone edited or added fits neither rule and
// is left out.
std::vector<NotionListedBlock> NotionConnector::ownedBlocks(
    const std::vector<NotionListedBlock>& span, const NoteArtifact& artifact,
    const std::map<std::string, std::string>& known) {
  std::map<std::string, std::string> byId;
  for (const auto& [id, digest] : known) {
    // Listed blocks are looked up by canonical id, so the known ids are brought to that form. One
    // that cannot be read is dropped, and its block can then qualify only through the run below.
    if (std::optional<std::string> canonical = NotionID::canonical(id)) {
      byId.insert_or_assign(std::move(*canonical), digest);
    }
  }
  std::vector<bool> owned(span.size(), false);
  for (std::size_t i = 0; i < span.size(); ++i) {
    const auto found = byId.find(span[i].id);
    owned[i] = span[i].fingerprint && found != byId.end() &&
               found->second == span[i].fingerprint->digest();
  }
  // The artifact's own summary, as Klovi wrote it, is Klovi's even without
  // a receipt that names its blocks.
  const std::vector<NotionBlock> own = NotionBlockRenderer::summaryHeadBlocks(
      artifact, artifact.content.sections.summaryMarkdown.value_or(""));
  if (const std::optional<IndexRange> run = lastRun(fingerprints(own), fingerprints(span))) {
    for (std::size_t i = run->begin; i < run->end; ++i) owned[i] = true;
  }
  std::vector<NotionListedBlock> result;
  for (std::size_t i = 0; i < span.size(); ++i) {
    if (owned[i]) result.push_back(span[i]);
  }
  return result;
}

// Builds the placement that a later clean-up reads back. Ids and digests are stored as parallel
// arrays, which recorded accepts only at equal length.
DeliveryPlacement NotionConnector::updatePlacement(
    const std::string& pageId, const std::vector<std::string>& made,
    const std::vector<std::string>& digests, const std::vector<NotionListedBlock>& superseded) {
  DeliveryPlacement result = placement(pageId, made);
  auto strings = [](auto&& range) {
    JSONValue::Array array;
    for (const std::string& text : range) array.push_back(JSONValue::string(text));
    return JSONValue::array(std::move(array));
  };
  // Digests that do not match the new blocks one for one are left out altogether, because a pair
  // shifted by one would tie a block to another block's digest.
  if (!made.empty() && digests.size() == made.size()) {
    result.externalRef.emplace(std::string(blockDigestsKey), strings(digests));
  }
  std::vector<std::string> ids;
  std::vector<std::string> oldDigests;
  for (const NotionListedBlock& block : superseded) {
    // Without a digest the clean-up could not tell whether the block had changed, so such a block
    // is not recorded and stays on the page.
    if (!block.fingerprint) continue;
    ids.push_back(block.id);
    oldDigests.push_back(block.fingerprint->digest());
  }
  if (!ids.empty()) {
    result.externalRef.emplace(std::string(supersededBlockIdsKey), strings(ids));
    result.externalRef.emplace(std::string(supersededBlockDigestsKey), strings(oldDigests));
  }
  return result;
}

namespace {

// What an update writes and where, once the request and the artifact allow
// one.
struct UpdatePlan {
  std::string target;             // the page, canonical
  std::vector<NotionBlock> head;  // the new summary's blocks
  std::string label;              // the transcript toggle's text
};

// The plan, or the outcome that refuses the update before Notion is asked.
[[nodiscard]] std::expected<UpdatePlan, DeliveryOutcome> planUpdate(
    const DeliveryRequest& request, const NoteArtifact& artifact,
    const NotionConnector::Chain& chain, const NotionConnector::Config& config) {
  const std::optional<std::string>& hint = request.targetHint.notePath;
  const std::optional<std::string> target =
      hint && !hint->empty() ? NotionID::canonical(*hint) : std::nullopt;
  if (!target) {
    return std::unexpected(
        failed(DeliveryErrorClass::config,
               "targeted_update requires target_hint.note_path (the Notion page the recording "
               "landed on)"));
  }
  if (!config.dataSourceId) {
    return std::unexpected(DeliveryOutcome::failed(DeliveryError(
        DeliveryErrorClass::config,
        "profile " + chain.profileId +
            ": a meeting needs config.data_source_id \u2014 choose the Notion destination again",
        false)));
  }
  // A payload that is present wins even when it is empty; the artifact's summary stands in only
  // when there is no payload.
  const std::string summary =
      request.payloadMarkdown.value_or(artifact.content.sections.summaryMarkdown.value_or(""));
  std::vector<NotionBlock> head = NotionBlockRenderer::summaryHeadBlocks(artifact, summary);
  // Prefix text alone can give the head some blocks. Rendering once more without it shows whether
  // the summary itself adds any, so that a bare prefix does not count as a new summary.
  NoteArtifact withoutPrefix = artifact;
  withoutPrefix.content.sections.prefixMarkdown.reset();
  if (NotionBlockRenderer::summaryHeadBlocks(withoutPrefix, summary).empty()) {
    return std::unexpected(
        failed(DeliveryErrorClass::config,
               "targeted_update has no summary to write; the page was left as it is"));
  }
  std::optional<std::string> label = NotionBlockRenderer::transcriptToggleLabel(artifact);
  if (!label) {
    return std::unexpected(failed(DeliveryErrorClass::anchorUnresolved,
                                  "this recording has no transcript to find its summary by"));
  }
  // This early check leaves out the anchor, which is not known before the listing. The finished
  // body, with its anchor, is measured again before it is sent.
  if (!fitsInsert(NotionBlockRenderer::insertBody(head, std::nullopt))) {
    return std::unexpected(DeliveryOutcome::failed(NotionConnector::tooLong()));
  }
  return UpdatePlan{*target, std::move(head), std::move(*label)};
}

// The refusal when the search did not find exactly the target page.
std::optional<DeliveryOutcome> refusedPages(const std::vector<std::string>& pages,
                                            const std::string& target) {
  // More than one page is refused even if the target is among them, since the update cannot tell
  // which one is to be kept. The count is spelled out for two and given in digits from three on.
  if (pages.size() >= 2) {
    const std::string count = pages.size() == 2 ? "two" : std::to_string(pages.size());
    return failed(DeliveryErrorClass::conflict,
                  count +
                      " pages in the Notion Meetings table carry this note's Klovi ID; keep one, "
                      "then `klovi delivery ack`");
  }
  if (pages.empty()) {
    return failed(DeliveryErrorClass::notFound,
                  "this recording's Notion page is no longer in its Meetings table");
  }
  // The one page found by Klovi ID must be the page the request names. Otherwise the hint is stale
  // or belongs to another recording, and writing would change the wrong page.
  if (pages.front() != target) {
    return failed(DeliveryErrorClass::config,
                  "the update target is not this recording's Notion page");
  }
  return std::nullopt;
}

// The blocks above the transcript toggle from the page's listing, or the
// outcome that ends the update with nothing changed. `mapFailure` turns a
// refused listing into its error.
[[nodiscard]] std::expected<std::vector<NotionListedBlock>, DeliveryOutcome> listedSpan(
    const NotionConnector::ChildListing& listed, const std::string& label,
    const std::function<DeliveryError()>& mapFailure) {
  using End = NotionConnector::ChildListing::End;
  // All ends but a whole listing stop the update here, before anything is written. An unanswered
  // listing keeps the class of its error but takes a new message and is retryable, as nothing has
  // changed on the page.
  switch (listed.end) {
    case End::whole:
      break;
    case End::outOfTime:
      return std::unexpected(DeliveryOutcome::failed(NotionConnector::outOfTime()));
    case End::unanswered:
      return std::unexpected(
          failed(listed.last.error->errorClass,
                 "Notion did not list the page's blocks in time; nothing was changed", true));
    case End::refused:
      return std::unexpected(DeliveryOutcome::failed(mapFailure()));
    case End::unreadable:
      return std::unexpected(
          failed(DeliveryErrorClass::network,
                 "Notion's answer listing the page's blocks could not be read; nothing was "
                 "changed",
                 true));
  }
  auto span = NotionConnector::summarySpan(listed.blocks, label);
  if (!span) return std::unexpected(DeliveryOutcome::failed(span.error()));
  return std::move(*span);
}

// A re-run that finds the new summary already at `run` records the same
// blocks and sends nothing.
DeliveryOutcome alreadyWritten(const std::string& target, NotionConnector::IndexRange run,
                               const std::vector<NotionListedBlock>& span,
                               const std::vector<NotionListedBlock>& owned,
                               const std::vector<NotionBlockFingerprint>& headPrints) {
  // The run's own blocks are the current summary, so they are taken out of the superseded list;
  // left in, the clean-up would delete the new text. With owned blocks 0, 1, 3 and 4 and a run
  // from 3 to 5, only 0 and 1 are superseded. The head's digests serve for the run because lastRun
  // matched them block by block.
  std::vector<std::string> made;
  for (std::size_t i = run.begin; i < run.end; ++i) made.push_back(span[i].id);
  const std::set<std::string> inRun(made.begin(), made.end());
  std::vector<NotionListedBlock> superseded;
  for (const NotionListedBlock& block : owned) {
    if (!inRun.contains(block.id)) superseded.push_back(block);
  }
  return DeliveryOutcome::delivered(
      NotionConnector::updatePlacement(target, made, digestsOf(headPrints), superseded));
}

// The outcome of the insert's answer. `mapFailure` turns a refused insert
// into its error.
DeliveryOutcome insertOutcome(const NotionExchange& answer, const UpdatePlan& plan,
                              const std::vector<NotionBlockFingerprint>& headPrints,
                              const std::vector<NotionListedBlock>& owned,
                              const std::function<DeliveryError()>& mapFailure) {
  switch (answer.kind) {
    // Nothing left the machine, so the error goes back as it is, with its own word on whether to
    // retry.
    case NotionExchange::Kind::notSent:
      return DeliveryOutcome::failed(*answer.error);
    case NotionExchange::Kind::maybeSent:
      return failed(answer.error->errorClass, kUnconfirmed);
    case NotionExchange::Kind::response:
      break;
  }
  if (answer.status >= 200 && answer.status <= 299) {
    std::optional<std::vector<std::string>> ids;
    if (auto object = NotionResponse::jsonObject(answer.body)) {
      ids = NotionResponse::resultIds(*object);
    }
    // The answer must name one new block for each block sent. With four sent and three named, the
    // ids could not be paired with digests, so the result is unconfirmed although the status was a
    // success.
    if (!ids || ids->size() != plan.head.size()) {
      return failed(DeliveryErrorClass::network, kUnconfirmed);
    }
    // Notion's own view of a new block is what the next listing shows.
    const std::map<std::string, NotionListedBlock> answered =
        NotionResponse::answeredBlocks(answer.body);
    std::vector<std::string> digests;
    for (std::size_t i = 0; i < ids->size(); ++i) {
      const auto found = answered.find((*ids)[i]);
      // The digest from the answer is preferred, because a later clean-up compares against what
      // Notion lists. The one computed from the block sent stands in when the answer does not show
      // that block or gives it no fingerprint.
      digests.push_back(found != answered.end() && found->second.fingerprint
                            ? found->second.fingerprint->digest()
                            : headPrints[i].digest());
    }
    return DeliveryOutcome::delivered(
        NotionConnector::updatePlacement(plan.target, *ids, digests, owned));
  }
  // A 503 can still name a resource that was committed, so the insert may stand although the
  // status says it failed.
  if (answer.status == 503 && NotionResponse::committedResourceId(answer.body)) {
    return failed(DeliveryErrorClass::network, kUnconfirmed);
  }
  const DeliveryError mapped = mapFailure();
  // A 4xx answer means the insert was refused, so its mapped error can be passed on with its own
  // retry rule. A 408 is a timeout and leaves the result open, as do the remaining statuses, and
  // those end as unconfirmed.
  if (answer.status >= 400 && answer.status <= 499 && answer.status != 408) {
    return DeliveryOutcome::failed(mapped);
  }
  return failed(mapped.errorClass, kUnconfirmed);
}

}  // namespace

// Plans, searches, lists and then inserts, in that order, so each refusal comes before the single
// write. The old blocks are not deleted here; they are handed on in the placement as superseded.
DeliveryOutcome NotionConnector::targetedUpdate(const DeliveryRequest& request,
                                                const NoteArtifact& artifact, const Chain& chain,
                                                const Config& config,
                                                const DeliveryContext& context) {
  auto planned = planUpdate(request, artifact, chain, config);
  if (!planned) return std::move(planned).error();
  const UpdatePlan& plan = *planned;
  const std::string& target = plan.target;

  // Without a clock the budget could not be kept, and the update runs
  // inside the delivery lock.
  if (uptime_ == nullptr) return DeliveryOutcome::failed(outOfTime());
  auto token = credentials_->accessToken();
  if (!token) return DeliveryOutcome::failed(token.error());
  // The whole update keeps within the in-lock promise: the search, the
  // listing's answers and a write whose deadline is held to what is left.
  const double budget = 2 * deadlines_.query + std::min(deadlines_.write, kInsertDeadlineCap);
  const double started = platform::monotonicSeconds(*uptime_);
  auto remaining = [&] { return budget - (platform::monotonicSeconds(*uptime_) - started); };

  if (remaining() <= 0) return DeliveryOutcome::failed(outOfTime());
  auto pages = search(*config.dataSourceId, chain.kloviId, *token, context.now,
                      std::min(remaining(), deadlines_.query));
  if (!pages) return DeliveryOutcome::failed(pages.error());
  // The search runs before the listing, so a page that has left the table or belongs to another
  // note is neither read nor written.
  if (auto refused = refusedPages(*pages, target)) return std::move(*refused);

  // Every answer of the listing draws on the same budget.
  const ChildListing listed = listChildren(target, *token, [&] {
    const double left = remaining();
    return left <= 0 ? 0 : std::min(left, deadlines_.query);
  });
  auto span =
      listedSpan(listed, plan.label, [&] { return failure(listed.last, *token, context.now); });
  if (!span) return std::move(span).error();

  const std::vector<NotionBlockFingerprint> headPrints = fingerprints(plan.head);
  // Worked out before the check for a re-run, because both outcomes need it to name the superseded
  // blocks.
  const std::vector<NotionListedBlock> owned = ownedBlocks(
      *span, artifact, request.knownBlockDigests.value_or(std::map<std::string, std::string>{}));
  // A match anywhere above the toggle counts, not just one right before it. This is what makes a
  // second run write nothing, so it must come before the insert.
  if (const std::optional<IndexRange> run = lastRun(headPrints, fingerprints(*span))) {
    return alreadyWritten(target, *run, *span, owned, headPrints);
  }

  // The last block above the toggle is the anchor, so the new summary lands between the old one
  // and the transcript. If the toggle comes first there is no block to name, and the body is built
  // without an anchor.
  const std::optional<std::string> after =
      span->empty() ? std::nullopt : std::optional<std::string>(span->back().id);
  NotionPageBody body = NotionBlockRenderer::insertBody(plan.head, after);
  if (!fitsInsert(body)) return DeliveryOutcome::failed(tooLong());
  // Checked last before the write, because a request with no time left could reach Notion and have
  // its answer lost, which would leave the result unconfirmed.
  if (remaining() <= 0) return DeliveryOutcome::failed(outOfTime());
  const NotionExchange answer =
      exchange(NotionHTTPRequest(Method::patch, "/v1/blocks/" + target + "/children",
                                 std::move(body.body), *token),
               std::min(remaining(), std::min(deadlines_.write, kInsertDeadlineCap)));
  return insertOutcome(answer, plan, headPrints, owned,
                       [&] { return failure(answer, *token, context.now); });
}

}  // namespace klovi::delivery
