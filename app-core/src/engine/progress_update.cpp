/*
 * Decodes one JSON progress line from the engine into a ProgressUpdate. The line must be an object
 * with a string "stage"; the other keys looked up are optional, but one of the wrong type rejects
 * the whole line. Keys that are not looked up are ignored.
 */
#include "klovi/app/engine/progress_update.h"

#include "klovi/json/json_value.h"
#include "klovi/json/parser.h"

namespace klovi::app {
namespace {

using json::JSONValue;

// Reads one optional key into `field`; false when its type is wrong.
template <typename T, typename Read>
bool readOptional(const JSONValue::Object& object, std::string_view key, std::optional<T>& field,
                  Read read) {
  auto found = object.find(key);
  // Null counts as absent: the field stays empty and the line stays readable.
  if (found == object.end() || found->second.isNull()) return true;
  auto value = read(found->second);
  if (!value) return false;
  field = *value;
  return true;
}

std::optional<std::string> text(const JSONValue& v) {
  if (const std::string* s = v.stringValue()) return *s;
  return std::nullopt;
}
std::optional<std::int64_t> integer(const JSONValue& v) { return v.intValue(); }
std::optional<bool> boolean(const JSONValue& v) { return v.boolValue(); }

}  // namespace

std::optional<ProgressUpdate> ProgressUpdate::decode(std::string_view line) {
  auto parsed = json::parseValue(line);
  if (!parsed || parsed->objectValue() == nullptr) return std::nullopt;
  const JSONValue::Object& o = *parsed->objectValue();
  auto stage = o.find("stage");
  if (stage == o.end() || stage->second.stringValue() == nullptr) return std::nullopt;
  ProgressUpdate u;
  u.stage = *stage->second.stringValue();
  // The chain stops at the first key of the wrong type, and the half-filled update is then
  // dropped. For example, {"stage":"ready","pct":"40"} gives nothing because the percentage is a
  // string, while {"stage":"ready","pct":null} decodes with pct empty.
  const bool readable = readOptional(o, "model", u.model, text) &&
                        readOptional(o, "pct", u.pct, integer) &&
                        readOptional(o, "elapsed_s", u.elapsedS, integer) &&
                        readOptional(o, "error_class", u.errorClass, text) &&
                        readOptional(o, "display_message", u.displayMessage, text) &&
                        readOptional(o, "retryable", u.retryable, boolean) &&
                        readOptional(o, "phase", u.phase, text) &&
                        readOptional(o, "prewarm_ms", u.prewarmMs, integer) &&
                        readOptional(o, "encoder_ms", u.encoderMs, integer) &&
                        readOptional(o, "decoder_ms", u.decoderMs, integer);
  if (!readable) return std::nullopt;
  return u;
}

}  // namespace klovi::app
