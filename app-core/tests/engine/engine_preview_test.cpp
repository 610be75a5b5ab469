// The template summary preview: the real klovi-engine's summarizer on staged
// inputs; the scripted engine for silence, floods, ignored signals and the
// caps on both output streams.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <mutex>
#include <thread>

#include "engine_fixture.h"
#include "env/bounded_line_drain.h"
#include "klovi/app/engine/engine_client.h"
#include "klovi/templates/builtin_templates.h"
#include "klovi/testing/file_contents.h"

namespace klovi::app {
namespace {

namespace fs = std::filesystem;
using Kind = PreviewError::Kind;

// Generous limits: only what a test names stops a run.
PreviewLimits roomy() { return PreviewLimits(600, 600, 2, 8192, 262144, 1048576, 2000); }

class EnginePreviewTest : public testing::EngineFixture {
 protected:
  [[nodiscard]] std::expected<std::string, PreviewError> preview(
      const PreviewLimits& limits = roomy(), const EngineEnv& env = {}, std::stop_token stop = {},
      const std::string& engine = KLOVI_FAKE_ENGINE) {
    EngineClient client(engine, seams());
    return client.previewSummary(
        templates::BuiltinTemplates::standard(), "Alice: we ship on Friday.", env, limits,
        [this](const std::string& line) {
          // The lock, together with the accessor that returns a copy, lets a test read the lines
          // whatever thread the callback runs on.
          std::lock_guard lock(mu_);
          progress_.push_back(line);
        },
        stop);
  }
  std::vector<std::string> progress() {
    std::lock_guard lock(mu_);
    return progress_;
  }
  // The run folders left in the temporary folder.
  std::vector<std::string> runFolders() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir_ / "tmp")) {
      if (entry.path().filename().string().starts_with("klovi-template-preview-")) {
        found.push_back(entry.path().string());
      }
    }
    return found;
  }

  std::mutex mu_;
  std::vector<std::string> progress_;
};

TEST_F(EnginePreviewTest, TheRealSummarizerRunsWithoutTheRecordingsKeys) {
  // The application's environment names a recording; a failed summary
  // would leave its sidecar beside it, but the preview's engine never sees it.
  const std::string audio = path("rec.m4a");
  system_.set("KLOVI_AUDIO_FILE", audio);
  // The unknown provider name makes the real summarizer fail by itself, so the test needs no
  // server. The overlay also carries recording keys, which must be kept from the engine just like
  // the application's own.
  auto result = preview(
      roomy(),
      {{"LLM_PROVIDER", "gemini"}, {"KLOVI_TARGET_FILE", path("note.md")}, {"KLOVI_MARKER", "m1"}},
      {}, KLOVI_ENGINE_BINARY);
  ASSERT_FALSE(result);
  // The error keeps the engine's last message and its exit status 2. The inactivity value has no
  // meaning here; it merely fills the time-out field of an error that is no time-out.
  EXPECT_EQ(result.error(),
            (PreviewError{Kind::engineFailed, "summarize: unknown LLM_PROVIDER: 'gemini'",
                          PreviewTimeout::inactivity, 2}));
  EXPECT_FALSE(fs::exists(audio + ".summary.failed"));
  EXPECT_TRUE(runFolders().empty());
}

TEST_F(EnginePreviewTest, StagesPrivateInputsAndReturnsTheTrimmedSummary) {
  // One KLOVI_ key comes from the application and another from the overlay; both must read as
  // unset in the engine, while KEPT passes through.
  system_.set("KLOVI_MARKER", "from the app");
  system_.set("KEPT", "kept");
  script(
      "err:summarizing\r\nerr:\nout:\nout:  ## Summary\nout:Shipped.  \nout:\n"
      "env:KLOVI_MARKER\nenv:KLOVI_AUDIO_FILE\nenv:KEPT\nexit:0");
  auto result = preview(roomy(), {{"KLOVI_AUDIO_FILE", "/rec.m4a"}});
  ASSERT_TRUE(result) << static_cast<int>(result.error().kind) << result.error().message;
  // Only the ends of the whole output are trimmed. The two spaces after "Shipped." and the blank
  // line behind it stay, because they stand inside the text.
  EXPECT_EQ(*result, "## Summary\nShipped.  \n\n<unset>\n<unset>\nkept");
  // The empty error line isn't reported as progress, and the carriage return is removed from the
  // other one.
  EXPECT_EQ(progress(), std::vector<std::string>{"summarizing"});
  EXPECT_TRUE(runFolders().empty());
}

