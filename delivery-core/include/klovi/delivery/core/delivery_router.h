// DestinationRouter: the only writer of the receipts ledger. It stores the
// note artifact, takes the cross-process delivery lock, journals an "intent"
// receipt, asks the destination's connector to place the note, and journals
// the closing "delivered" or "failed" receipt under the same receipt id. A
// repeated delivery is answered from the journal; an attempt left open by a
// crash refuses unforced deliveries of its chain until it is reconciled.
//
// Every program that delivers builds its own router over the same state
// directory; they meet in the artifacts folder, the ledger and the lock.
// The router keeps no state between calls: it reads the journal under the
// lock for every decision.
//
// Threading: the router's fields are fixed after construction; one instance
// may be shared across threads as long as its connectors allow concurrent
// calls (concurrent calls wait for each other on the lock). No router
// operation may be called while the caller holds the delivery lock: the lock
// is not re-entrant.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "klovi/delivery/core/artifact_store.h"
#include "klovi/delivery/core/connector_type.h"
#include "klovi/delivery/core/delivery_error.h"
#include "klovi/delivery/core/delivery_lock.h"
#include "klovi/delivery/core/delivery_receipt.h"
#include "klovi/delivery/core/delivery_request.h"
#include "klovi/delivery/core/destination_connector.h"
#include "klovi/delivery/core/destination_profile.h"
#include "klovi/delivery/core/note_artifact.h"
#include "klovi/delivery/core/open_action.h"
#include "klovi/delivery/core/outbox_fold.h"
#include "klovi/delivery/core/receipt_store.h"
#include "klovi/delivery/core/router_result.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/services.h"
#include "klovi/platform/time_zone.h"

namespace klovi::delivery {

// What a DestinationRouter takes beside the seams it is built on.
struct RouterOptions {
  // The id of every new receipt. Default: a random UUID in its canonical
  // 36-character upper-case form from the router's random source.
  std::function<std::string()> receiptIdFactory;
  // Handed to connectors for every date they render. Callers pass the
  // system's zone (platform::TimeZone::system()).
  platform::TimeZone timeZone = platform::TimeZone::utc();
  // Handed to connectors. Default: DeliveryContext::token over the router's
  // random source.
  std::function<std::string()> tokenFactory;
  // Default: the file ".delivery.lock" in the folder of the receipts
  // ledger, over the router's file system.
  std::optional<DeliveryLock> lock;
};
class DestinationRouter {
 public:
  using TimePoint = std::chrono::system_clock::time_point;

  using Options = RouterOptions;

  // Files each connector under its connectorType(), in list order: a later
  // connector of the same type replaces an earlier one. Null entries are
  // skipped. The router shares ownership of its connectors. "Now" for every
  // time stamp and connector context is `services.clock`'s wall time; the
  // default lock is taken through `services.fs`, the default ids and tokens
  // drawn from `services.random`. Those three must outlive the router.
  DestinationRouter(ArtifactStore artifacts, ReceiptStore receipts,
                    std::vector<std::shared_ptr<DestinationConnector>> connectors,
                    const platform::Services& services, Options options = {});

  // The capabilities of the connector registered for the profile's type, or
  // none when there is no such connector. Reads no file, takes no lock.
  std::optional<CapabilitySet> capabilities(const DestinationProfile& profile) const;

  // Delivers `artifact` to `profile` as `request` asks. Never fails as a
  // call: every outcome is in the result, with its exit code:
  //   - refused before the lock (no connector, invalid profile, a payload on
  //     an operation other than targeted_update, lock failure): ok false, no
  //     receipt, exitCode invalidProfile; nothing journalled;
  //   - artifact cannot be saved: exitCode usage for a record-codec error,
  //     else invalidProfile;
  //   - journal unreadable, an open attempt of the chain (unforced), attempt
  //     counter exhausted, intent not journalled: invalidProfile, no receipt;
  //   - already delivered and not forced: ok and deduped true with the
  //     existing delivered receipt, exitCode ok; nothing written;
  //   - operation not in the connector's capabilities: a failed receipt
  //     (unsupported_operation) is journalled without an intent;
  //     exitCode deliveryFailed;
  //   - delivered: ok true with the delivered receipt, exitCode ok;
  //   - connector failure: ok false with the failed receipt and the
  //     connector's error, exitCode deliveryFailed;
  //   - closing receipt not appended: receiptPersisted false, exitCode
  //     deliveryFailed, `receipt` holds the unwritten line; the intent stays
  //     open in the journal.
  // Blocks while another process or thread holds the delivery lock; the
  // connector's deliver runs inside the lock.
  RouterResult deliver(const NoteArtifact& artifact, const DestinationProfile& profile,
                       const DeliveryRequest& request) const;

