#include "klovi/gui/quick_notes/voice_capture_mount.h"

#include <unistd.h>

#include <QPointer>

#include "klovi/voice/capture/quick_note_session_deps.h"

namespace klovi::gui::quick_notes {
namespace {

namespace voice = klovi::voice;

}  // namespace

void VoiceCaptureMount::log(const std::string& message) {
  const std::string line = std::string(voice::QuickNoteSessionDeps::kLogPrefix) + message + "\n";
  const ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
  (void)written;  // a diagnostic line that cannot be written has nowhere else to go
}

VoiceCaptureMount::VoiceCaptureMount(RuntimeParts parts, QObject* parent)
    : QObject(parent), parts_(std::move(parts)) {
  platform::Services& sys = *parts_.sys;
  machine_ = std::make_unique<voice::QuickNoteSessionMachine>(
      voice::QuickNoteSessionDeps::makeDeps(sessionDepsParams(parts_)),
      voice::QuickNoteSessionMachine::Timing::quickNote(),
      voice::QuickNoteSessionMachine::Copy::quickNote(),
      sessionScheduler(parts_));
  presenter_ = std::make_unique<QuickNoteHUDPresenter>();
  voice::QuickNoteSessionMachine* machine = machine_.get();
  presentThrough(*machine, *presenter_, log);

  hotkey_ = voice::HotkeyResolver::resolve(parts_.configEnvPath, parts_.processEnv, sys.fs, sys.env,
                                           *parts_.refusals);
  if (hotkey_.parseWarning) log(*hotkey_.parseWarning);
  auto handler = [machine](voice::HotkeyEvent event) { machine->handle(event); };
  hotkeyRegistered_ = parts_.registrar->registerHotkey(hotkey_.spec, handler);
  if (!hotkeyRegistered_) {
    log("hotkey registration failed for " + hotkey_.raw +
        " \u2014 the combo may be taken by another app or the system.");
  } else {
    log("hotkey registered: " + hotkey_.raw);
  }
  if (hotkeyRegistered_ && parts_.suspension) {
    enrolment_ = parts_.suspension->enrol(parts_.registrar, hotkey_.spec, handler);
  }
  prewarm_ = parts_.controller->prewarm();
}

VoiceCaptureMount::~VoiceCaptureMount() { teardown(); }

void VoiceCaptureMount::teardown() {
  if (tornDown_) return;
  tornDown_ = true;
  // The warm-up carries on in the controller's task group, which waits
  // for it when the controller goes; nobody asks for its answer now.
  prewarm_.reset();
  machine_->teardown();
  // The display goes before the machine does; nothing renders after this.
  machine_->setOnHUDState({});
  parts_.controller->abandonPreSpawnNow();
  if (enrolment_) enrolment_->end();
  enrolment_.reset();
  parts_.registrar->unregister();
  presenter_->render(std::nullopt);
  Q_EMIT changed();
}

}  // namespace klovi::gui::quick_notes