TEST_F(EnginePreviewTest, TheEngineReadsStagedFilesInAnOwnerOnlyFolder) {
  const std::string args = path("args");
  const std::string modes = path("modes");
  script("argsto:" + args + "\nmodesto:" + modes + "\nout:x\nexit:0");
  ASSERT_TRUE(preview());
  // The folder is 700 and the two files in it are 600, so other users can neither list nor read
  // the transcript and the template.
  EXPECT_EQ(klovi::testing::readFile(modes), "700\n600\n600\n");
  std::ifstream in(args);
  std::vector<std::string> argv;
  for (std::string line; std::getline(in, line);) argv.push_back(line);
  // The count is asserted first because the checks below index up to the fourth argument.
  ASSERT_EQ(argv.size(), 4u);
  EXPECT_EQ(argv[0], "summarize");
  EXPECT_EQ(argv[2], "--template-file");
  EXPECT_EQ(fs::path(argv[1]).filename(), "staged-transcript.md");
  EXPECT_EQ(fs::path(argv[3]).filename(), "template.json");
  EXPECT_THAT(fs::path(argv[1]).parent_path().filename().string(),
              ::testing::StartsWith("klovi-template-preview-"));
  // The engine recorded this path while it ran, so the check shows that the folder is removed once
  // the preview returns.
  EXPECT_FALSE(fs::exists(fs::path(argv[1]).parent_path()));
}

TEST_F(EnginePreviewTest, OutputsOutsideTheCapsAreRefused) {
  script("out:\nout:\r\nexit:0");
  EXPECT_EQ(preview().error().kind, Kind::emptyOutput);
  // The engine writes 20,000 bytes and exits with 0, so it is the lowered output cap of 16,384
  // that turns a successful run into an error.
  script("flood:20000\nexit:0");
  EXPECT_EQ(preview(PreviewLimits(600, 600, 2, 8192, 262144, 16384, 2000)).error().kind,
            Kind::outputTooLarge);
  // Only the last four error lines make up the message, so "one" is lost.
  script("err:one\nerr:two\nerr:three\nerr:four\nerr:five\nexit:3");
  EXPECT_EQ(preview().error(), (PreviewError{Kind::engineFailed, "two — three — four — five",
                                             PreviewTimeout::inactivity, 3}));
}

TEST_F(EnginePreviewTest, ASilentEngineIsTerminatedThenKilledAsInactive) {
  // One line is printed before the silence, and the ignored signal means the polite request fails,
  // so the run ends only with the kill after the 0.2 second grace.
  script("ignoreterm\nerr:loading\nsleep");
  auto result = preview(PreviewLimits(0.3, 600, 0.2, 8192, 262144, 1048576, 2000));
  EXPECT_EQ(result.error(), (PreviewError{Kind::timedOut, {}, PreviewTimeout::inactivity}));
  EXPECT_TRUE(runFolders().empty());

  // A flood doesn't go silent, so the inactivity limit can't end it and the 0.3 second ceiling
  // does. The error is the time-out, not outputTooLarge.
  script("flood:0");
  EXPECT_EQ(preview(PreviewLimits(600, 0.3, 0.2, 8192, 262144, 1048576, 2000)).error(),
            (PreviewError{Kind::timedOut, {}, PreviewTimeout::ceiling}));
  // A limit of 0 stops the run at the first check.
  script("sleep");
  EXPECT_EQ(preview(PreviewLimits(0, 600, 0.2, 8192, 262144, 1048576, 2000)).error(),
            (PreviewError{Kind::timedOut, {}, PreviewTimeout::inactivity}));
}

TEST_F(EnginePreviewTest, CancellationEndsTheRunOnceTheEngineHasExited) {
  const std::string started = path("started");
  // Ignoring the signal comes before the mark, so the stop can't reach the engine while it would
  // still obey a terminate request.
  script("ignoreterm\nmark:" + started + "\nsleep");
  std::stop_source stop;
  std::jthread canceller([&] {
    while (!fs::exists(started)) std::this_thread::yield();
    stop.request_stop();
  });
  EXPECT_EQ(preview(PreviewLimits(600, 600, 0.2, 8192, 262144, 1048576, 2000), {}, stop.get_token())
                .error()
                .kind,
            Kind::cancelled);
  // A cancelled run must also remove its staged copy of the transcript.
  EXPECT_TRUE(runFolders().empty());
}

