// Node: one value of a parsed JSON text, read in place: the lean walker for
// readers that check a document's shape themselves (provider answers, hub
// listings, ledger lines read at hundreds of megabytes a second). Readers
// of versioned records with coding paths use value_reader.h instead.
//
// A Node is a small view into the Parser that made it (parser.h): it, its
// texts and every node reached from it are valid until that parser parses
// again or is destroyed. Scalars are read inline; walking an array or an
// object calls into the parser's document.
//
// Threading: a node belongs to the thread of its parser.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string_view>

#include "klovi/json/json_value.h"
#include "klovi/json/key_table.h"

namespace klovi::json {

class MemberRange;
class ElementRange;
namespace internal {
struct NodeAccess;
}  // namespace internal

// Which of an object's repeated keys becomes the JSONValue member.
enum class RepeatedKeys { keepFirst, keepLast };

class Node {
 public:
  // int64: an integer literal within the signed 64-bit range. uint64: an
  // integer literal above it but within 64 bits. number: every other number
  // (fractions, exponents, and integers wider than 64 bits when the parser
  // reads them as doubles).
  enum class Type : uint8_t { null, boolean, int64, uint64, number, string, array, object };

  // The null value.
  Node() = default;

  Type type() const { return type_; }
  bool isNull() const { return type_ == Type::null; }
  bool isString() const { return type_ == Type::string; }
  bool isArray() const { return type_ == Type::array; }
  bool isObject() const { return type_ == Type::object; }

  // The payload. Requires: the node has the type named.
  bool boolean() const { return payload_.boolean; }
  int64_t int64() const { return payload_.int64; }
  uint64_t uint64() const { return payload_.uint64; }
  double number() const { return payload_.number; }
  std::string_view string() const { return {payload_.text.data, payload_.text.size}; }

  // The text when the node is a string; nothing otherwise.
  std::optional<std::string_view> stringValue() const {
    if (type_ != Type::string) return std::nullopt;
    return string();
  }
  // Any number as a double; nothing for every other type.
  std::optional<double> numericValue() const {
    switch (type_) {
      case Type::int64:
        return static_cast<double>(payload_.int64);
      case Type::uint64:
        return static_cast<double>(payload_.uint64);
      case Type::number:
        return payload_.number;
      default:
        return std::nullopt;
    }
  }

  // Requires: an object.
  // The member under `key` (the first when the key is repeated); nothing
  // when the key is missing.
  std::optional<Node> find(std::string_view key) const;
  // Members in document order, repeated keys included.
  MemberRange members() const;
  // Puts the value of each member whose key `keys` holds into
  // slots[index of the key] and returns the set of filled indices as bits
  // (bit i for index i). The first of a repeated key is the one filed;
  // members with other keys are skipped; slots not filled are untouched.
  // Requires: `slots` has room for keys.size() nodes.
  uint64_t fileMembers(const KeyTable& keys, Node* slots) const;

  // Requires: an array. Elements in order.
  ElementRange elements() const;

  // Requires: an array or an object. The number of elements or members.
  size_t size() const;

  // The value as a JSONValue by the JSONValue reading rules, copied out.
  JSONValue toValue(RepeatedKeys repeated = RepeatedKeys::keepFirst) const;

 private:
  friend struct internal::NodeAccess;
  struct Text {
    const char* data;
    size_t size;
  };
  union Payload {
    // An array's or an object's place in the parser's document.
    alignas(8) unsigned char place[16] = {};
    bool boolean;
    int64_t int64;
    uint64_t uint64;
    double number;
    Text text;
  };

  Payload payload_;
  Type type_ = Type::null;
};

// The JSONValue integer rule: a whole value within the signed 64-bit range
// (2.0, 2e3, -0.0); nothing for a fraction, a value outside the range, an
// infinity or NaN.
inline std::optional<int64_t> wholeInt64(double value) {
  // 2^63 itself is out of range; every double below it converts exactly.
  if (!(value >= -9223372036854775808.0 && value < 9223372036854775808.0)) return std::nullopt;
  const auto whole = static_cast<int64_t>(value);
  if (static_cast<double>(whole) != value) return std::nullopt;
  return whole;
}

struct Member {
  std::string_view key;
  Node value;
};

// Iteration over an object's members (Value = Member) or an array's
// elements (Value = Node); each step reads the next one from the parser's
// document.
template <typename Value>
class NodeIterator {
 public:
  using value_type = Value;
  using difference_type = std::ptrdiff_t;

  const Value& operator*() const { return current_; }
  const Value* operator->() const { return &current_; }
  NodeIterator& operator++();
  void operator++(int) { ++*this; }
  bool operator==(std::default_sentinel_t) const { return done_; }

 private:
  friend struct internal::NodeAccess;
  alignas(8) unsigned char at_[16] = {};
  alignas(8) unsigned char end_[16] = {};
  Value current_;
  bool done_ = true;
};

// Both are instantiated once, in node.cpp.
extern template class NodeIterator<Member>;
extern template class NodeIterator<Node>;
using MemberIterator = NodeIterator<Member>;
using ElementIterator = NodeIterator<Node>;

class MemberRange {
 public:
  explicit MemberRange(const Node& object) : object_(object) {}
  MemberIterator begin() const;
  std::default_sentinel_t end() const { return {}; }

 private:
  Node object_;
};

class ElementRange {
 public:
  explicit ElementRange(const Node& array) : array_(array) {}
  ElementIterator begin() const;
  std::default_sentinel_t end() const { return {}; }

 private:
  Node array_;
};

inline MemberRange Node::members() const { return MemberRange(*this); }
inline ElementRange Node::elements() const { return ElementRange(*this); }

}  // namespace klovi::json
