// Silence auto-stop: the policy the settings give, and the tracker fed
// level samples as a press-to-start capture feeds it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <optional>
#include <string>

#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"
#include "klovi/voice/capture/silence_stop_policy.h"
#include "klovi/voice/capture/silence_stop_resolver.h"
#include "test_services.h"

namespace klovi::voice {
namespace {

// One row: the two settings as raw text, where std::nullopt means not set, and the policy they
// must give.
struct ResolveCase {
  std::optional<std::string> seconds;
  std::optional<std::string> threshold;
  std::optional<double> timeout;  // none: no policy
  // Not looked at when timeout is empty, so those rows carry a plain 0.
  double quietBelow;
};

TEST(SilenceStopResolverTest, RawSettingsGiveThePolicy) {
  // The threshold goes from decibels to an amplitude and then to its square root, the scale the
  // levels are compared on: -35 dB is about 0.0178, and its root about 0.1334.
  const double kDefaultQuiet = std::sqrt(std::pow(10.0, -35.0 / 20));
  // The two settings treat bad text differently. Unreadable seconds fall back to 30, 601 is cut to
  // 600, and zero or less turns the policy off. An unreadable threshold, or one of 0 dB or more,
  // turns it off as well, while one below -120 dB is raised to -120, which gives 0.001.
  const ResolveCase cases[] = {
      {std::nullopt, std::nullopt, 30, kDefaultQuiet},
      {" 45 \n", std::nullopt, 45, kDefaultQuiet},
      {"+12", "-20", 12, std::sqrt(0.1)},
      {"601", std::nullopt, 600, kDefaultQuiet},
      {"abc", std::nullopt, 30, kDefaultQuiet},
      {"   ", "", 30, kDefaultQuiet},
      {"99999999999999999999", std::nullopt, 30, kDefaultQuiet},
      {"30", "-120", 30, 0.001},
      {"30", "-200", 30, 0.001},
      {"0", std::nullopt, std::nullopt, 0},
      {"-5", std::nullopt, std::nullopt, 0},
      {"30", "0", std::nullopt, 0},
      {"30", "6", std::nullopt, 0},
      {"30", "loud", std::nullopt, 0},
      {"30", "inf", std::nullopt, 0},
  };
  for (const ResolveCase& c : cases) {
    const std::optional<SilenceStopPolicy> policy =
        SilenceStopResolver::resolve(c.seconds, c.threshold);
    const std::string label = c.seconds.value_or("<none>") + " / " + c.threshold.value_or("<none>");
    // Has to be fatal, since the lines below dereference both optionals.
    ASSERT_EQ(policy.has_value(), c.timeout.has_value()) << label;
    if (!policy) continue;
    EXPECT_EQ(policy->timeout, *c.timeout) << label;
    EXPECT_NEAR(policy->quietBelow, c.quietBelow, 1e-9) << label;
  }
  // A literal number, so that a mistake shared by the formula above and the resolver would still
  // show.
  EXPECT_NEAR(SilenceStopResolver::resolve(std::nullopt, std::nullopt)->quietBelow, 0.1334, 1e-4);
}

TEST(SilenceStopResolverTest, TheProcessEnvironmentWinsOverTheSettingsFileReadAfresh) {
  klovi::testing::TempDir dir;
  const std::string path = dir.path() + "/env";
  app::testing::TestServices services(dir.path());
  // Passes the same path every time and only varies the process environment, so a changed result
  // after a rewrite shows the file was read again.
  const auto resolve = [&](const QuickNoteDestinationResolver::Env& processEnv) {
    return SilenceStopResolver::resolve(path, processEnv, services.fs, services.env,
                                        services.refusals);
  };
  EXPECT_EQ(resolve({})->timeout, 30) << "no file: the defaults";

  klovi::testing::writeFile(path,
                            "export KLOVI_QUICKNOTE_AUTO_STOP_SILENCE_SECONDS=\"12\"\n"
                            "export SILENCE_THRESHOLD_DB=\"-20\"\n");
  std::optional<SilenceStopPolicy> policy = resolve({});
  ASSERT_TRUE(policy);
  EXPECT_EQ(policy->timeout, 12);
  EXPECT_NEAR(policy->quietBelow, std::sqrt(0.1), 1e-9);

  EXPECT_EQ(resolve({{"KLOVI_QUICKNOTE_AUTO_STOP_SILENCE_SECONDS", "7"}})->timeout, 7);
  EXPECT_EQ(resolve({{"KLOVI_QUICKNOTE_AUTO_STOP_SILENCE_SECONDS", ""}})->timeout, 12)
      << "an empty process value falls through to the file";
  // The file still says -20 here. The process value 3 wins and, being above 0 dB, leaves no
  // policy.
  EXPECT_FALSE(resolve({{"SILENCE_THRESHOLD_DB", "3"}}));

  klovi::testing::writeFile(path, "export KLOVI_QUICKNOTE_AUTO_STOP_SILENCE_SECONDS=\"0\"\n");
  EXPECT_FALSE(resolve({})) << "a changed file applies to the next call";
}

TEST(SilenceStopPolicyTest, OnlyAPositiveTimeoutAndAnAmplitudeInsideTheRangeMakeAPolicy) {
  // make() takes an amplitude and stores its square root, so 0.04 becomes 0.2. The amplitudes 0
  // and 1 are themselves outside the range.
  EXPECT_EQ(SilenceStopPolicy::make(2, 0.04), (SilenceStopPolicy{2, 0.2}));
  EXPECT_FALSE(SilenceStopPolicy::make(0, 0.04));
  EXPECT_FALSE(SilenceStopPolicy::make(INFINITY, 0.04));
  EXPECT_FALSE(SilenceStopPolicy::make(2, 0));
  EXPECT_FALSE(SilenceStopPolicy::make(2, 1));
  EXPECT_FALSE(SilenceStopPolicy::make(2, NAN));
}

TEST(SilenceStopTrackerTest, QuietSamplesReachTheTimeoutAndASoundStartsAgain) {
  SilenceStopTracker tracker(SilenceStopPolicy{1.0, 0.2});
  const double tick = 1.0 / 15;
  int samples = 0;
  // samples counts the answers before the first true one, hence the + 1 below. The limit of 100
  // keeps a tracker that never answers from hanging the test.
  while (!tracker.observe(0.1999, tick)) {
    ++samples;
    ASSERT_LT(samples, 100);
  }
  // 15 ticks of 1/15 s reach 1 s; floating sums may need the 16th.
  EXPECT_GE(samples + 1, 15);
  EXPECT_LE(samples + 1, 16);
  EXPECT_TRUE(tracker.observe(0.1, tick)) << "it keeps answering until reset";

  EXPECT_FALSE(tracker.observe(0.2, tick)) << "the threshold itself is sound";
  EXPECT_EQ(tracker.silentFor, 0);
}

TEST(SilenceStopTrackerTest, BadSamplesAndLongGapsResetWhileAZeroStepAddsNothing) {
  struct Step {
    std::optional<double> level;
    double dt;
    double silentForAfter;
  };
  // A 5 s step still counts and a 6 s step resets. Each later reset follows a 2 s step, so there
  // is silence to lose.
  const Step steps[] = {
      {0.1, 1.0, 1.0}, {0.1, 0.0, 1.0},  {0.1, 5.0, 6.0}, {0.1, 6.0, 0.0},
      {0.1, 2.0, 2.0}, {0.1, -0.1, 0.0}, {0.1, 2.0, 2.0}, {std::nullopt, 0.1, 0.0},
      {0.1, 2.0, 2.0}, {NAN, 0.1, 0.0},  {0.1, 2.0, 2.0}, {0.1, INFINITY, 0.0},
  };
  // The timeout of 100 s is far above the sums here, so observe() must answer false throughout.
  SilenceStopTracker tracker(SilenceStopPolicy{100, 0.2});
  int index = 0;
  for (const Step& step : steps) {
    EXPECT_FALSE(tracker.observe(step.level, step.dt));
    EXPECT_EQ(tracker.silentFor, step.silentForAfter) << "step " << index;
    ++index;
  }
}

}  // namespace
}  // namespace klovi::voice
