// AppleNotesConnector: the "apple_notes" destination connector. It delivers
// a note artifact into one folder of one Apple Notes account through a
// NotesAutomation: create makes a new note, append adds the recording's
// block to a note the configuration or request names, targeted_update
// replaces the summary of a delivered block in place.
//
// Every write follows one discipline: the fence gate, a pending-mutation
// record opened in the fence (notes_mutation_fence.h), a create or a
// compare-and-set body replacement, a read-back that finds the block by its
// ownership link and compares its settled digest, and the record closed. A
// write whose landing cannot be verified leaves its record open; the next
// attempt of that chain looks before it writes, so one delivery never lands
// twice. Over a non-authoritative automation (HandoffNotesAutomation, every
// process but the application) every delivery fails with the hand-off error,
// whose failure fallback "klovi_app" leaves the chain to the application.
//
// Profile configuration (strings, trimmed of horizontal space; another JSON
// type or a blank string counts as not set): "account_id" or
// "account_name" (one required), "folder_id" or "folder_name" (one
// required), "append_mode" ("note", the default, or "periodic"),
// "append_note_id", "append_note_title".
//
// A delivered outcome's external reference: {"note_id", "store_uuid",
// "account_id", "folder_id", "folder_name", "note_title"}, plus "shared":
// true when the note or its folder is shared and "created_at" when known.
//
// Threading: the connector keeps no state of its own; the router runs it
// under the delivery lock, and the automation is called one call at a time.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "klovi/delivery/core/destination_connector.h"
#include "klovi/delivery/notes/notes_automation.h"
#include "klovi/delivery/notes/notes_html_renderer.h"
#include "klovi/delivery/notes/notes_mutation_fence.h"

namespace klovi::delivery {

class AppleNotesConnector final : public DestinationConnector {
 public:
  static constexpr ConnectorType kType = ConnectorType::appleNotes;
  static constexpr int64_t kConnectorVersion = 1;
  // The bound on one automation call made under the delivery lock; the
  // automation applies it.
  static constexpr int inLockDeadlineSeconds = 5;
  static CapabilitySet handoffCapabilities();  // create, append, open_reveal, offline
  static CapabilitySet liveCapabilities();     // the above and targeted_update

  struct Config {
    enum class AppendMode { note, periodic };

    std::optional<std::string> accountId;
    std::optional<std::string> accountName;
    std::optional<std::string> folderId;
    std::optional<std::string> folderName;
    AppendMode appendMode = AppendMode::note;
    std::optional<std::string> appendNoteId;
    std::optional<std::string> appendNoteTitle;

    friend bool operator==(const Config&, const Config&) = default;
  };

  // The fence gate's verdict.
  struct FenceGate {
    enum class Kind { refuse, proceed, observe };
    Kind kind;
    std::optional<DeliveryOutcome> outcome;  // refuse only
  };

  // The verdict on the notes that carry a marker.
  struct Adjudication {
    enum class Kind { landed, ambiguous, absent };
    Kind kind;
    std::optional<NotesNoteSnapshot> note;  // landed
    std::string message;                    // ambiguous
  };

  // The note an append goes into.
  struct AppendTarget {
    NotesNoteSnapshot snapshot;
    bool reidentified = false;  // re-found by title after its id failed
    bool displaced = false;     // the named note exists outside the folder
  };

  // `transport` is shared with the caller (tests inspect a scripted store).
  AppleNotesConnector(std::shared_ptr<NotesAutomation> transport, NotesMutationFence fence,
                      NotesSentinelSurvival sentinelSurvival = NotesSentinelSurvival::proven);

