// The meeting prompt's menu, picks, roster file, categories and withdraw
// rule.
#include "meeting_banner.h"

#include <gtest/gtest.h>

#include <fstream>

#include "klovi/platform/file_system.h"
#include "klovi/platform/seeded_random.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::recorder::meeting {
namespace {

std::vector<RosterEntry> rosterOf(const std::string& text) {
  klovi::testing::TempDir tmp;
  std::ofstream(tmp / "shortcuts.json") << text;
  return roster(platform::FileSystem::posix(), tmp / "shortcuts.json");
}

TEST(MeetingMenuTest, OffersThePlainStartAndAtMostThreeTemplates) {
  EXPECT_EQ(menu({}), (std::vector<MenuItem>{{"klovi.act:start", "Start recording"}}));
  const auto items = menu({{"a", "A"}, {"b", "B"}, {"c", "C"}, {"d", "D"}});
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[3].title, "C");
  for (std::size_t i = 1; i < items.size(); ++i) {
    auto pick = parse(items[i].identifier);
    ASSERT_TRUE(pick.has_value());
    EXPECT_EQ(std::get<TemplatePick>(*pick).id, std::string(1, static_cast<char>('a' + i - 1)));
  }
  EXPECT_EQ(digest("t1", "A").size(), 32u);
  EXPECT_NE(digest("t1", "A"), digest("t1", "B"));
}

TEST(MeetingMenuTest, PicksThatAreNoActionOfOursParseAsNothing) {
  const std::string d(32, 'a');
  for (const std::string& id : std::vector<std::string>{
           "default", "dismiss", "other:tpl:" + d + ":t1", "klovi.act:tpl:abc:t1",
           "klovi.act:tpl:abcdef01:t1", "klovi.act:tpl:" + std::string(32, 'A') + ":t1",
           "klovi.act:tpl:" + d + ":a b", "klovi.act:tpl:" + d + ":" + std::string(65, 'x'),
           "klovi.act:tpl:" + d + ":", "klovi.act:tpl:" + d + ":t1:x", "junk"}) {
    EXPECT_FALSE(parse(id).has_value()) << id;
  }
  EXPECT_EQ(parse("klovi.act:start"), Pick(PlainPick{}));
}

TEST(MeetingMenuTest, StalePicksAreRefused) {
  const std::vector<RosterEntry> now = {{"t2", "B"}, {"t1", "A"}};
  EXPECT_EQ(resolve(PlainPick{}, {}), Resolution(std::optional<std::string>()));
  EXPECT_EQ(resolve(TemplatePick{"t1", digest("t1", "A")}, now),
            Resolution(std::optional<std::string>("t1")));
  EXPECT_EQ(resolve(TemplatePick{"t1", digest("t1", "Old name")}, now), std::nullopt);
  EXPECT_EQ(resolve(TemplatePick{"t3", digest("t3", "C")}, now), std::nullopt);
  EXPECT_EQ(resolve(TemplatePick{"t1", digest("t1", "A")}, {{"t1", "A"}, {"t1", "A"}}),
            std::nullopt);
}

TEST(MeetingRosterTest, ReadsUsableEntriesInFileOrder) {
  EXPECT_EQ(rosterOf(R"({"v":1,"shortcuts":[{"id":"t2","name":"B"},{"id":"t1","name":"A"}]})"),
            (std::vector<RosterEntry>{{"t2", "B"}, {"t1", "A"}}));
  EXPECT_EQ(rosterOf(R"({"v":1,"shortcuts":[{"id":"a b","name":"A"},{"id":"t1","name":"B"}]})"),
            (std::vector<RosterEntry>{{"t1", "B"}}));
  EXPECT_EQ(rosterOf(R"({"v":1,"shortcuts":[{"id":"t1","name":"A\nB"}]})"),
            (std::vector<RosterEntry>{{"t1", "AB"}}));
  for (const std::string& empty : std::vector<std::string>{
           R"({"v":99,"shortcuts":[{"id":"t1","name":"A"}]})", "not json",
           R"({"v":1,"start":{"key_code":46,"modifiers":256}})",
           R"({"v":1,"shortcuts":[{"id":"t1","name":"A"},{"id":"t1","name":"B"}]})",
           R"({"v":1,"shortcuts":[{"id":"t1","name":"   "}]})"}) {
    EXPECT_TRUE(rosterOf(empty).empty()) << empty;
  }
  EXPECT_EQ(
      rosterOf(R"({"v":1,"shortcuts":[{"id":"t1","name":")" + std::string(200, 'n') + R"("}]})")[0]
          .name.size(),
      64u);
}

TEST(MeetingCategoryTest, KeepsForeignNewDeliveredAndYoungCategories) {
  const std::set<std::string> existing = {"klovi.silence-warning", "klovi.meeting.100.OLD",
                                          "klovi.meeting.990.YOUNG", "klovi.meeting.200.SHOWN",
                                          "klovi.meeting.legacy-build"};
  EXPECT_EQ(categoriesToKeep(existing, std::set<std::string>{"klovi.meeting.200.SHOWN"},
                             "klovi.meeting.1000.NEW", 1000),
            (std::vector<std::string>{"klovi.silence-warning", "klovi.meeting.1000.NEW",
                                      "klovi.meeting.200.SHOWN", "klovi.meeting.990.YOUNG"}));
  EXPECT_EQ(categoriesToKeep({"klovi.meeting.900000.A", "klovi.meeting.999990.Y"}, std::nullopt,
                             "N", 1000000, 2),
            (std::vector<std::string>{"N", "klovi.meeting.900000.A"}));
  platform::SeededRandom random(7);
  const auto minted = categoryID(1234.9, random);
  EXPECT_EQ(categoryPostedAt(minted), 1234.0);
  EXPECT_NE(minted, categoryID(1234.9, random));
  EXPECT_FALSE(categoryPostedAt("klovi.meeting.inf.X").has_value());
}

TEST(MeetingWithdrawTest, TakesPromptsPostedBeforeTheBound) {
  const std::optional<std::string> start = "klovi-app:record-start";
  EXPECT_TRUE(shouldWithdraw("klovi.meeting.100.A", std::nullopt, 500, 101));
  EXPECT_FALSE(shouldWithdraw("klovi.meeting.101.A", std::nullopt, 50, 101));
  EXPECT_TRUE(shouldWithdraw("", start, 100, 101));
  EXPECT_FALSE(shouldWithdraw("", start, 101, 101));
  EXPECT_FALSE(shouldWithdraw("", std::optional<std::string>("/a.md"), 1, std::nullopt));
  EXPECT_FALSE(shouldWithdraw("klovi.silence-warning", std::nullopt, 1, std::nullopt));
  EXPECT_TRUE(shouldWithdraw("klovi.meeting.5.A", std::nullopt, 1, std::nullopt));
}

}  // namespace
}  // namespace klovi::recorder::meeting
