#include "klovi/gui/quick_notes/dictation_mount.h"

#include <unistd.h>

#include <QPointer>

#include "klovi/voice/capture/dictation_session.h"
#include "klovi/voice/dictation/dictation_mount_policy.h"
#include "klovi/voice/dictation/dictation_settings.h"
#include "klovi/voice/dictation/live_insertion_os.h"

namespace klovi::gui::quick_notes {
namespace {

namespace voice = klovi::voice;

}  // namespace

void DictationMount::log(const std::string& message) {
  const std::string line = std::string(voice::DictationSession::kLogPrefix) + message + "\n";
  const ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
  (void)written;  // a diagnostic line that cannot be written has nowhere else to go
}

DictationMount::DictationMount(RuntimeParts parts, const std::string& display,
                               std::shared_ptr<voice::DictationInserting> inserter, QObject* parent)
    : QObject(parent), parts_(std::move(parts)) {
  platform::Services& sys = *parts_.sys;
  if (!inserter) {
    inserter = std::make_shared<voice::DictationInserter>(
        voice::liveInsertionOS(voice::openLiveInsertionParts(display)), kPasteRestoreDelay);
  }
  machine_ = std::make_unique<voice::QuickNoteSessionMachine>(
      voice::DictationSession::makeDeps(sessionDepsParams(parts_), std::move(inserter)),
      voice::DictationSession::timing(), voice::DictationSession::copy(), sessionScheduler(parts_));
  presenter_ = std::make_unique<QuickNoteHUDPresenter>();
  voice::QuickNoteSessionMachine* machine = machine_.get();
  presentThrough(*machine, *presenter_, log);

  const voice::DictationSettingsSource settings{parts_.configEnvPath, parts_.processEnv, sys.fs,
                                                sys.env, *parts_.refusals};
  const voice::DictationMountPolicy::RegistrationPlan plan =
      voice::DictationMountPolicy::registrationPlan(settings);
  hotkey_ = plan.hotkey;
  if (hotkey_.parseWarning) log(*hotkey_.parseWarning);
  activation_ = voice::DictationActivationResolver::resolve(settings);
  if (activation_.parseWarning) log(*activation_.parseWarning);

  if (plan.kind == voice::DictationMountPolicy::RegistrationPlan::Kind::refusedClash) {
    clashRefusal_ = plan.note;
    log("hotkey not registered \u2014 " + plan.note.value_or(""));
  } else {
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
      enrolment_->onRestoreAttempt = [self = QPointer<DictationMount>(this)](bool registered) {
        if (self) self->noteHotkeyRestoreAttempt(registered);
      };
    }
  }
  parts_.controller->requestRecorderArming(true);
  parts_.controller->requestWarmEngine(true);
}

DictationMount::~DictationMount() { teardown(); }

void DictationMount::noteHotkeyRestoreAttempt(bool registered) {
  hotkeyRegistered_ = registered;
  log(registered ? "hotkey restored after suspension: " + hotkey_.raw
                 : "hotkey could not be restored after suspension: " + hotkey_.raw);
  Q_EMIT changed();
}

void DictationMount::teardown() {
  if (tornDown_) return;
  tornDown_ = true;
  machine_->teardown();
  // The display goes before the machine does; nothing renders after this.
  machine_->setOnHUDState({});
  parts_.controller->abandonArmedRecorderNow();
  parts_.controller->requestRecorderArming(false);
  parts_.controller->requestWarmEngine(false);
  parts_.controller->abandonPreSpawnNow();
  if (enrolment_) enrolment_->end();
  enrolment_.reset();
  parts_.registrar->unregister();
  hotkeyRegistered_ = false;
  presenter_->render(std::nullopt);
  Q_EMIT changed();
}

}  // namespace klovi::gui::quick_notes
