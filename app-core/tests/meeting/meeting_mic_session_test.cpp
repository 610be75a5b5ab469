// The allowlists' folding of helper ids, and the prompt latches: when a
// holder may be prompted for again, when it is forgotten, and how the table
// stays bounded.
#include "klovi/app/meeting/meeting_mic_session.h"

#include <gtest/gtest.h>

#include <limits>

#include "klovi/app/meeting/meeting_app_allowlist.h"

namespace klovi::app {
namespace {

constexpr const char* kZoom = "us.zoom.xos";

TEST(MeetingAppAllowlistTest, HelpersFoldIntoTheirConferencingApplicationOnlyAfterADot) {
  const struct {
    const char* id;
    std::optional<std::string> client;
  } cases[] = {
      {"us.zoom.xos", "us.zoom.xos"},
      {"us.zoom.xos.ZoomAudioDevice", "us.zoom.xos"},
      {"us.zoom.xosX", std::nullopt},
      {"com.microsoft.teams2", "com.microsoft.teams2"},
      {"com.microsoft.teams2.helper", "com.microsoft.teams2"},
      {"com.microsoft.teams.helper", "com.microsoft.teams"},
      {"com.microsoft.teams3", std::nullopt},
      {"org.mozilla.firefox", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MeetingAppAllowlist::conferencingClient(c.id), c.client) << c.id;
  }
}

TEST(MeetingAppAllowlistTest, TheUnnamedHolderIsOnNoListAndSortsAfterAsciiIds) {
  const std::string& unnamed = MeetingAppAllowlist::unnamedHolder();
  EXPECT_EQ(unnamed.size(), 17u);
  EXPECT_EQ(unnamed,
            "\xEF\xBF\xBD"
            "unnamed-holder");
  EXPECT_FALSE(MeetingAppAllowlist::conferencingSet().contains(unnamed));
  EXPECT_FALSE(MeetingAppAllowlist::neverAMeeting().contains(unnamed));
  EXPECT_FALSE(MeetingAppAllowlist::browsers().contains(unnamed));
  EXPECT_GT(unnamed, std::string("~zzz"));
  for (const auto& own : MeetingAppAllowlist::klovi()) {
    EXPECT_TRUE(MeetingAppAllowlist::neverAMeeting().contains(own)) << own;
  }
  EXPECT_EQ(MeetingAppAllowlist::conferencing().front(), kZoom);
  EXPECT_EQ(MeetingAppAllowlist::conferencing().size(), 7u);
}

// One session story: a holder prompted at t = 0 leaves at t = 10.
class MeetingMicSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    session_.markPrompted(kZoom, 0);
    session_.observe(AppIdSet{kZoom}, std::nullopt, 5);
    session_.observe(AppIdSet{}, std::nullopt, 10);
  }
  MeetingMicSession session_;
};

TEST_F(MeetingMicSessionTest, AReturnAfterAShortGapIsStillHeld) {
  session_.observe(AppIdSet{kZoom}, std::nullopt, 12);
  EXPECT_FALSE(session_.mayPrompt(kZoom));
  EXPECT_EQ(session_.latchedHolders(), AppIdSet{kZoom});
  EXPECT_EQ(session_.deferredUntil(), std::nullopt);
  session_.observe(AppIdSet{kZoom}, std::nullopt, 40);
  EXPECT_FALSE(session_.mayPrompt(kZoom));  // never went away long enough
}

TEST_F(MeetingMicSessionTest, AReturnAfterTheRearmGapWaitsForThePromptInterval) {
  session_.observe(AppIdSet{kZoom}, std::nullopt, 20);
  EXPECT_FALSE(session_.mayPrompt(kZoom));
  EXPECT_EQ(session_.deferredUntil(), 30.0);
  session_.observe(AppIdSet{kZoom}, std::nullopt, 29.9);
  EXPECT_FALSE(session_.mayPrompt(kZoom));
  session_.observe(AppIdSet{kZoom}, std::nullopt, 30);
  EXPECT_TRUE(session_.mayPrompt(kZoom));
  EXPECT_TRUE(session_.latchedHolders().empty());
  EXPECT_EQ(session_.deferredUntil(), std::nullopt);
  // A new prompt holds it again until it re-arms once more.
  session_.markPrompted(kZoom, 31);
  EXPECT_FALSE(session_.mayPrompt(kZoom));
}

