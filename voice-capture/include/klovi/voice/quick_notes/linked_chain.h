// voice::QuickNoteChainLinks: every delivery chain the quick-notes index
// ties to one capture, so that when one chain lands the others can be
// retired and the note is not delivered twice. A capture's chains are the
// one its own "capture" event names and those of later "delivery-pending"
// events about it; "promote" and "delete" events never contribute.
//
// Threading: a pure function of its arguments; any thread.
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace klovi::voice {

class QuickNoteChainLinks {
 public:
  QuickNoteChainLinks() = delete;

  // The chain ids (`deliveryArtifactId`, present and not empty) of the
  // events, in index order, that are the capture's own "capture" event
  // (`id` == captureID) or a "delivery-pending" event whose `captureId` is
  // captureID; each id once, in the order first met, `excluding` never.
  // An empty captureID gives none. Comparisons are exact.
  //
  // `Events` is a range of index events (one line of the quick-notes index
  // each) with the text members `event` and `id` and the optional text
  // members `captureId` and `deliveryArtifactId`.
  template <typename Events>
  static std::vector<std::string> linked(std::string_view captureID, const Events& events,
                                         std::optional<std::string_view> excluding = std::nullopt) {
    std::vector<std::string> chains;
    if (captureID.empty()) return chains;
    for (const auto& e : events) {
      if (!e.deliveryArtifactId || e.deliveryArtifactId->empty()) continue;
      const std::string& chain = *e.deliveryArtifactId;
      if (excluding && *excluding == chain) continue;
      const bool own = e.event == "capture" && e.id == captureID;
      const bool pending =
          e.event == "delivery-pending" && e.captureId && *e.captureId == captureID;
      if (!own && !pending) continue;
      if (std::find(chains.begin(), chains.end(), chain) == chains.end()) chains.push_back(chain);
    }
    return chains;
  }
};

}  // namespace klovi::voice
