// The tab tokens and the version texts, from tables.
#include "klovi/gui/home/home_tab.h"

#include <gtest/gtest.h>

#include "klovi/gui/app/home_launch.h"
#include "klovi/gui/home/home_version.h"

namespace klovi::gui::home {
namespace {

// Lookup is by exact token: case matters and nothing is trimmed, so "General" and " general" find
// no tab, and neither does an empty or absent token. Two tabs answer to a second token:
// "summaries" gives summarization as "summarization" does, and "quicknotes" gives voice, while
// "quickNotes" gives nothing.
TEST(HomeTabTest, TokensNameTheirTabsExactly) {
  const struct {
    std::optional<std::string_view> token;
    std::optional<HomeTab::Value> tab;
  } cases[] = {
      {"general", HomeTab::general},
      {"transcription", HomeTab::transcription},
      {"summarization", HomeTab::summarization},
      {"summaries", HomeTab::summarization},
      {"providers", HomeTab::providers},
      {"recordings", HomeTab::recordings},
      {"voice", HomeTab::voice},
      {"quicknotes", HomeTab::voice},
      {"dictation", HomeTab::dictation},
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"General", std::nullopt},
      {" general", std::nullopt},
      {"quickNotes", std::nullopt},
      {"history", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.token.value_or("(none)")));
    const auto tab = HomeTab::from(c.token);
    // Stops the test on a mismatch, so that once the lookup has a value the row has one too and
    // both can be dereferenced below.
    ASSERT_EQ(tab.has_value(), c.tab.has_value());
    if (tab) {
      EXPECT_EQ(static_cast<HomeTab::Value>(*tab), *c.tab);
    }
  }
}

// Two segments land on a tab of another name: summaries on summarization and quickNotes on voice.
// The table is written by hand, so a segment added to the enum is checked only once it has a row
// here.
TEST(HomeTabTest, EverySettingsSegmentShowsOnATab) {
  using klovi::app::SettingsSegment;
  const struct {
    SettingsSegment segment;
    HomeTab::Value tab;
  } cases[] = {
      {SettingsSegment::general, HomeTab::general},
      {SettingsSegment::transcription, HomeTab::transcription},
      {SettingsSegment::summaries, HomeTab::summarization},
      {SettingsSegment::providers, HomeTab::providers},
      {SettingsSegment::recordings, HomeTab::recordings},
      {SettingsSegment::quickNotes, HomeTab::voice},
      {SettingsSegment::dictation, HomeTab::dictation},
  };
  for (const auto& c : cases) {
    const auto tab = HomeTab::of(c.segment);
    ASSERT_TRUE(tab.has_value());
    EXPECT_EQ(static_cast<HomeTab::Value>(*tab), c.tab);
  }
}

// An empty string counts as absent for both inputs. A build number shows only in the tooltip and
// only beside a version: no version with build "7" reads as a dev build in both texts.
TEST(VersionLineTest, TheLineAndItsTooltipFollowTheVersionAndTheBuild) {
  const struct {
    std::optional<std::string_view> version, build;
    std::string line, full;
  } cases[] = {
      {"1.4.2", "7", "Klovi 1.4.2", "Klovi 1.4.2 \u00b7 build 7"},
      {"1.4.2", std::nullopt, "Klovi 1.4.2", "Klovi 1.4.2"},
      {"1.4.2", "", "Klovi 1.4.2", "Klovi 1.4.2"},
      {std::nullopt, "7", "Klovi \u00b7 dev build", "Klovi \u00b7 dev build"},
      {"", "7", "Klovi \u00b7 dev build", "Klovi \u00b7 dev build"},
      {std::nullopt, std::nullopt, "Klovi \u00b7 dev build", "Klovi \u00b7 dev build"},
  };
  for (const auto& c : cases) {
    const VersionLine got = VersionLine::of(c.version, c.build);
    EXPECT_EQ(got.line, c.line);
    EXPECT_EQ(got.full, c.full);
  }
}

// The test can't know which version was compiled in, so it checks the shape of the texts instead.
// A version compiled in without a build number fails here, since its tooltip would equal the line
// and lack the build part.
TEST(VersionLineTest, ThisBuildNamesItsCommitOrReadsAsADevBuild) {
  const VersionLine built = VersionLine::compiled();
  if (built.line == "Klovi \u00b7 dev build") {
    EXPECT_EQ(built.full, built.line);
  } else {
    EXPECT_TRUE(built.line.starts_with("Klovi ")) << built.line;
    EXPECT_TRUE(built.full.starts_with(built.line + " \u00b7 build ")) << built.full;
  }
}

// The tab's value is kept as typed, so "bogus" passes through parsing unchecked. Of the sheets
// tried, "history" sets the flag and "log" leaves it false.
TEST(HomeLaunchTest, ArgumentListsGiveTheirLaunchOptions) {
  using app::HomeLaunch;
  const struct {
    std::vector<std::string> args;
    HomeLaunch expected;
  } cases[] = {
      {{"klovi-app"}, {}},
      {{"klovi-app", "--tab", "summaries"}, {"summaries", false, std::nullopt}},
      {{"klovi-app", "--tab", "bogus", "klovi://x"}, {"bogus", false, std::nullopt}},
      {{"klovi-app", "--sheet", "history", "--setting", "general.models"},
       {std::nullopt, true, "general.models"}},
      {{"klovi-app", "--sheet", "log"}, {std::nullopt, false, std::nullopt}},
      // A value that is itself an option is not taken; a later option wins.
      {{"klovi-app", "--tab", "--quit"}, {std::nullopt, false, std::nullopt}},
      {{"klovi-app", "--tab", "voice", "--tab", "dictation"}, {"dictation", false, std::nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(HomeLaunch::parse(c.args), c.expected);
  }
}

}  // namespace
}  // namespace klovi::gui::home
