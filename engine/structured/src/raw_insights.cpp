#include "klovi/structured/raw_insights.h"

#include <unicode/uchar.h>

#include "klovi/json/parser.h"
#include "klovi/platform/unicode.h"

namespace klovi::structured {

namespace {

namespace unicode = platform::unicode;
using json::Node;

// Space separators and the tab; line breaks are not horizontal.
bool isHorizontalSpace(char32_t c) {
  return c == U'\t' || u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
}

// A fence line opens, after horizontal white space, with three backquotes.
// Anything may follow them (a language tag such as json).
bool isFence(std::string_view line) {
  std::size_t at = 0;
  while (at < line.size()) {
    const std::size_t next = at + unicode::firstScalars(line.substr(at), 1).size();
    const std::u32string scalar = unicode::scalars(line.substr(at, next - at));
    if (scalar.empty() || !isHorizontalSpace(scalar.front())) break;
    at = next;
  }
  return line.substr(at).starts_with("```");
}

// Lines end at a line feed that is a character by itself; a carriage return
// and a line feed together are one character that ends no line, so an
// answer written with CRLF line ends is one single line here.
std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) {
      lines.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  lines.push_back(text.substr(start));
  return lines;
}

// Each reader returns false when the value under `key` has the wrong JSON
// type, which makes the whole answer undecodable; a missing key and null
// both leave the field absent.
// The value under `key` when it is present and not null.
std::optional<Node> presentValue(const Node& object, std::string_view key) {
  std::optional<Node> value = object.find(key);
  if (value && value->isNull()) return std::nullopt;
  return value;
}

bool readText(const Node& object, std::string_view key, std::optional<std::string>& out) {
  std::optional<Node> value = presentValue(object, key);
  if (!value) return true;
  if (!value->isString()) return false;
  out.emplace(value->string());
  return true;
}

// Reads a list whose elements must all be objects, each read by `readOne`.
template <typename T, typename ReadOne>
bool readList(const Node& object, std::string_view key, std::optional<std::vector<T>>& out,
              ReadOne readOne) {
  std::optional<Node> value = presentValue(object, key);
  if (!value) return true;
  if (!value->isArray()) return false;
  std::vector<T> items;
  for (const Node& element : value->elements()) {
    if (!element.isObject()) return false;
    T item;
    if (!readOne(element, item)) return false;
    items.push_back(std::move(item));
  }
  out = std::move(items);
  return true;
}

bool readEvidence(const Node& object, RawInsights::Evidence& out) {
  return readText(object, "quote", out.quote);
}

bool readDecision(const Node& object, RawInsights::Decision& out) {
  return readText(object, "statement", out.statement) &&
         readText(object, "confidence", out.confidence) &&
         readList(object, "evidence", out.evidence, readEvidence);
}

bool readActionItem(const Node& object, RawInsights::ActionItem& out) {
  return readText(object, "task", out.task) && readText(object, "owner", out.owner) &&
         readText(object, "due_text", out.dueText) &&
         readList(object, "evidence", out.evidence, readEvidence);
}

}  // namespace

std::string RawInsights::jsonText(std::string_view answer) {
  const std::vector<std::string_view> lines = splitLines(answer);
  std::size_t open = 0;
  while (open < lines.size() && !isFence(lines[open])) ++open;
  if (open == lines.size()) return std::string(unicode::trimWhiteSpace(answer));

  std::size_t close = open + 1;
  while (close < lines.size() && !isFence(lines[close])) ++close;
  std::string payload;
  for (std::size_t i = open + 1; i < close; ++i) {
    if (i > open + 1) payload.push_back('\n');
    payload.append(lines[i]);
  }
  return std::string(unicode::trimWhiteSpace(payload));
}

std::optional<RawInsights> RawInsights::decode(std::string_view modelOutput) {
  const std::string payload = jsonText(unicode::repairedUtf8(modelOutput));
  if (payload.empty()) return std::nullopt;

  // A fresh parser per call: decoding is reentrant, and the answer is small
  // next to the summary that preceded it. Its depth limit turns absurdly
  // nested answers into an error rather than deep recursion.
  json::Parser parser({.wideIntegersAsDoubles = false});
  auto root = parser.parse(payload);
  if (!root || !root->isObject()) return std::nullopt;

  RawInsights raw;
  if (!readList(*root, "decisions", raw.decisions, readDecision)) return std::nullopt;
  if (!readList(*root, "action_items", raw.actionItems, readActionItem)) return std::nullopt;
  return raw;
}

}  // namespace klovi::structured
