#include "klovi/app/env/user_defaults_flag_storage.h"

namespace klovi::app {

bool UserDefaultsFlagStorage::boolValue(std::string_view key) { return defaults_.boolValue(key); }

std::int64_t UserDefaultsFlagStorage::intValue(std::string_view key) {
  const auto value = defaults_.object(key);
  // Only a stored integer counts: a Boolean or a fraction under a counter's
  // key was written by something else and must not pass for a count.
  if (!value || value->kind() != json::JSONValue::Kind::integer) return 0;
  return *value->intValue();
}

std::expected<void, platform::Error> UserDefaultsFlagStorage::set(std::string_view key,
                                                                  bool value) {
  return defaults_.set(key, json::JSONValue::boolean(value));
}

std::expected<void, platform::Error> UserDefaultsFlagStorage::set(std::string_view key,
                                                                  std::int64_t value) {
  return defaults_.set(key, json::JSONValue::integer(value));
}

std::expected<void, platform::Error> UserDefaultsFlagStorage::remove(std::string_view key) {
  return defaults_.remove(key);
}

}  // namespace klovi::app