  // ---- Chains that already have receipts (delivery_router_retry.cpp) ----

  // Delivers the attempt `receiptId` again with the operation and target
  // hint it had, through deliver() (which takes the lock); the checks before
  // that run without the lock. Never fails as a call. Refusals write nothing
  // and carry ok false, no receipt:
  //   - no such receipt: not_found "no receipt <id>", exitCode notFound;
  //   - the receipt is an open intent, a targeted_update (its payload is not
  //     journalled), or (unforced) closed by recovery as indeterminate; or it
  //     belongs to another profile id or connector type: exitCode
  //     invalidProfile;
  //   - its artifact cannot be loaded: not_found "no artifact <id>",
  //     exitCode notFound;
  //   - the connector hands retries off to another process: deduped with the
  //     chain's delivered receipt when unforced and it has one, else the
  //     hand-off error with exitCode invalidProfile.
  // Otherwise the result of deliver(). Blocks on the lock like deliver().
  RouterResult retry(std::string_view receiptId, const DestinationProfile& profile,
                     bool force) const;

  // Records the user's statement that a chain's note landed: appends a
  // "delivered" line with ack true (and the trimmed `reason` as ack_reason
  // when anything remains) as the chain's next attempt. `key` is a receipt
  // id, or an artifact id whose receipts all belong to one profile. Never
  // fails as a call:
  //   - the chain already landed: ok and deduped with that receipt; nothing
  //     written;
  //   - appended: ok true with the acknowledgement line, exitCode ok;
  //   - unknown key: not_found, exitCode notFound; an artifact id with
  //     receipts at several profiles: config, exitCode invalidProfile, the
  //     message lists the newest receipt id at each profile;
  //   - lock, strict journal read, exhausted attempt counter or append
  //     failure: that error, exitCode invalidProfile, no receipt.
  // Holds the delivery lock for the whole read-decide-append; blocks on it.
  RouterResult ack(std::string_view key, std::optional<std::string> reason = std::nullopt) const;

  // Records the user's statement that a stored artifact that was never
  // delivered anywhere needs no delivery: an acknowledgement line at
  // `profile` (its first attempt, operation create), so the outbox no
  // longer owes it. When the journal holds receipts of the artifact by the
  // time the lock is held, this is ack(artifactId). Errors as ack(); an
  // artifact that is not stored is not_found "no receipt or artifact <id>".
  RouterResult ackUnattempted(std::string_view artifactId, const DestinationProfile& profile,
                              std::optional<std::string> reason = std::nullopt) const;

  // The notes still owed a delivery (OutboxFold::outbox over the strict
  // journal and the stored artifact ids). Errors: the receipt store's strict
  // read, or the artifact store's listing. Takes no lock.
  [[nodiscard]] std::expected<std::vector<OutboxEntry>, DeliveryError> outbox() const;

  // Every receipt of the journal in journal order: strictly read when
  // possible, else tolerantly (an unreadable ledger gives none). Never
  // fails; takes no lock.
  std::vector<DeliveryReceipt> allJournalLines() const;
  // The delivered and failed receipts of allJournalLines(), in order.
  std::vector<DeliveryReceipt> allReceipts() const;

  // How to show the note of receipt `receiptId` (the connector decides what
  // it can open; the receipt's status is not tested). Errors: not_found "no
  // receipt <id>"; config "receipt <id> belongs to profile <pid>" when the
  // receipt's profile id or connector type differs from `profile`'s; config
  // "no connector for <type>"; else the connector's own error. Takes no lock.
  [[nodiscard]] std::expected<OpenAction, DeliveryError> openTarget(
      std::string_view receiptId, const DestinationProfile& profile) const;

  // Deletes the stored artifacts of notes that landed somewhere and are owed
  // nowhere, beyond the `keep` most recently modified of them; returns the
  // deleted ids, newest first. Errors: the lock's, the strict journal read's
  // or the artifact listing's. Holds the delivery lock throughout.
  [[nodiscard]] std::expected<std::vector<std::string>, DeliveryError> pruneDeliveredArtifacts(
      int64_t keep) const;

  // ---- Interrupted attempts (delivery_router_recovery.cpp) ----

