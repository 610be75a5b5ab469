// Helpers the usage-ledger and receipts folds share. Private to the library.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "klovi/json/node.h"
#include "klovi/platform/unicode.h"

namespace klovi::library::internal {

// The line without spaces (the Unicode space separators) and tabs at both
// ends; line breaks and carriage returns stay. Requires: valid UTF-8.
std::string_view trimSpacesAndTabs(std::string_view line);

// Whether every byte is below 0x80, tested eight bytes at a time.
bool isAscii(std::string_view bytes);

// Calls `use` with `bytes` when they are valid UTF-8, else with a copy in
// which each ill-formed sequence is U+FFFD: the copy is made only when
// needed, as nearly every ledger line is valid.
template <typename Use>
void withRepairedUtf8(std::string_view bytes, Use&& use) {
  if (isAscii(bytes) || platform::unicode::isValidUtf8(bytes)) {
    use(bytes);
  } else {
    const std::string repaired = platform::unicode::repairedUtf8(bytes);
    use(std::string_view(repaired));
  }
}

// A byte that is ASCII and none of the white space or line break
// characters: a text that begins and ends with one needs no trimming.
bool isPlainAscii(char c);

// platform::unicode::trimWhiteSpace, without decoding a line that needs no
// trimming.
std::string_view trimWhiteSpaceAndLineBreaks(std::string_view line);

// A JSON integer: an integer literal (above the signed 64-bit range: the
// largest signed value), or a number with a whole value; none otherwise.
// Inline: the ledger reads four of them from every line.
inline std::optional<std::int64_t> integer(const json::Node& node) {
  switch (node.type()) {
    case json::Node::Type::int64:
      return node.int64();
    case json::Node::Type::uint64:
      return std::numeric_limits<std::int64_t>::max();
    case json::Node::Type::number:
      return json::wholeInt64(node.number());
    default:
      return std::nullopt;
  }
}

}  // namespace klovi::library::internal
