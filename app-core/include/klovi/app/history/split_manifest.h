// app::SplitManifest: the JSON document that tells the bundle's resplit
// script (klovi-engine's `resplit apply`) how to split one recording: the
// recording, its transcript, the pieces between the cut times with where
// each goes, and the source note to archive when the user asked for it.
// The byte form is described in app-core/FORMAT.md, "Split manifest".
//
// Threading: a pure function; any thread.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "klovi/app/history/split_target.h"

namespace klovi::app {

class SplitManifest {
 public:
  SplitManifest() = delete;

  // The manifest's bytes for splitting `target` at `cutTimes` (seconds
  // from the recording's start, in any order; those not finite or not above
  // 0 are dropped, repeats kept once): one piece from 0 to the first cut,
  // one between each two cuts, one from the last cut to the end. The source
  // note and archive folder are written only when `archiveOriginal` is true
  // and the target has an archivableNote(). None, when no cut time is left,
  // when a vault destination's note is not an absolute path (its pieces
  // would have no folder), or when a text is not valid UTF-8 (a path is
  // never handed on changed).
  static std::optional<std::string> data(const SplitTarget& target,
                                         std::span<const double> cutTimes, bool archiveOriginal);
};

}  // namespace klovi::app
