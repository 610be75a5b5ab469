// JSON transcripts: an object with a "segments" list, or a list, of items
// with "start", "end", "text" and "speaker". Values are read leniently, the
// way transcripts exported by other tools write them (numbers as strings,
// speakers as numbers).
#include <charconv>
#include <cmath>
#include <string>
#include <vector>

#include "import_scan.h"
#include "klovi/engine/import_parsers.h"
#include "klovi/json/parser.h"
#include "klovi/json/writer.h"
#include "klovi/platform/unicode.h"

namespace klovi::engine {
namespace {

using json::Node;
using Error = ImportParsers::ParseError;

// A number's value: absent or null 0, booleans 1 and 0, a string as the
// number it spells (blank 0); lists and objects 0.
[[nodiscard]] std::expected<double, Error> number(const std::optional<Node>& value) {
  if (!value) return 0.0;
  switch (value->type()) {
    case Node::Type::boolean:
      return value->boolean() ? 1.0 : 0.0;
    case Node::Type::int64:
    case Node::Type::uint64:
    case Node::Type::number:
      return *value->numericValue();
    case Node::Type::string: {
      const std::string_view trimmed = import_scan::trim(value->string());
      if (trimmed.empty()) return 0.0;
      if (auto parsed = import_scan::floatingNumber(trimmed)) return *parsed;
      return std::unexpected(
          Error{"could not convert string to float: " + std::string(value->string())});
    }
    default:
      return 0.0;
  }
}

// The shortest text that reads back as `value`, with ".0" on a whole value:
// 3.0 is "3.0", 0.1 is "0.1", 1e-05 and 1e+16 in exponent form.
std::string doubleText(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buffer[64];
  const double magnitude = std::fabs(value);
  const bool exponent = magnitude != 0 && (magnitude < 1e-4 || magnitude >= 1e16);
  auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, value,
                    exponent ? std::chars_format::scientific : std::chars_format::fixed);
  (void)ec;  // 64 bytes hold every shortest double
  std::string text(buffer, end);
  if (!exponent && text.find('.') == std::string::npos) text += ".0";
  if (exponent) {
    // "1e-05", "1e+16": at least two exponent digits, as C prints them.
    const std::size_t e = text.find('e');
    std::string digits = text.substr(e + 2);
    if (digits.size() < 2) digits.insert(0, "0");
    text = text.substr(0, e + 2) + digits;
  }
  return text;
}

// A value as text: absent "", null "None", a string itself, integers and
// booleans as decimal integers, other numbers by doubleText(), lists and
// objects as JSON.
std::string text(const std::optional<Node>& value) {
  if (!value) return {};
  switch (value->type()) {
    case Node::Type::null:
      return "None";
    case Node::Type::string:
      return std::string(value->string());
    case Node::Type::boolean:
      return value->boolean() ? "1" : "0";
    case Node::Type::int64:
      return std::to_string(value->int64());
    case Node::Type::uint64:
      return std::to_string(value->uint64());
    case Node::Type::number:
      return doubleText(value->number());
    default:
      return json::write(value->toValue(), json::WritePolicy::canonical()).value_or(std::string());
  }
}

bool truthy(const Node& value) {
  switch (value.type()) {
    case Node::Type::null:
      return false;
    case Node::Type::boolean:
      return value.boolean();
    case Node::Type::string:
      return !value.string().empty();
    case Node::Type::array:
    case Node::Type::object:
      return value.size() > 0;
    default:
      return *value.numericValue() != 0;
  }
}

}  // namespace

std::expected<std::vector<Segment>, ImportParsers::ParseError> ImportParsers::parseJSON(
    std::string_view input) {
  if (!platform::unicode::isValidUtf8(input)) return std::unexpected(Error{"input is not utf-8"});
  json::Parser parser;
  auto root = parser.parse(input);
  if (!root) return std::unexpected(Error{root.error().message});

  std::vector<Node> items;
  if (root->isObject()) {
    if (std::optional<Node> list = root->find("segments"); list && list->isArray()) {
      for (Node item : list->elements()) items.push_back(item);
    }
  } else if (root->isArray()) {
    for (Node item : root->elements()) items.push_back(item);
  } else {
    return std::unexpected(Error{"JSON input must be an object with `segments` or a list"});
  }

  std::vector<Segment> segments;
  for (const Node& item : items) {
    if (!item.isObject() || item.size() == 0) continue;
    const std::optional<Node> textValue = item.find("text");
    if (!textValue) continue;
    // The times are read first: a bad one fails the whole parse, even in an
    // item whose text turns out empty.
    const std::optional<Node> startValue = item.find("start");
    auto start = number(startValue);
    if (!start) return std::unexpected(start.error());
    const std::optional<Node> endValue = item.find("end");
    auto end = number(endValue ? endValue : startValue);
    if (!end) return std::unexpected(end.error());
    const std::string words(import_scan::trim(text(textValue)));
    if (words.empty()) continue;
    std::string speaker;
    if (std::optional<Node> who = item.find("speaker"); who && truthy(*who)) speaker = text(who);
    segments.push_back(import_scan::makeSegment(*start, *end, words, speaker));
  }
  return segments;
}

}  // namespace klovi::engine
