/*
 * Supplies the building blocks for quick note delivery to Apple Notes: finding a container's
 * generation, shaping the container and entry artifacts, forming the create and append requests,
 * and reading ids out of receipts. The functions hold no state between calls; what persists is in
 * the artifact store and behind the router passed in.
 */
#include "destinations/quick_note_sinks_container.h"

#include <cstdio>

namespace klovi::app::quick_note_container {

namespace {

// Bounds the search in generation(), which stops at 1048576 even if further ids exist.
constexpr int64_t kLastGeneration = int64_t{1} << 20;

}  // namespace

// Counts up while the next id is stored: with "_g2" and "_g3" present the result is 3, and with
// neither it is 1, whether or not the first container exists. A gap ends the search, so "_g3" is
// not seen if "_g2" is missing.
int64_t generation(const delivery::ArtifactStore& store, std::string_view profileId,
                   const std::optional<std::string>& periodKey, std::string_view title) {
  int64_t current = 1;
  while (current < kLastGeneration && store.exists(NotesQuickNoteSink::provisioningId(
                                          profileId, periodKey, title, current + 1))) {
    ++current;
  }
  return current;
}

delivery::NoteArtifact provisioningArtifact(const delivery::ArtifactStore& store,
                                            const std::string& id, const std::string& title,
                                            int64_t nowSeconds) {
  // A stored container is returned as it was saved; the title and time passed in are then ignored.
  if (auto stored = store.load(id)) return *stored;
  // A fresh header-only note; the router saves it with its first delivery.
  delivery::NoteArtifact artifact = entryArtifact(id, title, "# " + title + "\n", 0, nowSeconds);
  // The 0 passed above is only a filler for the capture time, since a container is not a capture.
  // The transcript copy goes too, leaving the heading in content.markdown.
  artifact.capturedAt.reset();
  artifact.content.sections.transcriptMarkdown.clear();
  return artifact;
}

delivery::NoteArtifact entryArtifact(std::string id, const std::string& title,
                                     std::string_view markdown, int64_t capturedAt,
                                     int64_t nowSeconds) {
  delivery::NoteArtifact artifact;
  artifact.artifactId = std::move(id);
  artifact.kind = delivery::ArtifactKind::quickNote;
  artifact.createdAt = nowSeconds;
  artifact.capturedAt = capturedAt;
  artifact.title = title;
  artifact.source.type = delivery::ArtifactSourceType::quickNote;
  artifact.source.label = title;
  artifact.content.markdown = std::string(markdown);
  artifact.content.sections.transcriptMarkdown = std::string(markdown);
  artifact.content.structured.schema = 1;
  artifact.summaryStatus = delivery::SummaryStatus::skipped;
  return artifact;
}

delivery::DeliveryRequest createRequest() {
  delivery::DeliveryRequest request;
  request.operation = delivery::DeliveryOperation::create;
  return request;
}

// Despite its name, notePath carries the Apple Notes note id that the create request returned.
delivery::DeliveryRequest appendRequest(const std::string& notePath) {
  delivery::DeliveryRequest request;
  request.operation = delivery::DeliveryOperation::append;
  request.targetHint.notePath = notePath;
  return request;
}

// A missing receipt, reference or key, a non-string value and an empty string all give no value,
// so a returned text is never empty.
std::optional<std::string> externalText(const delivery::RouterResult& result,
                                        std::string_view key) {
  if (!result.receipt || !result.receipt->externalRef) return std::nullopt;
  const auto found = result.receipt->externalRef->find(key);
  if (found == result.receipt->externalRef->end()) return std::nullopt;
  const std::string* text = found->second.stringValue();
  if (text == nullptr || text->empty()) return std::nullopt;
  return *text;
}

// A failed acknowledgement is logged and the loop goes on; the caller isn't told, as its entry has
// already been delivered.
void retire(const delivery::DestinationRouter& router, const std::vector<std::string>& chains) {
  for (const std::string& chain : chains) {
    const delivery::RouterResult acked =
        router.ack(chain, std::string(delivery::DeliveryReceipt::AckReason::superseded));
    if (!acked.ok) {
      std::fprintf(stderr,
                   "[quicknote] could not retire superseded delivery chain %s (non-fatal; the "
                   "entry landed in a later generation)\n",
                   chain.c_str());
    }
  }
}

// The cast truncates toward zero: 1.9 seconds becomes 1.
int64_t seconds(QuickNoteInstant at) {
  return std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count();
}

}  // namespace klovi::app::quick_note_container
