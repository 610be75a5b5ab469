// The dictation session's values and its test insertion: the countdown on
// an injected wait, the insertion into a real front application (a private
// Xvfb and tests/programs/x_text_sink.cpp), and the refusals and stops.
#include "klovi/voice/capture/dictation_session.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <expected>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "klovi/testing/child_process.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"
#include "klovi/testing/xvfb_server.h"
#include "klovi/voice/dictation/dictation_settings_policy.h"
#include "klovi/voice/dictation/live_insertion_os.h"
#include "test_services.h"

// Global scope matters here, as this is the C library's variable. The Xvfb test builds the front
// application's environment from it.
extern char** environ;

namespace klovi::voice {
namespace {

using S = DictationInsertionStrategy;
using klovi::testing::writeFile;

// The exact text a test insertion types. The Xvfb test compares the whole output file with it, so
// a lost or doubled character fails.
constexpr std::string_view kPhrase = "Hello from Klovi. Dictation test.";
constexpr std::string_view kBusySentence =
    "A quick note or dictation is in progress. Try again when it finishes.";

// Records what it was asked to insert and reports a paste into "Notes".
class RecordingInserter final : public DictationInserting {
 public:
  // Doesn't fail and hands the preferred strategy back in its report, so a test can see which one
  // the session asked for. The lock is there because a session may run on a thread of its own.
  DictationInsertionResult insert(std::string_view text, S preferred) override {
    std::lock_guard<std::mutex> hold(mu_);
    calls_.emplace_back(std::string(text), preferred);
    return DictationInsertionReport{preferred, {"Notes", "notes", 7}, true, {}};
  }
  std::vector<std::pair<std::string, S>> calls() {
    std::lock_guard<std::mutex> hold(mu_);
    return calls_;
  }

 private:
  std::mutex mu_;
  std::vector<std::pair<std::string, S>> calls_;
};

class DictationSessionTest : public ::testing::Test {
 protected:
  DictationSessionTest() {
    ::mkdir((home_ + "/.config").c_str(), 0700);
    ::mkdir((home_ + "/.config/klovi").c_str(), 0700);
  }

  // Built afresh on each call, so a file or process environment changed beforehand is what the
  // next session sees.
  DictationSettingsSource settings() {
    return {envPath_, processEnv_, services_.fs, services_.env, services_.refusals};
  }
  // A test insertion whose countdown is written down in `events_` and does
  // not wait.
  DictationSession::TestInsertion params(DictationInserting& inserter) {
    // The tick and the wait go into one list, which lets a test check their order as well as their
    // number. std::to_string writes six decimals, so a wait of one second is noted as "sleep
    // 1.000000". Tests replace single callbacks of the returned value.
    return {.inserter = inserter,
            .settings = settings(),
            .captureInFlight = [this] { return captureInFlight_.load(); },
            .tick = [this](int left) { note("tick " + std::to_string(left)); },
            .sleep = [this](double seconds) { note("sleep " + std::to_string(seconds)); }};
  }
  void note(const std::string& event) {
    std::lock_guard<std::mutex> hold(mu_);
    events_.push_back(event);
  }
  std::vector<std::string> events() {
    std::lock_guard<std::mutex> hold(mu_);
    return events_;
  }

  // A number is shown first and its second waited out afterwards, so the last wait follows "tick
  // 1" and the insertion comes after it.
  const std::vector<std::string> kFullCountdown = {
      "tick 3", "sleep 1.000000", "tick 2", "sleep 1.000000", "tick 1", "sleep 1.000000"};

