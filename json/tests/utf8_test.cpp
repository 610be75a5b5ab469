// UTF-8 validation and repair agree with each other and with the Unicode
// rule of one U+FFFD per maximal ill-formed subsequence.
#include "klovi/json/utf8.h"

#include <gtest/gtest.h>

#include <string>

#include "klovi/platform/unicode.h"

namespace klovi::json {
namespace {

TEST(Utf8, ValidationAndRepair) {
  const struct {
    std::string_view bytes;
    std::string_view repaired;
  } cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {"\xFF", "\xEF\xBF\xBD"},
      {"a\xC3", "a\xEF\xBF\xBD"},
      {"\xE2\x82z", "\xEF\xBF\xBDz"},
      {"\xF0\x9F\x98", "\xEF\xBF\xBD"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xE0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    const bool valid = c.bytes == c.repaired;
    EXPECT_EQ(isValidUtf8(c.bytes), valid) << c.repaired;
    EXPECT_EQ(repairedUtf8(c.bytes), c.repaired) << c.repaired;
    EXPECT_EQ(platform::unicode::repairedUtf8(c.bytes), c.repaired) << c.repaired;
  }
}

}  // namespace
}  // namespace klovi::json
