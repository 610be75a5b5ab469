/*
 * Builds up a set of JSON members by key. The typed setters wrap their argument in a JSONValue and
 * go through setValue, so a later write to a key replaces the earlier value, whatever its type
 * was.
 */
#include "klovi/json/object_writer.h"

namespace klovi::json {

void ObjectWriter::setValue(std::string_view key, JSONValue value) {
  // The lookup takes the view as it is; a key string is built only when the member is new.
  auto it = members_.find(key);
  if (it != members_.end()) {
    it->second = std::move(value);
  } else {
    members_.emplace(std::string(key), std::move(value));
  }
}

void ObjectWriter::setString(std::string_view key, std::string value) {
  setValue(key, JSONValue::string(std::move(value)));
}

void ObjectWriter::setInt(std::string_view key, int64_t value) {
  setValue(key, JSONValue::integer(value));
}

void ObjectWriter::setNumber(std::string_view key, double value) {
  setValue(key, JSONValue::number(value));
}

void ObjectWriter::setBool(std::string_view key, bool value) {
  setValue(key, JSONValue::boolean(value));
}

void ObjectWriter::setObject(std::string_view key, JSONValue::Object value) {
  setValue(key, JSONValue::object(std::move(value)));
}

void ObjectWriter::setStringMap(std::string_view key,
                                const std::map<std::string, std::string>& value) {
  JSONValue::Object members;
  for (const auto& [entryKey, entryValue] : value) {
    members.emplace(entryKey, JSONValue::string(entryValue));
  }
  setObject(key, std::move(members));
}

void ObjectWriter::merge(const JSONValue::Object& members) {
  // Going through setValue lets incoming members win over present ones, while keys absent from the
  // argument stay.
  for (const auto& [key, value] : members) setValue(key, value);
}

}  // namespace klovi::json
