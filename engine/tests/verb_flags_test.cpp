// The flag table reader and the usage text it gives, on a small table with
// one flag of each kind the verbs use.
#include "verb_flags.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace klovi::engine::internal {
namespace {

// Runs parseFlags over a small flag table whose rows write into one Fields object, then compares
// the object or the returned error with what each case expects. The comparison covers the whole
// struct, so a value stored in the wrong member fails just as a missing one does. Parsing writes
// straight into the object it is given, which is why each case starts from a fresh one.
struct Fields {
  bool on = false;
  std::optional<std::string> text = {};
  std::optional<std::string> word = {};
  std::int64_t number = 0;
  std::optional<std::string> pair = {};

  friend bool operator==(const Fields&, const Fields&) = default;
};

using TestFlag = Flag<Fields>;
using Stored = std::expected<void, Refusal>;

// The refusal returns before the assignment, so a refused value leaves the earlier word in place.
// Its text takes the name from the table row and reaches the caller as the parse error's line.
[[nodiscard]] Stored storeWord(Fields& fields, const TestFlag& flag, const std::string& value) {
  if (value == "bad") return std::unexpected(Refusal{std::string(flag.name) + " refuses bad"});
  fields.word = value;
  return {};
}

[[nodiscard]] Stored storeNumber(Fields& fields, const TestFlag& flag, const std::string& value) {
  const std::int64_t number = std::stoll(value);
  // Both ends are inclusive: with bounds 1 to 9, "9" is stored and "10" is refused. The bounds are
  // read without a check, so a row that uses this function must set them. The empty Refusal is why
  // the "10" case expects an empty line.
  if (number < flag.bounds->low || number > flag.bounds->high) return std::unexpected(Refusal{});
  fields.number = number;
  return {};
}

// Row order matters to the usage test: joinsPrevious puts --pair inside the brackets of the row
// before it, here --number.
constexpr TestFlag kFlags[] = {
    {.name = "--on", .set = switchOn<&Fields::on>},
    {.name = "--text", .value = "<t>", .set = storeValue<&Fields::text>},
    {.name = "--word", .value = "<w>", .valueNoun = "a word", .set = storeWord},
    {.name = "--number", .value = "<n>", .bounds = Bounds{1, 9}, .set = storeNumber},
    {.name = "--pair", .value = "<p>", .joinsPrevious = true, .set = storeValue<&Fields::pair>},
};

using Words = std::vector<std::string>;

TEST(VerbFlagsTest, StoresEachFlagInTurn) {
  struct Case {
    Words words;
    Fields expected;
  };
  const Case cases[] = {
      {{}, {}},
      {{"--on"}, {.on = true}},
      {{"--on", "--on"}, {.on = true}},
      // The last occurrence wins.
      {{"--text", "a", "--word", "w", "--text", "b"}, {.text = "b", .word = "w"}},
      // A value is the next word whatever it looks like, an empty one included.
      {{"--text", "--on"}, {.text = "--on"}},
      {{"--text", "", "--number", "9"}, {.text = "", .number = 9}},
      {{"--pair", "p", "--number", "1"}, {.number = 1, .pair = "p"}},
  };
  for (const Case& c : cases) {
    Fields fields;
    auto parsed = parseFlags(c.words, kFlags, fields);
    EXPECT_TRUE(parsed.has_value()) << ::testing::PrintToString(c.words);
    EXPECT_EQ(fields, c.expected) << ::testing::PrintToString(c.words);
  }
}

TEST(VerbFlagsTest, RefusesTheFirstFaultyWord) {
  using Kind = FlagError<Fields>::Kind;
  struct Case {
    Words words;
    Kind kind;
    std::string word;
    std::string line;
  };
  const Case cases[] = {
      {{"--bogus"}, Kind::unknown, "--bogus", ""},
      // A name is matched whole: no "=value", no prefix, no short form.
      {{"--text=a"}, Kind::unknown, "--text=a", ""},
      {{"--on=1"}, Kind::unknown, "--on=1", ""},
      {{"--te", "a"}, Kind::unknown, "--te", ""},
      {{"-on"}, Kind::unknown, "-on", ""},
      // A word that is no flag is refused wherever it stands.
      {{"--on", "operand"}, Kind::unknown, "operand", ""},
      {{"--text"}, Kind::missingValue, "--text", ""},
      {{"--on", "--word"}, Kind::missingValue, "--word", ""},
      {{"--word", "bad", "--bogus"}, Kind::badValue, "--word", "--word refuses bad"},
      {{"--bogus", "--word", "bad"}, Kind::unknown, "--bogus", ""},
      {{"--number", "10"}, Kind::badValue, "--number", ""},
  };
  for (const Case& c : cases) {
    Fields fields;
    auto parsed = parseFlags(c.words, kFlags, fields);
    // Must stop the test here, since reading error() from a result that holds a value is
    // undefined.
    ASSERT_FALSE(parsed.has_value()) << ::testing::PrintToString(c.words);
    EXPECT_EQ(parsed.error().kind, c.kind) << ::testing::PrintToString(c.words);
    EXPECT_EQ(parsed.error().word, c.word) << ::testing::PrintToString(c.words);
    EXPECT_EQ(parsed.error().line, c.line) << ::testing::PrintToString(c.words);
    // The flag at fault comes with the error, for the verb's own line.
    const TestFlag* flag = parsed.error().flag;
    // An unknown word matches no row, so its flag pointer is null; the other kinds point at the
    // row at fault.
    EXPECT_EQ(flag == nullptr, c.kind == Kind::unknown) << ::testing::PrintToString(c.words);
    if (flag != nullptr) {
      EXPECT_EQ(flag->name, c.word);
    }
  }
}

// Reading stops at "bad" without undoing earlier writes: text stays "a" because the later "--text
// b" is never reached.
TEST(VerbFlagsTest, KeepsWhatWasStoredBeforeARefusal) {
  Fields fields;
  auto parsed =
      parseFlags(Words{"--on", "--text", "a", "--word", "bad", "--text", "b"}, kFlags, fields);
  ASSERT_FALSE(parsed.has_value());
  // The extra parentheses keep the comma between the initializers from splitting the macro's
  // arguments.
  EXPECT_EQ(fields, (Fields{.on = true, .text = "a"}));
  EXPECT_EQ(parsed.error().flag->valueNoun, "a word");
}

TEST(VerbFlagsTest, IgnoredStraysLeaveTheFlagsToBeRead) {
  Fields fields;
  auto parsed = parseFlags(Words{"stray", "--on=1", "--text", "a", "--bogus"}, kFlags, fields,
                           Strays::ignored);
  ASSERT_TRUE(parsed.has_value());
  // "--on=1" is skipped as a stray, not read as --on, so on stays false.
  EXPECT_EQ(fields, (Fields{.text = "a"}));
}

TEST(VerbFlagsTest, UsageShowsEveryFlagInTableOrder) {
  EXPECT_EQ(flagsUsage(kFlags), "[--on] [--text <t>] [--word <w>] [--number <n> --pair <p>]");
  // Only --number has bounds, so only its placeholder changes, from <n> to <1..9>.
  EXPECT_EQ(flagsUsage(kFlags, ValueShown::bounds),
            "[--on] [--text <t>] [--word <w>] [--number <1..9> --pair <p>]");
  EXPECT_EQ(flagsUsage(std::vector<TestFlag>{}), "");
}

}  // namespace
}  // namespace klovi::engine::internal
