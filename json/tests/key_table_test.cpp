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

// A full table: names that share lengths and leading words fill its slots
// as densely as a table can, and every lookup still ends.
constexpr KeyTable kFull = {
    "k00",
    "k01",
    "k02",
    "k03",
    "k04",
    "k05",
    "k06",
    "k07",
    "k08",
    "k09",
    "k10",
    "k11",
    "k12",
    "k13",
    "k14",
    "k15",
    "k16",
    "k17",
    "k18",
    "k19",
    "k20",
    "k21",
    "k22",
    "k23",
    "k24",
    "k25",
    "k26",
    "k27",
    "k28",
    "k29",
    "k30",
    "k31",
    "k32",
    "k33",
    "k34",
    "k35",
    "k36",
    "k37",
    "k38",
    "k39",
    "member_name_00",
    "member_name_01",
    "member_name_02",
    "member_name_03",
    "member_name_04",
    "member_name_05",
    "member_name_06",
    "member_name_07",
    "member_name_08",
    "member_name_09",
    "member_name_10",
    "member_name_11",
    "member_name_12",
    "member_name_13",
    "member_name_14",
    "member_name_15",
    "a_much_longer_member_name_number_0",
    "a_much_longer_member_name_number_1",
    "a_much_longer_member_name_number_2",
    "a_much_longer_member_name_number_3",
    "a_much_longer_member_name_number_4",
    "a_much_longer_member_name_number_5",
    "a_much_longer_member_name_number_6",
    "a_much_longer_member_name_number_7",
};

TEST(KeyTable, AFullTableFindsEveryNameAndNoStranger) {
  static_assert(kFull.size() == KeyTable::kMaxKeys);
  for (size_t i = 0; i < kFull.size(); ++i) {
    const std::string key(kFull.name(i));
    EXPECT_EQ(kFull.find(key), i) << key;
  }
  for (const char* stranger : {"k40", "k99", "k0", "k000", "member_name_16", "member_name_0",
                               "a_much_longer_member_name_number_8", "", "a"}) {
    EXPECT_EQ(kFull.find(stranger), std::nullopt) << stranger;
  }
}

}  // namespace
}  // namespace klovi::json