  // The home path, the settings path and the services are built from this folder, so it has to be
  // declared before them.
  klovi::testing::TempDir dir_;
  std::string home_ = dir_.path();
  std::string envPath_ = home_ + "/.config/klovi/env";
  std::map<std::string, std::string> processEnv_;
  app::testing::TestServices services_{home_};
  std::atomic<bool> captureInFlight_{false};
  std::mutex mu_;
  std::vector<std::string> events_;
};

TEST(DictationSessionValuesTest, EveryWordingAndTimingIsGiven) {
  const QuickNoteSessionCopy& copy = DictationSession::copy();
  // Three dots and a spaced hyphen are refused in these texts: an ellipsis and a dash have to be
  // the single characters, as in the two wordings checked below.
  for (const std::string* text :
       {&copy.noun, &copy.failedTitle, &copy.busyTitle, &copy.busyDetail,
        &copy.meetingRefusalDetail, &copy.cancelledTitle, &copy.cancelledDetail,
        &copy.finishingForQuitLabel, &copy.deliveringLabel, &copy.deliveringQuitDetail,
        &copy.keptNotTranscribedTitle, &copy.keptNotSavedTitle}) {
    EXPECT_FALSE(text->empty());
    EXPECT_EQ(text->find("..."), std::string::npos) << *text;
    EXPECT_EQ(text->find(" - "), std::string::npos) << *text;
  }
  EXPECT_EQ(copy.deliveringLabel, "Inserting\u2026");
  EXPECT_EQ(copy.keptNotSavedTitle, "Dictation not inserted \u2014 audio kept");
  // Dictation alone gives a toggle its own tail.
  EXPECT_EQ(DictationSession::timing().toggleStopTailGrace, 1.0);
  // The level is read 15 times a second. A fifteenth has no exact binary form, hence the
  // comparison that allows for rounding.
  EXPECT_DOUBLE_EQ(DictationSession::timing().levelTick * 15, 1.0);
  EXPECT_EQ(DictationSession::kLogPrefix, "[dictation-hud] ");
}

// No setting and an unknown one both give paste. Blanks around the word and capitals don't matter,
// so " Accessibility " is accepted.
TEST_F(DictationSessionTest, ThePreferredStrategyIsTheSettingReadAfresh) {
  const std::pair<std::optional<std::string>, S> cases[] = {
      {std::nullopt, S::paste}, {"paste", S::paste},
      {"typing", S::typing},    {" Accessibility ", S::accessibility},
      {"telepathy", S::paste},
  };
  for (const auto& [value, expected] : cases) {
    // The same file is rewritten for each case, so a value kept from an earlier reading would fail
    // the next. The quotes carry the outer blanks into the setting.
    writeFile(envPath_, value ? "export KLOVI_DICTATION_INSERTION=\"" + *value + "\"\n" : "");
    EXPECT_EQ(DictationSession::preferredStrategy(settings()), expected)
        << value.value_or("<none>");
  }
  writeFile(envPath_, "export KLOVI_DICTATION_INSERTION=\"paste\"\n");
  // The file still says paste, so typing can come from nowhere but the process environment.
  processEnv_["KLOVI_DICTATION_INSERTION"] = "typing";
  EXPECT_EQ(DictationSession::preferredStrategy(settings()), S::typing)
      << "the process environment wins";
}

TEST_F(DictationSessionTest, ASecondTestInsertionAtOnceIsRefusedWithoutTicking) {
  RecordingInserter inserter;
  // Two signals fix the order between the threads: `counting` says the first run is in its
  // countdown, and `go` keeps it there until the second has been refused.
  std::promise<void> counting;
  std::promise<void> go;
  DictationSession::TestInsertion first = params(inserter);
  // The wait is called three times, but a promise can be set once and its future taken once, so
  // the later calls have to pass straight through. The flag is shared because a once_flag can't be
  // copied, while a std::function needs a callable that can.
  first.sleep = [&, once = std::make_shared<std::once_flag>()](double) {
    std::call_once(*once, [&] {
      counting.set_value();
      go.get_future().wait();
    });
  };
  std::optional<std::expected<DictationInsertionResult, DictationSessionError>> firstResult;
  std::thread runner([&] { firstResult = DictationSession::testInsertion(first); });
  counting.get_future().wait();

  DictationSession::TestInsertion second = params(inserter);
  second.tick = [](int left) { ADD_FAILURE() << "the second ticked " << left; };
  const auto refused = DictationSession::testInsertion(second);
  // A refusal is an ordinary result, not an error; the error side is for a run that was stopped.
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(*refused, DictationInsertionResult(DictationRefusal(CaptureInProgress{})));
  EXPECT_EQ(DictationSettingsPolicy::testInsertionResultText(*refused), kBusySentence);

  // Has to come before the join, since the first run waits for it. After the join its result can
  // be read without a lock.
  go.set_value();
  runner.join();
  // No sleeps are listed because this run's wait was replaced by one that notes nothing.
  EXPECT_EQ(events(), (std::vector<std::string>{"tick 3", "tick 2", "tick 1"}));
  ASSERT_TRUE(firstResult && firstResult->has_value());
  EXPECT_TRUE(std::holds_alternative<DictationInsertionReport>(**firstResult));
  // No settings file was written in this test, so the strategy is the default, paste.
  EXPECT_EQ(inserter.calls(),
            (std::vector<std::pair<std::string, S>>{{std::string(kPhrase), S::paste}}));
  // Finished, the next one may run.
  EXPECT_TRUE(std::holds_alternative<DictationInsertionReport>(
      *DictationSession::testInsertion(params(inserter))));
}

TEST_F(DictationSessionTest, ACaptureInFlightRefusesAndInsertsNothing) {
  RecordingInserter inserter;
  const DictationInsertionResult busy = DictationRefusal(CaptureInProgress{});

  captureInFlight_ = true;
  EXPECT_EQ(DictationSession::testInsertion(params(inserter)), busy);
  EXPECT_EQ(events(), std::vector<std::string>{}) << "no countdown while a capture runs";

  // A capture that starts during the countdown.
  captureInFlight_ = false;
  DictationSession::TestInsertion starts = params(inserter);
  // The capture starts at "tick 2", yet the countdown runs to its end: the flag is looked at
  // before the countdown and again after it, not at each second.
  starts.tick = [this](int left) {
    note("tick " + std::to_string(left));
    if (left == 2) captureInFlight_ = true;
  };
  EXPECT_EQ(DictationSession::testInsertion(starts), busy);
  EXPECT_EQ(events(), kFullCountdown);
  EXPECT_TRUE(inserter.calls().empty());
}

// An injected wait can't be interrupted, so the second one still runs after the stop is asked for.
// The token is looked at once it returns, which is why "tick 1" doesn't appear.
TEST_F(DictationSessionTest, StoppingDuringTheSecondTickEndsItAndFreesTheNext) {
  RecordingInserter inserter;
  std::stop_source stop;
  DictationSession::TestInsertion stopped = params(inserter);
  stopped.tick = [&](int left) {
    note("tick " + std::to_string(left));
    if (left == 2) stop.request_stop();
  };
  EXPECT_EQ(DictationSession::testInsertion(stopped, stop.get_token()),
            std::unexpected(DictationSessionError::cancelled));
  EXPECT_EQ(events(),
            (std::vector<std::string>{"tick 3", "sleep 1.000000", "tick 2", "sleep 1.000000"}));
  EXPECT_TRUE(inserter.calls().empty());

  // Stopped after the countdown: still nothing inserted.
  std::stop_source late;
  DictationSession::TestInsertion afterCountdown = params(inserter);
  afterCountdown.sleep = [&](double) { late.request_stop(); };
  afterCountdown.tick = [](int) {};
  // The capture probe may be left empty, so the outcome here rests on the stop alone.
  afterCountdown.captureInFlight = {};
  EXPECT_EQ(DictationSession::testInsertion(afterCountdown, late.get_token()),
            std::unexpected(DictationSessionError::cancelled));
  EXPECT_TRUE(inserter.calls().empty());

  // A stopped run must give up the hold that keeps test insertions to one at a time, or this one
  // would be refused. The single recorded call belongs to this run.
  EXPECT_TRUE(DictationSession::testInsertion(params(inserter)).has_value());
  EXPECT_EQ(inserter.calls().size(), 1u);
}

TEST_F(DictationSessionTest, TheDefaultWaitEndsWhenStopped) {
  RecordingInserter inserter;
  DictationSession::TestInsertion waiting = params(inserter);
  // An empty function selects the session's own wait, which, unlike the injected ones, has to
  // watch the stop token.
  waiting.sleep = {};
  std::promise<void> ticked;
  waiting.tick = [&](int left) {
    // Signals at the first tick alone, because setting a promise twice throws.
    if (left == 3) ticked.set_value();
  };
  std::optional<std::expected<DictationInsertionResult, DictationSessionError>> result;
  // A jthread passes its own stop token to the function, so request_stop() on the thread reaches
  // the session directly.
  std::jthread runner(
      [&](std::stop_token stop) { result = DictationSession::testInsertion(waiting, stop); });
  // Stopping after the first tick makes sure that the countdown has begun, so this isn't merely a
  // run stopped before it started.
  ticked.get_future().wait();
  runner.request_stop();
  runner.join();
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, std::unexpected(DictationSessionError::cancelled));
  EXPECT_TRUE(inserter.calls().empty());
}

// Reads the bytes unchanged. A file that can't be opened gives an empty text, which then fails the
// comparison with the phrase.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

TEST_F(DictationSessionTest, TicksThreeTwoOneThenTypesIntoTheFocusedClient) {
  if (!klovi::testing::XvfbServer::installed()) GTEST_SKIP() << "Xvfb is not installed";
  klovi::testing::XvfbServer xvfb;
  ASSERT_TRUE(xvfb.started());
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    // Keeps the entries that don't begin with DISPLAY=, so that the private display added next is
    // the one the program gets.
    if (std::string(*entry).rfind("DISPLAY=", 0) != 0) env.emplace_back(*entry);
  }
  env.push_back(xvfb.displayEnv());
  const std::string output = dir_.path() + "/sink.txt";
  klovi::testing::ChildProcess sink({KLOVI_X_TEXT_SINK, output, "KloviSink"},
                                    klovi::testing::ChildOptions{.env = env});
  ASSERT_EQ(sink.readLine(), "ready\n");

