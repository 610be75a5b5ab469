// The quick-note text cleaner on the real klovi-engine `cleanup` verb: a
// loopback server plays the local OpenAI-compatible model server, named by
// the settings file (which the cleaner hands on to the engine), and answers
// with scripted candidates: faithful ones replace the transcript, harmful
// ones are refused with their category logged, and a silent server costs
// no more than the configured time-out. Then the settings rules from
// tables.
#include "klovi/voice/quick_notes/quick_note_cleaner.h"

#include <gtest/gtest.h>

#include <mutex>
#include <utility>

#include "klovi/app/engine/engine_client.h"
#include "klovi/platform/clock.h"
#include "klovi/testing/loopback_server.h"
#include "klovi/voice/quick_notes/quick_note_deadline.h"
#include "voice_engine_fixture.h"

namespace klovi::voice {
namespace {

using klovi::testing::LoopbackServer;
using Values = QuickNoteTextCleaner::Values;

constexpr char kNoCandidate[] =
    "no candidate returned (provider failure, timeout, or empty output) \u2014 keeping the raw "
    "capture";

// For "meaning-changed" this gives "candidate rejected (meaning-changed) — keeping the raw
// capture". Tests compare the whole line, so a change of wording in the cleaner has to be made
// here as well.
std::string rejectedLine(const std::string& category) {
  return "candidate rejected (" + category + ") \u2014 keeping the raw capture";
}

// Writes a quoted JSON string, used both to build the server's answer and to look for a transcript
// in a request. Only quotes, backslashes and newlines are escaped, so the text must hold no other
// control character, such as a tab. The text a"b becomes "a\"b".
std::string jsonString(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// The settings file points at server_, the cleaner runs the engine with those settings, and the
// engine asks the server, whose handler answers with candidate_. The handler and the log callback
// can run on other threads than the test, so mu_ guards candidate_, silent_ and logs_.
class QuickNoteCleanerTest : public testing::VoiceEngineFixture {
 protected:
  void SetUp() override {
    server_.server().Post(
        "/v1/chat/completions", [this](const httplib::Request&, httplib::Response& res) {
          std::string candidate;
          bool silent = false;
          {
            // Copied under the lock, which is released before the wait below. A held request that
            // kept mu_ would block takeLogs() and the log callback.
            std::lock_guard lock(mu_);
            candidate = candidate_;
            silent = silent_;
          }
          // Held until the server goes away at the end of the test.
          if (silent) server_.gate().wait();
          // For the candidate Hi the body is
          // {"choices":[{"message":{"role":"assistant","content":"Hi"},"finish_reason":"stop"}]}.
          res.set_content(R"({"choices":[{"message":{"role":"assistant",)"
                          R"("content":)" +
                              jsonString(candidate) + R"(},"finish_reason":"stop"}]})",
                          "application/json");
        });
    // Started before the settings are written, because they contain the server's URL.
    server_.start();
    settings("KLOVI_QUICKNOTE_CLEANUP=1\n");
  }

  // The settings file: `extra` plus the local model server on loopback.
  void settings(const std::string& extra) {
    // Each call replaces the earlier settings, which the "no switch" case relies on after SetUp
    // has turned the switch on. `extra` must be empty or end in a newline, or its last line would
    // run into LLM_PROVIDER.
    writeSettings(extra + "LLM_PROVIDER=ollama\nOLLAMA_ENDPOINT=" + server_.url() +
                  "\nOLLAMA_MODEL=tidy\nAUTO_STOP_SILENCE_SECONDS=4\n");
  }
  void answer(std::string candidate) {
    std::lock_guard lock(mu_);
    candidate_ = std::move(candidate);
  }
  void goSilent() {
    std::lock_guard lock(mu_);
    silent_ = true;
  }

  QuickNoteTextCleaner cleaner(Values processEnv = {}) {
    return QuickNoteTextCleaner(configEnvPath(), engine_, std::move(processEnv),
                                {platform::FileSystem::posix(), system_, refusals_},
                                [this](const std::string& message) {
                                  std::lock_guard lock(mu_);
                                  logs_.push_back(message);
                                });
  }
  // Empties the list as it returns it, so each case sees only its own lines.
  std::vector<std::string> takeLogs() {
    std::lock_guard lock(mu_);
    return std::exchange(logs_, {});
  }
  // The transcript as the server received it in the n-th request.
  bool sent(std::size_t index, const std::string& text) {
    // The search includes the surrounding quotes, so the transcript must be an entire JSON string
    // in the request, not a part of a longer one. An index past the last request gives false.
    const auto requests = server_.requests();
    return index < requests.size() &&
           requests[index].body.find(jsonString(text)) != std::string::npos;
  }

  LoopbackServer server_;
  // Declared before engine_, which is built from it, since members are initialised in the order of
  // their declaration.
  app::EngineClient client_{KLOVI_ENGINE_BINARY, seams()};
  EngineTextCleaning engine_{client_};
  std::mutex mu_;
  std::string candidate_;
  bool silent_ = false;
  std::vector<std::string> logs_;
};

TEST_F(QuickNoteCleanerTest, FaithfulCandidatesReplaceTheTranscriptHarmfulOnesAreRefused) {
  const std::string raw = "um so we should ship the build on friday";
  const std::string tidy = "We should ship the build on Friday.";
  const std::string twoSentences =
      "the release notes are finished and the build is green. marketing wants fresh "
      "screenshots for the landing page";
  struct Case {
    const char* what;
    std::string raw;
    std::string candidate;
    std::string result;
    std::vector<std::string> logs;
  };
  // An accepted candidate is returned without its preamble or code fence and logs nothing. A
  // refused one gives back the raw transcript and one line with the category. The refused
  // candidates read well but lose a "not", turn 3 into 4, or leave out the second sentence.
  const std::vector<Case> cases = {
      {"faithful", raw, tidy, tidy, {}},
      {"preamble-wrapped", raw, "Sure! Here is the cleaned-up transcript:\n\n" + tidy, tidy, {}},
      {"fenced", raw, "```text\n" + tidy + "\n```", tidy, {}},
      {"negation flipped",
       "we should not ship the build on friday",
       tidy,
       "we should not ship the build on friday",
       {rejectedLine("meaning-changed")}},
      {"number changed",
       "we need 3 more testers for the beta",
       "We need 4 more testers for the beta.",
       "we need 3 more testers for the beta",
       {rejectedLine("meaning-changed")}},
      {"sentence dropped",
       twoSentences,
       "The release notes are finished and the build is green.",
       twoSentences,
       {rejectedLine("content-dropped")}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    answer(c.candidate);
    EXPECT_EQ(cleaner().clean(c.raw), c.result);
    EXPECT_EQ(takeLogs(), c.logs);
    EXPECT_TRUE(sent(i, c.raw)) << "the transcript did not reach the model";
  }
  // One request per case, so a refusal is not followed by a second try. This is also what lets
  // sent(i, ...) above use the case's index as the request's.
  EXPECT_EQ(server_.requestCount(), cases.size());
}

TEST_F(QuickNoteCleanerTest, ASilentModelCostsNoMoreThanTheTimeOut) {
  settings("KLOVI_QUICKNOTE_CLEANUP=1\nKLOVI_QUICKNOTE_CLEANUP_TIMEOUT=1\n");
  goSilent();
  const QuickNoteTextCleaner silent = cleaner();
  const std::string raw = "we should ship the build on friday";
  // Far more than the one-second time-out, far less than the engine's own
  // limits: only the cleaner's time-out can beat this deadline.
  QuickNoteDeadline deadline;
  deadline.seconds = 20;
  deadline.what = "Clean-up";
  deadline.sleep = QuickNoteDeadline::clockSleep(platform::Clock::real());
  deadline.tasks = TaskGroup::make();
  auto result = withQuickNoteDeadline(deadline, [&](std::stop_token stop) {
    // A time-out is no error to the caller: clean() returns the raw transcript, so the result has
    // a value unless the deadline itself passes.
    return std::expected<std::string, std::monostate>(silent.clean(raw, stop));
  });
  ASSERT_TRUE(result.has_value()) << "the deadline passed before the clean-up gave up";
  EXPECT_EQ(*result, raw);
  EXPECT_EQ(takeLogs(), std::vector<std::string>{kNoCandidate});
  // Asked once at the most: on a loaded machine the time-out can come
  // before the engine has even reached the server.
  EXPECT_LE(server_.requestCount(), 1u);
  // The task refers to the test's locals, `silent` and `raw`, so it must have ended before they go
  // out of scope.
  deadline.tasks->waitIdle();
}

TEST_F(QuickNoteCleanerTest, WhatIsNeverSent) {
  answer("Never used.");
  struct Case {
    const char* what;
    std::string settings;
    Values processEnv;
    std::string transcript;
    std::vector<std::string> logs;
  };
  // One byte over the limit of 2000.
  const std::string overLimit(2001, 'a');
  const std::vector<Case> cases = {
      {"no switch", "", {}, "we ship", {}},
      {"switch not exactly 1", "KLOVI_QUICKNOTE_CLEANUP=true\n", {}, "we ship", {}},
      {"process value wins",
       "KLOVI_QUICKNOTE_CLEANUP=1\n",
       {{"KLOVI_QUICKNOTE_CLEANUP", "0"}},
       "we ship",
       {}},
      {"blank transcript", "KLOVI_QUICKNOTE_CLEANUP=1\n", {}, "  \n \n\t", {}},
      {"over the limit",
       "KLOVI_QUICKNOTE_CLEANUP=1\n",
       {},
       overLimit,
       {"skipped \u2014 capture is 2001 bytes (over the 2000 limit)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    settings(c.settings);
    // What is not sent comes back byte for byte, even the blank transcript with its spaces and
    // newlines.
    EXPECT_EQ(cleaner(c.processEnv).clean(c.transcript), c.transcript);
    EXPECT_EQ(takeLogs(), c.logs);
  }
  // Counted once over all the cases. It also makes the request sent below the first, which sent(0,
  // ...) relies on.
  EXPECT_EQ(server_.requestCount(), 0u);

  // An empty process value leaves the file's switch in force, and a
  // transcript of exactly the limit is sent.
  settings("KLOVI_QUICKNOTE_CLEANUP=1\n");
  // Distinct words of no table, so the faithful echo passes the guard.
  std::string atLimit;
  // Each word is four bytes, "qaa " then "qab " and so on, so 500 words make exactly 2000 bytes.
  // With 26 words to each middle letter, 19 letters give 494 and the last six are "qta " to "qtf
  // ".
  for (char a = 'a'; atLimit.size() < 2000; ++a) {
    for (char b = 'a'; b <= 'z' && atLimit.size() < 2000; ++b)
      atLimit += std::string{'q', a, b, ' '};
  }
  ASSERT_EQ(atLimit.size(), 2000u);
  // The 2000th byte is the space after the last word. It counts towards the length but is trimmed
  // from what the model receives and from the result.
  const std::string echoed = atLimit.substr(0, 1999);
  answer(atLimit);
  EXPECT_EQ(cleaner({{"KLOVI_QUICKNOTE_CLEANUP", ""}}).clean(atLimit), echoed);
  EXPECT_TRUE(sent(0, echoed));
  EXPECT_EQ(takeLogs(), std::vector<std::string>{});
}

TEST(QuickNoteCleanupConfigTest, SwitchAndTimeOutValues) {
  using Config = QuickNoteCleanupConfig;
  EXPECT_TRUE(Config::isEnabled("1"));
  for (std::optional<std::string_view> off :
       {std::optional<std::string_view>(), {"0"}, {"true"}, {"yes"}, {" 1"}, {"1 "}, {""}}) {
    EXPECT_FALSE(Config::isEnabled(off)) << off.value_or("<absent>");
  }
  // Spaces and tabs around the number are dropped, but a newline is not, and the whole remainder
  // must be a finite number, or the default of 8 applies. A valid number is then held between 1
  // and 60: "0.5" and "-3" give 1, "90" gives 60, while "inf" is refused and gives 8.
  const std::vector<std::pair<std::optional<std::string_view>, double>> timeouts = {
      {std::nullopt, 8}, {"", 8},     {" \t ", 8}, {"0.5", 1},  {"90", 60},  {"12.5", 12.5},
      {" 12.5\t", 12.5}, {"1e1", 10}, {"soon", 8}, {"12\n", 8}, {"\n12", 8}, {"12s", 8},
      {"nan", 8},        {"inf", 8},  {"-3", 1},   {"60", 60},  {"1", 1},
  };
  for (const auto& [raw, seconds] : timeouts) {
    EXPECT_EQ(Config::parseTimeout(raw), seconds) << raw.value_or("<absent>");
  }
  // The file's values come first, the process's second, and a process value that is not empty
  // wins.
  EXPECT_EQ(Config::resolve({{"KLOVI_QUICKNOTE_CLEANUP", "1"}}, {{"KLOVI_QUICKNOTE_CLEANUP", "0"}}),
            (Config{false, 8}));
  // Each key is decided by itself: the empty process switch falls back to the file's "1", while
  // the process's 30 beats the file's 20.
  EXPECT_EQ(Config::resolve({{"KLOVI_QUICKNOTE_CLEANUP", "1"}, {Config::kTimeoutKey, "20"}},
                            {{"KLOVI_QUICKNOTE_CLEANUP", ""}, {Config::kTimeoutKey, "30"}}),
            (Config{true, 30}));
  EXPECT_EQ(Config::resolve({{Config::kTimeoutKey, ""}}, {}), (Config{false, 8}));
}

TEST(QuickNoteCleanerEnvTest, OnlyProviderSettingsTheProcessLacksAreHandedOn) {
  const Values file = {{"OPENAI_API_KEY", "from-file"},
                       {"ANTHROPIC_MODEL", "claude"},
                       {"LANGUAGE", "en"},
                       {"LANGUAGES", "en,de"},
                       {"KLOVI_TEMPLATE_ID", "standup"},
                       {"AUTO_STOP_SILENCE_SECONDS", "4"},
                       {"HOME", "/elsewhere"},
                       {"OLLAMA_ENDPOINT", "http://127.0.0.1:9"}};
  const Values process = {{"OPENAI_API_KEY", "from-process"}, {"OLLAMA_ENDPOINT", ""}};
  // OPENAI_API_KEY is left out because the process has its own, whereas the empty OLLAMA_ENDPOINT
  // counts as lacking and the file's value is used. HOME and AUTO_STOP_SILENCE_SECONDS are not
  // handed on, although the process sets neither here.
  EXPECT_EQ(QuickNoteTextCleaner::engineEnv(file, process),
            (app::EngineEnv{{"ANTHROPIC_MODEL", "claude"},
                            {"KLOVI_TEMPLATE_ID", "standup"},
                            {"LANGUAGE", "en"},
                            {"LANGUAGES", "en,de"},
                            {"OLLAMA_ENDPOINT", "http://127.0.0.1:9"}}));
}

TEST(QuickNoteCleanerLogTest, TheDefaultLogPrefixesItsLinesOnStandardError) {
  ::testing::internal::CaptureStderr();
  QuickNoteTextCleaner::defaultLog("candidate rejected (empty) \u2014 keeping the raw capture");
  // The leading :: is needed, as a plain `testing` inside this namespace finds the project's own.
  // The log adds both the prefix and the final newline to the message.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[quicknote-cleanup] candidate rejected (empty) \u2014 keeping the raw capture\n");
}

}  // namespace
}  // namespace klovi::voice
