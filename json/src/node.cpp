/*
 * Reads parsed nodes: member lookup, bulk filing of known members, conversion to an owned
 * JSONValue, and iteration. Scalars sit decoded in the node, while arrays and objects keep a
 * stored simdjson element that is loaded back when their contents are needed. Iterators likewise
 * hold their native positions as raw bytes, and begin() and operator++ share one advance step.
 */
#include "klovi/json/node.h"

#include "dom_node.h"

namespace klovi::json {

using internal::NodeAccess;

std::optional<Node> Node::find(std::string_view key) const {
  simdjson::dom::element value;
  // A member whose value is null is still found and comes back as a null node.
  if (NodeAccess::object(*this).at_key(key).get(value) != simdjson::SUCCESS) return std::nullopt;
  return NodeAccess::of(value);
}

// Returns a mask of the slots written: members at indexes 0 and 2 give 5. Other slots are left
// untouched, so read a slot only when its bit is set.
uint64_t Node::fileMembers(const KeyTable& keys, Node* slots) const {
  uint64_t filled = 0;
  for (simdjson::dom::key_value_pair member : NodeAccess::object(*this)) {
    const std::optional<size_t> index = keys.find(member.key);
    if (!index) continue;
    // Needs an index below 64, the width of the mask.
    const uint64_t bit = uint64_t{1} << *index;
    if ((filled & bit) != 0) continue;  // the first of a repeated key stays
    NodeAccess::fill(member.value, slots[*index]);
    filled |= bit;
  }
  return filled;
}

// Valid only for arrays and objects, since any other type would be loaded as an array.
size_t Node::size() const {
  if (type_ == Type::object) return NodeAccess::object(*this).size();
  return NodeAccess::array(*this).size();
}

JSONValue Node::toValue(RepeatedKeys repeated) const {
  switch (type_) {
    case Type::null:
      return JSONValue::null();
    case Type::boolean:
      return JSONValue::boolean(payload_.boolean);
    case Type::int64:
      return JSONValue::integer(payload_.int64);
    case Type::uint64:
      // Goes straight to a double, so 2^64 - 1 becomes 2^64.
      return JSONValue::number(static_cast<double>(payload_.uint64));
    case Type::number:
      // A whole double in range becomes an integer, so 12.0 reads as 12.
      if (std::optional<int64_t> whole = wholeInt64(payload_.number)) {
        return JSONValue::integer(*whole);
      }
      return JSONValue::number(payload_.number);
    case Type::string:
      return JSONValue::string(std::string(string()));
    case Type::array:
    case Type::object:
      break;
  }
  return internal::toJsonValue(NodeAccess::element(*this), repeated);
}

MemberIterator MemberRange::begin() const {
  MemberIterator it;
  const simdjson::dom::object object = NodeAccess::object(object_);
  NodeAccess::start(it, object.begin(), object.end());
  // Loads the first member without stepping, or marks the iterator done when the object is empty.
  return NodeAccess::advance(it, true);
}

ElementIterator ElementRange::begin() const {
  ElementIterator it;
  const simdjson::dom::array array = NodeAccess::array(array_);
  NodeAccess::start(it, array.begin(), array.end());
  return NodeAccess::advance(it, true);
}

template <typename Value>
NodeIterator<Value>& NodeIterator<Value>::operator++() {
  return NodeAccess::advance(*this, false);
}

// operator++ is defined only in this source file, so each value type used elsewhere needs its
// instantiation here.
template class NodeIterator<Member>;
template class NodeIterator<Node>;

namespace internal {

MemberIterator& NodeAccess::advance(MemberIterator& it, bool first) {
  using Native = simdjson::dom::object::iterator;
  auto at = load<Native>(it.at_);
  if (!first) ++at;
  // The end test must come before at.key() and at.value(), which may not be read at the end
  // position.
  if (!(at != load<Native>(it.end_))) {
    it.done_ = true;
    return it;
  }
  store(at, it.at_);
  it.current_ = Member{at.key(), of(at.value())};
  return it;
}

ElementIterator& NodeAccess::advance(ElementIterator& it, bool first) {
  using Native = simdjson::dom::array::iterator;
  auto at = load<Native>(it.at_);
  if (!first) ++at;
  if (at == load<Native>(it.end_)) {
    it.done_ = true;
    return it;
  }
  store(at, it.at_);
  it.current_ = of(*at);
  return it;
}

}  // namespace internal
}  // namespace klovi::json
