// app::OutboxRow: one note still owed delivery to one destination, with
// every fact the outbox's wording and actions need already resolved, and
// the builder that turns the delivery program's failed-deliveries listing,
// the destinations listing, the notes' saved artifacts and the drain's
// cadence file into rows in display order. OutboxCadence is the row's copy
// of its chain's drain cadence; OutboxArtifactFacts the four facts of a
// saved note the outbox shows; OutboxDetailField one labelled line of a
// row's details.
//
// Times are seconds since 1970-01-01 UTC.
//
// Threading: plain values and pure functions, any thread; but
// OutboxArtifactFacts::read() does blocking file reads (never the main
// thread).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "klovi/app/delivery/delivery_answers.h"
#include "klovi/app/delivery/delivery_retry.h"
#include "klovi/app/delivery/notes_drain_ownership.h"
#include "klovi/app/notes/notes_access_issue.h"
#include "klovi/app/notes_drain/notes_drain_cadence.h"
#include "klovi/platform/file_system.h"

namespace klovi::app {

struct OutboxCadence {
  bool awaitingSetup = false;  // the chain waits for Apple Notes setup or access
  std::int64_t automaticAttempts = 0;
  std::int64_t manualRetries = 0;
  std::optional<double> nextEligibleAt = std::nullopt;  // none for 0 or less
  // From the 8th automatic attempt on the drain stops trying by itself.
  bool paused = false;

  static OutboxCadence from(const NotesDrainCadence::Entry& entry);

  friend bool operator==(const OutboxCadence&, const OutboxCadence&) = default;
};

struct OutboxArtifactFacts {
  std::optional<std::string> kind = std::nullopt;
  std::optional<std::string> title = std::nullopt;
  std::optional<std::int64_t> capturedAt = std::nullopt;
  std::optional<std::int64_t> createdAt = std::nullopt;

  // The facts of <stateDir>/delivery/artifacts/<id>.json. None for an
  // invalid id, a missing file, a link, a file that is not regular or is
  // over 64 MiB, and for JSON that is malformed or carries one of the four
  // keys with another type. Never writes, never reports.
  static std::optional<OutboxArtifactFacts> read(platform::FileSystem& fs,
                                                 const std::string& stateDir,
                                                 const std::string& artifactId);

  friend bool operator==(const OutboxArtifactFacts&, const OutboxArtifactFacts&) = default;
};

struct OutboxDetailField {
  std::string label;
  std::string value;
  bool isIdentifier = false;  // an id (artifact, receipt), not prose

  const std::string& id() const { return label; }

  friend bool operator==(const OutboxDetailField&, const OutboxDetailField&) = default;
};

struct OutboxRow {
  // The destination the artifact's kind goes to today.
  struct CaptureRoute {
    std::string id;    // the profile id the route names
    std::string name;  // its display name, or the id

    friend bool operator==(const CaptureRoute&, const CaptureRoute&) = default;
  };

  // The note artifact's id; for a meeting recording it can be the
  // recording's run marker ("TRANSCRIPT_PENDING_<n>_<n>").
  std::string artifactId = {};
  std::optional<std::string> receiptId = std::nullopt;  // the receipt an action acts on
  std::optional<std::string> title = std::nullopt;      // the note's title
  std::optional<OutboxCadence> cadence = std::nullopt;  // none while the drain has no record
  std::string reason = {};  // "failed", "never_attempted", "interrupted", or as listed
  std::optional<std::string> profileId = std::nullopt;
  // The profile's display name, else the profile id; none without one.
  std::optional<std::string> destinationName = std::nullopt;
  std::optional<std::string> kind = std::nullopt;  // "meeting", "quick-note", ...
  // The last attempt, else the capture, else the creation.
  std::optional<double> when = std::nullopt;
  std::optional<std::string> errorClass = std::nullopt;
  std::optional<std::string> errorMessage = std::nullopt;  // at most 300 characters
  bool indeterminate = false;    // the last outcome needs a person to resolve it
  bool actionsWithheld = false;  // duplicated or inconsistent in the listing
  bool isAwaitingDrain = false;  // the in-application drain is delivering it now
  bool attemptRunning = false;   // a fresh attempt on a paused chain is in flight
  std::optional<std::string> connector = std::nullopt;         // the profile's, from the listing
  std::optional<std::string> receiptConnector = std::nullopt;  // the last receipt's
  bool notionEnabled = false;
  bool leftBehind = false;  // no capture route names the profile any more
  bool notionConnectionParked = false;
  bool isConfiguredNotionDestination = false;
  std::optional<std::string> operation = std::nullopt;  // the last receipt's
  // The profile's display name when the destinations listing has both.
  std::optional<std::string> resolvedDestinationName = std::nullopt;
  std::optional<CaptureRoute> currentRoute = std::nullopt;

