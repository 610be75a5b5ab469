/*
 * Gathers the delivery artifact ids linked to one capture in a single pass over the events, taking
 * them from the capture's own event and from pending deliveries that name it.
 */
#include "klovi/voice/quick_notes/linked_chain.h"

#include <algorithm>

namespace klovi::voice {

std::vector<std::string> QuickNoteChainLinks::linked(std::string_view captureID,
                                                     const std::vector<QuickNoteIndexEvent>& events,
                                                     std::optional<std::string_view> excluding) {
  std::vector<std::string> chains;
  if (captureID.empty()) return chains;
  for (const auto& e : events) {
    if (!e.delivery_artifact_id || e.delivery_artifact_id->empty()) continue;
    const std::string& chain = *e.delivery_artifact_id;
    if (excluding && *excluding == chain) continue;
    const bool own = e.event == "capture" && e.id == captureID;
    const bool pending =
        e.event == "delivery-pending" && e.capture_id && *e.capture_id == captureID;
    if (!own && !pending) continue;
    // Several events can carry the same chain; it is listed once, at the place of its first match.
    if (std::find(chains.begin(), chains.end(), chain) == chains.end()) chains.push_back(chain);
  }
  return chains;
}

}  // namespace klovi::voice
