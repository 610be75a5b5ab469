// NotionConnector: the "notion" destination connector. A meeting becomes a
// new page in the destination's data source (the Meetings table), carrying
// the note's Klovi ID; a quick note is appended as blocks to an existing
// page.
//
// Never twice: before a page is created the data source is searched for the
// Klovi ID, and every write is recorded in the send fence
// (notion_send_fence.h) before it goes out. A create whose answer was lost
// keeps its record: later attempts search again, answer "unsettled" for 900
// seconds, then park the chain for the user. An append cannot be found by
// searching, so a lost append answer parks at once. Every request honours
// the rate gate it was given; deliver() never waits for it (prepare(), run
// before the delivery lock, sleeps out short pauses).
//
// Over the hand-off transport and credentials (notion_handoff.h), every
// process but the application, a delivery fails with the hand-off error and
// the router journals it with the fallback "klovi_app".
//
// Profile configuration: "data_source_id" and "append_page_id", Notion ids
// as strings (a blank string or another JSON type counts as not set); at
// least one is required.
//
// A targeted update (live transport only) puts a new summary on a meeting
// page made before: it inserts the summary's blocks just above the
// transcript toggle, never touching the transcript or a block the user
// added or edited, and records which blocks of the old summary it
// replaced; deleteSupersededBlocks() removes those afterwards, but only
// while they are unchanged and still above the toggle. An insert whose
// answer was lost fails as not retryable, so no retry can put the summary
// on the page twice.
//
// A delivered outcome's external reference: {"page_id"} (canonical), plus
// "block_ids" of the appended or written blocks when Notion named them; a
// targeted update adds "block_digests" and, for the blocks it replaced,
// "superseded_block_ids" and "superseded_block_digests".
//
// Access tokens never reach an error, a log or any text form.
//
// Threading: no state of its own; the rate gate is held by reference (the
// hand-off form's is its own) and guards itself; the fence is serialised by
// the router's delivery lock, under which deliver and probe run. prepare()
// runs outside it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "klovi/delivery/core/destination_connector.h"
#include "klovi/delivery/notion/notion_block_fingerprint.h"
#include "klovi/delivery/notion/notion_rate_gate.h"
#include "klovi/delivery/notion/notion_send_fence.h"
#include "klovi/delivery/notion/notion_transport.h"
#include "klovi/platform/clock.h"

namespace klovi::delivery {

class NotionConnector final : public DestinationConnector {
 public:
  using Instant = std::chrono::system_clock::time_point;

  static constexpr ConnectorType kType = ConnectorType::notion;
  static constexpr int64_t kConnectorVersion = 1;
  // The deadline of every read or search, and of every write.
  static constexpr double queryDeadlineSeconds = 2;
  static constexpr double inLockDeadlineSeconds = 5;
  // The longest Notion work one delivery does inside the delivery lock.
  static constexpr double maxInLockSeconds = 7;
  // The longest rate pause prepare() sleeps out.
  static constexpr double maxPreLockWaitSeconds = 30;
  // The web host a landed page opens on.
  static constexpr std::string_view pageHost = "https://www.notion.so";

  struct Deadlines {
    double query = queryDeadlineSeconds;
    double write = inLockDeadlineSeconds;
    friend bool operator==(const Deadlines&, const Deadlines&) = default;
  };

  // At least one of the two is present; both canonical.
  struct Config {
    std::optional<std::string> dataSourceId;
    std::optional<std::string> appendPageId;
    friend bool operator==(const Config&, const Config&) = default;
  };

  // One delivery chain: the fence's key and the page's Klovi ID.
  struct Chain {
    std::string artifactId;
    std::string profileId;
    std::string kloviId;
  };

  // The receipt keys of a targeted update, beside "page_id" and "block_ids".
  static constexpr std::string_view blockDigestsKey = "block_digests";
  static constexpr std::string_view supersededBlockIdsKey = "superseded_block_ids";
  static constexpr std::string_view supersededBlockDigestsKey = "superseded_block_digests";

  // create, append, open_reveal.
  static CapabilitySet capabilitySet();
  // capabilitySet() and targeted_update: what a live transport offers.
  static CapabilitySet liveCapabilities();

  // The hand-off form, over the fence of the process's state folder. It
  // sends nothing, so it paces on a gate of its own that nothing arms.
  explicit NotionConnector(NotionSendFence fence);
  // Requires: `rateGate` outlives the connector (the application passes
  // its one gate of the process).
  NotionConnector(std::shared_ptr<NotionTransport> transport,
                  std::shared_ptr<NotionCredentials> credentials, NotionSendFence fence,
                  NotionRateGate& rateGate);