  static constexpr std::size_t kErrorMessageCharacters = 300;

  // The row key: the artifact id, "|", the profile id (or nothing).
  std::string id() const;
  static std::string key(const std::string& artifactId,
                         const std::optional<std::string>& profileId);

  // The kinds whose saved copy the application can send again.
  static const std::set<std::string>& retryableKinds();
  // The operations a delivery can be sent elsewhere with.
  static const std::set<std::string>& reroutableOperations();

  // The rows of `entries`, newest first, undated last by id. The first
  // entry of a key wins; a repeated key, or an entry whose last receipt
  // does not match it, has its actions withheld. Never fails.
  static std::vector<OutboxRow> rows(const std::vector<OutboxWireEntry>& entries,
                                     const std::map<std::string, OutboxArtifactFacts>& facts,
                                     const std::optional<DestinationsListing>& destinations,
                                     const std::map<std::string, OutboxCadence>& cadence,
                                     const NotesDrainOwnership& ownership, double now,
                                     bool notionEnabled);

  // Without a last receipt: reason "failed" or "interrupted". With one:
  // any receipt, artifact or profile id missing or not the entry's own.
  static bool inconsistent(const OutboxWireEntry& entry);
  static std::optional<CaptureRoute> currentRouteFor(
      const std::optional<std::string>& kind,
      const std::optional<DestinationsListing>& destinations);
  // A Notion failure of class "auth" that is not retryable: the connection
  // is gone until the user signs in again.
  static bool isNotionConnectionPark(const std::optional<std::string>& receiptConnector,
                                     const std::optional<std::string>& errorClass,
                                     std::optional<bool> retryable);

  // ---- What the row says and offers (outbox_row_wording.cpp) -----------
  // `access` is the current Apple Notes access issue, none when there is no
  // known problem. Status lines are lower-case fragments, guidance whole
  // sentences; both are shown verbatim.

  // The title when not empty, else the artifact id.
  std::string headline() const;
  bool isQuickNote() const { return kind == "quick-note"; }
  std::optional<std::string> currentRouteName() const;
  // "Going to <old>, which is no longer your destination." for a left
  // behind row whose profile the destinations listing names.
  std::optional<std::string> leftBehindLabel() const;
  // The one-line status: an unknown outcome first, then the paused or
  // running chain, the Apple Notes access wait, the lost Notion
  // connection, the drain's caption, then by reason.
  std::string statusLine(std::optional<NotesAccessIssue> access = std::nullopt) const;
  // Where to grant Apple Notes control: only for a chain waiting for setup
  // while access is turned off.
  std::optional<std::string> accessPathLine(std::optional<NotesAccessIssue> access) const;
  // Advice in paragraphs joined by a blank line; none when there is none.
  std::optional<std::string> guidance() const;
  // State, Destination, You now use, Error, Artifact, Receipt (the last two
  // identifiers), each only when it has a value.
  std::vector<OutboxDetailField> detailFields() const;

  // Which actions the row offers. A doubtful listing entry offers nothing;
  // so does a row the drain is delivering right now; an unknown outcome
  // offers only Mark delivered; only kinds whose saved copy the application
  // can send again are retried, delivered or sent elsewhere.
  bool retryAvailable() const;
  bool deliverAvailable() const;
  bool ackAvailable() const;
  bool rerouteAvailable() const;
  bool reconnectNotionAvailable() const;
  bool openNotesAccessAvailable(std::optional<NotesAccessIssue> access) const;

  // The in-application connector a retry is handed to (DeliveryRetry's
  // connector rule), and the chain a retry acts on (none without a receipt).
  std::optional<delivery::ConnectorType> retryConnector() const;
  bool isDrainOwned() const { return retryConnector().has_value(); }
  std::optional<DeliveryRetryChain> retryChain() const;

  friend bool operator==(const OutboxRow&, const OutboxRow&) = default;
};

}  // namespace klovi::app
