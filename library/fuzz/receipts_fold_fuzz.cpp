// Folds the input as receipts-journal lines. No input may crash the fold,
// and every join must be shaped as its status says: keyed by its own
// artifact id, landing fields only when delivered, an error class only when
// failed, anchors sorted and unique.
#include <algorithm>
#include <cstdlib>

#include "fuzz_lines.h"
#include "klovi/library/receipts_fold_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using klovi::library::DeliveryJoinStatus;
  const auto joins = klovi::library::ReceiptsFoldReader::foldJoins(fuzzLines(data, size));
  for (const auto& [id, join] : joins) {
    if (join.artifactId != id) std::abort();
    const bool delivered = join.status == DeliveryJoinStatus::delivered;
    if (!delivered && (join.path || join.noteId || join.notionPageId || join.acked ||
                       !join.priorNoteIds.empty())) {
      std::abort();
    }
    if (join.notionBlockId && !join.notionPageId) std::abort();
    if (join.status != DeliveryJoinStatus::failed &&
        (join.errorClass || join.retryable || join.indeterminate)) {
      std::abort();
    }
    if (!std::is_sorted(join.anchoredMarkers.begin(), join.anchoredMarkers.end()) ||
        std::adjacent_find(join.anchoredMarkers.begin(), join.anchoredMarkers.end()) !=
            join.anchoredMarkers.end()) {
      std::abort();
    }
  }
  return 0;
}
