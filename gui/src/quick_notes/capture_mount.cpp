/*
 * Holds a voice session machine, its HUD presenter and its hotkey together from mounting to
 * teardown. The calls have an order: mountMachine and takeHotkey come before registerHotkey, which
 * needs both the machine and the resolved spec. hotkeyRegistered_ records the outcome of the
 * registration and of later restore attempts, and teardown undoes the whole in a fixed sequence.
 */
#include "klovi/gui/quick_notes/capture_mount.h"

#include <QPointer>
#include <utility>

#include "klovi/voice/capture/standard_error_line.h"

namespace klovi::gui::quick_notes {

namespace voice = klovi::voice;

CaptureMount::CaptureMount(RuntimeParts parts, std::string_view logPrefix, QObject* parent)
    : QObject(parent), parts_(std::move(parts)), logPrefix_(logPrefix) {}

CaptureMount::~CaptureMount() { teardown(); }

void CaptureMount::log(const std::string& message) const {
  voice::standardErrorLine(logPrefix_, message);
}

void CaptureMount::mountMachine(voice::QuickNoteSessionMachine::Deps deps,
                                voice::QuickNoteSessionMachine::Timing timing,
                                voice::QuickNoteSessionMachine::Copy copy) {
  machine_ = std::make_unique<voice::QuickNoteSessionMachine>(
      std::move(deps), std::move(timing), std::move(copy), sessionScheduler(parts_));
  presenter_ = std::make_unique<QuickNoteHUDPresenter>();
  // The prefix is copied into the callback, so logging through it reads nothing from the mount.
  presentThrough(*machine_, *presenter_, [prefix = logPrefix_](const std::string& message) {
    voice::standardErrorLine(prefix, message);
  });
}

void CaptureMount::takeHotkey(voice::ResolvedHotkey hotkey) {
  hotkey_ = std::move(hotkey);
  if (hotkey_.parseWarning) log(*hotkey_.parseWarning);
}

void CaptureMount::takeActivation(voice::ResolvedActivation activation) {
  activation_ = std::move(activation);
  if (activation_.parseWarning) log(*activation_.parseWarning);
}

void CaptureMount::registerHotkey() {
  // The handler keeps a bare pointer, so the machine has to outlive the registration; teardown
  // unregisters while machine_ still holds it.
  auto handler = [machine = machine_.get()](voice::HotkeyEvent event) { machine->handle(event); };
  hotkeyRegistered_ = parts_.registrar->registerHotkey(hotkey_.spec, handler);
  if (!hotkeyRegistered_) {
    log("hotkey registration failed for " + hotkey_.raw +
        " \u2014 the combo may be taken by another app or the system.");
  } else {
    log("hotkey registered: " + hotkey_.raw);
  }
  // Only a combo that was registered is enrolled. The suspension gets the same spec and handler,
  // so both routes lead to the same machine.
  if (hotkeyRegistered_ && parts_.suspension) {
    enrolment_ = parts_.suspension->enrol(parts_.registrar, hotkey_.spec, handler);
    // The QPointer turns an attempt reported after the mount is gone into nothing.
    enrolment_->onRestoreAttempt = [self = QPointer<CaptureMount>(this)](bool registered) {
      if (self) self->noteHotkeyRestoreAttempt(registered);
    };
  }
}

void CaptureMount::noteHotkeyRestoreAttempt(bool registered) {
  // The settings' status line follows a change only: an attempt that
  // confirms what is known says nothing.
  if (registered == hotkeyRegistered_) return;
  hotkeyRegistered_ = registered;
  log(registered ? "hotkey restored for " + hotkey_.raw + " after a shortcut field released it."
                 : "hotkey NOT restored for " + hotkey_.raw +
                       " \u2014 another app took the combo while a shortcut field was capturing.");
  Q_EMIT changed();
}

void CaptureMount::teardown() {
  if (tornDown_) return;
  // Set before any of the steps below, so a second or nested call returns at once instead of
  // repeating them.
  tornDown_ = true;
  machine_->teardown();
  // The display goes before the machine does; nothing renders after this.
  machine_->setOnHUDState({});
  withdraw();
  parts_.controller->abandonPreSpawnNow();
  if (enrolment_) enrolment_->end();
  enrolment_.reset();
  parts_.registrar->unregister();
  hotkeyRegistered_ = false;
  presenter_->dismantle();
  Q_EMIT changed();
}

}  // namespace klovi::gui::quick_notes
