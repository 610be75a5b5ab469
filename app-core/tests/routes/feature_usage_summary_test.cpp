/*
 * Checks the usage counts that are computed from two inputs: the run ledger in the state folder
 * and destinations.json under the home folder. Each test writes the inputs it needs into temp
 * folders and then computes a summary. The two inputs stand apart, so a broken destinations file
 * must not cost the meeting counts.
 */
#include "klovi/app/routes/feature_usage_summary.h"

#include <gtest/gtest.h>

#include "klovi/platform/fixed_environment.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::app {
namespace {

// One ledger line. The newline at its end lets tests join several runs with plus to make a whole
// ledger.
std::string run(long long ts, std::string_view status) {
  return "{\"ts\":" + std::to_string(ts) +
         ",\"dur_sec\":61.5,\"words\":120,\"words_me\":70,\"words_others\":50,"
         "\"talk_sec_me\":30.0,\"talk_sec_others\":25.5,\"segments\":9,\"has_speakers\":true,"
         "\"status\":\"" +
         std::string(status) + "\",\"summary\":\"ok\"}\n";
}

class FeatureUsageSummaryTest : public ::testing::Test {
 protected:
  FeatureUsageSummary compute(bool onboarding = false) {
    return FeatureUsageSummary::compute(env_, {&fs_, &system_, &refusals_}, onboarding);
  }
  void destinations(const std::string& json) {
    ASSERT_TRUE(fs_.createDirectories(home_.path() + "/.config/klovi", 0700));
    klovi::testing::writeFile(home_.path() + "/.config/klovi/destinations.json", json);
  }

  klovi::testing::TempDir home_;
  klovi::testing::TempDir state_;
  AppEnvironment env_{"/repo", state_.path(), home_.path()};
  platform::FileSystem& fs_ = platform::FileSystem::posix();
  platform::FixedEnvironment system_{{}, home_.path()};
  // Declared before refusals_, whose callback appends to it, so it is built first and destroyed
  // last.
  std::vector<std::string> refused_;
  library::RefusalLog refusals_{[this](std::string_view line) { refused_.emplace_back(line); }};
};

TEST_F(FeatureUsageSummaryTest, NoLedgersCountNothingAndNoDestinationsFileIsOneObsidian) {
  auto expected = FeatureUsageSummary::empty();
  // A missing file counts as one Obsidian destination. A file that is there but cannot be parsed
  // gives no kinds at all, as a later test shows.
  expected.destinationKinds = {{"obsidian", 1}};
  expected.onboardingCompleted = true;
  EXPECT_EQ(compute(true), expected);
}

TEST_F(FeatureUsageSummaryTest, MeetingsAndDestinationKindsAreCounted) {
  klovi::testing::writeFile(
      state_.path() + "/usage.jsonl",
      run(1'736'900'000, "ok") + run(1'736'900'100, "failed") + run(1'736'900'200, "queued"));
  destinations(R"({"v":1,"profiles":[{"profile_id":"a","connector":"obsidian"},)"
               R"({"profile_id":"b","connector":"obsidian"},)"
               R"({"profile_id":"c","connector":"apple_notes"}]})");
  const auto summary = compute();
  // The queued run counts as a meeting but as neither ok nor failed, so 1 and 1 do not add up to
  // 3.
  EXPECT_EQ(summary.meetings, 3);
  EXPECT_EQ(summary.meetingsOk, 1);
  EXPECT_EQ(summary.meetingsFailed, 1);
  // Profiles are counted by connector, not by id: a and b share obsidian and give 2.
  EXPECT_EQ(summary.destinationKinds,
            (std::map<std::string, std::int64_t>{{"apple_notes", 1}, {"obsidian", 2}}));
}

TEST_F(FeatureUsageSummaryTest, AnUnreadableDestinationsFileLeavesOnlyTheKindsEmpty) {
  klovi::testing::writeFile(state_.path() + "/usage.jsonl", run(1'736'900'000, "ok"));
  destinations("{ not json");
  const auto summary = compute();
  EXPECT_EQ(summary.meetings, 1);
  EXPECT_TRUE(summary.destinationKinds.empty());
}

TEST_F(FeatureUsageSummaryTest, TheCountsTextIsCanonicalJSON) {
  klovi::testing::writeFile(state_.path() + "/usage.jsonl", run(1'736'900'000, "ok"));
  const auto text = FeatureUsageSummary::usageCountsJSONText(env_, {&fs_, &system_, &refusals_});
  EXPECT_TRUE(text.starts_with("{\"")) << text;
  // The comma after the count pins that count comes first in the meetings object and that more
  // fields follow it.
  EXPECT_NE(text.find("\"meetings\":{\"count\":1,"), std::string::npos) << text;
}

}  // namespace
}  // namespace klovi::app
