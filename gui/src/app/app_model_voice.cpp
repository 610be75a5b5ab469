// AppModel's quick-note and dictation runtimes: the capture controller of
// the stack, the output ducker both share, the import hook, and the two
// runtimes with their session machines, displays and hotkeys.
#include <unistd.h>

#include <QPointer>
#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "klovi/app/assembly/startup_services.h"
#include "klovi/app/engine/engine_seams.h"
#include "klovi/app/env/user_defaults_flag_storage.h"
#include "klovi/app/settings/settings_model.h"
#include "klovi/gui/app/app_model.h"
#include "klovi/gui/quick_notes/dictation_mount.h"
#include "klovi/gui/quick_notes/voice_capture_mount.h"
#include "klovi/platform/wake_watcher.h"
#include "klovi/voice/capture/output_ducker.h"
#include "klovi/voice/capture/voice_capture_controller.h"
#include "klovi/voice/capture/wake_watcher_center.h"
#include "klovi/voice/dictation/dictation_settings.h"
#include "klovi/voice/dictation/hotkey_resolver.h"
#include "klovi/voice/dictation/hotkey_spec.h"
#include "klovi/voice/dictation/hotkey_suspension.h"
#include "klovi/voice/dictation/hotkey_x11_registrar.h"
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

// The settings' hotkey codes and masks are the ones template hotkeys are
// stored with.
static_assert(voice::HotkeySpec::kControl == core::TemplateHotkey::kControl &&
              voice::HotkeySpec::kAlt == core::TemplateHotkey::kOption &&
              voice::HotkeySpec::kShift == core::TemplateHotkey::kShift &&
              voice::HotkeySpec::kCmd == core::TemplateHotkey::kCommand);
core::TemplateHotkey templateHotkey(const voice::HotkeySpec& spec) {
  return core::TemplateHotkey{.keyCode = spec.keyCode, .modifiers = spec.modifiers};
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
    return model && model->importKeptRecording(path).has_value();
  };
  const bool voiceCaptureOn = mountCaptureController();
  stack_->templates->setReservedHotkeys(reservedHotkeys(stack_->env.configEnvPath, voiceCaptureOn));
  if (!voiceCaptureOn) {
    note("start-up: speech engines off (voice capture is switched off)");
    return;
  }
  voiceMounted_ = true;
  const std::shared_ptr<voice::VoiceCaptureController> controller = stack_->voiceCapture;
  const auto display = seams_.environment.find("DISPLAY");
  if (!hotkeyConnection_) {
    hotkeyConnection_ = voice::HotkeyConnection::open(
        display == seams_.environment.end() ? std::string() : display->second);
  }
  auto runtimeParts = [&](voice::HotkeyIdentity identity) {
    quick_notes::RuntimeParts parts;
    parts.controller = controller;
    parts.configEnvPath = stack_->env.configEnvPath;
    parts.stateDir = stack_->env.stateDir;
    parts.processEnv = seams_.environment;
    parts.outputDucker = outputDucker_;
    parts.importAudio = importAudio_;
    parts.registrar = std::make_shared<voice::X11HotkeyRegistrar>(identity, hotkeyConnection_);
    parts.suspension = &hotkeySuspension();
    parts.sys = &seams_.sys;
    parts.refusals = &seams_.refusals;
    parts.keptAudio = &keptRegistry_;
    return parts;
  };
  voiceMount_ = std::make_unique<quick_notes::VoiceCaptureMount>(
      runtimeParts(voice::HotkeyIdentity::quickNote));
  connect(voiceMount_.get(), &quick_notes::VoiceCaptureMount::changed, this,
          &AppModel::voiceRuntimesChanged);
  const auto settings =
      core::SettingsModel(seams_.sys, seams_.refusals).load(stack_->env.configEnvPath);
  if (!settings.dictationEnabled) {
    note("start-up: speech engines (dictation off: no warm engine)");
    Q_EMIT voiceRuntimesChanged();
    return;
  }
  note("start-up: speech engines (dictation on: warm engine requested)");
  dictationMount_ = std::make_unique<quick_notes::DictationMount>(
      runtimeParts(voice::HotkeyIdentity::dictation),
      display == seams_.environment.end() ? std::string() : display->second);
  connect(dictationMount_.get(), &quick_notes::DictationMount::changed, this,
          &AppModel::voiceRuntimesChanged);
  // The mount's requests wait on the controller's chain behind anything
  // slow (a server that is closing); the main thread does not.
  voiceWorker_ = std::jthread([controller](std::stop_token) {
    controller->warmEngineSettled();
    note("warm engine requested");
  });
  Q_EMIT voiceRuntimesChanged();
}

