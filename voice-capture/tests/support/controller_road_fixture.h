// What the tests of a whole capture controller share, over the capture
// tests' daemon and folders (recorder_capture_fixture.h): a temporary HOME
// with its settings file, and the controller's parts as the application
// builds them but for the speech engine, which a test scripts: the real
// recorder control driving the built klovi-recorder on the daemon, the
// real store under HOME (or where a test puts it) and the real deliverer
// with the real `klovi` as its vault inserter. TearDown lets the
// controller go before the recorders left under the daemon are killed.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "klovi/app/history/kept_quick_note_audio.h"
#include "klovi/library/env_file_reader.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/fixed_environment.h"
#include "klovi/platform/process_table.h"
#include "klovi/platform/random.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/pulse_daemon.h"
#include "klovi/voice/capture/voice_capture_controller.h"
#include "klovi/voice/quick_notes/quick_note_kept_audio_log.h"
#include "klovi/voice/quick_notes/vault_note_insertion.h"
#include "recorder_capture_fixture.h"

namespace klovi::voice::testing {

class ControllerRoadTest : public RecorderCaptureTest {
 protected:
  void SetUp() override {
    RecorderCaptureTest::SetUp();
    std::filesystem::create_directories(home());
  }
  void TearDown() override {
    controller_.reset();
    RecorderCaptureTest::TearDown();
  }

  std::string home() const { return daemon_.dir() + "/home"; }
  std::string settings() const { return home() + "/config.env"; }

  // The controller's parts over `asr` and a store at `storeRoot` (empty:
  // the default one under HOME), logging nowhere; store_ and inserter_
  // are the parts' own. A test adds what it cares about, then builds
  // controller_ over them.
  VoiceCaptureController::Parts controllerParts(std::shared_ptr<DictationASR> asr,
                                                std::string storeRoot = {}) {
    if (storeRoot.empty()) storeRoot = QuickNoteStore::defaultRootDir(home());
    auto& posix = platform::FileSystem::posix();
    store_ = std::make_shared<QuickNoteStore>(storeRoot, platform::TimeZone::utc(), posix,
                                              platform::Random::kernel());
    QuickNoteDeliveryInserter::Params p;
    p.cliBin = KLOVI_CLI_BINARY;
    p.configEnvPath = settings();
    p.stateDir = stateDir();
    p.home = home();
    inserter_ = std::make_shared<QuickNoteDeliveryInserter>(std::move(p), posix, system_,
                                                            platform::Clock::real(),
                                                            platform::Random::kernel(), refusals_);
    QuickNoteDeliverer::Deps d;
    d.store = store_.get();
    d.inserter = inserter_.get();
    d.configEnvPath = settings();
    d.fs = &posix;
    d.system = &system_;
    d.refusals = &refusals_;
    d.random = &platform::Random::kernel();
    d.log = [](std::string_view) {};

    VoiceCaptureController::Parts parts;
    parts.keepAlive = {store_, inserter_};
    parts.config = {true,  stateDir(), KLOVI_RECORDER_BINARY, settings(), "", KLOVI_CLI_BINARY,
                    home()};
    parts.capture = std::make_shared<QuickNoteCapture>(
        stateDir(), KLOVI_RECORDER_BINARY, tempRoot(),
        QuickNoteCaptureDeps::live(platform::ProcessTable::system(), recorderEnv_),
        QuickNoteCapture::Timing{},
        QuickNoteCapture::Services{posix, platform::Clock::real(), platform::Random::kernel(),
                                   ::getpid(), &keptAudio_});
    parts.asr = std::move(asr);
    parts.deliverer = std::make_shared<QuickNoteDeliverer>(std::move(d));
    parts.fs = &posix;
    parts.clock = &platform::Clock::real();
    parts.keptAudio = &keptAudio_;
    parts.log = [](const std::string&) {};
    return parts;
  }

  // Plays `words`, spoken, into the microphone; returns once they played.
  void say(const std::string& words) {
    daemon_.waitPlayer(
        daemon_.play("microphone", klovi::testing::makeSpeech(daemon_.dir() + "/say.wav", words)));
  }

  // Every text the store's month files hold. Requires: controllerParts().
  std::string stored() const {
    std::string all;
    if (!std::filesystem::exists(store_->rootDir())) return all;
    for (const auto& entry : std::filesystem::directory_iterator(store_->rootDir())) {
      if (entry.path().extension() == ".md") all += klovi::testing::readFile(entry.path());
    }
    return all;
  }

  std::vector<app::KeptQuickNoteAudio::Record> keptLog() {
    return app::KeptQuickNoteAudio::parseLog(
        QuickNoteKeptAudioLog(stateDir(), platform::FileSystem::posix()).readLines());
  }

  platform::FixedEnvironment system_{{{"HOME", daemon_.dir() + "/home"}}};
  library::RefusalLog refusals_{[](std::string_view) {}};
  std::shared_ptr<QuickNoteStore> store_;
  std::shared_ptr<QuickNoteDeliveryInserter> inserter_;
  std::shared_ptr<VoiceCaptureController> controller_;
};

}  // namespace klovi::voice::testing
