/*
 * Checks how parseArgs sorts words into positionals, valued flags and toggles, and the exact text
 * of each refusal. The tests share parse, which applies the kFlags table, and that table holds one
 * flag of each kind so every way of taking a value is covered.
 */
#include "args.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace klovi::cli::internal {
namespace {

constexpr std::array kFlags = {
    FlagSpec{"id", FlagSpec::Kind::value},
    FlagSpec{"markdown", FlagSpec::Kind::nextWord},
    FlagSpec{"json", FlagSpec::Kind::toggle},
};

[[nodiscard]] std::expected<ParsedArgs, ArgsError> parse(std::vector<std::string> args) {
  return parseArgs(args, kFlags);
}

TEST(ParseArgs, ReadsValuesTogglesPositionalsAndNextWordValues) {
  auto parsed = parse({"a1", "--id=x=y", "--markdown", "-", "--json", "-", "--id2"});
  ASSERT_FALSE(parsed.has_value());  // --id2 is unknown

  // A bare "-" is read by its place: the first follows --markdown and becomes its value, the
  // second follows a toggle and stays a positional.
  parsed = parse({"a1", "--id=x=y", "--markdown", "-", "--json", "-"});
  ASSERT_TRUE(parsed.has_value()) << parsed.error().text();
  EXPECT_EQ(parsed->positionals, (std::vector<std::string>{"a1", "-"}));
  // Only the first equals sign splits the word, so --id=x=y yields x=y.
  EXPECT_EQ(parsed->value("id"), "x=y");
  EXPECT_EQ(parsed->value("markdown"), "-");
  EXPECT_TRUE(parsed->has("json"));
  EXPECT_EQ(parsed->value("missing"), std::nullopt);
}

TEST(ParseArgs, EmptyValueIsKeptAndDiffersFromAbsent) {
  auto parsed = parse({"--id="});
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->value("id"), "");
  // A nextWord flag also accepts its value after an equals sign.
  auto nextWord = parse({"--markdown=-"});
  ASSERT_TRUE(nextWord.has_value());
  EXPECT_EQ(nextWord->value("markdown"), "-");
}

TEST(ParseArgs, RefusesMalformedCommandLines) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // In the last case --json is not swallowed as the value of --markdown, although a lone "-" would
  // be.
  const Case cases[] = {
      {{"--bogus"}, "unknown flag --bogus"},
      {{"--bogus=1"}, "unknown flag --bogus"},
      {{"-x"}, "unknown flag -x"},
      {{"--"}, "unknown flag --"},
      {{"--id=a", "--id=b"}, "flag --id given more than once"},
      {{"--json=yes"}, "flag --json takes no value"},
      {{"--id"}, "flag --id needs a value (--id=...)"},
      {{"--markdown"}, "flag --markdown needs a value"},
      {{"--markdown", "--json"}, "flag --markdown needs a value"},
  };
  for (const Case& c : cases) {
    auto parsed = parse(c.args);
    ASSERT_FALSE(parsed.has_value()) << c.args.front();
    EXPECT_EQ(parsed.error().text(), c.message);
  }
}

}  // namespace
}  // namespace klovi::cli::internal