  const LiveInsertionParts parts = openLiveInsertionParts(xvfb.display());
  // Without the keys part nothing could be typed, so the test ends here and doesn't go on to a
  // confusing failure later.
  ASSERT_NE(parts.keys, nullptr);
  DictationInserter inserter(liveInsertionOS(parts), 0.3);
  writeFile(envPath_, "export KLOVI_DICTATION_INSERTION=\"typing\"\n");

  const auto result = DictationSession::testInsertion(params(inserter));
  EXPECT_EQ(events(), kFullCountdown);
  ASSERT_TRUE(result.has_value());
  // The process id is the started program's own, which proves that the text went to that window
  // and not to another one of the same name.
  const DictationInsertionReport expected{
      S::typing, {"KloviSink", "KloviSink", sink.pid()}, false, {}};
  EXPECT_EQ(*result, DictationInsertionResult(expected));
  EXPECT_EQ(DictationSettingsPolicy::testInsertionResultText(*result),
            "Inserted into KloviSink via typing.");
  // The keys travel to another process, so its reply is awaited before the file is read; what
  // follows "synced " doesn't matter.
  sink.send("sync\n");
  EXPECT_EQ(sink.readLine().rfind("synced ", 0), 0u);
  EXPECT_EQ(readFile(output), kPhrase);
}

}  // namespace
}  // namespace klovi::voice
