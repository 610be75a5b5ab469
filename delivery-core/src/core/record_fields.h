// RecordFields: the members of a record's JSON object named once, for both
// directions. A record lists its fields in one constant table of member
// pointers, and that table both reads the record and writes it, so a key is
// never read under one name and written under another, nor left out of
// one direction:
//
//   constexpr RecordFields kAccountFields{field("id", &NotesAccountRef::id),
//                                         field("name", &NotesAccountRef::name)};
//   ... NotesAccountRef::decode(reader) { return kAccountFields.decode(reader); }
//   ... NotesAccountRef::encode(writer) const { kAccountFields.encode(*this, writer); }
//
// A member's type says how it is read and written, by the rules of
// ObjectReader and ObjectWriter: a text, a whole number (int64_t), a double,
// a bool or a record (a type with decode and encode) is required; a
// std::optional of a text, a whole number, a text map or a record is
// optional, read as absent when missing or null and left out when absent.
// enumeration() reads a text through its parse function and writes
// rawValue() of the value; defaulted() reads a member that is missing or
// null as the record's default and always writes it.
//
// decode() reads the fields in the table's order into a default-built
// record and stops at the first that fails, whose failure it answers.
//
// Threading: the tables are constants; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "klovi/delivery/core/json.h"

namespace klovi::delivery::internal {

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <typename T>
inline constexpr bool kIsRecord = (ObjectDecodable<T> && ObjectEncodable<T>);

// The member under `key`, read as a `Member`.
template <typename Member>
[[nodiscard]] std::expected<Member, DecodeFailure> readMember(const ObjectReader& reader,
                                                              std::string_view key) {
  using StringMap = std::map<std::string, std::string>;
  if constexpr (std::is_same_v<Member, std::string>) {
    return reader.string(key);
  } else if constexpr (std::is_same_v<Member, int64_t>) {
    return reader.int64(key);
  } else if constexpr (std::is_same_v<Member, double>) {
    return reader.number(key);
  } else if constexpr (std::is_same_v<Member, bool>) {
    return reader.boolean(key);
  } else if constexpr (std::is_same_v<Member, std::optional<std::string>>) {
    return reader.optionalString(key);
  } else if constexpr (std::is_same_v<Member, std::optional<int64_t>>) {
    return reader.optionalInt64(key);
  } else if constexpr (std::is_same_v<Member, std::optional<StringMap>>) {
    return reader.optionalStringMap(key);
  } else if constexpr (kIsRecord<Member>) {
    return reader.template record<Member>(key);
  } else if constexpr (IsOptional<Member>::value && kIsRecord<typename Member::value_type>) {
    return reader.template optionalRecord<typename Member::value_type>(key);
  } else {
    static_assert(!sizeof(Member), "no JSON form for this member type");
  }
}

// `value` set under `key`; an absent optional sets nothing.
template <typename Member>
void writeMember(ObjectWriter& writer, std::string_view key, const Member& value) {
  using StringMap = std::map<std::string, std::string>;
  if constexpr (std::is_same_v<Member, std::string>) {
    writer.setString(key, value);
  } else if constexpr (std::is_same_v<Member, int64_t>) {
    writer.setInt(key, value);
  } else if constexpr (std::is_same_v<Member, double>) {
    writer.setNumber(key, value);
  } else if constexpr (std::is_same_v<Member, bool>) {
    writer.setBool(key, value);
  } else if constexpr (std::is_same_v<Member, std::optional<std::string>>) {
    writer.setOptionalString(key, value);
  } else if constexpr (std::is_same_v<Member, std::optional<int64_t>>) {
    writer.setOptionalInt(key, value);
  } else if constexpr (std::is_same_v<Member, std::optional<StringMap>>) {
    if (value) writer.setStringMap(key, *value);
  } else if constexpr (kIsRecord<Member>) {
    writer.setRecord(key, value);
  } else if constexpr (IsOptional<Member>::value && kIsRecord<typename Member::value_type>) {
    writer.setOptionalRecord(key, value);
  } else {
    static_assert(!sizeof(Member), "no JSON form for this member type");
  }
}

// A member read and written by its type; `kDefaulted`: read as the
// record's default when missing or null.
template <typename R, typename Member, bool kDefaulted = false>
struct Field {
  using Record = R;
  std::string_view key;
  Member Record::*member;

  [[nodiscard]] std::expected<void, DecodeFailure> read(const ObjectReader& reader,
                                                        Record& record) const {
    if constexpr (kDefaulted) {
      auto value = readMember<std::optional<Member>>(reader, key);
      if (!value) return std::unexpected(std::move(value).error());
      if (*value) record.*member = std::move(**value);
    } else {
      auto value = readMember<Member>(reader, key);
      if (!value) return std::unexpected(std::move(value).error());
      record.*member = std::move(*value);
    }
    return {};
  }
  void write(const Record& record, ObjectWriter& writer) const {
    writeMember(writer, key, record.*member);
  }
};

template <typename R, typename E>
struct EnumerationField {
  using Record = R;
  std::string_view key;
  E Record::*member;
  std::optional<E> (*parse)(std::string_view);

  [[nodiscard]] std::expected<void, DecodeFailure> read(const ObjectReader& reader,
                                                        Record& record) const {
    auto value = reader.enumeration(key, parse);
    if (!value) return std::unexpected(std::move(value).error());
    record.*member = *value;
    return {};
  }
  void write(const Record& record, ObjectWriter& writer) const {
    writer.setString(key, std::string(rawValue(record.*member)));
  }
};

template <typename Record, typename Member>
constexpr Field<Record, Member> field(std::string_view key, Member Record::*member) {
  return {key, member};
}
template <typename Record, typename Member>
constexpr Field<Record, Member, true> defaulted(std::string_view key, Member Record::*member) {
  return {key, member};
}
template <typename Record, typename E>
constexpr EnumerationField<Record, E> enumeration(std::string_view key, E Record::*member,
                                                  std::optional<E> (*parse)(std::string_view)) {
  return {key, member, parse};
}

template <typename Record, typename... Fields>
class RecordFields {
 public:
  constexpr explicit RecordFields(Fields... fields) : fields_(fields...) {}

  [[nodiscard]] std::expected<Record, DecodeFailure> decode(const ObjectReader& reader) const {
    Record record;
    std::optional<DecodeFailure> failure;
    const auto readOne = [&](const auto& field) {
      auto read = field.read(reader, record);
      if (!read) failure = std::move(read).error();
      return read.has_value();
    };
    std::apply([&](const auto&... each) { (void)(readOne(each) && ...); }, fields_);
    if (failure) return std::unexpected(std::move(*failure));
    return record;
  }

  void encode(const Record& record, ObjectWriter& writer) const {
    std::apply([&](const auto&... each) { (each.write(record, writer), ...); }, fields_);
  }

 private:
  std::tuple<Fields...> fields_;
};

template <typename First, typename... Rest>
RecordFields(First, Rest...) -> RecordFields<typename First::Record, First, Rest...>;

}  // namespace klovi::delivery::internal
