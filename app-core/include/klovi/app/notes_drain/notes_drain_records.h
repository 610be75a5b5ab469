// The plain values that cross the notes drain's driver interface: a chain
// the drain may try, how one attempt ended and where its note landed, the
// result of reconciling interrupted attempts, a chain's open intent, the
// readiness of a connector other than Apple Notes, and the notices the
// drain hands to its notification hook.
//
// A chain is one artifact owed to one destination profile, named by the
// pair (artifact id, profile id). None of these values is stored.
//
// Threading: immutable values; use from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "klovi/delivery/core/connector_type.h"
#include "klovi/delivery/core/delivery_receipt.h"

namespace klovi::app {

struct NotesDrainCandidate {
  std::string artifactId = {};
  std::string profileId = {};
  std::string receiptId = {};  // the chain's newest receipt: its last failed attempt
  // The last failure was not retryable and waits on the user (the Apple
  // Notes permission, or the Notion connection).
  bool parked = false;
  delivery::ConnectorType connector = delivery::ConnectorType::appleNotes;

  friend bool operator==(const NotesDrainCandidate&, const NotesDrainCandidate&) = default;
};

// How one attempt ended. Every failure carries its message.
struct NotesDrainAttemptOutcome {
  enum class Kind {
    retryableFailure,   // may be tried again after the back-off
    conflictFailure,    // a write conflict at the target note
    terminalFailure,    // failed for good
    permissionFailure,  // no Apple Notes permission, or no connection
    delivered,
  };

  Kind kind = Kind::delivered;
  std::string message = {};  // empty for delivered

  static NotesDrainAttemptOutcome retryableFailure(std::string message) {
    return {Kind::retryableFailure, std::move(message)};
  }
  static NotesDrainAttemptOutcome conflictFailure(std::string message) {
    return {Kind::conflictFailure, std::move(message)};
  }
  static NotesDrainAttemptOutcome terminalFailure(std::string message) {
    return {Kind::terminalFailure, std::move(message)};
  }
  static NotesDrainAttemptOutcome permissionFailure(std::string message) {
    return {Kind::permissionFailure, std::move(message)};
  }
  static NotesDrainAttemptOutcome delivered() { return {Kind::delivered, {}}; }

  friend bool operator==(const NotesDrainAttemptOutcome&,
                         const NotesDrainAttemptOutcome&) = default;
};

// Where a delivered note landed.
struct NotesLandingRef {
  struct AppleNotes {
    std::string noteId = {};
    std::string storeUUID = {};  // the Notes store that holds the note
    friend bool operator==(const AppleNotes&, const AppleNotes&) = default;
  };
  struct Notion {
    std::string pageId = {};
    std::optional<std::string> blockId = {};  // when appended inside a page
    friend bool operator==(const Notion&, const Notion&) = default;
  };
  using Place = std::variant<AppleNotes, Notion>;

  Place place;

  NotesLandingRef(std::string noteId, std::string storeUUID)
      : place(AppleNotes{std::move(noteId), std::move(storeUUID)}) {}
  static NotesLandingRef notion(std::string pageId, std::optional<std::string> blockId) {
    return NotesLandingRef(Notion{std::move(pageId), std::move(blockId)});
  }

  // The Apple Notes values; none for a Notion place.
  std::optional<std::string> noteId() const;
  std::optional<std::string> storeUUID() const;

  friend bool operator==(const NotesLandingRef&, const NotesLandingRef&) = default;

 private:
  explicit NotesLandingRef(Notion notion) : place(std::move(notion)) {}
};

struct NotesDrainAttempt {
  NotesDrainAttemptOutcome outcome = {};
  // The receipt the attempt journalled; none when it was refused before
  // anything was journalled.
  std::optional<std::string> receiptId = {};
  std::optional<std::string> noteTitle = {};  // of the landed note
  bool sharedTarget = false;                  // the Apple Notes folder is shared
  std::optional<std::string> folderName = {};
  std::optional<NotesLandingRef> landing = {};