  // What recovery decided about one open intent. With a `receipt`, that
  // recovery line closed the intent; without one the intent is still open,
  // `resolution` is indeterminate and `error` says why.
  struct RecoveryReport {
    DeliveryReceipt intent;
    RecoveryResolution resolution = RecoveryResolution::indeterminate;
    std::optional<DeliveryReceipt> receipt;
    std::optional<DeliveryError> error;

    friend bool operator==(const RecoveryReport&, const RecoveryReport&) = default;
  };

  // The caller's current profile for a profile id, or none when it is gone.
  using ProfileLookup = std::function<std::optional<DestinationProfile>(std::string_view)>;

  // Settles every attempt whose intent was journalled but never closed: from
  // the journal when the chain already landed at that attempt or later, else
  // by asking the current connector to probe the destination. Returns one
  // report per open intent, in journal order; an intent that cannot be
  // decided (profile gone or re-pointed, connector missing or unable to
  // probe from this process, artifact gone, destination unavailable,
  // recovery line not appended) keeps its own report and the rest go on.
  // Errors (nothing written): the lock's, or the strict journal read's.
  // Holds the delivery lock throughout; the probes run inside it.
  [[nodiscard]] std::expected<std::vector<RecoveryReport>, DeliveryError> recoverInterrupted(
      const ProfileLookup& profileFor) const;

 private:
  // finish, releaseLandedChains, attemptCounterExhausted and persistError are
  // the steps that retry, acknowledgement and recovery build on as well.

  // The part of deliver that runs while the lock is held.
  RouterResult deliverLocked(const NoteArtifact& artifact, const DestinationProfile& profile,
                             const DeliveryRequest& request, DestinationConnector& connector) const;
  // Appends a closing line and turns it into a result.
  RouterResult finish(const DeliveryReceipt& line) const;
  // Tells `connector` (when given) which chains of `log` have landed.
  void releaseLandedChains(DestinationConnector* connector, const ReceiptJournal& log) const;
  // The connector filed under `type`, or null.
  DestinationConnector* connectorFor(ConnectorType type) const;
  // A fresh context for one connector call.
  DeliveryContext makeContext() const;
  int64_t nowSeconds() const;
  // Where the next attempt of a chain stands: its number and the id of the
  // chain's last line.
  struct AttemptSlot {
    int64_t attempt = 1;
    std::optional<std::string> priorReceiptId;
  };
  // The next attempt of (artifactId, profileId) in `log`: the highest attempt
  // (0 when none or negative) + 1, linked to the chain's last line. Error:
  // attemptCounterExhausted when the highest is the largest integer.
  [[nodiscard]] static std::expected<AttemptSlot, DeliveryError> nextAttempt(
      std::string_view artifactId, std::string_view profileId, const ReceiptJournal& log);
  // What an acknowledgement with `key` targets in `log`.
  [[nodiscard]] static std::expected<DeliveryReceipt, DeliveryError> ackReceipt(
      std::string_view key, const ReceiptJournal& log);
  // ack() once the lock is held.
  RouterResult ackLocked(std::string_view key, const std::optional<std::string>& reason) const;
  // Appends `line` (an acknowledgement) and answers for it.
  RouterResult recordAck(DeliveryReceipt line, const std::optional<std::string>& reason,
                         ReceiptJournal& log, DestinationConnector* connector) const;
  // Decides one open intent against the working journal `log`.
  RecoveryReport reconcile(const DeliveryReceipt& intent, const ReceiptJournal& log,
                           const ProfileLookup& profileFor) const;
  // Appends the recovery line closing `intent` with `outcome`; `profile`,
  // when given, supplies the connector version.
  RecoveryReport close(const DeliveryReceipt& intent, const DeliveryOutcome& outcome,
                       RecoveryResolution resolution, const DestinationProfile* profile) const;
  // The refusal used when a chain's attempt counter cannot grow.
  static DeliveryError attemptCounterExhausted(const std::string& artifactId);
  // An artifact store failure as the error a result carries, with its exit
  // code (usage for a record-codec error, else invalidProfile).
  static RouterResult persistError(const ArtifactStoreError& error);

  ArtifactStore artifacts_;
  ReceiptStore receipts_;
  std::map<ConnectorType, std::shared_ptr<DestinationConnector>> connectors_;
  platform::Clock& clock_;
  std::function<std::string()> receiptIdFactory_;
  platform::TimeZone timeZone_;
  std::function<std::string()> tokenFactory_;
  DeliveryLock lock_;
};

}  // namespace klovi::delivery
