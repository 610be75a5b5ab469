#include "klovi/library/import_landings.h"

#include <string_view>
#include <unordered_map>
#include <utility>

#include "klovi/library/saved_copies.h"

namespace klovi::library {
namespace {

constexpr std::string_view kImportPrefix = "IMPORT_";

// (landed path, anchor marker) and landed path to the artifacts there.
using Named = std::map<std::pair<std::string, std::string>, std::vector<std::string>>;
using Unanchored = std::map<std::string, std::vector<std::string>>;

std::optional<std::string> candidate(const RecordingRow& row, const Named& named,
                                     const Unanchored& unanchored) {
  if (!isImportAtNoteMarker(row)) return std::nullopt;
  const auto marker = row.marker();
  if (!marker || !row.target || row.target->empty()) return std::nullopt;
  if (const auto found = named.find({*row.target, *marker}); found != named.end()) {
    // Two anchored landings at one place: no guess, and no fallback either.
    if (found->second.size() == 1) return found->second.front();
    return std::nullopt;
  }
  if (const auto found = unanchored.find(*row.target);
      found != unanchored.end() && found->second.size() == 1) {
    return found->second.front();
  }
  return std::nullopt;
}

}  // namespace

bool isImportAtNoteMarker(const RecordingRow& row) {
  if (row.source != HistorySource::importText && row.source != HistorySource::importAudio) {
    return false;
  }
  const auto marker = row.marker();
  if (!marker) return false;
  return !marker->starts_with(kImportPrefix) || SavedCopies::isSiblingName(*marker + ".json");
}

ImportLandings::ImportLandings(const std::vector<RecordingRow>& rows,
                               const Deliveries& deliveries) {
  // Rows with a marker, by id, and how many rows share that id. Views into
  // `rows`, which outlive the constructor.
  std::unordered_map<std::string_view, int> markedRows;
  markedRows.reserve(rows.size());
  for (const auto& row : rows) {
    if (row.marker()) ++markedRows[row.id];
  }
  Named named;
  Unanchored unanchored;
  for (const auto& join : deliveries.rows()) {
    if (join.status != DeliveryJoinStatus::delivered) continue;
    if (!join.artifactId.starts_with(kImportPrefix)) continue;
    // An artifact named after a ledger row belongs to that row directly.
    if (markedRows.contains(join.artifactId)) continue;
    if (!join.path || join.path->empty()) continue;
    const std::string artifactId(join.artifactId);
    if (SavedCopies::isSiblingName(artifactId + ".json")) continue;
    const std::string path(*join.path);
    if (join.anchoredMarkers.empty()) {
      unanchored[path].push_back(artifactId);
    } else {
      for (const auto anchor : join.anchoredMarkers) {
        named[{path, std::string(anchor)}].push_back(artifactId);
      }
    }
  }
  std::map<std::string, int> claims;
  for (const auto& row : rows) {
    // None for a row without a marker.
    const auto artifact = candidate(row, named, unanchored);
    if (!artifact) continue;
    ++claims[*artifact];
    if (markedRows[row.id] == 1) byMarker_[row.id] = *artifact;
  }
  // An artifact two rows claim lands for neither.
  std::erase_if(byMarker_, [&](const auto& entry) { return claims[entry.second] != 1; });
  for (const auto& [marker, artifact] : byMarker_) {
    if (const auto* join = deliveries.find(artifact)) landed_.emplace(artifact, join->value());
  }
}

std::optional<DeliveryJoin> ImportLandings::landing(const RecordingRow& row) const {
  const auto marker = row.marker();
  if (!marker) return std::nullopt;
  const auto artifact = byMarker_.find(*marker);
  if (artifact == byMarker_.end()) return std::nullopt;
  const auto join = landed_.find(artifact->second);
  if (join == landed_.end()) return std::nullopt;
  return join->second;
}

}  // namespace klovi::library