  friend bool operator==(const NotesDrainAttempt&, const NotesDrainAttempt&) = default;
};

struct NotesDrainRecovery {
  struct Closure {
    std::string receiptId = {};  // the receipt that closed the intent
    std::string artifactId = {};
    bool delivered = false;  // the note was found delivered
    std::optional<delivery::RecoveryResolution> resolution = {};
    friend bool operator==(const Closure&, const Closure&) = default;
  };
  struct Unresolved {
    std::string receiptId = {};
    std::string artifactId = {};
    std::string profileId = {};
    std::string reason = {};
    friend bool operator==(const Unresolved&, const Unresolved&) = default;
  };

  std::vector<Closure> closed = {};
  std::int64_t leftOpen = 0;  // intents still open afterwards
  std::vector<Unresolved> unresolved = {};

  friend bool operator==(const NotesDrainRecovery&, const NotesDrainRecovery&) = default;
};

// An attempt of one chain that was begun and never finished.
struct NotesDrainOpenIntent {
  std::string receiptId = {};
  delivery::ConnectorType connector = delivery::ConnectorType::appleNotes;

  friend bool operator==(const NotesDrainOpenIntent&, const NotesDrainOpenIntent&) = default;
};

// Whether a chain of a connector other than Apple Notes may be tried now.
struct NotesDrainReadiness {
  enum class Kind {
    notBefore,  // wait until `notBefore` (the connector asked for a pause)
    ready,
    notConnected,  // no usable connection
    unavailable,   // cannot be used now (for Notion: its connection is unreadable)
  };

  Kind kind = Kind::ready;
  std::chrono::system_clock::time_point notBefore{};  // only for Kind::notBefore

  static NotesDrainReadiness waitUntil(std::chrono::system_clock::time_point instant) {
    return {Kind::notBefore, instant};
  }
  static NotesDrainReadiness ready() { return {Kind::ready, {}}; }
  static NotesDrainReadiness notConnected() { return {Kind::notConnected, {}}; }
  static NotesDrainReadiness unavailable() { return {Kind::unavailable, {}}; }

  friend bool operator==(const NotesDrainReadiness&, const NotesDrainReadiness&) = default;
};

// What the drain asks its notification hook to announce.
struct NotesDrainNotice {
  struct Delivered {  // a chain was delivered
    std::string artifactId = {};
    std::optional<std::string> noteTitle = {};
    std::optional<NotesLandingRef> landing = {};
    delivery::ConnectorType connector = delivery::ConnectorType::appleNotes;
    friend bool operator==(const Delivered&, const Delivered&) = default;
  };
  // Delivered by creating a new note after the chain was switched to creating.
  struct DeliveredAsNewNote {
    std::string artifactId = {};
    std::optional<std::string> noteTitle = {};
    std::optional<NotesLandingRef> landing = {};
    delivery::ConnectorType connector = delivery::ConnectorType::appleNotes;
    friend bool operator==(const DeliveredAsNewNote&, const DeliveredAsNewNote&) = default;
  };
  struct AwaitingSetup {  // Apple Notes still needs its automation permission
    std::int64_t queued = 0;
    friend bool operator==(const AwaitingSetup&, const AwaitingSetup&) = default;
  };
  struct Paused {  // the automatic attempts are spent
    std::string artifactId = {};
    std::string reason = {};  // the last failure's message
    delivery::ConnectorType connector = delivery::ConnectorType::appleNotes;
    friend bool operator==(const Paused&, const Paused&) = default;
  };
  struct SharedTarget {  // the Apple Notes target folder is shared
    std::string message = {};
    friend bool operator==(const SharedTarget&, const SharedTarget&) = default;
  };
  struct ManualRetryFailed {  // a retry the user asked for could not be made
    std::string artifactId = {};
    std::string reason = {};
    delivery::ConnectorType connector = delivery::ConnectorType::appleNotes;
    friend bool operator==(const ManualRetryFailed&, const ManualRetryFailed&) = default;
  };

  std::variant<Delivered, DeliveredAsNewNote, AwaitingSetup, Paused, SharedTarget,
               ManualRetryFailed>
      value;

  // The payload's connector; apple_notes for AwaitingSetup and SharedTarget.
  delivery::ConnectorType connector() const;

  friend bool operator==(const NotesDrainNotice&, const NotesDrainNotice&) = default;
};

}  // namespace klovi::app
