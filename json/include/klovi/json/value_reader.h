// ValueReader, ObjectReader, ArrayReader: read one record straight from a
// parsed JSON document (no intermediate JSONValue tree), keeping the coding
// path so that a failure names where it happened (DecodeFailure).
//
// Readers are views into a document owned by a Parser (parser.h). They are
// valid only while that document is: until the parser parses again or is
// destroyed. A child reader
// (from a key or an index) points at its parent's path: the parent must stay
// alive and must not be moved while the child is used. Texts copied out
// (std::string, JSONValue) are owned by the caller.
//
// Rules every reader applies:
// - A required member that is missing fails keyNotFound; one that is null
//   fails valueNotFound.
// - An optional member that is missing or null reads as absent.
// - Integers: a whole number within the signed 64-bit range (also written
//   `12.0` or `1.2e1`); 12.5 fails dataCorrupted, a non-number typeMismatch.
// - Doubles: any number. Booleans: only true/false. Texts: only strings.
// - Enumerations: a string naming no case fails dataCorrupted.
// - A key present twice: the first one is read.
//
// Threading: not thread-safe; a reader belongs to the thread of its parser.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "klovi/json/decode_failure.h"
#include "klovi/json/json_value.h"

namespace klovi::json {

class ObjectReader;
class ArrayReader;
class Parser;

namespace internal {
// One step of a coding path: a key, or an array index when key is null.
struct PathFrame {
  const PathFrame* parent = nullptr;
  const char* keyData = nullptr;
  size_t keySize = 0;
  size_t index = 0;
  bool isRoot = true;
};
// Opaque handle of a node in the parsed document (a simdjson DOM element).
// Left uninitialized on purpose: readers fill it before use, and objects
// hold arrays of them that would otherwise be cleared on every record.
struct NodeHandle {
  alignas(8) unsigned char bytes[16];
};
}  // namespace internal

// A type readable from a JSON object: `static std::expected<T, DecodeFailure>
// decode(const ObjectReader&)`.
template <typename T>
concept ObjectDecodable = requires(const ObjectReader& reader) {
  { T::decode(reader) } -> std::same_as<std::expected<T, DecodeFailure>>;
};

class ValueReader {
 public:
  bool isNull() const;

  // Required reads: null fails valueNotFound, a wrong type typeMismatch.
  [[nodiscard]] std::expected<std::string, DecodeFailure> readString() const;
  // The view lives as long as the document.
  [[nodiscard]] std::expected<std::string_view, DecodeFailure> readStringView() const;
  [[nodiscard]] std::expected<int64_t, DecodeFailure> readInt64() const;
  [[nodiscard]] std::expected<double, DecodeFailure> readDouble() const;
  [[nodiscard]] std::expected<bool, DecodeFailure> readBool() const;
  [[nodiscard]] std::expected<ObjectReader, DecodeFailure> readObject() const;
  [[nodiscard]] std::expected<ArrayReader, DecodeFailure> readArray() const;
  // Any JSON value by the JSONValue reading rules; null gives JSONValue null.
  [[nodiscard]] std::expected<JSONValue, DecodeFailure> readValue() const;

  // A string parsed by `parse` (which gives nothing for an unknown text).
  template <typename E>
  [[nodiscard]] std::expected<E, DecodeFailure> readEnum(
      std::optional<E> (*parse)(std::string_view)) const {
    auto text = readStringView();
    if (!text) return std::unexpected(std::move(text).error());
    std::optional<E> parsed = parse(*text);
    if (!parsed) return std::unexpected(failure(DecodeFailure::Kind::dataCorrupted));
    return *parsed;
  }

  template <ObjectDecodable T>
  [[nodiscard]] std::expected<T, DecodeFailure> readRecord() const;

  // A failure of `kind` at this value's path, for a record's own checks.
  DecodeFailure failure(DecodeFailure::Kind kind) const;

 private:
  friend class ObjectReader;
  friend class ArrayReader;
  friend class Parser;
  ValueReader(internal::NodeHandle node, internal::PathFrame frame) : node_(node), frame_(frame) {}

  internal::NodeHandle node_;
  internal::PathFrame frame_;
};

class ObjectReader {
 public:
  ObjectReader(const ObjectReader&) = default;
  ObjectReader& operator=(const ObjectReader&) = default;

  size_t size() const { return count_; }
  // The i-th member in document order. Requires: i < size().
  std::string_view keyAt(size_t i) const;
  ValueReader valueAt(size_t i) const;

  // The member under `key` (null included); nothing when the key is missing.
  std::optional<ValueReader> find(std::string_view key) const;
  // Missing fails keyNotFound; a null value is returned as it is.
  [[nodiscard]] std::expected<ValueReader, DecodeFailure> require(std::string_view key) const;
  // Missing or null gives nothing.
  std::optional<ValueReader> findPresent(std::string_view key) const;

