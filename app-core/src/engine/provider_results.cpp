/*
 * Parses the engine's one-line JSON answers to a provider check and to a request for a provider's
 * models. Both parsers trim the line, check its UTF-8 and JSON, then check the types of the
 * members before using their values. Bad output is not thrown or returned as an error: it becomes
 * a result with ok false, class other and a message that begins with a fixed prefix. A word table
 * maps error classes to and from their text.
 */
#include "klovi/app/engine/provider_results.h"

#include <array>
#include <set>
#include <utility>

#include "klovi/json/json_value.h"
#include "klovi/json/parser.h"
#include "klovi/platform/unicode.h"

namespace klovi::app {
namespace {

using json::JSONValue;

// One table serves both directions, so rawValue() and providerCheckError() cannot disagree. The
// array size must grow with each added class.
constexpr std::array<std::pair<ProviderCheckError, std::string_view>, 5> kWords = {{
    {ProviderCheckError::auth, "auth"},
    {ProviderCheckError::model, "model"},
    {ProviderCheckError::endpoint, "endpoint"},
    {ProviderCheckError::network, "network"},
    {ProviderCheckError::other, "other"},
}};

constexpr std::string_view kCheckPrefix = "Unparseable check result: ";
// There is no colon here because this text is also used alone as a message; the cases that give a
// reason add ": " themselves.
constexpr std::string_view kModelsPrefix = "Unparseable model list";

// A member that is absent or null counts as absent; one of another type than
// a string makes the answer undecodable.
struct OptionalText {
  bool valid = true;
  std::optional<std::string> value;
};

OptionalText optionalText(const JSONValue::Object& object, std::string_view key) {
  auto found = object.find(key);
  if (found == object.end() || found->second.isNull()) return {};
  if (const std::string* text = found->second.stringValue()) return {true, *text};
  return {false, std::nullopt};
}

// A missing word and an unknown one both become other, so an answer with an unfamiliar class, say
// "quota", still parses.
ProviderCheckError classOf(const std::optional<std::string>& word) {
  if (!word) return ProviderCheckError::other;
  return providerCheckError(*word).value_or(ProviderCheckError::other);
}

}  // namespace

std::string_view rawValue(ProviderCheckError error) {
  for (const auto& [value, word] : kWords) {
    if (value == error) return word;
  }
  return "other";
}

// The match is exact, so "Auth" is not recognised. Nothing is returned for an unknown word, which
// leaves the fallback to the caller.
std::optional<ProviderCheckError> providerCheckError(std::string_view word) {
  for (const auto& [value, raw] : kWords) {
    if (raw == word) return value;
  }
  return std::nullopt;
}

ProviderCheckResult ProviderCheckResult::parse(std::string_view line) {
  auto unparseable = [](std::string why) {
    return ProviderCheckResult{false, ProviderCheckError::other,
                               std::string(kCheckPrefix) + std::move(why)};
  };
  const std::string_view text = platform::unicode::trimWhiteSpace(line);
  if (text.empty()) return unparseable("empty output from engine");
  if (!platform::unicode::isValidUtf8(text))
    return unparseable("could not encode JSON string as UTF-8");
  auto value = json::parseValue(text);
  if (!value) return unparseable("the data isn't valid JSON (" + value.error().message + ")");
  const JSONValue::Object* object = value->objectValue();
  if (object == nullptr) return unparseable("expected a JSON object");
  auto ok = object->find("ok");
  // This tests whether a Boolean is there, not its value: "ok": false passes here and is told
  // apart further down.
  if (ok == object->end() || !ok->second.boolValue()) {
    return unparseable("key \"ok\" is missing or not a Boolean");
  }
  OptionalText errorClass = optionalText(*object, "error_class");
  OptionalText message = optionalText(*object, "message");
  // Both members are checked even when ok is true, so {"ok":true,"message":5} is unparseable. On
  // success their values are then dropped.
  if (!errorClass.valid) return unparseable("\"error_class\" is not a string");
  if (!message.valid) return unparseable("\"message\" is not a string");
  if (*ok->second.boolValue()) return ProviderCheckResult{true, std::nullopt, std::nullopt};
  return ProviderCheckResult{false, classOf(errorClass.value), message.value};
}

ProviderModelsResult ProviderModelsResult::failure(ProviderCheckError errorClass,
                                                   std::string message) {
  return ProviderModelsResult{false, {}, errorClass, std::move(message)};
}

ProviderModelsResult ProviderModelsResult::parse(std::string_view line) {
  const std::string_view text = platform::unicode::trimWhiteSpace(line);
  if (text.empty()) {
    return failure(ProviderCheckError::other,
                   std::string(kModelsPrefix) + ": empty output from engine");
  }
  // Built once because many of the checks below return it; unlike the check parser, they give no
  // detail.
  const ProviderModelsResult undecodable =
      failure(ProviderCheckError::other, std::string(kModelsPrefix));
  if (!platform::unicode::isValidUtf8(text)) return undecodable;
  auto value = json::parseValue(text);
  if (!value || value->objectValue() == nullptr) return undecodable;
  const JSONValue::Object& object = *value->objectValue();
  auto ok = object.find("ok");
  if (ok == object.end() || !ok->second.boolValue()) return undecodable;
  OptionalText errorClass = optionalText(object, "error_class");
  OptionalText message = optionalText(object, "message");
  if (!errorClass.valid || !message.valid) return undecodable;

  // Every row is checked before any is taken: one bad row makes the whole
  // answer undecodable.
  std::optional<std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>>>
      rows;
  auto models = object.find("models");
  if (models != object.end() && !models->second.isNull()) {
    const JSONValue::Array* array = models->second.arrayValue();
    if (array == nullptr) return undecodable;
    // From here an empty list differs from a missing one: "models": [] succeeds with no models,
    // while an absent or null member leaves rows unset and fails if ok is true.
    rows.emplace();
    for (const JSONValue& row : *array) {
      const JSONValue::Object* rowObject = row.objectValue();
      if (rowObject == nullptr) return undecodable;
      OptionalText id = optionalText(*rowObject, "id");
      OptionalText name = optionalText(*rowObject, "name");
      if (!id.valid || !name.valid) return undecodable;
      rows->emplace_back(std::move(id.value), std::move(name.value));
    }
  }

  // A refusal is reported only after the rows have passed, so a refusal with a malformed row comes
  // back as undecodable, without its own class and message.
  if (!*ok->second.boolValue()) {
    return ProviderModelsResult{false, {}, classOf(errorClass.value), message.value};
  }
  if (!rows) {
    return failure(ProviderCheckError::other,
                   std::string(kModelsPrefix) + ": no models in a successful answer");
  }
  ProviderModelsResult result{true, {}, std::nullopt, std::nullopt};
  // Used only to spot repeated ids; the result keeps the order of the answer.
  std::set<std::string, std::less<>> taken;
  for (const auto& [id, name] : *rows) {
    if (!id) continue;
    std::string trimmedId(platform::unicode::trimWhiteSpace(*id));
    // Ids are compared after trimming and the first one wins: the ids " a ", "a" and "  " give a
    // single model, a, with the name from the first row.
    if (trimmedId.empty() || taken.contains(trimmedId)) continue;
    // The set takes a copy, because trimmedId itself is moved into the result below.
    taken.insert(trimmedId);
    std::string trimmedName =
        name ? std::string(platform::unicode::trimWhiteSpace(*name)) : std::string();
    // A missing or blank name falls back to the id, so no listed model has an empty name.
    if (trimmedName.empty()) trimmedName = trimmedId;
    result.models.push_back({std::move(trimmedId), std::move(trimmedName)});
  }
  return result;
}

}  // namespace klovi::app
