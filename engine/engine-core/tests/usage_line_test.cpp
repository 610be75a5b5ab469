/*
 * Checks the one-line JSON record kept for each run, from building it to counting it.
 * UsageLineTest writes a transcript, turns it into a line with a fixed time and a clock that
 * stands still, and compares the text exactly, so key order and number format are part of what is
 * tested. Other tests cover the string helpers, the duration probe and the short summary made from
 * a line. UsageLedgerTest appends lines to a ledger in a temporary state folder and checks
 * permissions, odd files and a half-written last line, which the usage counter must also cope
 * with.
 */
#include "klovi/engine/usage_line.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "audio_duration.h"
#include "klovi/delivery/core/usage_counts.h"
#include "klovi/engine/usage_ledger.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/fixed_environment.h"
#include "klovi/platform/manual_clock.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/run_process.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::engine {
namespace {

using klovi::testing::TempDir;
using klovi::testing::writeFile;

platform::FileSystem& fs() { return platform::FileSystem::posix(); }
// The audio probe's budget never runs out on a clock that stands still.
platform::Clock& clock() {
  // Static because a reference to it is returned. Tests that need time to move make a ManualClock
  // of their own.
  static platform::ManualClock still;
  return still;
}

class UsageLineTest : public ::testing::Test {
 protected:
  // Passes no audio file, so the duration in the line comes from the segments. A failure is
  // recorded and yields an empty string, which then makes the caller's comparison fail as well.
  std::string lineFor(std::string_view transcriptJson, const UsageLineOptions& options = {},
                      std::string_view status = "ok", std::string_view summary = "ok") {
    writeFile(dir_ / "t.json", transcriptJson);
    auto line = usageLine(fs(), clock(), dir_ / "t.json", std::nullopt, 1700000000, status, summary,
                          options);
    EXPECT_TRUE(line) << (line ? "" : line.error().description());
    return line.value_or("");
  }
  TempDir dir_;
};

// The duration is 30 - 1.0 = 29.0; the start "soon" is ignored but that segment's end still
// counts. Talk time for "me" is 2.5 + 2.3 = 4.8, so a segment with empty text adds time but no
// words. The three words of segments without a known speaker enter the total of 7 and neither of
// the two speaker counts.
TEST_F(UsageLineTest, CountsATranscriptInTheFixedKeyOrder) {
  std::string line = lineFor(R"({"segments":[
      {"speaker":"me","start":1.0,"end":3.5,"text":" one two\tthree "},
      {"speaker":"others","start":4,"end":10,"text":"four"},
      {"speaker":null,"start":12,"end":13,"text":"five six"},
      {"speaker":"me","start":20,"end":22.3,"text":""},
      {"start":"soon","end":30,"text":"seven"}]})");
  EXPECT_EQ(line,
            "{\"ts\":1700000000,\"dur_sec\":29.0,\"words\":7,\"words_me\":3,\"words_others\":1,"
            "\"talk_sec_me\":4.8,\"talk_sec_others\":6.0,\"segments\":5,\"has_speakers\":true,"
            "\"status\":\"ok\",\"summary\":\"ok\"}");
}

// Keys with zero values are still written, and seconds keep their one decimal.
TEST_F(UsageLineTest, EmptyTranscriptHasZeroCounts) {
  EXPECT_EQ(lineFor(R"({"segments":[]})"),
            "{\"ts\":1700000000,\"dur_sec\":0.0,\"words\":0,\"words_me\":0,\"words_others\":0,"
            "\"talk_sec_me\":0.0,\"talk_sec_others\":0.0,\"segments\":0,\"has_speakers\":false,"
            "\"status\":\"ok\",\"summary\":\"ok\"}");
}

