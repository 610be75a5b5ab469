/*
 * Checks the feedback mail from three sides: the body put together from message and diagnostics,
 * the mailto link that carries it, and the line about the last recording. That line is read from
 * JSON run records in a temp state folder, and its age is measured against a fixed time so that
 * the expected texts are exact.
 */
#include "klovi/app/routes/feedback_composer.h"

#include <gtest/gtest.h>

#include <chrono>

#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::app {
namespace {

using Diagnostics = FeedbackComposer::Diagnostics;

constexpr std::string_view kSupport = "support@klovi.test";

// kBlock below is the written-out form of these four values, so the two have to change together.
const Diagnostics kDiagnostics{"1.4.0", "b42", "Debian GNU/Linux 12 (bookworm)",
                               "failed (12 min ago)"};
constexpr std::string_view kBlock =
    "Diagnostics (you chose to include these):\n- App: 1.4.0\n- Build: b42\n"
    "- Linux: Debian GNU/Linux 12 (bookworm)\n- Last recording: failed (12 min ago)";

TEST(FeedbackComposerTest, TheBodyIsTheTrimmedMessageAndTheChosenBlock) {
  struct Case {
    std::string message;
    bool diagnostics;
    std::string body;
  };
  // The separator with the dashes appears when both a message and the block are there. A message
  // of nothing but white space counts as none, so the block then starts the body, or the body is
  // empty.
  const Case cases[] = {
      {"  \n\t\r\n ", true, std::string(kBlock)},
      {"  \n\t\r\n ", false, ""},
      {"\n It crashed. \n", false, "It crashed."},
      {"\n It crashed. \n", true, "It crashed.\n\n---\n" + std::string(kBlock)},
  };
  for (const auto& c : cases) {
    const auto draft = FeedbackComposer::build(kSupport, c.message, c.diagnostics, kDiagnostics);
    EXPECT_EQ(draft.body, c.body) << c.message;
    EXPECT_EQ(draft.recipient, kSupport);
    EXPECT_EQ(draft.subject, "Klovi feedback");
    // This compares against the link builder itself, so it shows that the draft uses the final
    // body. The encoding is pinned by its own test below.
    EXPECT_EQ(draft.mailtoURL, FeedbackComposer::mailtoURL(kSupport, "Klovi feedback", c.body));
  }
}

TEST(FeedbackComposerTest, AbsentVersionsReadAsDevBuildAndNoRunMeansFourLines) {
  // A missing version still gets its line, filled with dev build, whereas a missing last run drops
  // its line.
  const auto draft = FeedbackComposer::build(kSupport, "", true, {{}, {}, "Fedora Linux 40", {}});
  EXPECT_EQ(draft.body,
            "Diagnostics (you chose to include these):\n- App: dev build\n- Build: dev build\n"
            "- Linux: Fedora Linux 40");
}

TEST(FeedbackComposerTest, MailtoLinksEncodeEverythingButAFewMarks) {
  struct Case {
    std::string subject;
    std::string body;
    std::string expected;
  };
  // A lone CR, a CR LF pair and a lone LF each become one %0D%0A, so the pair must not be encoded
  // as two breaks. The dash outside ASCII is encoded byte by byte from its three UTF-8 bytes, and
  // a percent sign in the text becomes %25.
  const Case cases[] = {
      {"Klovi feedback", "a\rb\r\nc\nd",
       "mailto:support@klovi.test?subject=Klovi%20feedback&body=a%0D%0Ab%0D%0Ac%0D%0Ad"},
      {"& + = ? # / ; :", "@!~-._$'()*,",
       "mailto:support@klovi.test?subject=%26%20%2B%20%3D%20%3F%20%23%20%2F%20%3B%20%3A"
       "&body=@!~-._$'()*,"},
      {"\xe2\x80\x94", "%\"<>", "mailto:support@klovi.test?subject=%E2%80%94&body=%25%22%3C%3E"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FeedbackComposer::mailtoURL(kSupport, c.subject, c.body), c.expected) << c.subject;
  }
  // An address with a space gives no link at all instead of an encoded address.
  EXPECT_EQ(FeedbackComposer::mailtoURL("a b@x", "s", "b"), std::nullopt);
}

class RecentRunTest : public ::testing::Test {
 protected:
  void run(const std::string& name, const std::string& json) {
    ASSERT_TRUE(platform::FileSystem::posix().createDirectories(state_.path() + "/runs", 0700));
    klovi::testing::writeFile(state_.path() + "/runs/" + name, json);
  }
  std::optional<std::string> status() {
    return FeedbackComposer::recentRunStatus(platform::FileSystem::posix(), state_.path(), now_);
  }
  // now_ minus `seconds`, as a run record's time.
  std::string ago(long long seconds) { return std::to_string(1'736'935'200LL - seconds); }

  klovi::testing::TempDir state_;
  // The same number of seconds is written in ago(), and both must stay equal for the ages to come
  // out right.
  const platform::Instant now_ = platform::Instant(std::chrono::seconds(1'736'935'200));
};

TEST_F(RecentRunTest, NoRunsFolderMeansNoLine) { EXPECT_EQ(status(), std::nullopt); }

TEST_F(RecentRunTest, TheNewestRecordGivesTheLine) {
  // Without finished_at the start time is used: 3 * 3600 seconds are 3 hr.
  run("a.json", R"({"status":"ok","started_at":)" + ago(3 * 3600) + "}");
  EXPECT_EQ(status(), "completed OK (3 hr ago)");
  // Here finished_at counts and not the start: 720 seconds are 12 min. The files after it must be
  // passed over: c is not a .json file, d does not parse, e has a number as its status and f has
  // no time. Counted by their times, c and e would be the newest.
  run("b.json", R"({"status":"failed","started_at":1,"finished_at":)" + ago(720) + "}");
  run("c.txt", R"({"status":"ok","finished_at":)" + ago(1) + "}");
  run("d.json", "not json");
  run("e.json", R"({"status":7,"finished_at":)" + ago(1) + "}");
  run("f.json", R"({"status":"ok"})");
  EXPECT_EQ(status(), "failed (12 min ago)");
}

TEST_F(RecentRunTest, ATieGoesToTheLaterFileName) {
  // The three records share one finish time, so the name decides, and 2025-c.json sorts last.
  run("2025-b.json", R"({"status":"failed","finished_at":)" + ago(60) + "}");
  run("2025-a.json", R"({"status":"ok","finished_at":)" + ago(60) + "}");
  run("2025-c.json", R"({"status":"ok","finished_at":)" + ago(60) + "}");
  EXPECT_EQ(status(), "completed OK (1 min ago)");
}

TEST_F(RecentRunTest, ANewestRunOfAnotherStatusHidesTheLine) {
  run("old.json", R"({"status":"ok","finished_at":)" + ago(600) + "}");
  // This run is 10 seconds old and so newer than the finished one. The older result must not be
  // shown in its place, since it would pass for the latest recording.
  run("new.json", R"({"status":"running","started_at":)" + ago(10) + "}");
  EXPECT_EQ(status(), std::nullopt);
}

TEST_F(RecentRunTest, RelativeTimesByRange) {
  struct Case {
    long long secondsAgo;
    std::string expected;
  };
  // Ages are cut down to whole units: 3599 seconds give 59 min and 172799 seconds still give 1
  // day. A finish time ahead of the clock, as with -500, reads as just now.
  const Case cases[] = {
      {-500, "failed (just now)"},     {59, "failed (just now)"},
      {60, "failed (1 min ago)"},      {3599, "failed (59 min ago)"},
      {3600, "failed (1 hr ago)"},     {86399, "failed (23 hr ago)"},
      {86400, "failed (1 day ago)"},   {172799, "failed (1 day ago)"},
      {172800, "failed (2 days ago)"},
  };
  for (const auto& c : cases) {
    // The same file name is written again for each case, so the folder holds a single record at a
    // time.
    run("r.json", R"({"status":"failed","finished_at":)" + ago(c.secondsAgo) + "}");
    EXPECT_EQ(status(), c.expected) << c.secondsAgo;
  }
}

}  // namespace
}  // namespace klovi::app
