/*
 * Stores optional strings in the defaults: an absent key and a value that is no string both read
 * as nullopt, and setting nullopt removes the key.
 */
#include "klovi/app/env/string_key_value_store.h"

namespace klovi::app {

std::optional<std::string> UserDefaultsStringStore::string(std::string_view key) {
  const auto value = defaults_.object(key);
  if (!value || value->stringValue() == nullptr) return std::nullopt;
  return *value->stringValue();
}

std::expected<void, platform::Error> UserDefaultsStringStore::setString(
    std::string_view key, std::optional<std::string> value) {
  if (!value) return defaults_.remove(key);
  return defaults_.set(key, json::JSONValue::string(std::move(*value)));
}

}  // namespace klovi::app
