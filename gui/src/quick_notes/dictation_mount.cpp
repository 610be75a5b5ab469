/*
 * Mounts the dictation session on top of CaptureMount. It builds the machine, resolves the hotkey
 * and activation from the settings, registers the hotkey unless the plan refuses it for a clash,
 * and asks the controller for an armed recorder and a warm engine. withdraw takes those requests
 * back during teardown.
 */
#include "klovi/gui/quick_notes/dictation_mount.h"

#include "klovi/voice/capture/dictation_session.h"
#include "klovi/voice/dictation/dictation_mount_policy.h"
#include "klovi/voice/dictation/dictation_settings.h"

namespace klovi::gui::quick_notes {
namespace {

namespace voice = klovi::voice;

}  // namespace

DictationMount::DictationMount(RuntimeParts parts,
                               std::shared_ptr<voice::DictationInserting> inserter, QObject* parent)
    : CaptureMount(std::move(parts), voice::DictationSession::kLogPrefix, parent) {
  // The parameter was moved into the base class, so only parts_ may be read from here on.
  platform::Services& sys = *parts_.sys;
  mountMachine(voice::DictationSession::makeDeps(sessionDepsParams(parts_), std::move(inserter)),
               voice::DictationSession::timing(), voice::DictationSession::copy());

  const voice::DictationSettingsSource settings{parts_.configEnvPath, parts_.processEnv, sys.fs,
                                                sys.env, *parts_.refusals};
  const voice::DictationMountPolicy::RegistrationPlan plan =
      voice::DictationMountPolicy::registrationPlan(settings);
  // Taken before the clash is looked at, so a parse warning is logged even when the hotkey is
  // refused.
  takeHotkey(plan.hotkey);
  takeActivation(voice::DictationActivationResolver::resolve(settings));

  if (plan.kind == voice::DictationMountPolicy::RegistrationPlan::Kind::refusedClash) {
    clashRefusal_ = plan.note;
    log("hotkey not registered \u2014 " + plan.note.value_or(""));
  } else {
    registerHotkey();
  }
  parts_.controller->requestRecorderArming(true);
  parts_.controller->requestWarmEngine(true);
}

// Called here because withdraw no longer reaches this class once the base destructor runs.
DictationMount::~DictationMount() { teardown(); }

void DictationMount::withdraw() {
  parts_.controller->abandonArmedRecorderNow();
  parts_.controller->requestRecorderArming(false);
  parts_.controller->requestWarmEngine(false);
}

}  // namespace klovi::gui::quick_notes
