// AppModel's quick-note and dictation runtimes over the stack's capture
// controller, output ducker and hotkey suspension (app-stack/): the import
// hook, and the two runtimes with their session machines, displays and
// hotkeys.
#include <QPointer>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "klovi/app/settings/settings_model.h"
#include "klovi/gui/app/app_model.h"
#include "klovi/gui/quick_notes/dictation_mount.h"
#include "klovi/gui/quick_notes/voice_capture_mount.h"
#include "klovi/voice/capture/voice_capture_controller.h"
#include "klovi/voice/dictation/dictation_settings.h"
#include "klovi/voice/dictation/hotkey_resolver.h"
#include "klovi/voice/dictation/hotkey_spec.h"
#include "klovi/voice/dictation/hotkey_suspension.h"
#include "klovi/voice/dictation/hotkey_x11_registrar.h"
#include "klovi/voice/dictation/live_insertion_os.h"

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
  // The tour's quick-note cards follow the runtime: a tour made over the
  // earlier one is made again at its next use.
  tour_.reset();
  // The earlier ducker puts back what it lowered before the new one takes
  // over the snapshots.
  stack_->startOutputDucker();
  importAudio_ = [model = QPointer<AppModel>(this)](const std::string& path) {
    return model && model->importKeptRecording(path).has_value();
  };
  const bool voiceCaptureOn = stack_->startVoiceCapture();
  stack_->templates->setReservedHotkeys(reservedHotkeys(stack_->env.configEnvPath, voiceCaptureOn));
  if (!voiceCaptureOn) {
    note("start-up: speech engines off (voice capture is switched off)");
    return;
  }
  voiceMounted_ = true;
  const std::shared_ptr<voice::VoiceCaptureController> controller = stack_->voiceCapture;
  openHotkeyConnection();
  auto runtimeParts = [&](voice::HotkeyIdentity identity) {
    quick_notes::RuntimeParts parts;
    parts.controller = controller;
    parts.configEnvPath = stack_->env.configEnvPath;
    parts.stateDir = stack_->env.stateDir;
    parts.processEnv = seams_.environment;
    parts.outputDucker = stack_->outputDucker;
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
  // The inserter over the same live parts the settings' test insertion
  // uses, so that a test inserts as dictation does.
  dictationMount_ = std::make_unique<quick_notes::DictationMount>(
      runtimeParts(voice::HotkeyIdentity::dictation),
      std::make_shared<voice::DictationInserter>(liveInsertionOS(),
                                                 quick_notes::DictationMount::kPasteRestoreDelay));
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

void AppModel::restoreOutputVolume() {
  if (stack_) stack_->restoreOutputVolume();
}

voice::HotkeySuspension& AppModel::hotkeySuspension() { return stack_->hotkeySuspension(); }

const voice::LiveInsertionParts& AppModel::insertionParts() {
  if (!insertionParts_) {
    insertionParts_ = std::make_shared<voice::LiveInsertionParts>(
        voice::openDesktopInsertionParts(seams_.environment));
  }
  return *insertionParts_;
}

voice::DictationInsertionOS AppModel::liveInsertionOS() {
  return voice::liveInsertionOS(insertionParts());
}

bool AppModel::accessibilityBusReachable() {
  const auto& bus = insertionParts().accessibility;
  return bus && bus->reachable();
}

void AppModel::openHotkeyConnection() {
  if (hotkeyConnection_) return;
  const auto display = seams_.environment.find("DISPLAY");
  hotkeyConnection_ = voice::HotkeyConnection::open(
      display == seams_.environment.end() ? std::string() : display->second);
}

bool AppModel::hotkeyHeldElsewhere(const voice::HotkeySpec& spec) {
  openHotkeyConnection();
  return hotkeyConnection_->heldElsewhere(spec);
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
  // With the runtimes gone, the controller and its engines end: no engine
  // process outlives them.
  stack_->stopVoiceCapture();
}

}  // namespace klovi::gui::app