// Sets every option to a value that is accepted or can be reduced. In the structured record the
// reason "Lock Contended, 2!" loses case, spaces and punctuation but keeps its digit, and the
// count of -1 is raised to 0.
TEST_F(UsageLineTest, WritesOptionalKeysUnderTheirConditions) {
  UsageLineOptions o;
  o.target = "/v/n\"o\\te\t.md";
  o.marker = "m\x01";
  o.source = "import";
  o.structured = UsageStructuredRecord{"OK", "Lock Contended, 2!", true, 3, -1, 2};
  o.errorClass = "rate_limit";
  o.fallbackFrom = "openai";
  o.summaryProvider = "local-mlx";
  o.summaryModel = "mlx-community/Llama-3.2-3B";
  std::string line = lineFor(R"({})", o, "OK!", "OK");
  // Compares only from the top-level status on, as the counts have their own test. The leading
  // comma matters: the nested status follows a brace, so it cannot match. If nothing matched,
  // substr would throw.
  EXPECT_EQ(
      line.substr(line.find(",\"status\"")),
      ",\"status\":\"ok\",\"summary\":\"ok\",\"target\":\"/v/n\\\"o\\\\te\\t.md\","
      "\"marker\":\"m\\u0001\",\"source\":\"import\",\"structured\":{\"status\":\"ok\","
      "\"reason\":\"lockcontended2\",\"below_floor\":true,\"decisions\":3,\"action_items\":0,"
      "\"dropped_total\":2},\"error_class\":\"rate_limit\",\"summary_fallback_from\":\"openai\","
      "\"summary_provider\":\"local-mlx\",\"summary_model\":\"mlx-community/Llama-3.2-3B\"}");
}

// An option outside its allowed set makes its key disappear; the line itself is still written.
TEST_F(UsageLineTest, DropsKeysWhoseValuesAreOutsideTheirSets) {
  struct Case {
    const char* name;
    UsageLineOptions options;
    const char* summary;
  };
  // Applies a small change to fresh options, so that each table row names just the fields it is
  // about.
  auto with = [](auto set) {
    UsageLineOptions o;
    set(o);
    return o;
  };
  // "local-mlx" is accepted as a summary provider in the test above but not as a fallback source.
  // The last row's reason has no character that survives reduction, so the key is dropped, and
  // below_floor is written only when true.
  const Case cases[] = {
      {"fallback needs an ok summary", with([](auto& o) { o.fallbackFrom = "openai"; }), "failed"},
      {"unknown fallback", with([](auto& o) { o.fallbackFrom = "local-mlx"; }), "ok"},
      {"unknown error class", with([](auto& o) { o.errorClass = "quota"; }), "ok"},
      {"model of 129 bytes", with([](auto& o) {
         o.summaryProvider = "openai";
         o.summaryModel = std::string(129, 'a');
       }),
       "ok"},
      {"model with a space", with([](auto& o) {
         o.summaryProvider = "openai";
         o.summaryModel = "gpt 4";
       }),
       "ok"},
      {"empty strings", with([](auto& o) {
         o.target = "";
         o.marker = "";
         o.source = "";
       }),
       "ok"},
      {"structured reason of punctuation only",
       with([](auto& o) { o.structured = UsageStructuredRecord{"skipped", "!!", false, 0, 0, 0}; }),
       "ok"},
  };
  for (const auto& c : cases) {
    std::string line = lineFor(R"({})", c.options, "ok", c.summary);
    // All keys are looked for in every case, which also shows that a model that fails its check
    // takes summary_provider with it. The quotes around the key keep a match inside a longer name
    // from counting.
    for (const char* key :
         {"summary_fallback_from", "error_class", "summary_provider", "summary_model", "target",
          "marker", "source", "reason", "below_floor"}) {
      EXPECT_EQ(line.find(std::string("\"") + key + "\""), std::string::npos)
          << c.name << ": " << key;
    }
  }
}

