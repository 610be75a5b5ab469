// library::ImportLandings: for each usage-ledger row of an import written
// into an earlier note (the row carries that note's marker and path), the
// one delivered "IMPORT_" artifact that landed there, so the library can
// show the import's own delivery state and saved copy. A pure in-memory
// join of rows and delivery joins; ambiguity never picks, it leaves the row
// without a landing.
//
// Threading: an immutable value once built; use from any thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "klovi/library/delivery_joins.h"
#include "klovi/library/recording_row.h"

namespace klovi::library {

// True for a text or audio import row with a marker that is not its own
// "IMPORT_" run marker (a marker that starts with "IMPORT_" counts only when
// it names a re-summary, "<marker>.json" being a sibling name).
bool isImportAtNoteMarker(const RecordingRow& row);

class ImportLandings {
 public:
  using Deliveries = DeliveryJoins;

  // Joins `rows` (any order) with `deliveries` (by artifact id): a row's
  // landing is the delivered IMPORT_ artifact at the row's target and marker
  // (an anchor of the delivery), else the one at its target with no anchor,
  // each only when exactly one such artifact exists, the row's marker is on
  // no other row, and no other row claims the artifact. Keeps a copy of the
  // landed joins only, not of `deliveries`.
  ImportLandings(const std::vector<RecordingRow>& rows, const Deliveries& deliveries);

  // The delivered join that landed for `row`, or none.
  std::optional<DeliveryJoin> landing(const RecordingRow& row) const;

  const std::map<std::string, std::string>& byMarker() const { return byMarker_; }

 private:
  std::map<std::string, std::string> byMarker_;  // row marker to artifact id
  std::map<std::string, DeliveryJoin> landed_;   // the joins byMarker_ names
};

}  // namespace klovi::library
