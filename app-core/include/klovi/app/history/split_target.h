// app::SplitTarget: everything a split needs to know about one recording:
// its audio and transcript, where the pieces go, the recording's marker and
// start, and whether archiving the source note is proposed. Computed afresh
// from a history row whenever the row is shown or clicked; never stored.
//
// Threading: a plain value; any thread.
#pragma once

#include <optional>
#include <string>

#include "klovi/app/history/split_destination.h"

namespace klovi::app {

struct SplitTarget {
  SplitTarget(std::string audio, std::string transcriptJSON, SplitDestination destination,
              std::optional<std::string> sourceMarker, std::optional<double> startedAt,
              bool archivesByDefault);

  std::string audio;           // absolute path of the recording's audio file
  std::string transcriptJSON;  // <audio>.transcript.json
  SplitDestination destination;
  std::optional<std::string> sourceMarker;
  std::optional<double> startedAt;  // seconds since 1970-01-01 UTC
  bool archivesByDefault = false;   // the editor's archive switch starts on

  // The source note of a vault destination; none for a profile.
  std::optional<std::string> vaultNote() const;
  // The source note of a vault destination with a non-empty archive
  // folder: the only note a split can archive. None otherwise.
  std::optional<std::string> archivableNote() const;

  friend bool operator==(const SplitTarget&, const SplitTarget&) = default;
};

}  // namespace klovi::app
