/*
 * Checks that differently written Notion ids are reduced to one lowercase spelling, either
 * hyphenated or as 32 bare digits, and that text which is not such an id yields no value.
 */
#include "klovi/delivery/core/notion_id.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace klovi::delivery {
namespace {

TEST(NotionID, CanonicalFormTable) {
  const std::string canonical = "0123abcd-4567-89ef-0123-456789abcdef";
  // Outer whitespace is trimmed and hyphens are ignored wherever they stand, then 32 hex digits
  // must remain. Rows with 31 and 33 digits fix both sides of that count, and a space between
  // digits is refused although one at the edge is not.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"0123abcd456789ef0123456789abcdef", canonical},
      {"0123ABCD-4567-89EF-0123-456789ABCDEF", canonical},
      {" \t0123abcd456789ef0123456789abcdef\n", canonical},
      {"--0123abcd-456789ef0123456789abcd-ef-", canonical},
      {"0123abcd456789ef0123456789abcde", std::nullopt},
      {"0123abcd456789ef0123456789abcdef0", std::nullopt},
      {"0123abcd456789ef0123456789abcdeg", std::nullopt},
      {"0123abcd 456789ef0123456789abcdef", std::nullopt},
      {"{0123abcd456789ef0123456789abcdef}", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(NotionID::canonical(text), expected) << text;
  }
}

TEST(NotionID, CompactFormTable) {
  const std::string compact = "0123abcd456789ef0123456789abcdef";
  // The last row has 32 characters but 33 bytes, and its accented letter is no hex digit.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"0123ABCD456789EF0123456789ABCDEF", compact},
      {" 0123abcd-4567-89ef-0123-456789abcdef\n", compact},
      {"0-123abcd4567-89ef0123456789abcdef", compact},
      {"0123abcd456789ef0123456789abcde", std::nullopt},
      {"0123abcd456789ef0123456789abcdef0", std::nullopt},
      {"{0123abcd456789ef0123456789abcdef}", std::nullopt},
      {"0123abcd456789ef0123456789abcdeg", std::nullopt},
      {"0123abcd456789ef0123456789abcd\u00e9f", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(NotionID::compact(text), expected) << text;
  }
}

}  // namespace
}  // namespace klovi::delivery
