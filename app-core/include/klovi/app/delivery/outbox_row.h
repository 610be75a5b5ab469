// app::OutboxRow: one undelivered item of the outbox, as far as the views
// that point at it (the transcription log's subject among them) read it.
// OutboxCadence is the row's copy of its chain's drain cadence.
//
// Threading: a plain value; any thread.
#pragma once

#include <optional>
#include <string>

namespace klovi::app {

struct OutboxCadence {
  bool awaitingSetup = false;  // the chain waits for Apple Notes setup or access

  friend bool operator==(const OutboxCadence&, const OutboxCadence&) = default;
};

struct OutboxRow {
  // The note artifact's id; for a meeting recording it can be the
  // recording's run marker ("TRANSCRIPT_PENDING_<n>_<n>").
  std::string artifactId;
  std::optional<std::string> receiptId;  // the item's last delivery receipt
  std::optional<std::string> title;      // the note's title
  std::optional<OutboxCadence> cadence = {};  // none while the drain has not seen the chain

  friend bool operator==(const OutboxRow&, const OutboxRow&) = default;
};

}  // namespace klovi::app
