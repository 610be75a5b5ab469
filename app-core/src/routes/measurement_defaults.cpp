#include "klovi/app/routes/measurement_defaults.h"

namespace klovi::app {

std::optional<json::JSONValue> UserDefaultsMeasurementDefaults::object(std::string_view key) {
  return defaults_.object(key);
}

void UserDefaultsMeasurementDefaults::set(std::string_view key, json::JSONValue value) {
  // Dropped on purpose: a mark or label that failed to land reads as
  // absent, so the fact stays due and goes again with the next check.
  (void)defaults_.set(key, std::move(value));
}

void UserDefaultsMeasurementDefaults::removeObject(std::string_view key) {
  // Dropped on purpose: a key that could not be removed is read and
  // validated again on every use, and the next forget tries once more.
  (void)defaults_.remove(key);
}

}  // namespace klovi::app
