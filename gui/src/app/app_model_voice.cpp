// AppModel's quick-note and dictation runtimes. So far only their speech
// engines exist: the capture, the dictation inserter and the hotkeys land
// with their own screens and will mount here beside them.
#include <cstdio>
#include <memory>
#include <string>

#include "klovi/app/engine/engine_seams.h"
#include "klovi/app/settings/settings_model.h"
#include "klovi/gui/app/app_model.h"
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
  teardownVoiceCapture();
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
