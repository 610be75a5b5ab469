// AppModel's quick-note and dictation runtimes. So far their speech
// engines, the output ducker they share and the import hook exist: the
// capture, the dictation inserter and the hotkeys land with their own
// screens and will mount here beside them.
#include <unistd.h>

#include <QPointer>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "app/startup_services.h"
#include "klovi/app/engine/engine_seams.h"
#include "klovi/app/settings/settings_model.h"
#include "klovi/gui/app/app_model.h"
#include "klovi/voice/capture/output_ducker.h"
#include "klovi/voice/dictation/hotkey_suspension.h"
#include "klovi/voice/engines/dictation_asr_provider.h"
#include "klovi/voice/engines/voice_engine_services.h"

namespace klovi::gui::app {
namespace {

namespace core = klovi::app;

void note(const std::string& line) {
  const std::string text = "[app] " + line + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

void AppModel::mountVoiceCapture() {
  if (!stack_) return;
  hotkeySuspension().setStateDir(stack_->env.stateDir);
  teardownVoiceCapture();
  // What an earlier mount lowered comes back up before a new ducker takes
  // over the snapshots.
  restoreOutputVolume();
  outputDucker_ = std::make_shared<voice::OutputDucker>(
      voice::OutputDucker::Deps::live(soundServer(), seams_.sys, seams_.processes,
                                      stack_->env.configEnvPath, stack_->env.stateDir),
      voice::OutputDucker::Config::standard());
  note("start-up: output ducker");
  // The sweep talks to the sound server, which may be slow to answer or
  // hung; start-up does not wait for it. The ducker sweeps again before
  // every duck, so a capture never starts over a leftover.
  duckerRecovery_ = std::jthread([ducker = outputDucker_](std::stop_token) {
    const auto sweep = ducker->recoverStaleSnapshots();
    const auto restored = std::ranges::count_if(sweep.dispositions, [](const auto& entry) {
      return entry.second.kind == voice::OutputDucker::Recovery::Kind::restored;
    });
    note("output volume snapshots swept: " + std::to_string(restored) + " restored");
  });
  importAudio_ = [model = QPointer<AppModel>(this)](const std::string& path) {
    if (!model || !model->stack_ || !model->stack_->importQueue) return false;
    return model->stack_->importQueue->enqueuePath(path);
  };
  const auto settings =
      core::SettingsModel(seams_.sys, seams_.refusals).load(stack_->env.configEnvPath);
  if (!settings.voiceCaptureEnabled) {
    note("start-up: speech engines off (voice capture is switched off)");
    return;
  }
  const voice::VoiceEngineServices services{
      core::EngineSeams{seams_.sys.env, seams_.sys.clock, seams_.sys.fs, seams_.sys.random},
      seams_.sys.http, seams_.refusals};
  auto engines = std::make_shared<voice::DictationASRProvider>(stack_->env.configEnvPath,
                                                               stack_->env.engineBin(), services);
  stack_->speechEngines = engines;
  voiceMounted_ = true;
  if (!settings.dictationEnabled) {
    note("start-up: speech engines (dictation off: no warm engine)");
    return;
  }
  note("start-up: speech engines (dictation on: warm engine requested)");
  // Choosing reads the settings file and switching on may wait for a
  // server that is closing; neither belongs on the main thread.
  voiceWorker_ = std::jthread([engines](std::stop_token) {
    engines->current().asr->setWarmEngine(true);
    note("warm engine requested");
  });
}

void AppModel::restoreOutputVolume() {
  if (!outputDucker_) return;
  // The sweep may still be putting leftovers back; the way out waits for it
  // rather than race it over the same streams.
  if (duckerRecovery_.joinable()) duckerRecovery_.join();
  outputDucker_->restoreImmediately();
}

voice::HotkeySuspension& AppModel::hotkeySuspension() {
  if (!hotkeySuspension_) {
    sessionSignals_ = platform::makeSessionSignals(sessionBus());
    hotkeySuspension_ = std::make_unique<voice::HotkeySuspension>(
        voice::HotkeySuspension::Deps{seams_.sys.fs, seams_.sys.clock, seams_.processes, ::getpid(),
                                      voice::HotkeySuspension::busPoster(*sessionSignals_)});
  }
  return *hotkeySuspension_;
}

void AppModel::teardownVoiceCapture() {
  if (!voiceMounted_) return;
  voiceMounted_ = false;
  // A request still being taken would arm after the switch-off below.
  if (voiceWorker_.joinable()) voiceWorker_.join();
  std::shared_ptr<voice::DictationASRProvider> engines = std::move(stack_->speechEngines);
  for (const auto& engine : engines->cachedEngines()) {
    engine->setWarmEngine(false);
    engine->abandonCaptureNow();
  }
  // The last references: each engine kills what it still holds and waits
  // for its own threads, so no engine process outlives the runtimes.
  engines.reset();
  note("speech engines stopped");
}

}  // namespace klovi::gui::app