  // The profile's configuration. Error (config, not retryable), the first of:
  // "profile <id>: needs config.account_id or config.account_name — re-run
  // the Apple Notes destination picker", the same for the folder, and
  // "profile <id>: append_mode must be \"note\" or \"periodic\"".
  [[nodiscard]] static std::expected<Config, DeliveryError> parseConfig(
      const DestinationProfile& profile);
  // Class timeout, retryable: this chain's earlier write has not settled.
  static DeliveryError unsettledFailure();
  // The notes among `candidates` carrying `marker`, judged against the
  // expected block digest.
  static Adjudication adjudicate(const std::vector<NotesNoteSnapshot>& candidates,
                                 const std::string& marker, const std::string& expectedDigest);

  ConnectorType type() const override { return kType; }
  int64_t connectorVersion() const override { return kConnectorVersion; }
  // liveCapabilities over an authoritative automation, else handoffCapabilities.
  CapabilitySet capabilities() const override;
  ProfileValidation validate(const DestinationProfile& profile) const override;
  DeliveryOutcome deliver(const DeliveryRequest& request, const NoteArtifact& artifact,
                          const DestinationProfile& profile,
                          const DeliveryContext& context) override;
  // url "klovi-applenotes://show?note_id=<id>&store_uuid=<uuid>", both
  // percent-encoded but for the unreserved characters. Errors: not_found
  // "receipt <id> has no Apple Notes id".
  [[nodiscard]] std::expected<OpenAction, DeliveryError> openTarget(
      const DeliveryReceipt& receipt, const DestinationProfile& profile) const override;
  DeliveryProbe probe(const DeliveryRequest& request, const NoteArtifact& artifact,
                      const DestinationProfile& profile, const DeliveryContext& context) override;
  bool probeIsAuthoritative() const override { return transport_->isAuthoritative(); }
  std::string claimKey() const override { return "note_id"; }
  // "klovi_app" for exactly the hand-off failure.
  std::optional<std::string> failureFallback(const DeliveryError& error) const override;
  bool probeEvidenceIdentifiesArtifact() const override { return true; }
  std::optional<DeliveryError> retryHandoff() const override;
  void releaseLandedChains(std::chrono::system_clock::time_point now,
                           const HasLanded& hasLanded) override;

  // The gate every write passes, for a fence target and a chain.
  FenceGate fenceGate(const std::string& target, const std::string& artifactId,
                      const std::string& profileId, const DeliveryContext& context);
  [[nodiscard]] std::expected<AppendTarget, DeliveryError> resolveAppendTarget(
      const std::optional<std::string>& requested, const std::optional<std::string>& title,
      const NotesFolderRef& folder);

 private:
  struct Chain;
  DeliveryOutcome create(const Chain& chain, const NotesFolderRef& folder,
                         const DeliveryContext& context);
  DeliveryOutcome append(const Chain& chain, const DeliveryRequest& request, const Config& config,
                         const NotesFolderRef& folder, const DeliveryContext& context);
  DeliveryOutcome targetedUpdate(const Chain& chain, const DeliveryRequest& request,
                                 const NotesFolderRef& folder, const DeliveryContext& context);
  // Reads the note back; closes the record when the block is there with
  // `digest`. Error: the conflict to report (the record stays open).
  [[nodiscard]] std::expected<NotesNoteSnapshot, DeliveryError> verify(const Chain& chain,
                                                                       const std::string& target,
                                                                       const NotesNoteRef& written,
                                                                       const std::string& digest);
  // Opens the record, writes with compare-and-set, verifies.
  [[nodiscard]] std::expected<NotesNoteSnapshot, DeliveryError> writeBody(
      const Chain& chain, const std::string& target, const NotesNoteSnapshot& note,
      const std::string& body, const std::string& digest, const DeliveryContext& context);
  [[nodiscard]] std::expected<void, DeliveryError> openRecord(const Chain& chain,
                                                              const std::string& target,
                                                              const std::string& digest,
                                                              const DeliveryContext& context);
  void closeRecord(const Chain& chain, const std::string& target);

  std::shared_ptr<NotesAutomation> transport_;
  NotesMutationFence fence_;
  NotesSentinelSurvival sentinelSurvival_;
};

}  // namespace klovi::delivery