// Only letters survive, including accented ones, which are lowercased too; the digit in "Fa1led"
// is dropped, unlike digits in a structured reason. If nothing is left, or the bytes are not
// UTF-8, the word becomes "unknown".
TEST_F(UsageLineTest, ReducesStatusWords) {
  const std::pair<const char*, const char*> cases[] = {{"OK!", "ok"},
                                                       {"", "unknown"},
                                                       {"...", "unknown"},
                                                       {"Fa1led", "faled"},
                                                       {"\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9"},
                                                       {"\xFF", "unknown"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(lettersLowercased(in), out) << in;
}

TEST(UsageLineTextTest, EscapesJsonStrings) {
  const std::pair<std::string, std::string> cases[] = {
      {"a\"b\\c\td\ne\rf", "a\\\"b\\\\c\\td\\ne\\rf"},
      {"\x01\x1f", "\\u0001\\u001f"},
      {"/\x7f\xC3\xA9", "/\x7f\xC3\xA9"},
      {"bad\xC3", "bad\xEF\xBF\xBD"},
  };
  for (const auto& [in, out] : cases) {
    std::string line;
    // Appends with a leading comma, so the line must already hold an earlier field when this is
    // used for real JSON.
    appendStringField("target", in, line);
    EXPECT_EQ(line, ",\"target\":\"" + out + "\"") << in;
  }
}

// The limit is 1 to 128, with 129 tested just beyond it. Spaces and non-ASCII letters are refused.
TEST(UsageLineTextTest, ValidatesSummaryModels) {
  EXPECT_TRUE(isValidSummaryModel("a"));
  EXPECT_TRUE(isValidSummaryModel("org/Model-1.5_q4:latest@rev+x"));
  EXPECT_TRUE(isValidSummaryModel(std::string(128, 'x')));
  EXPECT_FALSE(isValidSummaryModel(""));
  EXPECT_FALSE(isValidSummaryModel(std::string(129, 'x')));
  EXPECT_FALSE(isValidSummaryModel("a b"));
  EXPECT_FALSE(isValidSummaryModel("caf\xC3\xA9"));
}

// A retry line has zero counts, and both status and summary are "ok". The options set here include
// a source and an error class, yet neither shows up in the expected text.
TEST(UsageLineTextTest, BuildsRetryAndNoTranscriptLines) {
  UsageLineOptions o;
  o.target = "/n.md";
  o.source = "import";
  o.errorClass = "auth";
  o.fallbackFrom = "azure";
  o.structured = UsageStructuredRecord{"skipped", "summary-failed", false, 0, 0, 0};
  EXPECT_EQ(
      retryEventLine(5, std::string("/a.m4a"), o),
      "{\"ts\":5,\"dur_sec\":0.0,\"words\":0,\"words_me\":0,\"words_others\":0,"
      "\"talk_sec_me\":0.0,\"talk_sec_others\":0.0,\"segments\":0,\"has_speakers\":false,"
      "\"status\":\"ok\",\"summary\":\"ok\",\"target\":\"/n.md\",\"audio\":\"/a.m4a\","
      "\"event\":\"retry\",\"structured\":{\"status\":\"skipped\",\"reason\":\"summary-failed\","
      "\"decisions\":0,\"action_items\":0,\"dropped_total\":0},\"summary_fallback_from\":"
      "\"azure\"}");
  // With no transcript the counts are also zero, but status and summary are the caller's, and a
  // negative time is written as given.
  EXPECT_EQ(noTranscriptUsageLine(fs(), clock(), std::nullopt, -5, "failed", "skipped", {}),
            "{\"ts\":-5,\"dur_sec\":0.0,\"words\":0,\"words_me\":0,\"words_others\":0,"
            "\"talk_sec_me\":0.0,\"talk_sec_others\":0.0,\"segments\":0,\"has_speakers\":false,"
            "\"status\":\"failed\",\"summary\":\"skipped\"}");
}

// The link points to a valid transcript, so it is refused for being a link and not for its
// content. A missing file is reported in the same way as a folder or a FIFO; only size has its own
// description.
TEST_F(UsageLineTest, RefusesTranscriptsThatAreNotRegularFiles) {
  writeFile(dir_ / "t.json", "{}");
  ASSERT_EQ(symlink((dir_ / "t.json").c_str(), (dir_ / "link.json").c_str()), 0);
  ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  writeFile(dir_ / "huge.json", "");
  // One byte over the cap, made by stretching an empty file, so no data has to be written.
  ASSERT_EQ(truncate((dir_ / "huge.json").c_str(), kMaxUsageTranscriptBytes + 1), 0);
  writeFile(dir_ / "bad.json", "{\"segments\":{}}");
  const std::pair<const char*, const char*> cases[] = {{"link.json", "notRegularFile"},
                                                       {"missing.json", "notRegularFile"},
                                                       {"", "notRegularFile"},
                                                       {"fifo", "notRegularFile"},
                                                       {"huge.json", "tooLarge"}};
  for (const auto& [name, description] : cases) {
    auto line = usageLine(fs(), clock(), dir_ / name, std::nullopt, 0, "ok", "ok", {});
    ASSERT_FALSE(line) << name;
    EXPECT_EQ(line.error().description(), description) << name;
  }
  auto folder = usageLine(fs(), clock(), dir_.path(), std::nullopt, 0, "ok", "ok", {});
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().kind, UsageLineError::Kind::kNotRegularFile);
  // This one passes the file checks and fails later: "segments" is an object where a list is
  // needed.
  auto bad = usageLine(fs(), clock(), dir_ / "bad.json", std::nullopt, 0, "ok", "ok", {});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, UsageLineError::Kind::kDecode);
}

