/*
 * Reads the records of a structured extraction from JSON, writes them back and compares them.
 * Decoding runs from StructuredInsights down through the list helpers to the evidence entries, and
 * KLOVI_TRY hands the first failure straight back, so a caller gets a whole record or an error.
 * Quotes, statements, tasks, confidence, evidence lists and the version must be present, while the
 * envelope's other parts fall back to defaults. Key names are repeated in decode and encode and
 * have to change together.
 */
#include "klovi/structured/structured_insights.h"

#include <limits>
#include <utility>

#include "klovi/platform/try.h"
#include "klovi/platform/unicode.h"

namespace klovi::structured {
namespace {

using json::DecodeFailure;
using json::JSONValue;
using json::ObjectReader;
using json::ObjectWriter;
using platform::unicode::canonicallyEquivalent;

// Two absent texts are equal, and an absent one never equals a present one, not even an empty
// string. Present texts compare by Unicode canonical equivalence, so an é stored as one scalar
// equals an e followed by a combining acute accent.
bool optionalTextsEquivalent(const std::optional<std::string>& a,
                             const std::optional<std::string>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || canonicallyEquivalent(*a, *b);
}

// Decodes the elements in array order. One bad element fails the whole list; nothing is skipped
// and no partial list comes back.
template <typename T>
[[nodiscard]] std::expected<std::vector<T>, DecodeFailure> readList(
    const json::ValueReader& value) {
  json::ArrayReader array = KLOVI_TRY(value.readArray());
  std::vector<T> items;
  items.reserve(array.size());
  for (size_t i = 0; i < array.size(); ++i) {
    items.push_back(KLOVI_TRY(array.at(i).template readRecord<T>()));
  }
  return items;
}

// A missing key is a failure here, unlike in optionalList, but an empty array passes and gives an
// empty vector.
template <typename T>
[[nodiscard]] std::expected<std::vector<T>, DecodeFailure> requiredList(const ObjectReader& reader,
                                                                        std::string_view key) {
  json::ValueReader value = KLOVI_TRY(reader.require(key));
  return readList<T>(value);
}

// Missing or null reads as an empty list.
template <typename T>
[[nodiscard]] std::expected<std::vector<T>, DecodeFailure> optionalList(const ObjectReader& reader,
                                                                        std::string_view key) {
  std::optional<json::ValueReader> value = reader.findPresent(key);
  if (!value) return std::vector<T>();
  return readList<T>(*value);
}

template <typename T>
JSONValue listValue(const std::vector<T>& items) {
  JSONValue::Array array;
  array.reserve(items.size());
  for (const T& item : items) {
    // Each item gets a fresh writer, because take() is called on an rvalue and gives up the
    // writer's contents.
    ObjectWriter writer;
    item.encode(writer);
    array.push_back(JSONValue::object(std::move(writer).take()));
  }
  return JSONValue::array(std::move(array));
}

// Missing, null or negative reads as 0: a count below zero has no meaning,
// and a reader must not carry one into the envelope's totals.
[[nodiscard]] std::expected<int64_t, DecodeFailure> count(const ObjectReader& reader,
                                                          std::string_view key) {
  std::optional<int64_t> value = KLOVI_TRY(reader.optionalInt64(key));
  return value && *value > 0 ? *value : 0;
}

// Adds two counts and stops at the largest int64_t. The added count must be zero or more: a
// negative one could make the subtraction in the check overflow.
int64_t saturatingAdd(int64_t total, int64_t add) {
  // The test comes before the sum because signed overflow is undefined. With total at max - 2 and
  // add at 5, max - 5 is below total, so the result is max.
  if (total > std::numeric_limits<int64_t>::max() - add) return std::numeric_limits<int64_t>::max();
  return total + add;
}

}  // namespace

std::string_view rawValue(StructuredConfidence confidence) {
  switch (confidence) {
    case StructuredConfidence::high:
      return "high";
    case StructuredConfidence::medium:
      return "medium";
    case StructuredConfidence::low:
      return "low";
  }
  // Reached only by a value outside the enumerators, such as one made by a cast.
  return "high";
}

std::optional<StructuredConfidence> structuredConfidenceFromRaw(std::string_view raw) {
  // Searches through rawValue, so the words are spelled in one place. The match is exact: "High"
  // gives nullopt.
  for (StructuredConfidence confidence : allStructuredConfidences) {
    if (rawValue(confidence) == raw) return confidence;
  }
  return std::nullopt;
}

// StructuredEvidence

std::expected<StructuredEvidence, DecodeFailure> StructuredEvidence::decode(
    const ObjectReader& reader) {
  StructuredEvidence evidence;
  evidence.quote = KLOVI_TRY(reader.string("quote"));
  evidence.speaker = KLOVI_TRY(reader.optionalString("speaker"));
  evidence.stamp = KLOVI_TRY(reader.optionalString("stamp"));
  return evidence;
}

void StructuredEvidence::encode(ObjectWriter& writer) const {
  writer.setString("quote", quote);
  writer.setOptionalString("speaker", speaker);
  writer.setOptionalString("stamp", stamp);
}

bool operator==(const StructuredEvidence& a, const StructuredEvidence& b) {
  return canonicallyEquivalent(a.quote, b.quote) && optionalTextsEquivalent(a.speaker, b.speaker) &&
         optionalTextsEquivalent(a.stamp, b.stamp);
}

// StructuredDecision

std::expected<StructuredDecision, DecodeFailure> StructuredDecision::decode(
    const ObjectReader& reader) {
  StructuredDecision decision;
  decision.statement = KLOVI_TRY(reader.string("statement"));
  // The accepted words are those structuredConfidenceFromRaw knows. validate() reads a model's
  // answer more loosely and takes any other word as low.
  decision.confidence = KLOVI_TRY(reader.enumeration("confidence", &structuredConfidenceFromRaw));
  // An empty list decodes without error; the demand for at least one accepted quote is made in
  // validate().
  decision.evidence = KLOVI_TRY(requiredList<StructuredEvidence>(reader, "evidence"));
  return decision;
}

void StructuredDecision::encode(ObjectWriter& writer) const {
  writer.setString("statement", statement);
  writer.setString("confidence", std::string(rawValue(confidence)));
  writer.setValue("evidence", listValue(evidence));
}

bool operator==(const StructuredDecision& a, const StructuredDecision& b) {
  // Evidence compares entry by entry, so the same quotes in another order make two decisions
  // unequal.
  return canonicallyEquivalent(a.statement, b.statement) && a.confidence == b.confidence &&
         a.evidence == b.evidence;
}

// StructuredActionItem

std::expected<StructuredActionItem, DecodeFailure> StructuredActionItem::decode(
    const ObjectReader& reader) {
  StructuredActionItem item;
  item.task = KLOVI_TRY(reader.string("task"));
  item.owner = KLOVI_TRY(reader.optionalString("owner"));
  item.dueText = KLOVI_TRY(reader.optionalString("due_text"));
  item.evidence = KLOVI_TRY(requiredList<StructuredEvidence>(reader, "evidence"));
  return item;
}

void StructuredActionItem::encode(ObjectWriter& writer) const {
  writer.setString("task", task);
  writer.setOptionalString("owner", owner);
  writer.setOptionalString("due_text", dueText);
  writer.setValue("evidence", listValue(evidence));
}

bool operator==(const StructuredActionItem& a, const StructuredActionItem& b) {
  return canonicallyEquivalent(a.task, b.task) && optionalTextsEquivalent(a.owner, b.owner) &&
         optionalTextsEquivalent(a.dueText, b.dueText) && a.evidence == b.evidence;
}

// StructuredDroppedCounts

int64_t StructuredDroppedCounts::total() const {
  // Each negative count is taken as 0, which also keeps saturatingAdd's precondition: counts of
  // -1, 2 and 3 give 5. decode never yields a negative, but the fields can be set directly.
  int64_t sum = decisions < 0 ? 0 : decisions;
  if (actionItems >= 0) sum = saturatingAdd(sum, actionItems);
  if (fields >= 0) sum = saturatingAdd(sum, fields);
  return sum;
}

std::expected<StructuredDroppedCounts, DecodeFailure> StructuredDroppedCounts::decode(
    const ObjectReader& reader) {
  StructuredDroppedCounts counts;
  counts.decisions = KLOVI_TRY(count(reader, "decisions"));
  counts.actionItems = KLOVI_TRY(count(reader, "action_items"));
  counts.fields = KLOVI_TRY(count(reader, "fields"));
  return counts;
}

void StructuredDroppedCounts::encode(ObjectWriter& writer) const {
  writer.setInt("decisions", decisions);
  writer.setInt("action_items", actionItems);
  writer.setInt("fields", fields);
}

// StructuredInsights

JSONValue StructuredInsights::jsonValue() const {
  ObjectWriter writer;
  encode(writer);
  return JSONValue::object(std::move(writer).take());
}

std::expected<StructuredInsights, DecodeFailure> StructuredInsights::decode(
    const ObjectReader& reader) {
  StructuredInsights insights;
  insights.v = KLOVI_TRY(reader.int64("v"));
  // Missing reads as "", and encode writes the string either way, so a record without a provider
  // gains an empty one when written back.
  insights.provider = KLOVI_TRY(reader.optionalString("provider")).value_or("");
  insights.model = KLOVI_TRY(reader.optionalString("model")).value_or("");
  insights.decisions = KLOVI_TRY(optionalList<StructuredDecision>(reader, "decisions"));
  insights.actionItems = KLOVI_TRY(optionalList<StructuredActionItem>(reader, "action_items"));
  // Without this object the counts keep the values a default-constructed StructuredInsights has.
  std::optional<StructuredDroppedCounts> dropped =
      KLOVI_TRY(reader.optionalRecord<StructuredDroppedCounts>("dropped"));
  if (dropped) insights.dropped = *dropped;
  return insights;
}

void StructuredInsights::encode(ObjectWriter& writer) const {
  writer.setInt("v", v);
  writer.setString("provider", provider);
  writer.setString("model", model);
  writer.setValue("decisions", listValue(decisions));
  writer.setRecord("dropped", dropped);
  writer.setValue("action_items", listValue(actionItems));
}

bool operator==(const StructuredInsights& a, const StructuredInsights& b) {
  return a.v == b.v && canonicallyEquivalent(a.provider, b.provider) &&
         canonicallyEquivalent(a.model, b.model) && a.decisions == b.decisions &&
         a.actionItems == b.actionItems && a.dropped == b.dropped;
}

}  // namespace klovi::structured
