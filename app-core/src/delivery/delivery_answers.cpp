#include "klovi/app/delivery/delivery_answers.h"

#include <fmt/format.h>

#include <functional>

#include "klovi/json/json_value.h"
#include "klovi/json/parser.h"

namespace klovi::app {
namespace {

using json::JSONValue;

// One decoding step: a value of the wrong shape makes the whole answer
// unparseable.
struct Unparseable {};

template <typename T>
using Decoded = std::expected<T, Unparseable>;

// The member under `key`; none when absent or null.
const JSONValue* present(const JSONValue::Object& object, std::string_view key) {
  const auto found = object.find(key);
  if (found == object.end() || found->second.isNull()) return nullptr;
  return &found->second;
}

[[nodiscard]] Decoded<std::optional<std::string>> optionalString(const JSONValue::Object& object,
                                                                 std::string_view key) {
  const JSONValue* value = present(object, key);
  if (value == nullptr) return std::nullopt;
  if (value->stringValue() == nullptr) return std::unexpected(Unparseable{});
  return *value->stringValue();
}

[[nodiscard]] Decoded<std::optional<bool>> optionalBool(const JSONValue::Object& object,
                                                        std::string_view key) {
  const JSONValue* value = present(object, key);
  if (value == nullptr) return std::nullopt;
  if (!value->boolValue()) return std::unexpected(Unparseable{});
  return *value->boolValue();
}

[[nodiscard]] Decoded<const JSONValue::Object*> optionalObject(const JSONValue::Object& object,
                                                               std::string_view key) {
  const JSONValue* value = present(object, key);
  if (value == nullptr) return nullptr;
  if (value->objectValue() == nullptr) return std::unexpected(Unparseable{});
  return value->objectValue();
}

[[nodiscard]] Decoded<std::string> requiredString(const JSONValue::Object& object,
                                                  std::string_view key) {
  auto value = optionalString(object, key);
  if (!value || !*value) return std::unexpected(Unparseable{});
  return **value;
}

[[nodiscard]] Decoded<DestinationProfileSummary> profile(const JSONValue& value) {
  if (value.objectValue() == nullptr) return std::unexpected(Unparseable{});
  const JSONValue::Object& object = *value.objectValue();
  DestinationProfileSummary summary;
  auto id = requiredString(object, "profile_id");
  auto connector = requiredString(object, "connector");
  auto name = optionalString(object, "display_name");
  auto valid = optionalBool(object, "valid");
  auto error = optionalObject(object, "error");
  if (!id || !connector || !name || !valid || !error) return std::unexpected(Unparseable{});
  summary.profileId = *id;
  summary.connector = *connector;
  summary.displayName = *name;
  summary.valid = *valid;
  if (*error != nullptr) {
    auto message = optionalString(**error, "message");
    if (!message) return std::unexpected(Unparseable{});
    summary.errorMessage = *message;
  }
  return summary;
}

[[nodiscard]] Decoded<DestinationsListing> listing(const JSONValue::Object& data) {
  DestinationsListing result;
  auto source = optionalString(data, "source");
  if (!source) return std::unexpected(Unparseable{});
  result.source = *source;
  if (const JSONValue* profiles = present(data, "profiles")) {
    if (profiles->arrayValue() == nullptr) return std::unexpected(Unparseable{});
    for (const JSONValue& entry : *profiles->arrayValue()) {
      auto summary = profile(entry);
      if (!summary) return std::unexpected(Unparseable{});
      result.profiles.push_back(std::move(*summary));
    }
  }
  auto defaults = optionalObject(data, "defaults");
  if (!defaults) return std::unexpected(Unparseable{});
  if (*defaults != nullptr) {
    for (const auto& [route, id] : **defaults) {
      if (id.stringValue() == nullptr) return std::unexpected(Unparseable{});
      result.defaults.emplace(route, *id.stringValue());
    }
  }
  return result;
}

[[nodiscard]] Decoded<DeliveryOpenAction> openRecord(const JSONValue::Object& data) {
  auto url = requiredString(data, "url");
  auto reveal = optionalString(data, "reveal_path");
  auto launched = optionalBool(data, "launched");
  if (!url || !reveal || !launched) return std::unexpected(Unparseable{});
  return DeliveryOpenAction{*url, *reveal, *launched};
}

template <typename T>
[[nodiscard]] std::expected<T, DeliveryClientError> envelope(
    std::int32_t status, std::string_view output,
    const std::function<Decoded<T>(const JSONValue::Object&)>& decodeData) {
  const auto unparseable = [&] {
    return std::unexpected(
        DeliveryClientError::failed(std::string(DeliveryAnswers::exitStatusClass(status)), status,
                                    "the CLI returned no parseable JSON envelope"));
  };
  auto parsed = json::parseValue(output);
  if (!parsed || parsed->objectValue() == nullptr) return unparseable();
  const JSONValue::Object& root = *parsed->objectValue();

  const JSONValue* version = present(root, "v");
  if (version != nullptr && !version->intValue()) return unparseable();
  auto ok = optionalBool(root, "ok");
  auto dataObject = optionalObject(root, "data");
  auto errorObject = optionalObject(root, "error");
  if (!ok || !dataObject || !errorObject) return unparseable();
  std::optional<T> data;
  if (*dataObject != nullptr) {
    auto decoded = decodeData(**dataObject);
    if (!decoded) return unparseable();
    data = std::move(*decoded);
  }
  std::optional<std::string> errorClass;
  std::optional<std::string> errorMessage;
  if (*errorObject != nullptr) {
    auto cls = optionalString(**errorObject, "class");
    auto message = optionalString(**errorObject, "message");
    if (!cls || !message) return unparseable();
    errorClass = *cls;
    errorMessage = *message;
  }

  if (version == nullptr) {
    return std::unexpected(DeliveryClientError::failed(
        "other", status, "the CLI answered with an unversioned envelope"));
  }
  if (*version->intValue() != 1) {
    return std::unexpected(DeliveryClientError::failed(
        "other", status,
        fmt::format("the CLI answered with envelope version {}, which this app does not understand",
                    *version->intValue())));
  }
  if (status == 0 && ok->value_or(false) && data) return std::move(*data);
  return std::unexpected(DeliveryClientError::failed(
      errorClass.value_or(std::string(DeliveryAnswers::exitStatusClass(status))), status,
      errorMessage.value_or(fmt::format("klovi exited {}", status))));
}

}  // namespace

DeliveryClientError DeliveryClientError::unavailable(std::string path) {
  return {Kind::unavailable, std::move(path), {}, 0, {}};
}
DeliveryClientError DeliveryClientError::failed(std::string errorClass, std::int32_t exitCode,
                                                std::string message) {
  return {Kind::failed, {}, std::move(errorClass), exitCode, std::move(message)};
}
DeliveryClientError DeliveryClientError::timedOut() { return {Kind::timedOut, {}, {}, 0, {}}; }

const DestinationProfileSummary* DestinationsListing::meetingProfile() const {
  const auto route = defaults.find("meeting");
  if (route == defaults.end()) return nullptr;
  for (const DestinationProfileSummary& profile : profiles) {
    if (profile.profileId == route->second) return &profile;
  }
  return nullptr;
}

std::string_view DeliveryAnswers::exitStatusClass(std::int32_t status) {
  switch (status) {
    case 1:
      return "io";
    case 2:
    case 4:
      return "config";
    case 3:
      return "not_found";
    default:
      return "other";
  }
}

std::expected<DestinationsListing, DeliveryClientError> DeliveryAnswers::destinations(
    std::int32_t status, std::string_view output) {
  return envelope<DestinationsListing>(status, output, listing);
}

std::expected<DeliveryOpenAction, DeliveryClientError> DeliveryAnswers::openAction(
    std::int32_t status, std::string_view output) {
  return envelope<DeliveryOpenAction>(status, output, openRecord);
}

}  // namespace klovi::app
