// voice::QuickNoteChainLinks: every delivery chain the quick-notes index
// ties to one capture, so that when one chain lands the others can be
// retired and the note is not delivered twice. A capture's chains are the
// one its own "capture" event names and those of later "delivery-pending"
// events about it; "promote" and "delete" events never contribute.
//
// Threading: a pure function of its arguments; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "klovi/voice/quick_notes/quick_note_store.h"

namespace klovi::voice {

class QuickNoteChainLinks {
 public:
  QuickNoteChainLinks() = delete;

  // The chain ids (`delivery_artifact_id`, present and not empty) of the
  // events, in index order, that are the capture's own "capture" event
  // (`id` == captureID) or a "delivery-pending" event whose `capture_id` is
  // captureID; each id once, in the order first met, `excluding` never.
  // An empty captureID gives none. Comparisons are exact.
  //
  static std::vector<std::string> linked(std::string_view captureID,
                                         const std::vector<QuickNoteIndexEvent>& events,
                                         std::optional<std::string_view> excluding = std::nullopt);
};

}  // namespace klovi::voice
