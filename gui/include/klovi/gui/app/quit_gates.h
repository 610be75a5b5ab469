// gui::app::QuitGates: what stands between a request to quit and the end of
// the process: a meeting recording that is live (or a start or stop still
// running), unfinished imports, then the quick-note and dictation runtimes,
// one after the other. Each gate may ask the user (a window-modal alert
// opened with QMessageBox::open(), never a nested event loop, whose default
// is the answer that loses nothing: "Keep recording", "Cancel") or wait for
// work to end; the chain's answer comes back through the reply function.
//
// Threading: main thread only; every reply comes on it.
#pragma once

#include <QMessageBox>
#include <QObject>
#include <QString>
#include <functional>
#include <vector>

#include "klovi/gui/app/app_model.h"

class QWidget;

namespace klovi::gui::app {

class QuitGates : public QObject {
  Q_OBJECT

 public:
  enum class Answer { terminateNow, cancel, terminateLater };
  // True: quit; false: stay. Called once, after terminateLater only.
  using Reply = std::function<void(bool quit)>;
  // One runtime's gate: answers at once, or terminateLater and calls its
  // reply once it has decided.
  using Gate = std::function<Answer(Reply reply)>;

  static constexpr const char* kRecordingTitle = "A recording is running";
  static constexpr const char* kRecordingMessage =
      "The recorder keeps running after Klovi quits. Stop it now, or stop it later from "
      "Obsidian, the menu bar, or klovi-record-stop.";
  static constexpr const char* kStopRecording = "Stop recording";
  static constexpr const char* kKeepRecording = "Keep recording";
  static constexpr double kRunningStopGrace = 3.0;
  static constexpr double kLedgerLineGrace = 2.0;

  // `alertParent` gives the window the alerts attach to (none: an
  // application-modal alert). `model` must outlive the gates.
  QuitGates(AppModel& model, std::function<QWidget*()> alertParent, QObject* parent = nullptr);

  // The chain's entry. terminateNow and cancel are final; after
  // terminateLater `reply` is called once.
  Answer prepareForTermination(Reply reply);

  // The capture runtimes' gates, quick notes first, one for each runtime
  // mounted: a capture in flight makes its gate answer terminateLater and
  // reply once its machine has saved it (or kept its audio).
  std::vector<Gate> voiceGates() const;

 private:
  Answer startImportGate(Reply reply);
  static Answer startVoiceGates(std::vector<Gate> gates, Reply reply);
  void recordingTask(Reply reply);
  void importTask(Reply reply);
  // Opens a warning alert with the acting button `act` (of `actRole`) and
  // the safe one, `safe`, which is the default: Return, Escape and the
  // close button answer it. `chose` gets whether `act` was pressed.
  void ask(const QString& title, const QString& message, const QString& act, const QString& safe,
           QMessageBox::ButtonRole actRole, std::function<void(bool act)> chose);
  static void finishWith(Answer answer, const Reply& reply);

  AppModel& model_;
  std::function<QWidget*()> alertParent_;
};

}  // namespace klovi::gui::app
