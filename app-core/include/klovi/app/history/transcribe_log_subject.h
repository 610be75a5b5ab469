// app::TranscribeLogSubject: whose lines the transcription log viewer shows
// from transcribe.log: a title, and the run's marker, audio and note paths
// and further keys to match lines by.
//
// Threading: a plain value; any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "klovi/app/delivery/outbox_row.h"
#include "klovi/app/history/history_entry.h"

namespace klovi::app {

struct TranscribeLogSubject {
  // Keys of fewer user-perceived characters than this match too much.
  static constexpr std::size_t kMinKeyLength = 3;

  std::string title;
  std::optional<std::string> marker;
  std::optional<std::string> audioPath;  // only its file name is matched
  std::optional<std::string> targetPath;
  std::vector<std::string> extraKeys;

  // The texts a line is matched by: the marker, the audio's file name, the
  // note path, then every extra key, each trimmed of white space, kept when
  // at least kMinKeyLength characters long and not kept before.
  std::vector<std::string> keys() const;
  // The keys joined by U+001F; "title:" and the title when there is none.
  std::string id() const;

  // The subject of a history row: its note's display name, its ledger
  // marker (none for a run without one), its audio and its note path.
  static TranscribeLogSubject history(const HistoryEntry& entry,
                                      const std::optional<std::string>& noteTitle);
  // The subject of an undelivered note: a run-marker artifact id as the
  // marker, any other as an extra key, the receipt id as a further key;
  // titled by the note's title, else the artifact id.
  static TranscribeLogSubject outbox(const OutboxRow& row);

  friend bool operator==(const TranscribeLogSubject&, const TranscribeLogSubject&) = default;
};

}  // namespace klovi::app
