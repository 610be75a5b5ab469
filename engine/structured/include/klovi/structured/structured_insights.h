// StructuredInsights: the decisions and action items one structured
// extraction kept, each backed by quotes found in the transcript, with the
// provider and model that answered and the counts of what validation threw
// away. Also here, the four value types it is made of and the confidence of a
// decision.
//
// A versioned record (entity "StructuredInsights", schema version 1) written
// and read through delivery::SchemaCodec; the JSON form is in FORMAT.md beside
// this module. The record checks none of the extraction limits: a record read
// from JSON may break them.
//
// Equality: field by field, texts by Unicode canonical equivalence, lists in
// order.
//
// Threading: plain values.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "klovi/json/decode_failure.h"
#include "klovi/json/json_value.h"
#include "klovi/json/object_writer.h"
#include "klovi/json/value_reader.h"

namespace klovi::structured {

// How firmly a decision was taken. Raw values "high", "medium", "low".
enum class StructuredConfidence { high, medium, low };

inline constexpr std::array<StructuredConfidence, 3> allStructuredConfidences = {
    StructuredConfidence::high, StructuredConfidence::medium, StructuredConfidence::low};

std::string_view rawValue(StructuredConfidence confidence);
// Exact and case-sensitive: "High" names no case.
std::optional<StructuredConfidence> structuredConfidenceFromRaw(std::string_view raw);

// One quote from the transcript that backs an item.
struct StructuredEvidence {
  std::string quote;                   // "quote": required
  std::optional<std::string> speaker;  // "speaker": left out when absent; null reads as absent
  std::optional<std::string> stamp;    // "stamp": likewise

  [[nodiscard]] static std::expected<StructuredEvidence, json::DecodeFailure> decode(
      const json::ObjectReader& reader);
  void encode(json::ObjectWriter& writer) const;
  friend bool operator==(const StructuredEvidence& a, const StructuredEvidence& b);
};

struct StructuredDecision {
  std::string statement;                                         // "statement": required
  StructuredConfidence confidence = StructuredConfidence::high;  // "confidence": required
  std::vector<StructuredEvidence> evidence;                      // "evidence": required, may be []

  [[nodiscard]] static std::expected<StructuredDecision, json::DecodeFailure> decode(
      const json::ObjectReader& reader);
  void encode(json::ObjectWriter& writer) const;
  friend bool operator==(const StructuredDecision& a, const StructuredDecision& b);
};

struct StructuredActionItem {
  std::string task;                          // "task": required
  std::optional<std::string> owner;          // "owner": left out when absent; null reads as absent
  std::optional<std::string> dueText;        // "due_text": likewise
  std::vector<StructuredEvidence> evidence;  // "evidence": required

  [[nodiscard]] static std::expected<StructuredActionItem, json::DecodeFailure> decode(
      const json::ObjectReader& reader);
  void encode(json::ObjectWriter& writer) const;
  friend bool operator==(const StructuredActionItem& a, const StructuredActionItem& b);
};

// What validation threw away. Each count is optional when read: missing,
// null or negative reads as 0. All three are always written.
struct StructuredDroppedCounts {
  int64_t decisions = 0;    // "decisions": decisions not kept
  int64_t actionItems = 0;  // "action_items": action items not kept
  int64_t fields = 0;       // "fields": parts removed from kept items

  // The sum of the counts that are not negative, saturating at the largest
  // signed 64-bit value instead of wrapping.
  int64_t total() const;

  [[nodiscard]] static std::expected<StructuredDroppedCounts, json::DecodeFailure> decode(
      const json::ObjectReader& reader);
  void encode(json::ObjectWriter& writer) const;
  friend bool operator==(const StructuredDroppedCounts&, const StructuredDroppedCounts&) = default;
};

struct StructuredInsights {
  static constexpr std::string_view entityName = "StructuredInsights";
  static constexpr int64_t schemaVersion = 1;

  int64_t v = schemaVersion;  // "v": required integer, not compared with 1 by decode()
  std::string provider;       // "provider": missing or null reads as ""
  std::string model;          // "model": likewise
  std::vector<StructuredDecision> decisions;      // "decisions": missing or null reads as []
  std::vector<StructuredActionItem> actionItems;  // "action_items": likewise
  StructuredDroppedCounts dropped;                // "dropped": missing or null reads as zeros

  // True when both lists are empty, whatever `dropped` says.
  bool isEmpty() const { return decisions.empty() && actionItems.empty(); }

  // The record as a free JSON value: exactly what writing it and reading the
  // text back with a plain JSON reader gives (an object whose keys are the
  // written keys). Cannot fail: the record holds only texts, integers,
  // lists and objects.
  json::JSONValue jsonValue() const;

  // Reads the members in the order of the fields above; the first failure
  // is reported and nothing partial is returned.
  [[nodiscard]] static std::expected<StructuredInsights, json::DecodeFailure> decode(
      const json::ObjectReader& reader);
  void encode(json::ObjectWriter& writer) const;
  friend bool operator==(const StructuredInsights& a, const StructuredInsights& b);
};

}  // namespace klovi::structured
