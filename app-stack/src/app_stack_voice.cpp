// AppStack: the part of quick notes and dictation that needs no desktop:
// the output ducker with its sweep, the capture controller with its speech
// engines, and the hotkey suspension.
#include <unistd.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "klovi/app/engine/engine_seams.h"
#include "klovi/app/env/user_defaults_flag_storage.h"
#include "klovi/stack/app_stack.h"
#include "stack_support.h"

namespace klovi::app {
namespace {

using internal::stackNote;
using internal::variable;

}  // namespace

void AppStack::startOutputDucker() {
  if (!services || seams_.processes == nullptr) return;
  // What an earlier ducker lowered comes back up before a new one takes
  // over the snapshots.
  restoreOutputVolume();
  outputDucker = std::make_shared<voice::OutputDucker>(
      voice::OutputDucker::Deps::live(soundServer(), seams_.sys, *seams_.processes,
                                      env.configEnvPath, env.stateDir),
      voice::OutputDucker::Config::standard());
  stackNote("start-up: output ducker");
  // Start-up does not wait for the sound server; the ducker sweeps again
  // before every duck, so a capture never starts over a leftover.
  voice_->duckerRecovery = std::jthread([ducker = outputDucker](std::stop_token) {
    const auto sweep = ducker->recoverStaleSnapshots();
    const auto restored = std::ranges::count_if(sweep.dispositions, [](const auto& entry) {
      return entry.second.kind == voice::OutputDucker::Recovery::Kind::restored;
    });
    stackNote("output volume snapshots swept: " + std::to_string(restored) + " restored");
  });
}

void AppStack::restoreOutputVolume() {
  if (!outputDucker) return;
  // The sweep may still be putting leftovers back; the way out waits for it
  // rather than race it over the same streams.
  if (voice_->duckerRecovery.joinable()) voice_->duckerRecovery.join();
  outputDucker->restoreImmediately();
}

bool AppStack::startVoiceCapture() {
  stopVoiceCapture();
  if (!services) return false;
  platform::Services& sys = seams_.sys;
  if (!voice_->engines) {
    voice_->engines = std::make_unique<voice::VoiceEngineServices>(voice::VoiceEngineServices{
        EngineSeams{sys.env, sys.clock, sys.fs, sys.random}, sys.http, seams_.refusals});
  }
  const voice::VoiceCaptureConfig paths{
      false,           env.stateDir, env.recorderApp(), env.configEnvPath,
      env.engineBin(), env.cliBin(), env.home};
  UserDefaultsFlagStorage flags(process_.defaults);
  // The start-up services own the deliverer, and the controller goes
  // before them (stopServices): a reference, not a share.
  std::shared_ptr<const voice::QuickNoteDeliverer> deliverer;
  if (services->quickNoteDeliverer) {
    deliverer = std::shared_ptr<const voice::QuickNoteDeliverer>(
        std::shared_ptr<void>(), services->quickNoteDeliverer.get());
  }
  const QuickNoteAppleNotesRouting* routing =
      services->quickNoteRouter ? &*services->quickNoteRouter : nullptr;
  std::unique_ptr<voice::VoiceCaptureController> controller =
      voice::VoiceCaptureController::makeIfEnabled(
          paths, flags, sys, seams_.refusals, [&](const voice::VoiceCaptureConfig& config) {
            if (!voice_->wakeWatcher) {
              voice_->wakeWatcher = platform::makeSystemWakeWatcher(
                  sys.env, [](std::string_view line) { stackNote(std::string(line)); });
              voice_->wakeCenter = std::make_unique<voice::WakeWatcherCenter>(*voice_->wakeWatcher);
            }
            voice::VoiceCaptureController::Application application{
                sys,     *voice_->engines,       seams_.refusals,          env,
                routing, &process_.keptRegistry, voice_->wakeCenter.get(), deliverer};
            return voice::VoiceCaptureController::applicationParts(config, application);
          });
  if (!controller) return false;
  voiceCapture = std::move(controller);
  speechEngines = voiceCapture->asrProvider();
  return true;
}

void AppStack::stopVoiceCapture() {
  if (!voiceCapture) return;
  std::shared_ptr<voice::VoiceCaptureController> controller = std::move(voiceCapture);
  std::shared_ptr<voice::DictationASRProvider> engines = std::move(speechEngines);
  if (engines) {
    for (const auto& engine : engines->cachedEngines()) {
      engine->setWarmEngine(false);
      engine->abandonCaptureNow();
    }
  }
  // The last references: the controller ends its chain and waits for its
  // tasks, and each engine kills what it still holds and waits for its own
  // threads, so no engine process outlives the call.
  controller.reset();
  engines.reset();
  stackNote("speech engines stopped");
}

voice::HotkeySuspension& AppStack::hotkeySuspension() {
  if (!voice_->hotkeySuspension) {
    voice_->sessionSignals =
        platform::makeSessionSignals(variable(seams_.environment, "DBUS_SESSION_BUS_ADDRESS"));
    voice_->hotkeySuspension =
        std::make_unique<voice::HotkeySuspension>(voice::HotkeySuspension::Deps{
            seams_.sys.fs, seams_.sys.clock, *seams_.processes, ::getpid(),
            voice::HotkeySuspension::busPoster(*voice_->sessionSignals)});
  }
  return *voice_->hotkeySuspension;
}

}  // namespace klovi::app
