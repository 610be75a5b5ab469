// RawInsights: a structured-extraction answer as the language model wrote
// it, decoded but not yet cleaned, limited or grounded. Every field may be
// absent, and absent differs from an empty text or an empty list: the
// validator counts a decision without a statement as dropped but reads an
// absent list as empty. Texts are kept exactly as decoded.
//
// Thread-safe: plain values and pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace klovi::structured {

struct RawInsights {
  struct Evidence {
    std::optional<std::string> quote;  // "quote"
    friend bool operator==(const Evidence&, const Evidence&) = default;
  };

  struct Decision {
    std::optional<std::string> statement;           // "statement"
    std::optional<std::string> confidence;          // "confidence"
    std::optional<std::vector<Evidence>> evidence;  // "evidence"
    friend bool operator==(const Decision&, const Decision&) = default;
  };

  struct ActionItem {
    std::optional<std::string> task;                // "task"
    std::optional<std::string> owner;               // "owner"
    std::optional<std::string> dueText;             // "due_text"
    std::optional<std::vector<Evidence>> evidence;  // "evidence"
    friend bool operator==(const ActionItem&, const ActionItem&) = default;
  };

  std::optional<std::vector<Decision>> decisions;      // "decisions"
  std::optional<std::vector<ActionItem>> actionItems;  // "action_items"

  friend bool operator==(const RawInsights&, const RawInsights&) = default;

  // The JSON payload of a model's answer. When a line (lines end at a line
  // feed that does not follow a carriage return) opens, after horizontal
  // white space, with "```", the payload is the lines between it and the
  // next such line (or the end), joined by line feeds; otherwise it is the
  // whole answer. Either way trimmed of white space and line breaks at both
  // ends. Never fails; may return "".
  static std::string jsonText(std::string_view answer);

  // The answer's payload (jsonText()) decoded as one strict JSON object with
  // the keys "decisions" and "action_items" (and, inside, "statement",
  // "confidence", "evidence", "task", "owner", "due_text", "quote"). Unknown
  // keys are ignored; a missing key and null both leave the field absent.
  // Ill-formed UTF-8 in the answer reads as U+FFFD.
  // Nothing, never an error, when the payload is empty, is not JSON, is not
  // an object, or holds a value of the wrong JSON type under any known key
  // (the whole answer is then undecodable, not just that field).
  static std::optional<RawInsights> decode(std::string_view modelOutput);
};

}  // namespace klovi::structured
