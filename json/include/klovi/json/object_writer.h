// ObjectWriter: collects the members of one record's JSON object. The writer
// (writer.h) puts them out with sorted keys, so a record may set its members
// in any order. Setting a key twice keeps the last value.
//
// A record type writable this way has `void encode(ObjectWriter&) const`.
// Values are only collected here; a double that is not finite is refused
// when the text is written (EncodeError), not when it is set.
//
// Threading: not thread-safe; one writer per encoding.
#pragma once

#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "klovi/json/json_value.h"

namespace klovi::json {

class ObjectWriter;

template <typename T>
concept ObjectEncodable = requires(const T& record, ObjectWriter& writer) {
  { record.encode(writer) } -> std::same_as<void>;
};

class ObjectWriter {
 public:
  void setString(std::string_view key, std::string value);
  void setInt(std::string_view key, int64_t value);
  void setNumber(std::string_view key, double value);
  void setBool(std::string_view key, bool value);
  void setValue(std::string_view key, JSONValue value);
  void setObject(std::string_view key, JSONValue::Object value);
  void setStringMap(std::string_view key, const std::map<std::string, std::string>& value);
  template <ObjectEncodable T>
  void setRecord(std::string_view key, const T& record) {
    ObjectWriter nested;
    record.encode(nested);
    setObject(key, std::move(nested).take());
  }

  // Absent values leave the key out entirely (never written as null).
  void setOptionalString(std::string_view key, const std::optional<std::string>& value) {
    if (value) setString(key, *value);
  }
  void setOptionalInt(std::string_view key, std::optional<int64_t> value) {
    if (value) setInt(key, *value);
  }
  void setOptionalBool(std::string_view key, std::optional<bool> value) {
    if (value) setBool(key, *value);
  }
  template <ObjectEncodable T>
  void setOptionalRecord(std::string_view key, const std::optional<T>& record) {
    if (record) setRecord(key, *record);
  }

  // Every member of `members`, as if each were set (for free-form slots).
  void merge(const JSONValue::Object& members);

  const JSONValue::Object& members() const& { return members_; }
  JSONValue::Object take() && { return std::move(members_); }

 private:
  JSONValue::Object members_;
};

}  // namespace klovi::json