  // The profile's configuration. Errors (config, not retryable): "profile
  // <id>: config.<key> is not a Notion id — choose the Notion destination
  // again" for the first counted key that is no id; "profile <id>: needs
  // config.data_source_id or config.append_page_id — choose the Notion
  // destination again" when neither is set.
  [[nodiscard]] static std::expected<Config, DeliveryError> parseConfig(
      const DestinationProfile& profile);
  // {"page_id": pageId}, and "block_ids" when `blockIds` holds any.
  static DeliveryPlacement placement(const std::string& pageId,
                                     const std::optional<std::vector<std::string>>& blockIds);

  // Before the delivery lock: sleeps out a rate pause of at most 30 s (a
  // longer one is the retryable rate error), then renews the token when
  // due. Nothing to do over a transport that is not authoritative.
  [[nodiscard]] std::expected<void, DeliveryError> prepare(
      const std::function<Instant()>& now, const std::function<void(double)>& sleep);
  [[nodiscard]] std::expected<void, DeliveryError> prepare(platform::Clock& clock);

  const Deadlines& deadlines() const { return deadlines_; }
  const NotionSendFence& fence() const { return fence_; }

  ConnectorType type() const override { return kType; }
  int64_t connectorVersion() const override { return kConnectorVersion; }
  CapabilitySet capabilities() const override {
    return transport_->isAuthoritative() ? liveCapabilities() : capabilitySet();
  }
  ProfileValidation validate(const DestinationProfile& profile) const override;
  DeliveryOutcome deliver(const DeliveryRequest& request, const NoteArtifact& artifact,
                          const DestinationProfile& profile,
                          const DeliveryContext& context) override;
  // url "https://www.notion.so/<compact page id>", "#<compact block id>"
  // after it when the receipt names blocks. Error: not_found "receipt <id>
  // has no Notion page id".
  [[nodiscard]] std::expected<OpenAction, DeliveryError> openTarget(
      const DeliveryReceipt& receipt, const DestinationProfile& profile) const override;
  DeliveryProbe probe(const DeliveryRequest& request, const NoteArtifact& artifact,
                      const DestinationProfile& profile, const DeliveryContext& context) override;
  bool probeIsAuthoritative() const override { return transport_->isAuthoritative(); }
  std::string claimKey() const override { return "page_id"; }
  // "klovi_app" for the hand-off error, "too_long" for the too-long error.
  std::optional<std::string> failureFallback(const DeliveryError& error) const override;
  bool probeEvidenceIdentifiesArtifact() const override { return true; }
  std::optional<DeliveryError> retryHandoff() const override;
  void releaseLandedChains(std::chrono::system_clock::time_point now,
                           const HasLanded& hasLanded) override;

  // Errors the connector composes, for callers that compare them.
  static DeliveryError tooLong();
  static DeliveryError unsettled();
  static DeliveryError otherOperation();
  static DeliveryError rateWait(double seconds);
  static DeliveryError outOfTime();

  // --- The targeted summary update.

  // The blocks above the one transcript toggle (a "toggle" whose text is
  // `label` and which has children). Errors (anchor_unresolved, not
  // retryable): no such toggle, or more than one.
  [[nodiscard]] static std::expected<std::vector<NotionListedBlock>, DeliveryError> summarySpan(
      const std::vector<NotionListedBlock>& blocks, std::string_view label);
  // A page's top-level blocks as listChildren() read them: all of them, or
  // how the listing ended early (no answer, a refusal, an answer that does
  // not read or pages in a circle, or no time left for the next answer).
  struct ChildListing {
    enum class End { whole, unanswered, refused, unreadable, outOfTime };
    End end = End::whole;
    std::vector<NotionListedBlock> blocks;  // all of them when whole
    NotionExchange last;                    // the answer that ended it otherwise
  };
  // A half-open range of indexes.
  struct IndexRange {
    std::size_t begin = 0;
    std::size_t end = 0;
    friend bool operator==(const IndexRange&, const IndexRange&) = default;
  };
  // The last place `pattern` occurs in `sequence`, element by element (a
  // block without a fingerprint matches nothing); none for an empty or a
  // longer pattern.
  static std::optional<IndexRange> lastRun(
      const std::vector<NotionBlockFingerprint>& pattern,
      const std::vector<std::optional<NotionBlockFingerprint>>& sequence);
  // The span's blocks Klovi wrote and nobody changed since: those a receipt
  // recorded with their present digest (`known`: block id to digest, ids
  // in any form), and the run of the artifact's own summary.
  static std::vector<NotionListedBlock> ownedBlocks(
      const std::vector<NotionListedBlock>& span, const NoteArtifact& artifact,
      const std::map<std::string, std::string>& known);
  // placement() of `made`, with "block_digests" when `digests` matches it
  // one for one, and the superseded blocks that have a fingerprint.
  static DeliveryPlacement updatePlacement(const std::string& pageId,
                                           const std::vector<std::string>& made,
                                           const std::vector<std::string>& digests,
                                           const std::vector<NotionListedBlock>& superseded);

