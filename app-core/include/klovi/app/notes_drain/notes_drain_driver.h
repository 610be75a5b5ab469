// app::NotesDrainDriver: everything the notes drain asks of the delivery
// router, the receipts journal and the connectors, behind one interface.
// The drain decides when to try a chain and what to make of the answer;
// the driver finds the chains and carries out the attempts.
//
// Operations that read the journal or the outbox answer a value or a
// NotesDrainDriverError, which the drain only shows as text. An attempt
// never fails: its outcome says how it ended.
//
// Threading: the drain calls one driver from its serial queue only; an
// implementation need not be safe for concurrent calls.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "klovi/app/notes_drain/notes_drain_records.h"
#include "klovi/delivery/core/connector_type.h"

namespace klovi::app {

struct NotesDrainDriverError {
  std::string description;
  friend bool operator==(const NotesDrainDriverError&, const NotesDrainDriverError&) = default;
};

class NotesDrainDriver {
 public:
  template <typename T>
  using Result = std::expected<T, NotesDrainDriverError>;

  NotesDrainDriver() = default;
  NotesDrainDriver(const NotesDrainDriver&) = delete;
  NotesDrainDriver& operator=(const NotesDrainDriver&) = delete;
  virtual ~NotesDrainDriver() = default;

  // Every owed chain of a drained connector whose newest receipt is a
  // failure the application may take up (retryable, or parked waiting on
  // the user), in the outbox's order.
  [[nodiscard]] virtual Result<std::vector<NotesDrainCandidate>> candidates() = 0;

  // The one chain when its newest receipt is a failure of a drained
  // connector; none when it is not (or no longer) owed to the application.
  [[nodiscard]] virtual Result<std::optional<NotesDrainCandidate>> chain(
      const std::string& artifactId, const std::string& profileId) = 0;

  // The chain's newest open intent of a drained connector. Default: none.
  [[nodiscard]] virtual Result<std::optional<NotesDrainOpenIntent>> openIntent(
      const std::string& artifactId, const std::string& profileId);

  // One delivery attempt of the chain through the router, journalled.
  virtual NotesDrainAttempt attempt(const NotesDrainCandidate& candidate) = 0;

  // One attempt that writes a new note instead of updating the chain's
  // existing target.
  virtual NotesDrainAttempt attemptAsCreate(const NotesDrainCandidate& candidate) = 0;

  // The open Apple Notes intents waiting for reconciliation. Default: none.
  [[nodiscard]] virtual Result<std::vector<std::string>> interruptedAwaitingRecovery();

  // Reconciles the open Apple Notes intents. Default: an empty recovery.
  [[nodiscard]] virtual Result<NotesDrainRecovery> recoverInterrupted();

  // The open Notion intents waiting for reconciliation. Default: none.
  [[nodiscard]] virtual Result<std::vector<std::string>> notionIntentsAwaitingRecovery();

  // Reconciles them. Default: an empty recovery.
  [[nodiscard]] virtual Result<NotesDrainRecovery> recoverNotionIntents();

  // Default: ready for an apple_notes candidate, unavailable otherwise.
  virtual NotesDrainReadiness connectorReadiness(const NotesDrainCandidate& candidate);

  // Whether notices about `connector` are shown. Default: apple_notes only.
  virtual bool announcesNotices(delivery::ConnectorType connector);
};

}  // namespace klovi::app
