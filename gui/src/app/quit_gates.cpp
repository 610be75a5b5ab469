/*
 * Decides whether the application may quit by going through a fixed order: a recording in
 * progress, unfinished imports, then the voice captures. Each stage either answers by its return
 * value or returns terminateLater and carries on from a callback, which starts the next stage
 * itself. finishWith joins the two ways by turning an immediate answer into a reply. The callbacks
 * hold the gates weakly, since dialogs and recorders may answer after they are gone.
 */
#include "klovi/gui/app/quit_gates.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <memory>

#include "klovi/app/imports/import_quit_policy.h"
#include "klovi/gui/kit/confirmation.h"
#include "klovi/gui/quick_notes/dictation_mount.h"
#include "klovi/gui/quick_notes/voice_capture_mount.h"

namespace klovi::gui::app {

namespace core = klovi::app;

QuitGates::QuitGates(AppModel& model, std::function<QWidget*()> alertParent, QObject* parent)
    : QObject(parent), model_(model), alertParent_(std::move(alertParent)) {}

namespace {

// A runtime's gate: its session machine finishes a capture in flight and
// answers itself (terminate later), or has nothing to wait for. The runtime
// is held weakly: a gate run after a remount finds the old one gone.
template <typename Mount>
QuitGates::Gate gateOf(Mount* mount) {
  return [runtime = QPointer<Mount>(mount)](QuitGates::Reply reply) {
    // A runtime that is gone has no capture left to wait for.
    if (!runtime) return QuitGates::Answer::terminateNow;
    // The answer goes on from the event loop: a quit tears the runtime
    // down, which must not happen inside its machine's own call.
    auto later = [reply = std::move(reply)](bool quit) {
      QMetaObject::invokeMethod(
          QCoreApplication::instance(), [reply, quit] { reply(quit); }, Qt::QueuedConnection);
    };
    switch (runtime->machine().prepareForTermination(std::move(later))) {
      case voice::QuickNoteSessionMachine::TerminationDecision::waitForCapture:
        return QuitGates::Answer::terminateLater;
      case voice::QuickNoteSessionMachine::TerminationDecision::terminateNow:
        break;
    }
    return QuitGates::Answer::terminateNow;
  };
}

}  // namespace

// Reads the mounts at each call, so a quit that has waited on a dialog asks the runtimes mounted
// by then.
std::vector<QuitGates::Gate> QuitGates::voiceGates() const {
  std::vector<Gate> gates;
  if (auto* mount = model_.voiceMount()) gates.push_back(gateOf(mount));
  if (auto* mount = model_.dictationMount()) gates.push_back(gateOf(mount));
  return gates;
}

// For callers that have already returned terminateLater and can answer only through the reply. A
// stage that itself returns terminateLater has its own copy of the reply, so calling it here would
// answer twice.
void QuitGates::finishWith(Answer answer, const Reply& reply) {
  switch (answer) {
    case Answer::terminateNow:
      return reply(true);
    case Answer::cancel:
      return reply(false);
    case Answer::terminateLater:
      return;  // a later gate owns the reply now
  }
}

// The caller acts on terminateNow or cancel at once; after terminateLater the answer comes through
// the reply, true to quit and false to stay open.
QuitGates::Answer QuitGates::prepareForTermination(Reply reply) {
  const auto& stack = model_.stack();
  if (stack && stack->recordBar &&
      (stack->recordBar->busy() || stack->recordBar->meetingRecordingLive())) {
    recordingTask(std::move(reply));
    return Answer::terminateLater;
  }
  return startImportGate(std::move(reply));
}

void QuitGates::recordingTask(Reply reply) {
  QPointer<QuitGates> self(this);
  // The question waits until the bar has settled, because the recording may be over by then. In
  // that case nothing is asked and the imports come next.
  model_.stack()->recordBar->settleInFlight([self, reply] {
    if (!self) return;
    auto& bar = *self->model_.stack()->recordBar;
    if (!bar.meetingRecordingLive()) return finishWith(self->startImportGate(reply), reply);
    self->ask(QString::fromUtf8(kRecordingTitle), QString::fromUtf8(kRecordingMessage),
              QString::fromUtf8(kStopRecording), QString::fromUtf8(kKeepRecording),
              QMessageBox::AcceptRole, [self, reply](bool stop) {
                if (!self) return;
                // "Keep recording": the recorder outlives the application.
                if (!stop) return finishWith(self->startImportGate(reply), reply);
                self->model_.stack()->recordBar->stopForQuit([self, reply](bool stopped) {
                  if (!self) return;
                  // A recording that could not be stopped calls off the quit, and the imports are
                  // not asked about.
                  if (!stopped) return reply(false);
                  finishWith(self->startImportGate(reply), reply);
                });
              });
  });
}

QuitGates::Answer QuitGates::startImportGate(Reply reply) {
  const auto& stack = model_.stack();
  if (stack && stack->importQueue && stack->importQueue->unfinishedCount() > 0) {
    importTask(std::move(reply));
    return Answer::terminateLater;
  }
  return startVoiceGates(voiceGates(), std::move(reply));
}

void QuitGates::importTask(Reply reply) {
  auto& queue = *model_.stack()->importQueue;
  const int count = queue.unfinishedCount();
  // The reply is copied into the voice gates, as moving it would leave finishWith with an empty
  // one.
  if (count == 0) return finishWith(startVoiceGates(voiceGates(), reply), reply);
  QPointer<QuitGates> self(this);
  ask(QString::fromStdString(core::ImportQuitPolicy::title(count)),
      QString::fromStdString(core::ImportQuitPolicy::detail(count)),
      QString::fromUtf8(core::ImportQuitPolicy::kQuitButton.data(),
                        static_cast<int>(core::ImportQuitPolicy::kQuitButton.size())),
      QString::fromUtf8(core::ImportQuitPolicy::kCancelButton.data(),
                        static_cast<int>(core::ImportQuitPolicy::kCancelButton.size())),
      QMessageBox::DestructiveRole, [self, reply](bool quitAnyway) {
        if (!self) return;
        // Cancel: the queue goes on as if nothing had been asked.
        if (!quitAnyway) return reply(false);
        auto& queue = *self->model_.stack()->importQueue;
        // The queue is held before the voice gates run and abandoned only once they have agreed. A
        // refusal from them can therefore still be undone by releasing the hold.
        queue.holdForQuit(kRunningStopGrace, kLedgerLineGrace, [self, reply] {
          if (!self) return;
          // Stands in for the reply in the voice gates, so that the queue is released or abandoned
          // before the real reply is called.
          auto finish = [self, reply](bool ok) {
            if (!self) return;
            auto& queue = *self->model_.stack()->importQueue;
            if (!ok) {
              queue.releaseQuitHold();
              return reply(false);
            }
            queue.abandonForQuit(kRunningStopGrace, kLedgerLineGrace,
                                 [reply](int /*ended*/) { reply(true); });
          };
          // An immediate answer goes through finish as well; calling the reply directly would
          // leave the queue on hold.
          switch (startVoiceGates(self->voiceGates(), finish)) {
            case Answer::terminateNow:
              return finish(true);
            case Answer::cancel:
              return finish(false);
            case Answer::terminateLater:
              return;
          }
        });
      });
}

// Runs the gates one after another. One that answers terminateNow passes straight on to the rest;
// one that answers terminateLater ends this call, and next resumes with the rest. Say the first of
// two waits and the second has nothing to do: this returns terminateLater, next(true) later runs
// the second, the empty rest gives terminateNow, and finishWith calls reply(true).
QuitGates::Answer QuitGates::startVoiceGates(std::vector<Gate> gates, Reply reply) {
  if (gates.empty()) return Answer::terminateNow;
  const Gate first = gates.front();
  std::vector<Gate> rest(gates.begin() + 1, gates.end());
  // Holds copies of the remaining gates and the reply, because it may run after this call has
  // returned.
  auto next = [rest, reply](bool ok) {
    if (!ok) return reply(false);
    finishWith(startVoiceGates(rest, reply), reply);
  };
  switch (first(next)) {
    case Answer::terminateNow:
      return startVoiceGates(rest, std::move(reply));
    case Answer::terminateLater:
      return Answer::terminateLater;
    case Answer::cancel:
      return Answer::cancel;
  }
  return Answer::cancel;
}

// The parent is looked up for each dialog, so it is the window current at that moment; without a
// lookup function the dialog has no parent.
void QuitGates::ask(const QString& title, const QString& message, const QString& act,
                    const QString& safe, QMessageBox::ButtonRole actRole,
                    std::function<void(bool act)> chose) {
  // Escape and the close button count as the safe answer too.
  kit::askToConfirm({.icon = QMessageBox::Warning,
                     .title = title,
                     .text = message,
                     .informativeText = {},
                     .action = act,
                     .actionRole = actRole,
                     .safe = safe},
                    alertParent_ ? alertParent_() : nullptr, std::move(chose));
}

}  // namespace klovi::gui::app
