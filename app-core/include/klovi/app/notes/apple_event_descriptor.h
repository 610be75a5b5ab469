// app::AppleEventDescriptor: the reply of one Notes bridge handler, a text
// or a list of descriptors (in practice a list of texts, or a list of lists
// of texts). It crosses the helper wire flattened into bytes of our own
// layout (app-core/FORMAT.md, "Flattened descriptor").
//
// A plain value; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace klovi::app {

class AppleEventDescriptor {
 public:
  static AppleEventDescriptor text(std::string value);
  static AppleEventDescriptor list(std::vector<AppleEventDescriptor> items);
  // A list of texts.
  static AppleEventDescriptor texts(std::vector<std::string> values);

  bool isList() const { return std::holds_alternative<List>(value_); }
  // The text of a text descriptor; none for a list.
  const std::string* textValue() const { return std::get_if<std::string>(&value_); }
  // The items of a list; empty for a text.
  const std::vector<AppleEventDescriptor>& items() const;

  // The same, taken out of the descriptor (which is left empty): large
  // replies are read without copying their texts.
  std::optional<std::string> takeText() &&;
  std::vector<AppleEventDescriptor> takeItems() &&;

  // The size of the flattened form, in bytes.
  size_t flattenedSize() const;
  // The flattened bytes; none when they would pass `maxBytes`.
  std::optional<std::string> flatten(size_t maxBytes) const;
  // The descriptor that `bytes` flatten; none unless they are exactly one
  // well-formed descriptor (lists nest at most 16 deep).
  static std::optional<AppleEventDescriptor> unflatten(std::string_view bytes);

  friend bool operator==(const AppleEventDescriptor&, const AppleEventDescriptor&) = default;

 private:
  using List = std::vector<AppleEventDescriptor>;
  explicit AppleEventDescriptor(std::variant<std::string, List> value) : value_(std::move(value)) {}
  void appendFlattened(std::string& out) const;

  std::variant<std::string, List> value_;
};

}  // namespace klovi::app