  // The clock whose monotonic time a targeted update's budget is measured
  // on, handed down by whoever builds a live connector; without one a
  // targeted update is refused before anything is sent. Requires: `clock`
  // outlives the connector.
  void setUptimeClock(platform::Clock& clock) { uptime_ = &clock; }

  // --- Superseded summary blocks.

  // (canonical block id, digest).
  using RecordedBlock = std::pair<std::string, std::string>;
  // The pairs a receipt recorded under the parallel arrays `idsKey` and
  // `digestsKey`; none at all when the arrays differ in length or any
  // element is not a Notion id with an "nb2-" digest.
  static std::vector<RecordedBlock> recorded(const DeliveryReceipt* receipt,
                                             std::string_view idsKey, std::string_view digestsKey);
  static std::vector<std::string> supersededBlockIds(const DeliveryReceipt* receipt);
  // Block id to digest of the written and the superseded blocks a receipt
  // recorded: what the next update of the page passes as knownBlockDigests.
  static std::map<std::string, std::string> recordedBlockDigests(const DeliveryReceipt* receipt);
  // Deletes the superseded blocks `receipt` recorded that are unchanged and
  // still above the transcript toggle of `artifact`. Rate pauses of up to
  // 30 s are slept out. Safe to repeat. Errors: anchor_unresolved "the old
  // summary's page or transcript could not be named; nothing was deleted",
  // and those of deleteSuperseded().
  [[nodiscard]] std::expected<void, DeliveryError> deleteSupersededBlocks(
      const DeliveryReceipt& receipt, const NoteArtifact& artifact,
      const std::function<Instant()>& now, const std::function<void(double)>& sleep);
  [[nodiscard]] std::expected<void, DeliveryError> deleteSupersededBlocks(
      const DeliveryReceipt& receipt, const NoteArtifact& artifact, platform::Clock& clock);
  // The deletion proper. A failure stops it; blocks deleted before stay
  // deleted.
  [[nodiscard]] std::expected<void, DeliveryError> deleteSuperseded(
      const std::vector<RecordedBlock>& pairs, std::string_view pageId,
      std::string_view transcriptLabel, const std::function<Instant()>& now,
      const std::function<void(double)>& sleep);

 private:
  DeliveryOutcome create(const NoteArtifact& artifact, const Chain& chain, const Config& config,
                         bool force, const DeliveryContext& context);
  DeliveryOutcome waitOrPark(const Chain& chain, const NotionPendingSend& record, Instant now);
  // Opens the chain's record of a write about to leave (on `pageId` for an
  // append), before any byte is sent; the fence's error when it cannot.
  [[nodiscard]] std::expected<void, DeliveryError> openSend(const Chain& chain,
                                                            DeliveryOperation operation,
                                                            Instant now,
                                                            std::optional<std::string> pageId);
  DeliveryOutcome append(const DeliveryRequest& request, const NoteArtifact& artifact,
                         const Chain& chain, const Config& config, const DeliveryContext& context);
  DeliveryOutcome writeAppend(const NoteArtifact& artifact, const Chain& chain,
                              const std::string& target, const std::optional<std::string>& table,
                              const DeliveryContext& context);
  DeliveryOutcome targetedUpdate(const DeliveryRequest& request, const NoteArtifact& artifact,
                                 const Chain& chain, const Config& config,
                                 const DeliveryContext& context);
  // Whether `pageId` is a live page of the data source `dataSourceId`.
  [[nodiscard]] std::expected<void, DeliveryError> pageInTable(const std::string& pageId,
                                                               const std::string& dataSourceId,
                                                               const NotionAccessToken& token,
                                                               Instant now);
  // The pages of the data source carrying `kloviId`, or why none can be told.
  [[nodiscard]] std::expected<std::vector<std::string>, DeliveryError> search(
      const std::string& dataSourceId, const std::string& kloviId, const NotionAccessToken& token,
      Instant now, std::optional<double> deadline = std::nullopt);
  // Every live top-level block of `pageId` (canonical), in order, read
  // answer after answer with "start_cursor". `deadline` gives each
  // request's deadline; at zero or less the listing stops as outOfTime.
  ChildListing listChildren(const std::string& pageId, const NotionAccessToken& token,
                            const std::function<double()>& deadline);
  // The one way to the network: the transport's answer, with the token's
  // text hidden from a failure's message.
  NotionExchange exchange(const NotionHTTPRequest& request, double deadline);
  DeliveryError failure(const NotionExchange& answer, const NotionAccessToken& token, Instant now);

  std::shared_ptr<NotionTransport> transport_;
  std::shared_ptr<NotionCredentials> credentials_;
  NotionSendFence fence_;
  // The hand-off form's own gate; declared before rateGate_, which binds
  // to it there. Null in the live form.
  std::unique_ptr<NotionRateGate> ownGate_;
  NotionRateGate& rateGate_;
  Deadlines deadlines_;
  platform::Clock* uptime_ = nullptr;
};

}  // namespace klovi::delivery
