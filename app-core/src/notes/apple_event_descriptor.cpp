/*
 * Turns a tree of texts and lists into one byte string and back again. The bytes open with a
 * four-byte magic, then the root node; a node is a tag byte, a big-endian 32-bit count and a
 * payload, which is raw text or that many child nodes. Flattening measures the tree first, so the
 * size limit is tested before anything is written. Unflattening walks the bytes with a cursor that
 * moves only past lengths already checked, and it yields a whole tree or none.
 */
#include "klovi/app/notes/apple_event_descriptor.h"

#include <cstdint>

namespace klovi::app {
namespace {

constexpr std::string_view kMagic = "KAE1";
constexpr char kText = 'T';
constexpr char kList = 'L';
// Bounds the recursion in Reader::node. The root is read at depth 0, so 16 further levels may sit
// below it and a node at depth 17 fails the parse.
constexpr int kMaxDepth = 16;
constexpr size_t kHeader = 5;  // the tag and a 32-bit count

// Writes the high byte first, as Reader::node expects: 258 becomes the bytes 0, 0, 1, 2.
void appendCount(std::string& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += static_cast<char>((value >> shift) & 0xff);
  }
}

class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}

  std::optional<AppleEventDescriptor> node(int depth) {
    // The subtraction cannot wrap, because at_ is never moved beyond the size.
    if (depth > kMaxDepth || bytes_.size() - at_ < kHeader) return std::nullopt;
    const char tag = bytes_[at_];
    uint32_t count = 0;
    for (size_t i = 1; i < kHeader; ++i) {
      // Without the cast, a byte of 0x80 or more could be sign-extended where char is signed and
      // would spoil the higher bytes of the count.
      count = (count << 8) | static_cast<unsigned char>(bytes_[at_ + i]);
    }
    at_ += kHeader;
    if (tag == kText) {
      // Compared with what is left rather than as at_ + count, so a huge count cannot overflow the
      // sum.
      if (bytes_.size() - at_ < count) return std::nullopt;
      std::string text(bytes_.substr(at_, count));
      at_ += count;
      return AppleEventDescriptor::text(std::move(text));
    }
    if (tag != kList) return std::nullopt;
    // Every item takes at least a header: a count beyond that cannot be
    // honest, and must not size an allocation.
    if (count > (bytes_.size() - at_) / kHeader) return std::nullopt;
    std::vector<AppleEventDescriptor> items;
    // With 52 bytes left, a count above 10 has already been refused.
    items.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
      auto item = node(depth + 1);
      if (!item) return std::nullopt;
      items.push_back(std::move(*item));
    }
    return AppleEventDescriptor::list(std::move(items));
  }
  bool atEnd() const { return at_ == bytes_.size(); }

 private:
  std::string_view bytes_;
  size_t at_ = 0;
};

}  // namespace

AppleEventDescriptor AppleEventDescriptor::text(std::string value) {
  return AppleEventDescriptor(std::move(value));
}

AppleEventDescriptor AppleEventDescriptor::list(std::vector<AppleEventDescriptor> items) {
  return AppleEventDescriptor(std::move(items));
}

AppleEventDescriptor AppleEventDescriptor::texts(std::vector<std::string> values) {
  List items;
  items.reserve(values.size());
  for (std::string& value : values) items.push_back(text(std::move(value)));
  return list(std::move(items));
}

const std::vector<AppleEventDescriptor>& AppleEventDescriptor::items() const {
  // Gives a text node an empty list to refer to; it is static so the returned reference stays
  // valid.
  static const List kNone;
  const List* items = std::get_if<List>(&value_);
  return items != nullptr ? *items : kNone;
}

std::optional<std::string> AppleEventDescriptor::takeText() && {
  std::string* text = std::get_if<std::string>(&value_);
  if (text == nullptr) return std::nullopt;
  return std::move(*text);
}

std::vector<AppleEventDescriptor> AppleEventDescriptor::takeItems() && {
  List* items = std::get_if<List>(&value_);
  if (items == nullptr) return {};
  return std::move(*items);
}

// A list of "ab" and "c" takes 5 + (5 + 2) + (5 + 1) = 18 bytes, to which flatten adds 4 for the
// magic. It must agree with appendFlattened, or the limit would be tested against a wrong size.
size_t AppleEventDescriptor::flattenedSize() const {
  size_t size = kHeader;
  if (const std::string* value = textValue()) return size + value->size();
  for (const AppleEventDescriptor& item : items()) size += item.flattenedSize();
  return size;
}

std::optional<std::string> AppleEventDescriptor::flatten(size_t maxBytes) const {
  const size_t size = kMagic.size() + flattenedSize();
  if (size > maxBytes) return std::nullopt;
  std::string out;
  out.reserve(size);
  out += kMagic;
  appendFlattened(out);
  return out;
}

void AppleEventDescriptor::appendFlattened(std::string& out) const {
  if (const std::string* value = textValue()) {
    out += kText;
    appendCount(out, static_cast<uint32_t>(value->size()));
    out += *value;
    return;
  }
  out += kList;
  appendCount(out, static_cast<uint32_t>(items().size()));
  for (const AppleEventDescriptor& item : items()) item.appendFlattened(out);
}

std::optional<AppleEventDescriptor> AppleEventDescriptor::unflatten(std::string_view bytes) {
  if (!bytes.starts_with(kMagic)) return std::nullopt;
  Reader reader(bytes.substr(kMagic.size()));
  auto node = reader.node(0);
  // Bytes left over after the root node make the input invalid.
  if (!node || !reader.atEnd()) return std::nullopt;
  return node;
}

}  // namespace klovi::app