// Needs ffmpeg at the path given below to make 2.5 seconds of silence.
TEST_F(UsageLineTest, TakesTheDurationFromTheAudioFile) {
  std::string audio = dir_ / "a.m4a";
  auto made = klovi::testing::runProcess(
      {"/usr/bin/ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
       "anullsrc=r=16000:cl=mono", "-t", "2.5", "-c:a", "aac", audio},
      "", {"PATH=/usr/bin:/bin"});
  ASSERT_EQ(made.status, 0) << made.err;
  auto seconds = audioDuration(fs(), clock(), audio);
  ASSERT_TRUE(seconds);
  // AAC stores whole frames of 1024 samples, 64 ms at 16 kHz, so the measured length may differ a
  // little from 2.5.
  EXPECT_NEAR(*seconds, 2.5, 0.1);

  // The segments span only 1 second, so a duration of 2.5 in the line can come only from the audio
  // file.
  writeFile(dir_ / "t.json", R"({"segments":[{"start":0,"end":1,"text":"a"}]})");
  auto line = usageLine(fs(), clock(), dir_ / "t.json", audio, 0, "ok", "ok", {});
  ASSERT_TRUE(line);
  EXPECT_NE(line->find("\"dur_sec\":2.5,"), std::string::npos) << *line;
  // Searches for the path unescaped, which works as long as the temporary path has no character
  // that JSON escapes.
  EXPECT_NE(line->find("\"audio\":\"" + audio + "\""), std::string::npos);

  // Not audio, missing, or a link to audio: no duration, the span stands.
  writeFile(dir_ / "text.m4a", "not audio at all");
  ASSERT_EQ(symlink(audio.c_str(), (dir_ / "link.m4a").c_str()), 0);
  for (const char* name : {"text.m4a", "missing.m4a", "link.m4a"}) {
    EXPECT_FALSE(audioDuration(fs(), clock(), dir_ / name)) << name;
  }
  EXPECT_FALSE(audioDuration(fs(), clock(), std::string()));

  // A probe whose every look at the clock finds five seconds gone is given
  // up at its first read.
  platform::ManualClock slow;
  slow.setReadStep(std::chrono::seconds(5));
  EXPECT_FALSE(audioDuration(fs(), slow, audio));
}

// Seconds are rounded before the unit is chosen: 59.6 becomes 60 and so "1 min", and 90 seconds
// round up to "2 min". Talk times of 1.0 and 2.0 give 33% and 67%. Negative word counts show as 0.
// There is no summary when duration and words are both zero or unusable, or when the line is not a
// JSON object.
TEST(UsageBlurbTest, SummarisesALine) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {R"({"dur_sec":59.4,"words":3})", "59s \xC2\xB7 3 words"},
      {R"({"dur_sec":59.6,"words":1234})", "1 min \xC2\xB7 1,234 words"},
      {R"({"dur_sec":90,"words":1234567})", "2 min \xC2\xB7 1,234,567 words"},
      {R"({"dur_sec":0,"words":5,"has_speakers":true,"talk_sec_me":1.0,"talk_sec_others":2.0})",
       "0s \xC2\xB7 5 words \xC2\xB7 you 33% / others 67%"},
      {R"({"dur_sec":10,"words":-5,"has_speakers":"true","talk_sec_me":1})",
       "10s \xC2\xB7 0 words"},
      {R"({"dur_sec":0,"words":0})", std::nullopt},
      {R"({"dur_sec":"ten"})", std::nullopt},
      {"not json", std::nullopt},
      {"[1,2]", std::nullopt},
  };
  for (const auto& [line, blurb] : cases) EXPECT_EQ(usageBlurb(line), blurb) << line;
}

// Each test sets the variable that leads to its own temporary folder before it appends.
class UsageLedgerTest : public ::testing::Test {
 protected:
  platform::FixedEnvironment env_{{}, "/nonexistent-home"};
  TempDir dir_;
};

