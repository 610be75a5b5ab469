// StructuredEnvelope: the versioned outcome of one structured extraction:
// whether it produced items (ok), ran and kept nothing (empty), failed or did
// not run (skipped), why, how many items were kept and dropped, and on ok the
// items themselves. `summarize --structured-out` writes it as a file and
// `usage-line --structured` reads it back, so its JSON form (FORMAT.md beside
// this module) is shared between programs.
//
// A versioned record (entity "StructuredEnvelope", schema version 1). Read it
// with delivery::SchemaCodec::decode<StructuredEnvelope>, which checks "v"
// before decode() runs; write it with encodedLine().
//
// Threading: plain values; no input or output.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "klovi/json/decode_failure.h"
#include "klovi/json/encode_error.h"
#include "klovi/json/object_writer.h"
#include "klovi/json/value_reader.h"
#include "klovi/structured/structured_insights.h"
#include "klovi/structured/structured_reason.h"

namespace klovi::structured {

// Kept and dropped counts. When read, a present "counts" must hold all three
// integer keys.
struct StructuredCounts {
  int64_t decisions = 0;     // "decisions": decisions kept
  int64_t actionItems = 0;   // "action_items": action items kept
  int64_t droppedTotal = 0;  // "dropped_total": StructuredDroppedCounts::total()

  // The lengths of the insights' two lists and their dropped total.
  static StructuredCounts of(const StructuredInsights& insights);

  [[nodiscard]] static std::expected<StructuredCounts, json::DecodeFailure> decode(
      const json::ObjectReader& reader);
  void encode(json::ObjectWriter& writer) const;
  friend bool operator==(const StructuredCounts&, const StructuredCounts&) = default;
};

struct StructuredEnvelope {
  static constexpr std::string_view entityName = "StructuredEnvelope";
  static constexpr int64_t schemaVersion = 1;

  int64_t v = schemaVersion;                            // "v"
  StructuredStatus status = StructuredStatus::skipped;  // "status"
  std::optional<StructuredReason> reason;               // "reason": absent on ok and empty
  // "below_floor": the factories store true or nothing, never false; a read
  // false stays false.
  std::optional<bool> belowFloor;
  StructuredCounts counts;                     // "counts"
  std::optional<StructuredInsights> insights;  // "insights": present only on ok

  // Factories; each gives v = 1, and `belowFloor` true stores true, false
  // stores nothing.
  //
  // ok with the insights and their counts when they hold at least one
  // decision or action item; else empty(insights.dropped.total(), belowFloor).
  static StructuredEnvelope fromInsights(StructuredInsights insights, bool belowFloor);
  // empty, counts 0, 0 and `droppedTotal` (negative stored as 0).
  static StructuredEnvelope empty(int64_t droppedTotal, bool belowFloor);
  // failed with the reason, counts all 0.
  static StructuredEnvelope failed(StructuredFailureReason why, bool belowFloor);
  // skipped with the reason, counts all 0.
  static StructuredEnvelope skipped(StructuredSkipReason why, bool belowFloor);

  // The envelope as one JSON line in the JSON writer's canonical form
  // (sorted keys, slashes bare), without a line feed. Fails only as that
  // writing fails.
  [[nodiscard]] std::expected<std::string, json::EncodeError> encodedLine() const;

  // For ok with insights: the bytes of {"insights": <the record>} in the
  // canonical form, without a line feed. Nothing for any other
  // envelope.
  [[nodiscard]] std::expected<std::optional<std::string>, json::EncodeError>
  insightsProjectionData() const;

  // The record reading behind SchemaCodec::decode. Fails (the whole
  // envelope) on a missing or non-integer "v", a missing "status", a
  // "status" or "reason" word outside the tables, a wrong type, or a
  // "counts" lacking one of its keys. Never fails on the inside of
  // "insights": an ok envelope whose insights are not a readable version 1
  // record comes back failed with reason incompatible. The result is
  // normalised so that it keeps the invariants of the factories (see
  // FORMAT.md).
  [[nodiscard]] static std::expected<StructuredEnvelope, json::DecodeFailure> decode(
      const json::ObjectReader& reader);
  void encode(json::ObjectWriter& writer) const;

  friend bool operator==(const StructuredEnvelope&, const StructuredEnvelope&) = default;
};

}  // namespace klovi::structured
