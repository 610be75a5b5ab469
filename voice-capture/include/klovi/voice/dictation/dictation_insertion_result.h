// What one insertion of dictated text gave: a report of the strategy that
// worked, or a refusal; and the saved clipboard a paste puts back.
//
// Plain values; any thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "klovi/voice/dictation/dictation_insertion_strategy.h"
#include "klovi/voice/dictation/dictation_refusal.h"
#include "klovi/voice/dictation/secure_input_policy.h"

namespace klovi::voice {

struct DictationInsertionReport {
  DictationInsertionStrategy strategy = DictationInsertionStrategy::paste;
  // The front application read at the start (the placeholder when unknown).
  DictationInsertionTarget target;
  // Paste only: the saved clipboard was put back.
  bool clipboardRestored = false;
  // The strategies that failed before `strategy`, in the order tried.
  std::vector<DictationInsertionStrategy> fellThrough;
  // Set when typing failed part-way: it had put in `typed` of the text's
  // characters, and `strategy` put in the rest.
  std::optional<PartlyTyped> partly = std::nullopt;

  bool operator==(const DictationInsertionReport&) const = default;

  // Nothing when the first strategy worked; else e.g. "Accessibility didn't
  // land in Notes and paste failed, typed instead", or after typing that
  // failed part-way "typing stopped after 4 of 9 characters, pasted the
  // rest instead".
  std::optional<std::string> fellThroughSummary() const;
};

using DictationInsertionResult = std::variant<DictationInsertionReport, DictationRefusal>;

// The saved clipboard: one map of type name to bytes per item, in order. An
// empty list is the snapshot of an empty clipboard.
struct PasteboardSnapshot {
  std::vector<std::map<std::string, std::string>> items;
  bool operator==(const PasteboardSnapshot&) const = default;
};

}  // namespace klovi::voice
