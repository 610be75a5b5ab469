/*
 * Checks how settings are read from text. The parse functions take an optional raw value and fall
 * back to a default, or to nullopt for a language; the environment functions look a name up in the
 * environment they are given.
 */
#include "klovi/transcription/environment_values.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

#include "klovi/platform/fixed_environment.h"
#include "segment_fixtures.h"

namespace klovi::engine {
namespace {

TEST(EnvironmentValuesTest, Doubles) {
  struct Case {
    std::optional<std::string> value;
    double expected;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // White space around the number is dropped, U+00A0 and U+2003 included. The rest must be a
  // number as a whole, so "2 s" and "1,5" give the default 7.
  const Case cases[] = {
      {std::nullopt, 7}, {"", 7},    {" \n\t", 7}, {"0.25", 0.25},
      {" -1e2\n", -100}, {"+3", 3},  {"inf", inf}, {"-Infinity", -inf},
      {"1,5", 7},        {"2 s", 7}, {"abc", 7},   {"\u00a04\u2003", 4},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parseEnvironmentDouble(c.value, 7), c.expected) << c.value.value_or("<unset>");
  }
  // NaN compares unequal even to itself, so it cannot stand in the table.
  EXPECT_TRUE(std::isnan(parseEnvironmentDouble("nan", 7)));
}

TEST(EnvironmentValuesTest, Flags) {
  struct Case {
    std::optional<std::string> value;
    bool defaultValue;
    bool expected;
  };
  // Unset or blank text gives the default, but an unknown word such as "maybe" or "onn" is false
  // even where the default is true.
  const Case cases[] = {
      {std::nullopt, true, true}, {"", false, false},   {"   ", true, true},  {"1", false, true},
      {" TRUE\n", false, true},   {"Yes", false, true}, {"on", false, true},  {"0", true, false},
      {"maybe", true, false},     {"no", true, false},  {"onn", true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parseEnvironmentFlag(c.value, c.defaultValue), c.expected)
        << c.value.value_or("<unset>");
  }
}

TEST(EnvironmentValuesTest, Language) {
  struct Case {
    std::optional<std::string> value;
    std::optional<std::string> expected;
  };
  // The part before the separator must be two letters, counted as characters and not bytes, as the
  // accented pair shows. Spaces around it are trimmed; a leading line feed is not.
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {"en_US.UTF-8", "en"},
      {" DE ", "de"},
      {"fr:en", "fr"},
      {"eng", std::nullopt},
      {"e", std::nullopt},
      {"", std::nullopt},
      {"1en", std::nullopt},
      {"\nen", std::nullopt},
      {"\u00c9\u00c9-x", "\u00e9\u00e9"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parseLanguage(c.value), c.expected) << c.value.value_or("<unset>");
  }
}

TEST(EnvironmentValuesTest, ReadsTheGivenEnvironmentAtTheCall) {
  platform::FixedEnvironment env(
      std::map<std::string, std::string>{{"KLOVI_TEST_NUMBER", "2.5"}, {"KLOVI_TEST_FLAG", "off"}});
  EXPECT_EQ(environmentDouble("KLOVI_TEST_NUMBER", 0, env), 2.5);
  EXPECT_FALSE(environmentFlag("KLOVI_TEST_FLAG", true, env));
  EXPECT_EQ(environmentValue("KLOVI_TEST_FLAG", env), "off");
  // The same name now gives the default, so no earlier value is remembered.
  env.unset("KLOVI_TEST_NUMBER");
  EXPECT_EQ(environmentDouble("KLOVI_TEST_NUMBER", 9, env), 9);
  EXPECT_EQ(environmentValue("KLOVI_TEST_NUMBER", env), std::nullopt);
  env.set("KLOVI_TEST_FLAG", " Yes\n");
  EXPECT_TRUE(environmentFlag("KLOVI_TEST_FLAG", false, env));
}

}  // namespace
}  // namespace klovi::engine
