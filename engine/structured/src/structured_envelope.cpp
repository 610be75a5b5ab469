/*
 * Builds the status record of one structured extraction and moves it to and from JSON. The
 * factories go through bare() or, when the record has content, store the insights with counts
 * taken from them, so a status other than ok carries no insights. decode() does not rely on the
 * stored fields agreeing: it reads them all, lets classify() judge the nested insights, and
 * rebuilds the envelope by the same rules. encode() writes the members, which encodedLine() turns
 * into canonical JSON text.
 */
#include "klovi/structured/structured_envelope.h"

#include <algorithm>
#include <utility>

#include "klovi/json/parser.h"
#include "klovi/json/writer.h"
#include "klovi/platform/try.h"

namespace klovi::structured {
namespace {

using json::DecodeFailure;
using json::JSONValue;
using json::ObjectReader;
using json::ObjectWriter;

// False becomes absent, so an envelope built by a factory holds true or nothing; decode() instead
// keeps what the reader gave.
std::optional<bool> storedFlag(bool belowFloor) {
  return belowFloor ? std::optional<bool>(true) : std::nullopt;
}

// Common base of the envelopes without items: insights is left unset, and of the counts only the
// dropped total is filled in. A negative total becomes 0, so -3 is kept as 0.
StructuredEnvelope bare(StructuredStatus status, std::optional<StructuredReason> why,
                        int64_t droppedTotal, std::optional<bool> belowFloor) {
  StructuredEnvelope envelope;
  envelope.status = status;
  envelope.reason = why;
  envelope.belowFloor = belowFloor;
  envelope.counts.droppedTotal = std::max<int64_t>(droppedTotal, 0);
  return envelope;
}

// What the nested "insights" value turned out to be.
struct NestedInsights {
  enum class Kind { usable, readableButEmpty, unreadable };
  // Starts as unreadable so that the early returns in classify() report failure without setting
  // anything.
  Kind kind = Kind::unreadable;
  std::optional<StructuredInsights> insights;
};

// Only a version 1 record is taken: a newer writer may have changed what its
// members mean, and guessing would put wrong items into a note.
NestedInsights classify(const std::optional<JSONValue>& value) {
  NestedInsights nested;
  if (!value) return nested;
  const JSONValue::Object* object = value->objectValue();
  if (object == nullptr || object->empty()) return nested;
  auto version = object->find("v");
  // The member must be there and read as the integer 1; a value with no integer reading fails too,
  // because an empty optional does not equal one holding 1.
  if (version == object->end() || version->second.intValue() != std::optional<int64_t>(1)) {
    return nested;
  }
  // StructuredInsights::decode() works on an ObjectReader, so the already parsed object is written
  // back to text and visited by a second parser. A failure in either step leaves the kind
  // unreadable.
  auto text = json::write(*object, json::WritePolicy::canonical());
  if (!text) return nested;
  json::Parser decoder;
  auto decoded = decoder.visit(
      *text, [](const json::ValueReader& root) -> std::expected<StructuredInsights, DecodeFailure> {
        ObjectReader reader = KLOVI_TRY(root.readObject());
        return StructuredInsights::decode(reader);
      });
  if (!decoded) return nested;
  nested.kind =
      decoded->isEmpty() ? NestedInsights::Kind::readableButEmpty : NestedInsights::Kind::usable;
  nested.insights = std::move(*decoded);
  return nested;
}

}  // namespace

// StructuredCounts

StructuredCounts StructuredCounts::of(const StructuredInsights& insights) {
  return StructuredCounts{static_cast<int64_t>(insights.decisions.size()),
                          static_cast<int64_t>(insights.actionItems.size()),
                          insights.dropped.total()};
}

std::expected<StructuredCounts, DecodeFailure> StructuredCounts::decode(
    const ObjectReader& reader) {
  StructuredCounts counts;
  counts.decisions = KLOVI_TRY(reader.int64("decisions"));
  counts.actionItems = KLOVI_TRY(reader.int64("action_items"));
  counts.droppedTotal = KLOVI_TRY(reader.int64("dropped_total"));
  return counts;
}

void StructuredCounts::encode(ObjectWriter& writer) const {
  writer.setInt("decisions", decisions);
  writer.setInt("action_items", actionItems);
  writer.setInt("dropped_total", droppedTotal);
}

// StructuredEnvelope

StructuredEnvelope StructuredEnvelope::fromInsights(StructuredInsights insights, bool belowFloor) {
  // An empty record is reduced to its dropped total: with a total of 4 it ends as status empty and
  // droppedTotal 4, and the record itself is not kept.
  if (insights.isEmpty()) return empty(insights.dropped.total(), belowFloor);
  StructuredEnvelope envelope;
  envelope.status = StructuredStatus::ok;
  envelope.belowFloor = storedFlag(belowFloor);
  envelope.counts = StructuredCounts::of(insights);
  envelope.insights = std::move(insights);
  return envelope;
}

StructuredEnvelope StructuredEnvelope::empty(int64_t droppedTotal, bool belowFloor) {
  return bare(StructuredStatus::empty, std::nullopt, droppedTotal, storedFlag(belowFloor));
}

StructuredEnvelope StructuredEnvelope::failed(StructuredFailureReason why, bool belowFloor) {
  return bare(StructuredStatus::failed, structured::reason(why), 0, storedFlag(belowFloor));
}

StructuredEnvelope StructuredEnvelope::skipped(StructuredSkipReason why, bool belowFloor) {
  return bare(StructuredStatus::skipped, structured::reason(why), 0, storedFlag(belowFloor));
}

std::expected<std::string, json::EncodeError> StructuredEnvelope::encodedLine() const {
  ObjectWriter writer;
  encode(writer);
  return json::write(writer.members(), json::WritePolicy::canonical());
}

std::expected<std::optional<std::string>, json::EncodeError>
StructuredEnvelope::insightsProjectionData() const {
  // Absent is a success here, not an error: there is nothing to project.
  if (status != StructuredStatus::ok || !insights) return std::optional<std::string>();
  ObjectWriter writer;
  writer.setRecord("insights", *insights);
  std::string text = KLOVI_TRY(json::write(writer.members(), json::WritePolicy::canonical()));
  return std::optional<std::string>(std::move(text));
}

std::expected<StructuredEnvelope, DecodeFailure> StructuredEnvelope::decode(
    const ObjectReader& reader) {
  const int64_t version = KLOVI_TRY(reader.int64("v"));
  const StructuredStatus storedStatus =
      KLOVI_TRY(reader.enumeration("status", &structuredStatusFromRaw));
  const std::optional<StructuredReason> storedReason =
      KLOVI_TRY(reader.optionalEnumeration("reason", &structuredReasonFromRaw));
  const std::optional<bool> belowFloor = KLOVI_TRY(reader.optionalBool("below_floor"));
  const std::optional<StructuredCounts> storedCounts =
      KLOVI_TRY(reader.optionalRecord<StructuredCounts>("counts"));
  const std::optional<JSONValue> storedInsights = KLOVI_TRY(reader.optionalJsonValue("insights"));

  // Absent counts read as nothing dropped. Of the stored counts only this total is used; item
  // counts come from the insights themselves.
  const int64_t storedDropped = storedCounts ? storedCounts->droppedTotal : 0;
  StructuredEnvelope envelope;
  // Whatever the file says, the result keeps the factories' invariants, so
  // no reader downstream sees items without an ok status or a reason that
  // contradicts its status.
  switch (storedStatus) {
    case StructuredStatus::ok: {
      NestedInsights nested = classify(storedInsights);
      switch (nested.kind) {
        case NestedInsights::Kind::usable:
          envelope.status = StructuredStatus::ok;
          // The stored counts are ignored: a file claiming 5 decisions beside a record with 2
          // gives 2. This has to precede the move below, which takes the record's contents away.
          envelope.counts = StructuredCounts::of(*nested.insights);
          envelope.insights = std::move(nested.insights);
          break;
        case NestedInsights::Kind::readableButEmpty:
          envelope = bare(StructuredStatus::empty, std::nullopt, nested.insights->dropped.total(),
                          std::nullopt);
          break;
        case NestedInsights::Kind::unreadable:
          // The insights are absent, of another version or undecodable, so the stored total is the
          // only figure left to keep.
          envelope = bare(StructuredStatus::failed, StructuredReason::incompatible, storedDropped,
                          std::nullopt);
          break;
      }
      break;
    }
    case StructuredStatus::empty:
      envelope = bare(StructuredStatus::empty, std::nullopt, storedDropped, std::nullopt);
      break;
    case StructuredStatus::failed:
      // A reason of the wrong family is discarded while the status stays: failed with sentinel, a
      // skip reason, loads as failed with no reason.
      envelope = bare(StructuredStatus::failed,
                      storedReason && isFailureReason(*storedReason) ? storedReason : std::nullopt,
                      storedDropped, std::nullopt);
      break;
    case StructuredStatus::skipped:
      envelope = bare(StructuredStatus::skipped,
                      storedReason && isSkipReason(*storedReason) ? storedReason : std::nullopt,
                      storedDropped, std::nullopt);
      break;
  }
  // Set after the switch because bare() replaces the whole envelope and would wipe values stored
  // earlier. The version is kept as read, so encoding again writes the same number.
  envelope.v = version;
  envelope.belowFloor = belowFloor;
  return envelope;
}

void StructuredEnvelope::encode(ObjectWriter& writer) const {
  writer.setInt("v", v);
  writer.setString("status", std::string(rawValue(status)));
  if (reason) writer.setString("reason", std::string(rawValue(*reason)));
  writer.setRecord("counts", counts);
  writer.setOptionalRecord("insights", insights);
  writer.setOptionalBool("below_floor", belowFloor);
}

}  // namespace klovi::structured
