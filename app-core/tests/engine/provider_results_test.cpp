// The application's reading of the engine's provider-check and model-list
// answer lines: good lines with their records, and every malformed answer
// turned into a failure of class `other` that says why.
#include "klovi/app/engine/provider_results.h"

#include <gtest/gtest.h>

namespace klovi::app {
namespace {

using E = ProviderCheckError;

TEST(ProviderCheckResultTest, ReadsAnswersIntoRecords) {
  struct Case {
    std::string line;
    ProviderCheckResult expected;
  };
  // With `ok` true, any error class or message is dropped. With `ok` false, class names must match
  // exactly, so `Auth` becomes `other` just like an unknown or null class, and the message keeps
  // its outer spaces.
  const std::vector<Case> cases = {
      {R"({"ok":true})", {true, std::nullopt, std::nullopt}},
      {"  {\"ok\":true}\n", {true, std::nullopt, std::nullopt}},
      {R"({"ok":true,"error_class":"auth","message":"x"})", {true, std::nullopt, std::nullopt}},
      {R"({"ok":false,"error_class":"auth","message":" bad key "})", {false, E::auth, " bad key "}},
      {R"({"ok":false,"error_class":"network"})", {false, E::network, std::nullopt}},
      {R"({"ok":false,"error_class":"Auth","message":"m"})", {false, E::other, "m"}},
      {R"({"ok":false,"error_class":"teapot"})", {false, E::other, std::nullopt}},
      {R"({"ok":false,"error_class":null,"message":null})", {false, E::other, std::nullopt}},
      {R"({"ok":false,"message":"m","extra":[1]})", {false, E::other, "m"}},
  };
  for (const Case& c : cases) EXPECT_EQ(ProviderCheckResult::parse(c.line), c.expected) << c.line;
}

TEST(ProviderCheckResultTest, MalformedAnswersBecomeUnparseableFailures) {
  EXPECT_EQ(
      ProviderCheckResult::parse(" \n\t"),
      (ProviderCheckResult{false, E::other, "Unparseable check result: empty output from engine"}));
  // A missing `ok` makes the answer malformed, so the `auth` class beside it is lost. A message of
  // the wrong type does the same, whereas a null one above simply counts as absent.
  for (std::string line : {"not json", "[1,2]", R"({"error_class":"auth"})", R"({"ok":"true"})",
                           R"({"ok":false,"message":3})", R"({"ok":false,"error_class":1})"}) {
    ProviderCheckResult result = ProviderCheckResult::parse(line);
    EXPECT_FALSE(result.ok) << line;
    EXPECT_EQ(result.errorClass, E::other) << line;
    // Stops the test before the lines below dereference an absent message.
    ASSERT_TRUE(result.message) << line;
    EXPECT_TRUE(result.message->starts_with("Unparseable check result: ")) << *result.message;
    // Some reason must follow the prefix, but its wording is left open.
    EXPECT_GT(result.message->size(), std::string("Unparseable check result: ").size());
  }
}

TEST(ProviderModelsResultTest, ReadsListsTrimmedAndWithoutRepeats) {
  // The first entry is trimmed to `gpt-a` and `A`. The second repeats that id and is dropped, so
  // the first name wins. Entries with no id or a blank one are skipped, and `b` and `c`, lacking a
  // usable name, are shown under their ids.
  ProviderModelsResult result = ProviderModelsResult::parse(
      R"({"ok":true,"models":[{"id":" gpt-a ","name":" A "},{"id":"gpt-a","name":"again"},)"
      R"({"name":"no id"},{"id":"  "},{"id":"b","name":"  "},{"id":"c","x":1}]})");
  EXPECT_EQ(result,
            (ProviderModelsResult{
                true, {{"gpt-a", "A"}, {"b", "b"}, {"c", "c"}}, std::nullopt, std::nullopt}));
  // An empty list is a valid success, unlike the answer without `models` further down, which is a
  // failure.
  EXPECT_EQ(ProviderModelsResult::parse(R"({"ok":true,"models":[]})"),
            (ProviderModelsResult{true, {}, std::nullopt, std::nullopt}));
  EXPECT_EQ(ProviderModelsResult::parse(R"({"ok":false,"error_class":"endpoint","message":"m"})"),
            ProviderModelsResult::failure(E::endpoint, "m"));
  EXPECT_EQ(ProviderModelsResult::parse(R"({"ok":false,"error_class":"x"})"),
            (ProviderModelsResult{false, {}, E::other, std::nullopt}));
}

TEST(ProviderModelsResultTest, MalformedAnswersBecomeUnparseableFailures) {
  EXPECT_EQ(
      ProviderModelsResult::parse("\n"),
      ProviderModelsResult::failure(E::other, "Unparseable model list: empty output from engine"));
  EXPECT_EQ(ProviderModelsResult::parse(R"({"ok":true})"),
            ProviderModelsResult::failure(
                E::other, "Unparseable model list: no models in a successful answer"));
  // An entry without an id is merely skipped, but one that isn't an object, or whose id is a
  // number, spoils the whole list. Here the message is compared exactly and carries no added
  // reason, unlike that of a malformed check result.
  for (std::string line :
       {"{", R"({"models":[]})", R"({"ok":true,"models":{}})", R"({"ok":true,"models":[1]})",
        R"({"ok":true,"models":[{"id":2}]})", R"({"ok":false,"message":false})"}) {
    EXPECT_EQ(ProviderModelsResult::parse(line),
              ProviderModelsResult::failure(E::other, "Unparseable model list"))
        << line;
  }
}

}  // namespace
}  // namespace klovi::app