TEST_F(MeetingMicSessionTest, AHolderAwayForTheForgetIntervalIsForgottenOnlyInScope) {
  MeetingMicSession outOfScope = session_;
  outOfScope.observe(AppIdSet{}, AppIdSet{"com.apple.FaceTime"}, 500);
  EXPECT_TRUE(outOfScope.tracks(kZoom));
  outOfScope.observe(AppIdSet{}, AppIdSet{}, 900);  // an empty scope judges nothing
  EXPECT_TRUE(outOfScope.tracks(kZoom));

  MeetingMicSession early = session_;
  early.observe(AppIdSet{}, std::nullopt, 129.9);
  EXPECT_TRUE(early.tracks(kZoom));
  session_.observe(AppIdSet{}, std::nullopt, 130);
  EXPECT_FALSE(session_.tracks(kZoom));
  EXPECT_TRUE(session_.mayPrompt(kZoom));
}

TEST_F(MeetingMicSessionTest, AHolderBackAfterTheForgetIntervalIsNewAtOnce) {
  session_.observe(AppIdSet{kZoom}, std::nullopt, 131);
  EXPECT_FALSE(session_.tracks(kZoom));
  EXPECT_TRUE(session_.mayPrompt(kZoom));
}

TEST_F(MeetingMicSessionTest, NoHoldersChangesNothingAtAll) {
  const MeetingMicSession before = session_;
  session_.observe(std::nullopt, std::nullopt, 10'000);
  EXPECT_EQ(session_, before);
}

TEST(MeetingMicSessionIntervalsTest, BadIntervalsNeverFire) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  for (const double bad : {-1.0, nan, inf}) {
    MeetingMicSession neverRearms(bad, 120, 30);
    neverRearms.markPrompted(kZoom, 0);
    neverRearms.observe(AppIdSet{}, std::nullopt, 1);
    neverRearms.observe(AppIdSet{kZoom}, std::nullopt, 100);
    EXPECT_FALSE(neverRearms.mayPrompt(kZoom)) << bad;

    MeetingMicSession neverAgain(5, 120, bad);
    neverAgain.markPrompted(kZoom, 0);
    neverAgain.observe(AppIdSet{}, std::nullopt, 1);
    neverAgain.observe(AppIdSet{kZoom}, std::nullopt, 100);
    EXPECT_EQ(neverAgain.deferredUntil(), std::nullopt) << bad;
    EXPECT_FALSE(neverAgain.mayPrompt(kZoom)) << bad;
    neverAgain.observe(AppIdSet{}, std::nullopt, 200);
    neverAgain.observe(AppIdSet{}, std::nullopt, 400);
    EXPECT_TRUE(neverAgain.mayPrompt(kZoom)) << bad;  // forgotten
  }
  MeetingMicSession zero(0, 120, 0);
  zero.markPrompted(kZoom, 0);
  zero.observe(AppIdSet{}, std::nullopt, 1);
  zero.observe(AppIdSet{kZoom}, std::nullopt, 1);
  EXPECT_TRUE(zero.mayPrompt(kZoom));
}

TEST(MeetingMicSessionLatchTest, HoldersLatchedBesideAPromptBecomePromptableOnceTheyRearm) {
  MeetingMicSession session;
  EXPECT_TRUE(session.latchedHolders().empty());
  EXPECT_TRUE(session.mayPrompt("com.example.call"));
  session.latch({kZoom, "com.example.call"}, 0);
  session.markPrompted(kZoom, 0);
  session.observe(AppIdSet{}, std::nullopt, 1);
  session.observe(AppIdSet{kZoom, "com.example.call"}, std::nullopt, 7);
  EXPECT_TRUE(session.mayPrompt("com.example.call"));  // never prompted for
  EXPECT_FALSE(session.mayPrompt(kZoom));
  EXPECT_EQ(session.deferredUntil(), 30.0);
  // Holders the session did not track are not added by an observation.
  session.observe(AppIdSet{"com.example.other"}, std::nullopt, 8);
  EXPECT_FALSE(session.tracks("com.example.other"));
  EXPECT_EQ(session.trackedHolderCount(), 2u);
}

TEST(MeetingMicSessionLatchTest, TrimmingDropsTheOldestAbsentLatchesOnly) {
  MeetingMicSession session;
  AppIdSet present;
  for (int i = 0; i < 60; ++i) present.insert("app.present." + std::to_string(100 + i));
  session.latch(present, 100);
  for (int i = 0; i < 10; ++i) session.latch({"app.away." + std::to_string(i)}, i);
  // All 70 present: nothing is trimmed.
  EXPECT_EQ(session.trackedHolderCount(), 70u);
  AppIdSet stillHere = present;
  session.observe(stillHere, std::nullopt, 101);
  EXPECT_EQ(session.trackedHolderCount(), 64u);
  for (int i = 0; i < 6; ++i) EXPECT_FALSE(session.tracks("app.away." + std::to_string(i))) << i;
  for (int i = 6; i < 10; ++i) EXPECT_TRUE(session.tracks("app.away." + std::to_string(i))) << i;
}

}  // namespace
}  // namespace klovi::app
