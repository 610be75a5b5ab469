// Looking up a member of a parsed JSON object by kind: each gives null when
// the member is missing or of another kind, so a reader of a foreign answer
// tests one pointer instead of the member's presence and kind apart.
#pragma once

#include <string>
#include <string_view>

#include "klovi/json/json_value.h"

namespace klovi::json {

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

}  // namespace klovi::json