TEST_F(UsageLedgerTest, AppendsWholeLinesToAnOwnerOnlyLedger) {
  std::string state = dir_ / "state";
  // The blanks and the line feed around the path must be trimmed. The folder does not exist yet,
  // so the first append has to create it.
  env_.set("KLOVI_STATE_DIR", "  " + state + "\n");
  std::ostringstream err;
  appendUsageLine(fs(), env_, "{\"ts\":1}", err);
  appendUsageLine(fs(), env_, "{\"ts\":2}", err);
  EXPECT_EQ(err.str(), "");
  EXPECT_EQ(klovi::testing::readFile(state + "/usage.jsonl"), "{\"ts\":1}\n{\"ts\":2}\n");
  struct stat st {};
  ASSERT_EQ(stat((state + "/usage.jsonl").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(state.c_str(), &st), 0);
  // Checks only that group and others have no rights on the new folder.
  EXPECT_EQ(st.st_mode & 077, 0u);
}

TEST_F(UsageLedgerTest, FallsBackToHomeAndRestrictsAnOpenFolder) {
  // A value of blanks counts as not set, which leads to .local/state/klovi under HOME.
  env_.set("KLOVI_STATE_DIR", " ");
  env_.set("HOME", dir_.path());
  std::string state = dir_ / ".local/state/klovi";
  std::filesystem::create_directories(state);
  // Set explicitly so that the starting mode does not depend on the umask; the append must then
  // narrow it to 0700.
  ASSERT_EQ(chmod(state.c_str(), 0755), 0);
  std::ostringstream err;
  appendUsageLine(fs(), env_, "{}", err);
  EXPECT_EQ(klovi::testing::readFile(state + "/usage.jsonl"), "{}\n");
  struct stat st {};
  ASSERT_EQ(stat(state.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(UsageLedgerTest, NeverFollowsALinkNorWritesIntoAFifo) {
  env_.set("KLOVI_STATE_DIR", dir_.path());
  writeFile(dir_ / "elsewhere", "keep");
  ASSERT_EQ(symlink((dir_ / "elsewhere").c_str(), (dir_ / "usage.jsonl").c_str()), 0);
  std::ostringstream err;
  appendUsageLine(fs(), env_, "{}", err);
  // 40 is ELOOP on Linux, the error for opening a link with O_NOFOLLOW. The problem is reported on
  // the stream passed in, and the link's target must stay as it was.
  EXPECT_EQ(err.str(), "usage-ledger: cannot open " + (dir_ / "usage.jsonl") +
                           " (errno 40) \xE2\x80\x94 skipping append\n");
  EXPECT_EQ(klovi::testing::readFile(dir_ / "elsewhere"), "keep");

  // The link has to go first, since mkfifo fails on a name that exists.
  ASSERT_EQ(unlink((dir_ / "usage.jsonl").c_str()), 0);
  ASSERT_EQ(mkfifo((dir_ / "usage.jsonl").c_str(), 0600), 0);
  std::ostringstream fifoErr;
  appendUsageLine(fs(), env_, "{}", fifoErr);  // no reader: must not block
  EXPECT_EQ(fifoErr.str(), "usage-ledger: " + (dir_ / "usage.jsonl") +
                               " is not a regular file \xE2\x80\x94 skipping append\n");
}

TEST_F(UsageLedgerTest, TornLastLineIsCutByTheNextAppendAndNeverCounted) {
  env_.set("KLOVI_STATE_DIR", dir_.path());
  const std::string ledger = dir_ / "usage.jsonl";
  // A run that died halfway through writing its line.
  writeFile(ledger, R"({"status":"ok","words":3})"
                    "\n"
                    R"({"status":"ok","wor)");
  // A last line without its line feed is left out by the reader, even before any append has
  // repaired the file.
  EXPECT_EQ(delivery::UsageCounts::readLines(fs(), ledger, delivery::UsageCounts::usageLedgerCap),
            std::vector<std::string>{R"({"status":"ok","words":3})"});

  std::ostringstream err;
  // The new line takes the place of the torn piece; simply adding it at the end would fuse the two
  // into one unreadable line.
  appendUsageLine(fs(), env_, R"({"status":"failed","words":4})", err);
  EXPECT_EQ(err.str(), "");
  EXPECT_EQ(klovi::testing::readFile(ledger), R"({"status":"ok","words":3})"
                                              "\n"
                                              R"({"status":"failed","words":4})"
                                              "\n");
  // Both whole lines count as meetings, and the failed run's words are included: 3 + 4 = 7.
  const delivery::UsageCounts counts = delivery::UsageCounts::compute(fs(), dir_.path(), "/none");
  EXPECT_EQ(counts.meetings.count, 2);
  EXPECT_EQ(counts.meetings.failed, 1);
  EXPECT_EQ(counts.meetings.totalWords, 7);
}

}  // namespace
}  // namespace klovi::engine
