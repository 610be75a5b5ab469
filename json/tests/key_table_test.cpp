// KeyTable lookups: every name is found at its index and nothing else is,
// whatever the length, and names that share a length or a leading word
// stay apart.
#include "klovi/json/key_table.h"

#include <gtest/gtest.h>

#include <string>

namespace klovi::json {
namespace {

constexpr KeyTable kKeys = {
    "",
    "v",
    "ab",
    "abc",
    "abcd",
    "abce",
    "attempt",
    "abcdefgh",
    "abcdefgh_x",
    "abcdefgh_y",
    "attempted_at",
    "completed_at",
    "profile_fingerprint",
    "a_name_that_is_thirty_two_bytes!",
    "a_name_that_is_thirty_three_bytes",
    "a_name_that_is_much_longer_than_thirty_two_bytes",
};

TEST(KeyTable, FindsEachNameAtItsIndexAndNothingElse) {
  static_assert(kKeys.size() == 16);
  static_assert(kKeys.find("attempted_at") == 10);
  for (size_t i = 0; i < kKeys.size(); ++i) {
    // A copy, so that no lookup can succeed by comparing addresses.
    const std::string key(kKeys.name(i));
    EXPECT_EQ(kKeys.find(key), i) << key;
  }
  for (const char* stranger :
       {"w", "ac", "abd", "abcf", "bbcd", "attempu", "abcdefgi", "abcdefgh_z", "bbcdefgh_x",
        "attempted_au", "profile_fingerprinT", "a_name_that_is_thirty_two_bytes?",
        "a_name_that_is_thirty_two_bytes!!", "a_name_that_is_much_longer_than_thirty_two_byteS"}) {
    EXPECT_EQ(kKeys.find(stranger), std::nullopt) << stranger;
  }
  constexpr KeyTable kNoEmpty = {"a"};
  EXPECT_EQ(kNoEmpty.find(""), std::nullopt);
}

}  // namespace
}  // namespace klovi::json
