/*
 * Carries the inputs of one split and reads from its destination which note, if any, it concerns.
 * Both lookups give nothing for a destination that isn't a vault.
 */
#include "klovi/app/history/split_target.h"

#include <utility>

namespace klovi::app {

SplitTarget::SplitTarget(std::string audio, std::string transcriptJSON,
                         SplitDestination destination, std::optional<std::string> sourceMarker,
                         std::optional<double> startedAt, bool archivesByDefault)
    : audio(std::move(audio)),
      transcriptJSON(std::move(transcriptJSON)),
      destination(std::move(destination)),
      sourceMarker(std::move(sourceMarker)),
      startedAt(startedAt),
      archivesByDefault(archivesByDefault) {}

std::optional<std::string> SplitTarget::vaultNote() const {
  if (const auto* vault = std::get_if<SplitDestination::Vault>(&destination.value))
    return vault->sourceNote;
  return std::nullopt;
}

// Stricter than vaultNote: the archive folder must also be set and not empty, so a note returned
// here has a place to go.
std::optional<std::string> SplitTarget::archivableNote() const {
  const auto* vault = std::get_if<SplitDestination::Vault>(&destination.value);
  if (vault && vault->archiveDir && !vault->archiveDir->empty()) return vault->sourceNote;
  return std::nullopt;
}

}  // namespace klovi::app
