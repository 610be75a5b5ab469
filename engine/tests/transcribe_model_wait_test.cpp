// `transcribe` called in-process on the in-memory file system with a manual
// clock and no network: the whole model wait of a download that keeps
// failing runs in no time, and the permission refusals that root cannot
// meet on the real file system are met here.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "engine_entry.h"
#include "klovi/json/parser.h"
#include "klovi/platform/file_util.h"
#include "klovi/platform/fixed_environment.h"
#include "klovi/platform/manual_clock.h"
#include "klovi/platform/mem_file_system.h"
#include "klovi/platform/offline_http_client.h"
#include "klovi/platform/seeded_random.h"

namespace klovi::engine {
namespace {

constexpr std::string_view kPreparing = "klovi-model-phase: preparing";
constexpr std::string_view kDownloading = "klovi-model-phase: downloading";
constexpr std::string_view kNotice = "waiting: couldn't fetch the speech model (";
constexpr std::string_view kWaitLine = "klovi-model-wait: ";

class TranscribeModelWaitTest : public ::testing::Test {
 protected:
  TranscribeModelWaitTest() {
    EXPECT_TRUE(fs_.createDirectories("/home/u/rec", 0755));
    EXPECT_TRUE(fs_.createDirectories("/tmp", 0777));
    EXPECT_TRUE(platform::writeFileAtomically(fs_, kAudio, "not audio, never read"));
  }

  int transcribe(const std::string& audio, const std::string& out) {
    EngineServices services{fs_, env_, clock_, http_, random_};
    EngineIo io{in_, out_, err_};
    return engine::run({"transcribe", audio, out}, services, io);
  }

  std::vector<std::string> errLines() const {
    std::vector<std::string> lines;
    std::istringstream in(err_.str());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  static constexpr const char* kAudio = "/home/u/rec/meeting.m4a";
  static constexpr const char* kOut = "/home/u/rec/meeting.m4a.transcript.json";

  platform::ManualClock clock_;
  platform::MemFileSystem fs_{clock_};
  platform::FixedEnvironment env_{{{"HOME", "/home/u"},
                                   {"SONDREL_MODEL", "tiny"},
                                   {"TMPDIR", "/tmp"},
                                   {"KLOVI_STATE_DIR", "/home/u/state"}},
                                  "/home/u"};
  platform::SeededRandom random_{5};
  platform::OfflineHttpClient http_;
  std::istringstream in_;
  std::ostringstream out_, err_;
};

// 30, 60, 120 and 300 s, then 600 s while the next pause ends before four
// hours (510 + 23 × 600 = 14,310 s); the 24th would cross them, so the
// last failure is the verb's own.
TEST_F(TranscribeModelWaitTest, FailedDownloadIsRetriedOnTheScheduleUntilTheBudgetRunsOut) {
  EXPECT_EQ(transcribe(kAudio, kOut), 1);

  std::vector<std::string> delays;
  std::vector<std::string> waits;
  std::size_t attempts = 0;
  const std::vector<std::string> lines = errLines();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line == kPreparing) {
      ++attempts;
      ASSERT_LT(i + 1, lines.size());
      EXPECT_EQ(lines[i + 1], kDownloading) << "attempt " << attempts;
    } else if (line.starts_with(kNotice)) {
      const std::size_t at = line.rfind("trying again in ");
      ASSERT_NE(at, std::string::npos) << line;
      delays.push_back(line.substr(at + 16));
      // Each waiting line follows the facts of its wait, for a program to
      // show in its own words: the same pause.
      ASSERT_GT(i, 0u);
      ASSERT_TRUE(lines[i - 1].starts_with(kWaitLine)) << lines[i - 1];
      auto facts = json::parseValue(lines[i - 1].substr(kWaitLine.size()));
      ASSERT_TRUE(facts && facts->objectValue()) << lines[i - 1];
      const auto& object = *facts->objectValue();
      waits.push_back(std::to_string(*object.at("retry_in").intValue()) + "s…");
      EXPECT_EQ(*object.at("hub_reachable").boolValue(), false);
    }
  }
  std::vector<std::string> expected = {"30s…", "60s…", "120s…", "300s…"};
  expected.insert(expected.end(), 23, "600s…");
  EXPECT_EQ(delays, expected);
  EXPECT_EQ(waits, expected);
  // The first wait's facts, whole.
  const auto first = std::find_if(lines.begin(), lines.end(),
                                  [](const std::string& l) { return l.starts_with(kWaitLine); });
  ASSERT_NE(first, lines.end());
  EXPECT_EQ(*first,
            "klovi-model-wait: {\"bytes\":77691713,\"fault\":\"no network connection to the model "
            "hub\",\"file\":\"ggml-tiny.bin\",\"folder\":\"/home/u/Documents/huggingface/models/"
            "velmarin/sondrel-coreml/openai_whisper-tiny\",\"hub_reachable\":false,\"model\":"
            "\"tiny\",\"retry_in\":30,\"size\":\"78 MB\"}");
  EXPECT_EQ(attempts, expected.size() + 1);
  EXPECT_EQ(lines.back(),
            "transcribe: could not fetch speech model tiny (ggml-tiny.bin of "
            "ggerganov/whisper.cpp): no network connection to the model hub; it belongs in "
            "/home/u/Documents/huggingface/models/velmarin/sondrel-coreml/openai_whisper-tiny, "
            "and `SONDREL_MODEL=tiny klovi-engine --warmup` fetches it");
  EXPECT_FALSE(fs_.stat(kOut).has_value());
}

// Refusals of the permission bits (which root passes on a real disk), each
// before the model is looked at: no phase line, no lock file.
TEST_F(TranscribeModelWaitTest, PermissionRefusalsComeBeforeTheModelLoads) {
  ASSERT_TRUE(fs_.createDirectories("/home/u/locked", 0555));
  ASSERT_TRUE(platform::writeFileAtomically(fs_, "/home/u/rec/secret.m4a", "x"));
  ASSERT_TRUE(fs_.setMode("/home/u/rec/secret.m4a", 0200));
  ASSERT_TRUE(platform::writeFileAtomically(fs_, "/home/u/rec/kept.json", "old"));
  ASSERT_TRUE(fs_.setMode("/home/u/rec/kept.json", 0444));
  struct Case {
    const char* name;
    std::string audio;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {"unreadable recording", "/home/u/rec/secret.m4a", kOut,
       "transcribe: cannot read audio file /home/u/rec/secret.m4a: Permission denied\n"},
      {"folder without write permission", kAudio, "/home/u/locked/out.json",
       "transcribe: cannot write in output folder /home/u/locked: Permission denied\n"},
      {"read-only transcript", kAudio, "/home/u/rec/kept.json",
       "transcribe: cannot write /home/u/rec/kept.json: Permission denied\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    err_.str("");
    EXPECT_EQ(transcribe(c.audio, c.out), 1);
    EXPECT_EQ(err_.str(), c.err);
  }
  EXPECT_FALSE(fs_.stat("/home/u/Documents").has_value()) << "the model-load lock was opened";
  EXPECT_EQ(fs_.listDirectory("/home/u/locked").value_or(std::vector<platform::DirEntry>{1}).size(),
            0u);
  EXPECT_EQ(platform::readFile(fs_, "/home/u/rec/kept.json").value_or(""), "old");
}

}  // namespace
}  // namespace klovi::engine
