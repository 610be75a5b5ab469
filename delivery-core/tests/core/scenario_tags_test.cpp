/*
 * Checks how scenario tags are read from JSON lines and looked up again by marker or audio path.
 * The tests feed lines in through index or add, then ask scenario and contains what was stored. A
 * later line overwrites an earlier one for the same key, and a lookup tries the marker before the
 * audio path. Other tests fix which keys, lines and ids are usable, and that a rejected line
 * leaves the object empty.
 */
#include "klovi/delivery/core/scenario_tags.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace klovi::delivery {
namespace {

ScenarioTags index(const std::vector<std::string>& lines) { return ScenarioTags::fromLines(lines); }

TEST(ScenarioTagsTest, TagsByMarkerAndByAudio) {
  const ScenarioTags tags = index({
      R"({"event":"scenario","marker":"m1","scenario":"demo-1"})",
      R"({"event":"scenario","audio":"/rec/a.m4a","scenario":"first"})",
      R"({"event":"scenario","audio":"/rec/a.m4a","scenario":"second"})",
      R"({"event":"scenario","marker":"m2","audio":"/rec/b.m4a","scenario":"both"})",
  });
  EXPECT_EQ(tags.scenario("m1", std::nullopt), "demo-1");
  // An audio path without a tag does no harm once the marker has matched.
  EXPECT_EQ(tags.scenario("m1", "/rec/elsewhere.m4a"), "demo-1");
  EXPECT_TRUE(tags.contains("m1", std::nullopt));
  EXPECT_EQ(tags.scenario(std::nullopt, "/rec/a.m4a"), "second");  // the later line wins
  EXPECT_EQ(tags.scenario("m2", "/rec/a.m4a"), "both");            // the marker wins
  // An empty marker finds nothing but does not end the lookup, which goes on to the audio path.
  EXPECT_EQ(tags.scenario("", "/rec/a.m4a"), "second");
  EXPECT_EQ(tags.scenario("unknown", "/rec/b.m4a"), "both");
  // Keys are exact: no normalisation of paths or case.
  EXPECT_FALSE(tags.contains("M1", "/rec//a.m4a"));
  EXPECT_FALSE(tags.contains(std::nullopt, "/rec/a.m4a/"));
  EXPECT_FALSE(tags.contains(std::nullopt, std::nullopt));
}

TEST(ScenarioTagsTest, UnusableKeyDoesNotStopTheOtherKey) {
  // One byte over the longest usable marker: 4097 is refused, while the marker of 4096 bytes below
  // is kept. A relative audio path is refused as well. In both mixed lines the other key still
  // gets its tag.
  const std::string longMarker(4097, 'm');
  const ScenarioTags tags = index({
      R"({"event":"scenario","marker":"m1","audio":"rel/a.m4a","scenario":"s1"})",
      R"({"event":"scenario","marker":")" + longMarker + R"(","audio":"/b.m4a","scenario":"s2"})",
      R"({"event":"scenario","marker":")" + std::string(4096, 'k') + R"(","scenario":"s3"})",
  });
  EXPECT_EQ(tags.scenario("m1", std::nullopt), "s1");
  EXPECT_FALSE(tags.contains(std::nullopt, "rel/a.m4a"));
  EXPECT_EQ(tags.scenario(std::nullopt, "/b.m4a"), "s2");
  EXPECT_FALSE(tags.contains(longMarker, std::nullopt));
  EXPECT_EQ(tags.scenario(std::string(4096, 'k'), std::nullopt), "s3");
}

TEST(ScenarioTagsTest, LinesThatAreNotValidTagsAreIgnored) {
  const std::string lines[] = {
      R"({"event":"scenario","marker":"m","scenario":"-lead"})",
      R"({"event":"scenario","marker":"m","scenario":"has space"})",
      R"({"event":"scenario","marker":"m","scenario":""})",
      R"({"event":"scenario","marker":"m","scenario":"abcdefghijklmnopqrstuvwxyz0123456"})",
      R"({"event":"scenario","marker":"m","scenario":"caf\u00e9"})",
      R"({"event":"scenario","marker":"m","scenario":null})",
      R"({"event":"scenario","marker":"m"})",
      R"({"event":"retry","marker":"m","scenario":"s"})",
      R"({"event":"scenario","marker":"m","scenario":7})",
      R"({"event":"scenario","marker":5,"scenario":"s"})",
      R"({"event":"scenario","marker":"m","scenario":"s")",  // torn
      R"(["scenario"])",
      "not json \"scenario\"",
  };
  // A fresh object per line makes each row prove its own rejection. The rows break the id rule,
  // lack or mistype a member, name another event, or are no complete JSON object. The alphabet row
  // is 33 characters long, one over the limit.
  for (const std::string& line : lines) {
    ScenarioTags tags;
    tags.add(line);
    EXPECT_TRUE(tags.isEmpty()) << line;
  }
}

TEST(ScenarioTagsTest, LineWithoutTheLiteralWordIsNotDecoded) {
  ScenarioTags tags;
  // Every "scenario" here is written with an escape, so the raw line lacks
  // the quoted word and is skipped before decoding.
  tags.add(R"({"event":"\u0073cenario","marker":"m","\u0073cenario":"s"})");
  EXPECT_TRUE(tags.isEmpty());
  // With the key written plainly the line passes the filter, and the escaped
  // event decodes to "scenario".
  tags.add(R"({"event":"\u0073cenario","marker":"m","scenario":"s"})");
  EXPECT_EQ(tags.scenario("m", std::nullopt), "s");
  EXPECT_EQ(ScenarioTags(), index({}));
  EXPECT_FALSE(ScenarioTags().contains("m", "/a"));
}

TEST(ScenarioTagsTest, IdRule) {
  // An id has 1 to 32 characters and starts with a letter or digit; dots, underscores and hyphens
  // may only follow. The rows of 32 and 33 x stand on either side of the length limit.
  const std::pair<std::string, bool> cases[] = {
      {"a", true},
      {"0", true},
      {"demo.v2_final-3", true},
      {std::string(32, 'x'), true},
      {std::string(33, 'x'), false},
      {"", false},
      {"-a", false},
      {".a", false},
      {"_a", false},
      {"a b", false},
      {"a/b", false},
      {"\u00E9", false},
  };
  for (const auto& [id, valid] : cases) EXPECT_EQ(ScenarioTags::isValidID(id), valid) << id;
}

}  // namespace
}  // namespace klovi::delivery
