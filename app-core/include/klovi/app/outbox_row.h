// app::OutboxRow: one undelivered item of the outbox, as far as the views
// that point at it (the transcription log's subject among them) read it.
//
// Threading: a plain value; any thread.
#pragma once

#include <optional>
#include <string>

namespace klovi::app {

struct OutboxRow {
  // The note artifact's id; for a meeting recording it can be the
  // recording's run marker ("TRANSCRIPT_PENDING_<n>_<n>").
  std::string artifactId;
  std::optional<std::string> receiptId;  // the item's last delivery receipt
  std::optional<std::string> title;      // the note's title

  friend bool operator==(const OutboxRow&, const OutboxRow&) = default;
};

}  // namespace klovi::app
