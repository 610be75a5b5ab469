/*
 * Converts the template store to and from JSON. Each record type decodes itself from an object
 * reader and encodes itself into an object writer, and the store reaches its nested templates,
 * sections and style through the list helpers and the record calls. A decoding failure travels up
 * through KLOVI_TRY and ends the whole decode, while missing optional keys take defaults. The
 * functions in TemplateStoreCodec add the checks: reading enforces only the caps, writing also the
 * stricter rules, so a store that loads may still be refused when saved.
 */
#include "klovi/templates/template_store_codec.h"

#include "klovi/delivery/core/schema_codec.h"
#include "klovi/json/object_writer.h"
#include "klovi/json/value_reader.h"
#include "klovi/platform/try.h"

namespace klovi::templates {

namespace {

using json::DecodeFailure;
using json::JSONValue;
using json::ObjectReader;
using json::ObjectWriter;

// A list of strings under `key`; missing or null gives an empty list.
[[nodiscard]] std::expected<std::vector<std::string>, DecodeFailure> stringList(
    const ObjectReader& reader, std::string_view key) {
  // A value that is not an array, or an entry that is not a string, fails the decode; bad entries
  // are not skipped.
  std::vector<std::string> out;
  std::optional<json::ValueReader> value = reader.findPresent(key);
  if (!value) return out;
  auto array = KLOVI_TRY(value->readArray());
  out.reserve(array.size());
  for (std::size_t i = 0; i < array.size(); ++i) out.push_back(KLOVI_TRY(array.at(i).readString()));
  return out;
}

// A list of records under `key`; missing or null gives an empty list.
template <typename T>
[[nodiscard]] std::expected<std::vector<T>, DecodeFailure> recordList(const ObjectReader& reader,
                                                                      std::string_view key) {
  // One bad record fails the whole list, so a store is not loaded with some of its templates
  // silently gone.
  std::vector<T> out;
  std::optional<json::ValueReader> value = reader.findPresent(key);
  if (!value) return out;
  auto array = KLOVI_TRY(value->readArray());
  out.reserve(array.size());
  for (std::size_t i = 0; i < array.size(); ++i)
    out.push_back(KLOVI_TRY(array.at(i).readRecord<T>()));
  return out;
}

JSONValue stringArray(const std::vector<std::string>& texts) {
  JSONValue::Array items;
  items.reserve(texts.size());
  for (const std::string& text : texts) items.push_back(JSONValue::string(text));
  return JSONValue::array(std::move(items));
}

// T must offer encode(ObjectWriter&). Each record gets a fresh writer, because take() empties the
// one it is called on.
template <typename T>
JSONValue recordArray(const std::vector<T>& records) {
  JSONValue::Array items;
  items.reserve(records.size());
  for (const T& record : records) {
    ObjectWriter writer;
    record.encode(writer);
    items.push_back(JSONValue::object(std::move(writer).take()));
  }
  return JSONValue::array(std::move(items));
}

// Joins the problems into one line, such as "template a: name is empty; template b: name is
// empty".
std::string joinedDescriptions(const std::vector<TemplateProblem>& problems) {
  std::string detail;
  for (std::size_t i = 0; i < problems.size(); ++i) {
    if (i > 0) detail += "; ";
    detail += problems[i].description();
  }
  return detail;
}

}  // namespace

std::expected<StyleRules, DecodeFailure> StyleRules::decode(const ObjectReader& reader) {
  StyleRules style;
  style.tone = KLOVI_TRY(reader.optionalString("tone"));
  style.terminology = KLOVI_TRY(stringList(reader, "terminology"));
  style.bannedPhrases = KLOVI_TRY(stringList(reader, "banned_phrases"));
  std::optional<TemplateVerbosity> verbosity = KLOVI_TRY(
      reader.optionalEnumeration<TemplateVerbosity>("verbosity", templateVerbosityFromRaw));
  // A missing verbosity reads as standard, the same value for which the prompt gets no detail
  // line.
  style.verbosity = verbosity.value_or(TemplateVerbosity::standard);
  return style;
}

// Keys go out in alphabetical order here and in the other encode methods; put a new key in its
// place. Empty lists are written as empty arrays, which read back the same.
void StyleRules::encode(ObjectWriter& writer) const {
  writer.setValue("banned_phrases", stringArray(bannedPhrases));
  writer.setValue("terminology", stringArray(terminology));
  writer.setOptionalString("tone", tone);
  writer.setString("verbosity", std::string(rawValue(verbosity)));
}

// The heading is the one key a section must have; a missing "required" means false.
std::expected<TemplateSection, DecodeFailure> TemplateSection::decode(const ObjectReader& reader) {
  std::string heading = KLOVI_TRY(reader.string("heading"));
  std::optional<std::string> hint = KLOVI_TRY(reader.optionalString("hint"));
  std::optional<bool> required = KLOVI_TRY(reader.optionalBool("required"));
  std::optional<TemplateFill> fills;
  std::optional<std::string> unknownFill;
  if (std::optional<json::ValueReader> value = reader.findPresent("fills")) {
    // An unreadable "fills" never fails the section: a later version may
    // write kinds, or shapes, that this one does not know.
    if (auto text = value->readStringView()) {
      // At most one of the two fields ends up set. A known kind fills the first, and an unknown
      // string is kept so that encode can write it back if encodedFillRaw allows it.
      fills = templateFillFromRaw(*text);
      if (!fills) unknownFill = std::string(*text);
    } else {
      // The value itself is not kept, only the mark that one was there. fillPlan can still list
      // it, but saving the store drops the key.
      unknownFill = std::string(nonStringFillBreadcrumb);
    }
  }
  return decoded(std::move(heading), std::move(hint), required.value_or(false), fills,
                 std::move(unknownFill));
}

// The key is left out when there is no fill or the raw value may not be preserved.
void TemplateSection::encode(ObjectWriter& writer) const {
  if (std::optional<std::string> fill = encodedFillRaw())
    writer.setString("fills", std::move(*fill));
  writer.setString("heading", heading);
  writer.setOptionalString("hint", hint);
  writer.setBool("required", required);
}

// Only the id must be present. {"id":"x"} loads as a template named "x" with no sections and the
// default style. validateForWrite would refuse it until a section is added.
std::expected<NoteTemplate, DecodeFailure> NoteTemplate::decode(const ObjectReader& reader) {
  NoteTemplate t;
  t.id = KLOVI_TRY(reader.string("id"));
  std::optional<std::string> name = KLOVI_TRY(reader.optionalString("name"));
  // The id is copied, not moved, since t.id is still needed. The next save writes the borrowed
  // name out as an ordinary one.
  t.name = name ? std::move(*name) : t.id;
  t.basedOn = KLOVI_TRY(reader.optionalString("based_on"));
  t.sections = KLOVI_TRY(recordList<TemplateSection>(reader, "sections"));
  std::optional<StyleRules> style = KLOVI_TRY(reader.optionalRecord<StyleRules>("style"));
  if (style) t.style = std::move(*style);
  t.updatedAt = KLOVI_TRY(reader.optionalInt64("updated_at"));
  return t;
}

void NoteTemplate::encode(ObjectWriter& writer) const {
  writer.setOptionalString("based_on", basedOn);
  writer.setString("id", id);
  writer.setString("name", name);
  writer.setValue("sections", recordArray(sections));
  writer.setRecord("style", style);
  writer.setOptionalInt("updated_at", updatedAt);
}

// The version number must be present. Without a default id the store keeps the value that a new
// TemplateStore starts with, and missing templates give an empty list.
std::expected<TemplateStore, DecodeFailure> TemplateStore::decode(const ObjectReader& reader) {
  TemplateStore store;
  store.v = KLOVI_TRY(reader.int64("v"));
  std::optional<std::string> defaultId = KLOVI_TRY(reader.optionalString("default_template_id"));
  if (defaultId) store.defaultTemplateId = std::move(*defaultId);
  store.templates = KLOVI_TRY(recordList<NoteTemplate>(reader, "templates"));
  return store;
}

void TemplateStore::encode(ObjectWriter& writer) const {
  writer.setString("default_template_id", defaultTemplateId);
  writer.setValue("templates", recordArray(templates));
  writer.setInt("v", v);
}

namespace TemplateStoreCodec {

// Parsing and type errors return first with their own error; the caps are checked only on a fully
// decoded store. One template over a cap refuses the whole file, and the error names every problem
// found.
std::expected<TemplateStore, delivery::SchemaError> decode(std::string_view bytes) {
  TemplateStore store = KLOVI_TRY(delivery::SchemaCodec::decode<TemplateStore>(bytes));
  const std::vector<TemplateProblem> problems = store.capViolations();
  if (!problems.empty()) {
    return std::unexpected(delivery::SchemaError::malformed(std::string(TemplateStore::entityName),
                                                            joinedDescriptions(problems)));
  }
  return store;
}

// Validation comes before encoding, so a store with problems yields an error and no text that a
// caller could write to disk by mistake.
std::expected<std::string, delivery::SchemaError> encode(const TemplateStore& store) {
  const std::vector<TemplateProblem> problems = store.validateForWrite();
  if (!problems.empty()) {
    return std::unexpected(delivery::SchemaError::malformed(std::string(TemplateStore::entityName),
                                                            joinedDescriptions(problems)));
  }
  auto line = delivery::SchemaCodec::encodeLine(store);
  if (!line) {
    // Templates hold no floating-point values, so the only encoding failure
    // (a non-finite number) cannot occur; report it rather than assume.
    return std::unexpected(delivery::SchemaError::malformed(std::string(TemplateStore::entityName),
                                                            line.error().description()));
  }
  // The dereferenced result is an lvalue, so without the move the encoded text would be copied.
  return std::move(*line);
}

}  // namespace TemplateStoreCodec

}  // namespace klovi::templates