  // Required members.
  [[nodiscard]] std::expected<std::string, DecodeFailure> string(std::string_view key) const;
  [[nodiscard]] std::expected<int64_t, DecodeFailure> int64(std::string_view key) const;
  [[nodiscard]] std::expected<double, DecodeFailure> number(std::string_view key) const;
  [[nodiscard]] std::expected<bool, DecodeFailure> boolean(std::string_view key) const;
  [[nodiscard]] std::expected<JSONValue, DecodeFailure> jsonValue(std::string_view key) const;
  [[nodiscard]] std::expected<ObjectReader, DecodeFailure> object(std::string_view key) const;
  template <typename E>
  [[nodiscard]] std::expected<E, DecodeFailure> enumeration(
      std::string_view key, std::optional<E> (*parse)(std::string_view)) const {
    auto value = require(key);
    if (!value) return std::unexpected(std::move(value).error());
    return value->readEnum(parse);
  }
  template <ObjectDecodable T>
  [[nodiscard]] std::expected<T, DecodeFailure> record(std::string_view key) const {
    auto value = require(key);
    if (!value) return std::unexpected(std::move(value).error());
    return value->template readRecord<T>();
  }

  // Optional members: missing or null gives an absent value.
  [[nodiscard]] std::expected<std::optional<std::string>, DecodeFailure> optionalString(
      std::string_view key) const;
  [[nodiscard]] std::expected<std::optional<int64_t>, DecodeFailure> optionalInt64(
      std::string_view key) const;
  [[nodiscard]] std::expected<std::optional<double>, DecodeFailure> optionalNumber(
      std::string_view key) const;
  [[nodiscard]] std::expected<std::optional<bool>, DecodeFailure> optionalBool(
      std::string_view key) const;
  // A JSON null member reads as absent, not as JSONValue null.
  [[nodiscard]] std::expected<std::optional<JSONValue>, DecodeFailure> optionalJsonValue(
      std::string_view key) const;
  // A JSON object whose every member is read as a JSONValue.
  [[nodiscard]] std::expected<std::optional<JSONValue::Object>, DecodeFailure> optionalValueMap(
      std::string_view key) const;
  // A JSON object whose every member must be a string.
  [[nodiscard]] std::expected<std::optional<std::map<std::string, std::string>>, DecodeFailure>
  optionalStringMap(std::string_view key) const;
  template <typename E>
  [[nodiscard]] std::expected<std::optional<E>, DecodeFailure> optionalEnumeration(
      std::string_view key, std::optional<E> (*parse)(std::string_view)) const {
    std::optional<ValueReader> value = findPresent(key);
    if (!value) return std::optional<E>();
    auto parsed = value->readEnum(parse);
    if (!parsed) return std::unexpected(std::move(parsed).error());
    return std::optional<E>(std::move(*parsed));
  }
  template <ObjectDecodable T>
  [[nodiscard]] std::expected<std::optional<T>, DecodeFailure> optionalRecord(
      std::string_view key) const {
    std::optional<ValueReader> value = findPresent(key);
    if (!value) return std::optional<T>();
    auto parsed = value->template readRecord<T>();
    if (!parsed) return std::unexpected(std::move(parsed).error());
    return std::optional<T>(std::move(*parsed));
  }

  // A failure of `kind` at this object's path.
  DecodeFailure failure(DecodeFailure::Kind kind) const;

  // For ValueReader::readObject, which builds the reader in place (it is
  // large); the handle must name an object.
  ObjectReader(internal::NodeHandle node, internal::PathFrame frame);

 private:
  friend class ValueReader;
  static constexpr size_t kInlineMembers = 24;
  struct Member {
    // The key's first eight bytes (zero-padded) and its length: most keys
    // differ there, so a lookup rarely compares whole texts.
    uint64_t prefix;
    const char* keyData;
    size_t keySize;
    internal::NodeHandle node;

    std::string_view key() const { return std::string_view(keyData, keySize); }
  };

  const Member& memberAt(size_t i) const {
    return i < kInlineMembers ? inline_[i] : overflow_[i - kInlineMembers];
  }
  ValueReader child(const Member& member) const;

  // An open-addressing index over the members (slot = member index + 1, 0
  // empty), used while the object is small; larger ones are scanned.
  static constexpr size_t kIndexSlots = 64;
  static constexpr size_t kIndexedMembers = 32;

  internal::PathFrame frame_;
  size_t count_ = 0;
  Member inline_[kInlineMembers];
  std::vector<Member> overflow_;
  uint8_t index_[kIndexSlots] = {};
};

class ArrayReader {
 public:
  size_t size() const { return size_; }
  // The i-th element, with "Index <i>" on its path. Requires: i < size().
  ValueReader at(size_t i) const;

 private:
  friend class ValueReader;
  ArrayReader(internal::NodeHandle node, internal::PathFrame frame);

  internal::PathFrame frame_;
  std::vector<internal::NodeHandle> elements_;
  size_t size_ = 0;
};

template <ObjectDecodable T>
[[nodiscard]] std::expected<T, DecodeFailure> ValueReader::readRecord() const {
  auto object = readObject();
  if (!object) return std::unexpected(std::move(object).error());
  return T::decode(*object);
}

}  // namespace klovi::json
