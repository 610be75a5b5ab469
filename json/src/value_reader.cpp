/*
 * Turns parsed simdjson elements into typed values, or into a DecodeFailure with the path to the
 * failing element. ObjectReader and ArrayReader collect handles to their children when
 * constructed, and hand each child out as a ValueReader whose PathFrame points to the parent
 * reader's own frame. Frames form a chain that is spelled out as text only when a failure is
 * built, so a parent reader must stay alive and in place while readers below it are used. Member
 * getters find the key first and then apply one of the ValueReader reads.
 */
#include "klovi/json/value_reader.h"

#include <algorithm>
#include <cstring>

#include "dom_node.h"

namespace klovi::json {
namespace {

using simdjson::dom::element_type;

// Packs up to eight leading bytes of the key into an integer, with zero bytes filling up a shorter
// key; an empty key gives 0. The value depends on the machine's byte order, which is harmless
// because it is only hashed and compared for equality within the process.
uint64_t keyPrefix(std::string_view key) {
  uint64_t prefix = 0;
  std::memcpy(&prefix, key.data(), std::min<size_t>(key.size(), sizeof(prefix)));
  return prefix;
}

// Six bits of a key's identity, for the member index (64 slots).
size_t slotOf(uint64_t prefix, size_t size) {
  // The shift by 58 keeps the top six bits of the product, a slot from 0 to 63. Mixing in the size
  // helps to spread keys that share their first eight bytes but differ in length.
  return static_cast<size_t>(((prefix ^ (size * 0x2545F4914F6CDD1DULL)) * 0x9E3779B97F4A7C15ULL) >>
                             58);
}

// Valid only after the caller has found both prefixes equal, as the first eight bytes are not
// compared again. For keys of eight bytes or fewer the size check alone decides.
bool sameKey(std::string_view a, std::string_view b) {
  // Needed because of the zero filling: "ab" and "ab" followed by a zero byte have the same prefix
  // but different sizes.
  if (a.size() != b.size()) return false;
  // The first eight bytes already matched through the prefixes; the tails of
  // record keys are a few bytes, cheaper to compare here than through a call.
  for (size_t i = sizeof(uint64_t); i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// Follows the parent pointers from the failing element up to the root, which adds no step of its
// own, then reverses the result. For the second item of the array in {"a":[1,2]} it collects
// "Index 1", "a" and returns "a", "Index 1".
std::vector<std::string> buildPath(const internal::PathFrame& frame) {
  std::vector<std::string> path;
  for (const internal::PathFrame* step = &frame; step != nullptr && !step->isRoot;
       step = step->parent) {
    // A key pointer marks an object member; without one the step is an array position.
    if (step->keyData != nullptr) {
      path.emplace_back(step->keyData, step->keySize);
    } else {
      path.push_back("Index " + std::to_string(step->index));
    }
  }
  std::reverse(path.begin(), path.end());
  return path;
}

DecodeFailure failureAt(const internal::PathFrame& frame, DecodeFailure::Kind kind) {
  DecodeFailure failure;
  failure.kind = kind;
  failure.path = buildPath(frame);
  return failure;
}

}  // namespace

namespace internal {

// Copies the element and everything below it, so the result does not depend on the simdjson
// document. It calls itself for each nested value and thus goes as deep as the input is nested.
JSONValue toJsonValue(const simdjson::dom::element& element, RepeatedKeys repeated) {
  switch (element.type()) {
    case element_type::NULL_VALUE:
      return JSONValue::null();
    case element_type::BOOL:
      return JSONValue::boolean(internal::payloadOf<bool>(element));
    case element_type::INT64:
      return JSONValue::integer(internal::payloadOf<int64_t>(element));
    case element_type::UINT64:
      // The DOM keeps unsigned only what exceeds the signed range.
      return JSONValue::number(static_cast<double>(internal::payloadOf<uint64_t>(element)));
    case element_type::DOUBLE: {
      double value = internal::payloadOf<double>(element);
      int64_t whole = 0;
      // readInt64 applies the same wholeInt64 test, so both agree on which doubles count as
      // integers.
      if (wholeInt64(value, &whole)) return JSONValue::integer(whole);
      return JSONValue::number(value);
    }
    case element_type::STRING:
      return JSONValue::string(std::string(internal::payloadOf<std::string_view>(element)));
    case element_type::ARRAY: {
      JSONValue::Array items;
      simdjson::dom::array array = internal::payloadOf<simdjson::dom::array>(element);
      // Only a capacity hint: simdjson caps the count it reports for very large arrays, and
      // push_back grows the vector past it.
      items.reserve(array.size());
      for (simdjson::dom::element item : array) items.push_back(toJsonValue(item, repeated));
      return JSONValue::array(std::move(items));
    }
    case element_type::OBJECT: {
      JSONValue::Object members;
      simdjson::dom::object object = internal::payloadOf<simdjson::dom::object>(element);
      for (simdjson::dom::key_value_pair member : object) {
        // For {"a":1,"a":2}, keepLast yields 2 and the other branch yields 1.
        if (repeated == RepeatedKeys::keepLast) {
          members.insert_or_assign(std::string(member.key), toJsonValue(member.value, repeated));
        } else {
          // emplace keeps the first of a repeated key, as the record readers do.
          members.emplace(std::string(member.key), toJsonValue(member.value, repeated));
        }
      }
      return JSONValue::object(std::move(members));
    }
  }
  // Reached only for an element type without a case above.
  return JSONValue::null();
}

}  // namespace internal

bool ValueReader::isNull() const { return internal::toElement(node_).is_null(); }

DecodeFailure ValueReader::failure(DecodeFailure::Kind kind) const {
  return failureAt(frame_, kind);
}

// The view points into the simdjson document and becomes invalid when the same Parser parses again
// or is destroyed. readString makes a copy that outlives it.
std::expected<std::string_view, DecodeFailure> ValueReader::readStringView() const {
  simdjson::dom::element element = internal::toElement(node_);
  if (element.is_string()) return internal::payloadOf<std::string_view>(element);
  // Null is reported as a missing value and any other type as a mismatch; the other typed reads
  // make the same distinction.
  return std::unexpected(failure(element.is_null() ? DecodeFailure::Kind::valueNotFound
                                                   : DecodeFailure::Kind::typeMismatch));
}

std::expected<std::string, DecodeFailure> ValueReader::readString() const {
  auto view = readStringView();
  if (!view) return std::unexpected(std::move(view).error());
  return std::string(*view);
}

std::expected<int64_t, DecodeFailure> ValueReader::readInt64() const {
  simdjson::dom::element element = internal::toElement(node_);
  switch (element.type()) {
    case element_type::INT64:
      return internal::payloadOf<int64_t>(element);
    case element_type::UINT64:
      // The element is a number, so this is not a type mismatch, but it lies above the int64
      // range: 9223372036854775808 is one more than the maximum.
      return std::unexpected(failure(DecodeFailure::Kind::dataCorrupted));
    case element_type::DOUBLE: {
      int64_t whole = 0;
      // A literal such as 3.0 arrives as a double and is accepted when wholeInt64 can give it as
      // an int64.
      if (internal::wholeInt64(internal::payloadOf<double>(element), &whole)) return whole;
      return std::unexpected(failure(DecodeFailure::Kind::dataCorrupted));
    }
    case element_type::NULL_VALUE:
      return std::unexpected(failure(DecodeFailure::Kind::valueNotFound));
    default:
      return std::unexpected(failure(DecodeFailure::Kind::typeMismatch));
  }
}

// Accepts every number form. Integers beyond 2^53 may be rounded: 9007199254740993 reads as
// 9007199254740992.
std::expected<double, DecodeFailure> ValueReader::readDouble() const {
  simdjson::dom::element element = internal::toElement(node_);
  switch (element.type()) {
    case element_type::INT64:
      return static_cast<double>(internal::payloadOf<int64_t>(element));
    case element_type::UINT64:
      return static_cast<double>(internal::payloadOf<uint64_t>(element));
    case element_type::DOUBLE:
      return internal::payloadOf<double>(element);
    case element_type::NULL_VALUE:
      return std::unexpected(failure(DecodeFailure::Kind::valueNotFound));
    default:
      return std::unexpected(failure(DecodeFailure::Kind::typeMismatch));
  }
}

std::expected<bool, DecodeFailure> ValueReader::readBool() const {
  simdjson::dom::element element = internal::toElement(node_);
  if (element.is_bool()) return internal::payloadOf<bool>(element);
  return std::unexpected(failure(element.is_null() ? DecodeFailure::Kind::valueNotFound
                                                   : DecodeFailure::Kind::typeMismatch));
}

std::expected<ObjectReader, DecodeFailure> ValueReader::readObject() const {
  simdjson::dom::element element = internal::toElement(node_);
  if (element.is_object()) {
    // Constructs the reader inside the result. It gets its own copy of the frame, so this
    // ValueReader may be a temporary.
    return std::expected<ObjectReader, DecodeFailure>(std::in_place, node_, frame_);
  }
  return std::unexpected(failure(element.is_null() ? DecodeFailure::Kind::valueNotFound
                                                   : DecodeFailure::Kind::typeMismatch));
}

std::expected<ArrayReader, DecodeFailure> ValueReader::readArray() const {
  simdjson::dom::element element = internal::toElement(node_);
  // Moving the new reader into the result is harmless because no child frame points to it yet.
  if (element.is_array()) return ArrayReader(node_, frame_);
  return std::unexpected(failure(element.is_null() ? DecodeFailure::Kind::valueNotFound
                                                   : DecodeFailure::Kind::typeMismatch));
}

// Succeeds for null too, which becomes a JSON null instead of a valueNotFound failure.
std::expected<JSONValue, DecodeFailure> ValueReader::readValue() const {
  return internal::toJsonValue(internal::toElement(node_));
}

// Expects a node already known to be an object, as readObject checks. Members are listed in
// document order, and small objects also get a hash index over that list for find.
ObjectReader::ObjectReader(internal::NodeHandle node, internal::PathFrame frame) : frame_(frame) {
  simdjson::dom::object object =
      internal::payloadOf<simdjson::dom::object>(internal::toElement(node));
  for (simdjson::dom::key_value_pair member : object) {
    // The key bytes stay in the simdjson document; the entry holds only a pointer and a size.
    Member entry{keyPrefix(member.key), member.key.data(), member.key.size(),
                 internal::toHandle(member.value)};
    // The first kInlineMembers entries need no separate allocation; later ones go to the vector.
    if (count_ < kInlineMembers) {
      inline_[count_] = entry;
    } else {
      overflow_.push_back(entry);
    }
    ++count_;
  }
  // Larger objects get no index, and find scans their members instead. The limit must stay below
  // kIndexSlots, because probing for an absent key ends only at an empty slot, and each position
  // plus one must fit in a uint8_t.
  if (count_ > kIndexedMembers) return;
  for (size_t i = 0; i < count_; ++i) {
    const Member& member = memberAt(i);
    size_t slot = slotOf(member.prefix, member.keySize);
    bool repeated = false;
    // Linear probing: a slot holds a member's position plus one, and 0 means empty. If members 0
    // and 1 both hash to slot 5, slot 5 holds 1 and slot 6 holds 2.
    while (index_[slot] != 0) {
      const Member& other = memberAt(index_[slot] - 1);
      if (other.prefix == member.prefix && sameKey(other.key(), member.key())) {
        repeated = true;  // the first of a repeated key stays the one found
        break;
      }
      slot = (slot + 1) % kIndexSlots;
    }
    // A repeated key gets no slot but remains in the member list, so keyAt and valueAt still show
    // it.
    if (!repeated) index_[slot] = static_cast<uint8_t>(i + 1);
  }
}

std::string_view ObjectReader::keyAt(size_t i) const { return memberAt(i).key(); }

ValueReader ObjectReader::valueAt(size_t i) const { return child(memberAt(i)); }

ValueReader ObjectReader::child(const Member& member) const {
  internal::PathFrame frame;
  // Points into this reader, not to a copy: once the reader is moved or destroyed, children handed
  // out earlier can no longer build a path.
  frame.parent = &frame_;
  frame.keyData = member.keyData;
  frame.keySize = member.keySize;
  frame.isRoot = false;
  return ValueReader(member.node, frame);
}

std::optional<ValueReader> ObjectReader::find(std::string_view key) const {
  // Ledgers are read at hundreds of megabytes a second and every record
  // looks up each of its members, most of them absent: this is the reader's
  // hot spot, hence the index.
  const uint64_t prefix = keyPrefix(key);
  if (count_ <= kIndexedMembers) {
    // Probes in the same order as the constructor. Entries are not removed, so the first empty
    // slot proves that the key is absent.
    for (size_t slot = slotOf(prefix, key.size()); index_[slot] != 0;
         slot = (slot + 1) % kIndexSlots) {
      const Member& member = memberAt(index_[slot] - 1);
      // The prefix test has to come first, since sameKey relies on it.
      if (member.prefix == prefix && sameKey(member.key(), key)) return child(member);
    }
    return std::nullopt;
  }
  // Scanning in document order returns the first of a repeated key, just as the index does.
  for (size_t i = 0; i < count_; ++i) {
    const Member& member = memberAt(i);
    if (member.prefix == prefix && sameKey(member.key(), key)) return child(member);
  }
  return std::nullopt;
}

// A member that is present but null passes here and fails in the read that follows. With
// string("a"), {} gives keyNotFound while {"a":null} gives valueNotFound.
std::expected<ValueReader, DecodeFailure> ObjectReader::require(std::string_view key) const {
  std::optional<ValueReader> value = find(key);
  if (value) return *value;
  // The path leads to the object that lacks the member; the absent name goes into key.
  DecodeFailure missing = failure(DecodeFailure::Kind::keyNotFound);
  missing.key = std::string(key);
  return std::unexpected(std::move(missing));
}

// Treats an explicit null like an absent member, which is how the optional getters come to accept
// null.
std::optional<ValueReader> ObjectReader::findPresent(std::string_view key) const {
  std::optional<ValueReader> value = find(key);
  if (value && value->isNull()) return std::nullopt;
  return value;
}

DecodeFailure ObjectReader::failure(DecodeFailure::Kind kind) const {
  return failureAt(frame_, kind);
}

namespace {

// The shared shape of the required and optional member reads.
template <typename T, typename Read>
[[nodiscard]] std::expected<T, DecodeFailure> requiredMember(const ObjectReader& reader,
                                                             std::string_view key, Read read) {
  auto value = reader.require(key);
  if (!value) return std::unexpected(std::move(value).error());
  // The child's frame already carries the key, so a failure in the read names this member in its
  // path.
  return read(*value);
}

template <typename T, typename Read>
[[nodiscard]] std::expected<std::optional<T>, DecodeFailure> optionalMember(
    const ObjectReader& reader, std::string_view key, Read read) {
  std::optional<ValueReader> value = reader.findPresent(key);
  // Absent or null gives a successful but empty optional; a value of the wrong type still fails
  // below.
  if (!value) return std::optional<T>();
  std::expected<T, DecodeFailure> result = read(*value);
  if (!result) return std::unexpected(std::move(result).error());
  return std::optional<T>(std::move(*result));
}

}  // namespace

std::expected<std::string, DecodeFailure> ObjectReader::string(std::string_view key) const {
  return requiredMember<std::string>(*this, key,
                                     [](const ValueReader& v) { return v.readString(); });
}

std::expected<int64_t, DecodeFailure> ObjectReader::int64(std::string_view key) const {
  return requiredMember<int64_t>(*this, key, [](const ValueReader& v) { return v.readInt64(); });
}

std::expected<double, DecodeFailure> ObjectReader::number(std::string_view key) const {
  return requiredMember<double>(*this, key, [](const ValueReader& v) { return v.readDouble(); });
}

std::expected<bool, DecodeFailure> ObjectReader::boolean(std::string_view key) const {
  return requiredMember<bool>(*this, key, [](const ValueReader& v) { return v.readBool(); });
}

// An explicit null is returned as a JSON null, so only a missing key fails.
std::expected<JSONValue, DecodeFailure> ObjectReader::jsonValue(std::string_view key) const {
  return requiredMember<JSONValue>(*this, key, [](const ValueReader& v) { return v.readValue(); });
}

// The nested reader's path runs through this one, which must stay in place while the nested reader
// is in use.
std::expected<ObjectReader, DecodeFailure> ObjectReader::object(std::string_view key) const {
  return requiredMember<ObjectReader>(*this, key,
                                      [](const ValueReader& v) { return v.readObject(); });
}

std::expected<std::optional<std::string>, DecodeFailure> ObjectReader::optionalString(
    std::string_view key) const {
  return optionalMember<std::string>(*this, key,
                                     [](const ValueReader& v) { return v.readString(); });
}

std::expected<std::optional<int64_t>, DecodeFailure> ObjectReader::optionalInt64(
    std::string_view key) const {
  return optionalMember<int64_t>(*this, key, [](const ValueReader& v) { return v.readInt64(); });
}

std::expected<std::optional<double>, DecodeFailure> ObjectReader::optionalNumber(
    std::string_view key) const {
  return optionalMember<double>(*this, key, [](const ValueReader& v) { return v.readDouble(); });
}

std::expected<std::optional<bool>, DecodeFailure> ObjectReader::optionalBool(
    std::string_view key) const {
  return optionalMember<bool>(*this, key, [](const ValueReader& v) { return v.readBool(); });
}

std::expected<std::optional<JSONValue>, DecodeFailure> ObjectReader::optionalJsonValue(
    std::string_view key) const {
  // Built in place: g++ 12 misreads a moved optional<JSONValue> as
  // uninitialized (-Wmaybe-uninitialized).
  std::expected<std::optional<JSONValue>, DecodeFailure> result(std::in_place);
  std::optional<ValueReader> value = findPresent(key);
  // Null leaves the optional empty here, whereas jsonValue returns it as a value.
  if (value) result->emplace(internal::toJsonValue(internal::toElement(value->node_)));
  return result;
}

std::expected<std::optional<JSONValue::Object>, DecodeFailure> ObjectReader::optionalValueMap(
    std::string_view key) const {
  return optionalMember<JSONValue::Object>(
      *this, key, [](const ValueReader& v) -> std::expected<JSONValue::Object, DecodeFailure> {
        auto object = v.readObject();
        if (!object) return std::unexpected(std::move(object).error());
        JSONValue::Object members;
        for (size_t i = 0; i < object->size(); ++i) {
          auto value = object->valueAt(i).readValue();
          if (!value) return std::unexpected(std::move(value).error());
          // emplace keeps the first of a repeated key, in line with find.
          members.emplace(std::string(object->keyAt(i)), std::move(*value));
        }
        return members;
      });
}

std::expected<std::optional<std::map<std::string, std::string>>, DecodeFailure>
ObjectReader::optionalStringMap(std::string_view key) const {
  using Map = std::map<std::string, std::string>;
  return optionalMember<Map>(*this, key,
                             [](const ValueReader& v) -> std::expected<Map, DecodeFailure> {
                               auto object = v.readObject();
                               if (!object) return std::unexpected(std::move(object).error());
                               Map members;
                               for (size_t i = 0; i < object->size(); ++i) {
                                 // One null or non-string value fails the whole map, even under a
                                 // repeated key whose value would be dropped: {"a":"x","a":1} is a
                                 // typeMismatch. The failure spells out its path here, while the
                                 // local object reader that its frame points to still exists.
                                 auto value = object->valueAt(i).readString();
                                 if (!value) return std::unexpected(std::move(value).error());
                                 members.emplace(std::string(object->keyAt(i)), std::move(*value));
                               }
                               return members;
                             });
}

// Collects the handles in one pass, so that at need not walk the array again for each index.
ArrayReader::ArrayReader(internal::NodeHandle node, internal::PathFrame frame) : frame_(frame) {
  simdjson::dom::array array = internal::payloadOf<simdjson::dom::array>(internal::toElement(node));
  for (simdjson::dom::element item : array) elements_.push_back(internal::toHandle(item));
  size_ = elements_.size();
}

// The caller keeps i below the array's size; nothing is checked here.
ValueReader ArrayReader::at(size_t i) const {
  internal::PathFrame frame;
  frame.parent = &frame_;
  frame.index = i;
  frame.isRoot = false;
  return ValueReader(elements_[i], frame);
}

}  // namespace klovi::json
