// The controller's bookkeeping that needs no recording: the engine choice
// through a real provider over engines that record what they were told,
// the warm-engine requests on the chain, and which captures count as
// active. The recorder control is real but never finds its recorder, so
// every start fails after the engine checks ran.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "klovi/platform/clock.h"
#include "klovi/platform/process_table.h"
#include "klovi/platform/random.h"
#include "klovi/testing/temp_dir.h"
#include "klovi/voice/capture/voice_capture_controller.h"

namespace klovi::voice {
namespace {

// What every engine was told, in one shared order.
struct Journal {
  std::mutex mu;
  std::vector<std::string> lines;
  void add(std::string line) {
    std::lock_guard lock(mu);
    lines.push_back(std::move(line));
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mu);
    return std::exchange(lines, {});
  }
};

class NamedASR final : public DictationASR {
 public:
  NamedASR(std::string name, Journal& journal) : name_(std::move(name)), journal_(journal) {}
  bool supportsStreaming() const override { return false; }
  std::expected<void, DictationASRError> warm(std::stop_token) override { return {}; }
  void setWarmEngine(bool on) override { journal_.add(name_ + (on ? " warm on" : " warm off")); }
  void abandonCaptureNow() override { journal_.add(name_ + " abandon now"); }
  TranscribeResult transcribe(const std::string&, std::stop_token) override { return ""; }

 private:
  std::string name_;
  Journal& journal_;
};

class ControllerEnginesTest : public ::testing::Test {
 protected:
  VoiceCaptureController& make(bool withOverride = false) {
    VoiceCaptureController::Parts parts;
    parts.config.stateDir = dir_ / "state";
    parts.capture = std::make_shared<QuickNoteCapture>(
        dir_ / "state", dir_ / "missing/klovi-recorder", dir_ / "tmp",
        QuickNoteCaptureDeps::live(platform::ProcessTable::system()), QuickNoteCapture::Timing{},
        QuickNoteCapture::Services{platform::FileSystem::posix(), platform::Clock::real(),
                                   platform::Random::kernel(), ::getpid()});
    parts.asrProvider = std::make_shared<DictationASRProvider>(
        [this] {
          std::lock_guard lock(mu_);
          return backend_;
        },
        [this](DictationASRBackend backend) -> std::shared_ptr<DictationASR> {
          return std::make_shared<NamedASR>(std::string(rawValue(backend)), journal_);
        });
    if (withOverride) parts.asr = std::make_shared<NamedASR>("override", journal_);
    parts.fs = &platform::FileSystem::posix();
    parts.clock = &platform::Clock::real();
    parts.log = [this](const std::string& m) {
      std::lock_guard lock(mu_);
      logged_.push_back(m);
    };
    controller_ = std::make_unique<VoiceCaptureController>(std::move(parts));
    return *controller_;
  }
  void choose(DictationASRBackend backend) {
    std::lock_guard lock(mu_);
    backend_ = backend;
  }
  void startFailing(VoiceCaptureController& c) {
    auto started = c.startQuickNote();
    ASSERT_FALSE(started);
    auto* error = std::get_if<QuickNoteCaptureError>(&started.error());
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->kind, QuickNoteCaptureError::Kind::recorderMissing);
  }
  int switches() {
    std::lock_guard lock(mu_);
    return static_cast<int>(std::count_if(logged_.begin(), logged_.end(), [](const auto& l) {
      return l.starts_with("speech engine switched to ");
    }));
  }

  klovi::testing::TempDir dir_;
  Journal journal_;
  std::mutex mu_;
  DictationASRBackend backend_ = DictationASRBackend::sondrel;
  std::vector<std::string> logged_;
  std::unique_ptr<VoiceCaptureController> controller_;
};

TEST_F(ControllerEnginesTest, SwitchWithTheWarmEngineWantedTurnsTheOldOffThenTheNewOn) {
  VoiceCaptureController& c = make();
  c.setWarmEngine(true);
  EXPECT_EQ(journal_.take(), (std::vector<std::string>{"sondrel warm on"}));
  startFailing(c);
  choose(DictationASRBackend::parakeet);
  startFailing(c);
  c.warmEngineSettled();
  EXPECT_EQ(journal_.take(), (std::vector<std::string>{"sondrel warm off", "parakeet warm on"}));
  EXPECT_EQ(switches(), 1);
  // Off tells every engine built so far, the one no longer chosen too.
  c.setWarmEngine(false);
  auto off = journal_.take();
  std::sort(off.begin(), off.end());
  EXPECT_EQ(off, (std::vector<std::string>{"parakeet warm off", "sondrel warm off"}));
  // Without the warm request, a switch only warms up in the background.
  choose(DictationASRBackend::sondrel);
  startFailing(c);
  c.warmEngineSettled();
  EXPECT_TRUE(journal_.take().empty());
  EXPECT_EQ(switches(), 2);
}

TEST_F(ControllerEnginesTest, OverrideIsNeverASwitchAndIsToldFirst) {
  VoiceCaptureController& c = make(/*withOverride=*/true);
  startFailing(c);
  choose(DictationASRBackend::parakeet);
  startFailing(c);
  EXPECT_EQ(switches(), 0);
  c.abandonPreSpawnNow();
  EXPECT_EQ(journal_.take(), (std::vector<std::string>{"override abandon now"}));
}

TEST_F(ControllerEnginesTest, EndedCapturesNeverBecomeActiveAgain) {
  VoiceCaptureController& c = make();
  const QuickNoteCaptureID first, second, third;
  c.markActive(second);
  c.markActive(first);  // an older one never replaces a newer one
  c.markEnded(std::nullopt);
  EXPECT_TRUE(c.isActive());
  c.markEnded(first);  // not the active one: only remembered as ended
  EXPECT_TRUE(c.isActive());
  c.markEnded(second);
  EXPECT_FALSE(c.isActive());
  c.markActive(second);  // already ended
  c.markActive(first);
  EXPECT_FALSE(c.isActive());
  EXPECT_FALSE(c.isBusy());
  c.markActive(third);
  EXPECT_TRUE(c.isBusy());
}

}  // namespace
}  // namespace klovi::voice