TEST_F(EnginePreviewTest, SetupFailuresSayWhat) {
  EXPECT_EQ(preview(roomy(), {}, {}, "").error(),
            (PreviewError{Kind::setupFailed, "No engine binary is configured."}));
  // Here the folder can already exist when the start fails, so the check below makes sure that
  // this path cleans up too.
  auto missing = preview(roomy(), {}, {}, "/nonexistent/engine");
  EXPECT_EQ(missing.error().kind, Kind::setupFailed);
  EXPECT_THAT(missing.error().message, ::testing::StartsWith("Couldn't start the Klovi engine ("));
  EXPECT_TRUE(runFolders().empty());
  // This comes last because each later preview in the test would fail for want of a temporary
  // folder.
  system_.set("TMPDIR", path("no-such-folder"));
  auto noFolder = preview();
  EXPECT_THAT(noFolder.error().message,
              ::testing::StartsWith("Couldn't prepare a temporary folder for the preview ("));
}

TEST(PreviewLimitsTest, DurationsAreCleanedAndThePollFollowsThem) {
  // Negative and NaN durations become 0 and 100,000 seconds are capped at one day, but the line
  // count of -5 is kept as given.
  PreviewLimits cleaned(-1, std::nan(""), 100000, 0, 0, 0, -5);
  EXPECT_EQ(cleaned.inactivityTimeout, 0);
  EXPECT_EQ(cleaned.absoluteCeiling, 0);
  EXPECT_EQ(cleaned.terminationGrace, 86400);
  EXPECT_EQ(cleaned.maxProgressLines, -5);
  // The poll interval stays between 0.01 and 0.25 seconds: limits of 0 give the lower bound and
  // 600 seconds the upper one. In between it follows the limit, so 0.4 gives 0.1, while 0.02 is
  // held at 0.01.
  EXPECT_EQ(EngineClient::watchdogPollInterval(cleaned), 0.01);
  EXPECT_EQ(EngineClient::watchdogPollInterval(roomy()), 0.25);
  EXPECT_EQ(EngineClient::watchdogPollInterval(PreviewLimits(0.4, 600, 2, 1, 1, 1, 1)), 0.1);
  EXPECT_EQ(EngineClient::watchdogPollInterval(PreviewLimits(0.02, 600, 2, 1, 1, 1, 1)), 0.01);
  // Recording keys are removed from both the base and the overlay. For X, present in both, the
  // overlay's value wins.
  EXPECT_EQ(
      EngineClient::previewChildEnvironment({{"KLOVI_MARKER", "a"}, {"HOME", "/h"}, {"X", "1"}},
                                            {{"KLOVI_TARGET_FILE", "t"}, {"X", "2"}, {"Y", "3"}}),
      (EngineEnv{{"HOME", "/h"}, {"X", "2"}, {"Y", "3"}}));
}

TEST(BoundedLineDrainTest, LinesAreCutCountedAndRemembered) {
  std::vector<std::string> passed;
  // The numbers are the longest line passed on, the total size passed on and the number of lines
  // passed on.
  internal::BoundedLineDrain drain(5, 12, 3, [&](const std::string& l) { passed.push_back(l); });
  // The first line is cut to five characters plus an ellipsis, the empty line is skipped, and the
  // three lines left use up the line count.
  drain.consume("abcdefgh\r\n\nab\r\ncde\n", 19);
  EXPECT_EQ(passed, (std::vector<std::string>{"abcde…", "ab", "cde"}));
  drain.consume("xy\nlast", 7);
  // "last" has no line feed, so it becomes a line only when finish is called.
  drain.finish();
  EXPECT_EQ(passed.size(), 3u);  // three lines at most
  // Lines past the limit are no longer passed on but are still remembered, so the message holds
  // the latest four.
  EXPECT_EQ(drain.failureMessage(), "ab — cde — xy — last");

  std::vector<std::string> sized;
  internal::BoundedLineDrain bytes(100, 6, 100, [&](const std::string& l) { sized.push_back(l); });
  // Of the 6 allowed, "abcd" takes 4. "efgh" doesn't fit in the remaining 2 and is dropped, yet
  // "ij" fits exactly and is still passed on.
  bytes.consume("abcd\nefgh\nij\n", 13);
  EXPECT_EQ(sized, (std::vector<std::string>{"abcd", "ij"}));

  // The callback may be null. With the line limit at 2000, the cut to 600 characters below belongs
  // to the failure message alone.
  internal::BoundedLineDrain longOne(2000, 100000, 100, nullptr);
  const std::string line(700, 'z');
  // The count is the 700 letters and the line feed. The temporary string lives until the call has
  // returned, so its pointer stays valid throughout.
  longOne.consume((line + "\n").data(), 701);
  EXPECT_EQ(longOne.failureMessage(), std::string(600, 'z') + "…");
}

}  // namespace
}  // namespace klovi::app
