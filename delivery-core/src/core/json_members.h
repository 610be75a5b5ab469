// Looking up members of a parsed JSON object by kind, for the readers of
// Notion's answers and of the send fence. Each gives null when the member is
// missing or of another kind.
#pragma once

#include <string>
#include <string_view>

#include "klovi/delivery/core/json.h"

namespace klovi::delivery::internal {

inline const JSONValue* member(const JSONValue::Object& object, std::string_view key) {
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &found->second;
}

inline const std::string* stringMember(const JSONValue::Object& object, std::string_view key) {
  const JSONValue* value = member(object, key);
  return value == nullptr ? nullptr : value->stringValue();
}

inline const JSONValue::Object* objectMember(const JSONValue::Object& object,
                                             std::string_view key) {
  const JSONValue* value = member(object, key);
  return value == nullptr ? nullptr : value->objectValue();
}

}  // namespace klovi::delivery::internal