core::TemplatesModel::ReservedHotkeys AppModel::reservedHotkeys(std::string configEnvPath,
                                                                bool voiceCaptureOn) {
  return [model = QPointer<AppModel>(this), &sys = seams_.sys, &refusals = seams_.refusals,
          processEnv = seams_.environment, configEnvPath = std::move(configEnvPath),
          voiceCaptureOn] {
    std::map<std::string, core::TemplateHotkey> reserved;
    reserved[kQuickNoteHotkeyLabel] = templateHotkey(
        voice::HotkeyResolver::resolve(configEnvPath, processEnv, sys.fs, sys.env, refusals).spec);
    const quick_notes::DictationMount* live = model ? model->dictationMount() : nullptr;
    if (live) reserved[kDictationHotkeyLabel] = templateHotkey(live->resolvedHotkey().spec);
    if (!voiceCaptureOn ||
        !voice::DictationFlag::isEnabled(configEnvPath, sys.fs, sys.env, refusals)) {
      return reserved;
    }
    // What the settings file names now, which a dictation runtime mounted
    // earlier has not taken yet: it takes effect at the next launch.
    const voice::DictationSettingsSource settings{configEnvPath, processEnv, sys.fs, sys.env,
                                                  refusals};
    const voice::HotkeySpec configured = voice::DictationHotkeyResolver::resolve(settings).spec;
    if (!live) {
      reserved[kDictationHotkeyLabel] = templateHotkey(configured);
    } else if (configured != live->resolvedHotkey().spec) {
      reserved[kNextLaunchDictationHotkeyLabel] = templateHotkey(configured);
    }
    return reserved;
  };
}

bool AppModel::mountCaptureController() {
  platform::Services& sys = seams_.sys;
  if (!voiceEngines_) {
    voiceEngines_ = std::make_unique<voice::VoiceEngineServices>(voice::VoiceEngineServices{
        core::EngineSeams{sys.env, sys.clock, sys.fs, sys.random}, sys.http, seams_.refusals});
  }
  const core::AppEnvironment& env = stack_->env;
  const voice::VoiceCaptureConfig paths{
      false,           env.stateDir, env.recorderApp(), env.configEnvPath,
      env.engineBin(), env.cliBin(), env.home};
  core::UserDefaultsFlagStorage flags(*defaults_);
  // The start-up services own the deliverer, and the controller goes
  // before them (teardown at the model's end): a reference, not a share.
  std::shared_ptr<const voice::QuickNoteDeliverer> deliverer;
  if (stack_->services && stack_->services->quickNoteDeliverer) {
    deliverer = std::shared_ptr<const voice::QuickNoteDeliverer>(
        std::shared_ptr<void>(), stack_->services->quickNoteDeliverer.get());
  }
  const core::QuickNoteAppleNotesRouting* routing =
      stack_->services && stack_->services->quickNoteRouter ? &*stack_->services->quickNoteRouter
                                                            : nullptr;
  std::unique_ptr<voice::VoiceCaptureController> controller =
      voice::VoiceCaptureController::makeIfEnabled(
          paths, flags, sys, seams_.refusals, [&](const voice::VoiceCaptureConfig& config) {
            if (!wakeWatcher_) {
              wakeWatcher_ = platform::makeSystemWakeWatcher(
                  sys.env, [](std::string_view line) { note(std::string(line)); });
              wakeCenter_ = std::make_unique<voice::WakeWatcherCenter>(*wakeWatcher_);
            }
            voice::VoiceCaptureController::Application application{
                sys,     *voiceEngines_, seams_.refusals,   env,
                routing, &keptRegistry_, wakeCenter_.get(), deliverer};
            return voice::VoiceCaptureController::applicationParts(config, application);
          });
  if (!controller) return false;
  stack_->voiceCapture = std::move(controller);
  stack_->speechEngines = stack_->voiceCapture->asrProvider();
  return true;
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
  // The quick-note runtime first, then dictation's: each machine cancels
  // what it captures and answers a waiting quit.
  voiceMount_.reset();
  dictationMount_.reset();
  Q_EMIT voiceRuntimesChanged();
  std::shared_ptr<voice::VoiceCaptureController> controller = std::move(stack_->voiceCapture);
  std::shared_ptr<voice::DictationASRProvider> engines = std::move(stack_->speechEngines);
  if (engines) {
    for (const auto& engine : engines->cachedEngines()) {
      engine->setWarmEngine(false);
      engine->abandonCaptureNow();
    }
  }
  // The last references: the controller ends its chain and waits for its
  // tasks, and each engine kills what it still holds and waits for its own
  // threads, so no engine process outlives the runtimes.
  controller.reset();
  engines.reset();
  note("speech engines stopped");
}

}  // namespace klovi::gui::app
