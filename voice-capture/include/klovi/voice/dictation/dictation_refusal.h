// The closed set of reasons why dictated text was not inserted, each with
// the one sentence the settings' test insertion shows for it.
//
// Plain values; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "klovi/voice/dictation/dictation_insertion_strategy.h"
#include "klovi/voice/dictation/secure_input_policy.h"

namespace klovi::voice {

// Typing that was stopped part-way: `typed` of the text's `total`
// characters (code points, after trimming) had gone to the application
// before the keys would have gone elsewhere. The rest never left.
struct PartlyTyped {
  std::size_t typed;
  std::size_t total;
  bool operator==(const PartlyTyped&) const = default;
};

struct SecureInputRefusal {
  SecureInputCause cause;
  // Set when typing had put in part of the text before secure input
  // stopped it (or stopped the fallback after it).
  std::optional<PartlyTyped> partly = std::nullopt;
  bool operator==(const SecureInputRefusal&) const = default;
};
// Every strategy was tried, in `attempted` order, and none worked; `partly`
// is set when typing had put in part of the text before it failed.
struct NoStrategySucceeded {
  std::vector<DictationInsertionStrategy> attempted;
  std::optional<PartlyTyped> partly = std::nullopt;
  bool operator==(const NoStrategySucceeded&) const = default;
};
// Before a fallback the front application was another, or unknown; or
// while typing the keys would have gone to another window (`to` is then
// the placeholder when the front application still reads as `from`).
// `partly` says how far typing got when it had put in part of the text.
struct FrontAppChanged {
  DictationInsertionTarget from;
  DictationInsertionTarget to;
  std::optional<PartlyTyped> partly = std::nullopt;
  bool operator==(const FrontAppChanged&) const = default;
};
struct AccessibilityNotGranted {
  bool operator==(const AccessibilityNotGranted&) const = default;
};
struct EmptyText {
  bool operator==(const EmptyText&) const = default;
};
// Never made by the inserter: its callers refuse with it while another
// quick note or dictation runs.
struct CaptureInProgress {
  bool operator==(const CaptureInProgress&) const = default;
};

using DictationRefusal = std::variant<SecureInputRefusal, NoStrategySucceeded, FrontAppChanged,
                                      AccessibilityNotGranted, EmptyText, CaptureInProgress>;

// The sentence for the user, e.g. "Nothing to insert.". A refusal after
// typing had put in part of the text says how much went in: "..., so only
// 4 of 9 characters were inserted.".
std::string refusalSentence(const DictationRefusal& refusal);

}  // namespace klovi::voice
