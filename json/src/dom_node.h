// The bridge between the opaque handles of value_reader.h and node.h and
// the simdjson DOM that backs them.
#pragma once

#include <simdjson.h>

#include <cstring>
#include <type_traits>

#include "klovi/json/node.h"
#include "klovi/json/value_reader.h"

namespace klovi::json::internal {

static_assert(sizeof(simdjson::dom::element) <= sizeof(NodeHandle::bytes));
static_assert(alignof(simdjson::dom::element) <= alignof(NodeHandle));
static_assert(std::is_trivially_copyable_v<simdjson::dom::element>);

// Copies a trivially copyable simdjson value into opaque storage and back.
template <typename T, size_t N>
void store(const T& value, unsigned char (&bytes)[N]) {
  static_assert(sizeof(T) <= N && std::is_trivially_copyable_v<T>);
  std::memcpy(bytes, static_cast<const void*>(&value), sizeof(T));
}
template <typename T, size_t N>
T load(const unsigned char (&bytes)[N]) {
  static_assert(sizeof(T) <= N && std::is_trivially_copyable_v<T>);
  T value;
  std::memcpy(static_cast<void*>(&value), bytes, sizeof(T));
  return value;
}

inline simdjson::dom::element toElement(const NodeHandle& handle) {
  return load<simdjson::dom::element>(handle.bytes);
}

inline NodeHandle toHandle(const simdjson::dom::element& element) {
  NodeHandle handle;
  store(element, handle.bytes);
  return handle;
}

// A whole number within the signed 64-bit range, by the JSONValue rule.
inline bool wholeInt64(double value, int64_t* out) {
  std::optional<int64_t> whole = json::wholeInt64(value);
  if (!whole) return false;
  *out = *whole;
  return true;
}

// The payload of an element already known to hold a T. simdjson's
// get(T&) avoids the temporaries that value_unsafe() chains leave behind.
template <typename T>
T payloadOf(const simdjson::dom::element& element) {
  T value{};
  simdjson::error_code error = element.get(value);
  (void)error;  // the caller checked the type first
  return value;
}

// The JSONValue reading rules over one DOM element.
JSONValue toJsonValue(const simdjson::dom::element& element,
                      RepeatedKeys repeated = RepeatedKeys::keepFirst);

// Makes and opens Nodes and their iterators.
struct NodeAccess {
  static Node of(const simdjson::dom::element& element) {
    Node node;
    fill(element, node);
    return node;
  }
  // Makes `node` the node of `element`, written in place: a node built
  // aside and copied over is read back before its parts are stored, which
  // stalls a loop that fills many.
  static void fill(const simdjson::dom::element& element, Node& node) {
    using simdjson::dom::element_type;
    switch (element.type()) {
      case element_type::NULL_VALUE:
        node.type_ = Node::Type::null;
        return;
      case element_type::BOOL:
        node.type_ = Node::Type::boolean;
        node.payload_.boolean = payloadOf<bool>(element);
        return;
      case element_type::INT64:
        node.type_ = Node::Type::int64;
        node.payload_.int64 = payloadOf<int64_t>(element);
        return;
      case element_type::UINT64:
        node.type_ = Node::Type::uint64;
        node.payload_.uint64 = payloadOf<uint64_t>(element);
        return;
      case element_type::DOUBLE:
        node.type_ = Node::Type::number;
        node.payload_.number = payloadOf<double>(element);
        return;
      case element_type::STRING: {
        const auto text = payloadOf<std::string_view>(element);
        node.type_ = Node::Type::string;
        node.payload_.text = {text.data(), text.size()};
        return;
      }
      case element_type::ARRAY:
        node.type_ = Node::Type::array;
        break;
      case element_type::OBJECT:
        node.type_ = Node::Type::object;
        break;
    }
    store(element, node.payload_.place);
  }
  static simdjson::dom::element element(const Node& node) {
    return load<simdjson::dom::element>(node.payload_.place);
  }
  static simdjson::dom::object object(const Node& node) {
    return payloadOf<simdjson::dom::object>(element(node));
  }
  static simdjson::dom::array array(const Node& node) {
    return payloadOf<simdjson::dom::array>(element(node));
  }

  template <typename Iterator, typename Native>
  static void start(Iterator& it, const Native& at, const Native& end) {
    store(at, it.at_);
    store(end, it.end_);
    it.done_ = false;
  }
  static MemberIterator& advance(MemberIterator& it, bool first);
  static ElementIterator& advance(ElementIterator& it, bool first);
};

}  // namespace klovi::json::internal
