#include "klovi/gui/quick_notes/voice_capture_mount.h"

#include "klovi/voice/capture/quick_note_session_deps.h"
#include "klovi/voice/quick_notes/quick_note_activation.h"

namespace klovi::gui::quick_notes {
namespace {

namespace voice = klovi::voice;

}  // namespace

VoiceCaptureMount::VoiceCaptureMount(RuntimeParts parts, QObject* parent)
    : CaptureMount(std::move(parts), voice::QuickNoteSessionDeps::kLogPrefix, parent) {
  platform::Services& sys = *parts_.sys;
  mountMachine(voice::QuickNoteSessionDeps::makeDeps(sessionDepsParams(parts_)),
               voice::QuickNoteSessionMachine::Timing::quickNote(),
               voice::QuickNoteSessionMachine::Copy::quickNote());
  takeHotkey(voice::HotkeyResolver::resolve(parts_.configEnvPath, parts_.processEnv, sys.fs,
                                            sys.env, *parts_.refusals));
  takeActivation(voice::QuickNoteActivationResolver::resolve(
      parts_.configEnvPath, parts_.processEnv, sys.fs, sys.env, *parts_.refusals));
  registerHotkey();
  prewarm_ = parts_.controller->prewarm();
}

VoiceCaptureMount::~VoiceCaptureMount() { teardown(); }

void VoiceCaptureMount::withdraw() {
  // The warm-up carries on in the controller's task group, which waits
  // for it when the controller goes; nobody asks for its answer now.
  prewarm_.reset();
}

}  // namespace klovi::gui::quick_notes
