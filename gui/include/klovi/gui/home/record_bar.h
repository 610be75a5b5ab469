// home::RecordBar: the horizontal strip that the walkthrough's first-note
// step shows over the application's one RecordBarModel: where the meeting
// recorder stands and the matching actions. Its main row holds the
// "Start recording" button (with a spinner while a command runs) in every
// state but a live recording, then the state's content:
//   recording   a red dot, "Recording · 05:07" ("Recording" without a start
//               time) and "Stop";
//   processing  a spinner and the pipeline's phase ("Transcribing 42%");
//   completed   a green check, "Notes ready", "Open note" and dismiss;
//   queued      "Transcript saved, finishing delivery" and dismiss;
//   failed      a warning, the message, "Open log" and dismiss;
//   idle        where the next note goes ("→ Team vault"), or why it
//               can't go there, in the warning colour.
// Under it, while the model holds an action error, the error in red with
// "Open log". The bar keeps nothing of its own: every change the model
// publishes re-renders it, and every button is a model operation or one of
// the host's.
//
// While shown it keeps the model's poll running (startPolling() on show,
// stopPolling() on hide, in pairs) and reads the meeting destination on
// show and whenever the state comes back to idle.
//
// Accessible names: the buttons by their labels ("Start recording",
// "Stop recording", "Open note", "Open log", "Dismiss"), every text by its
// text.
//
// Threading: main thread.
#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "klovi/app/history/transcribe_log_subject.h"
#include "klovi/app/record_bar/record_bar_model.h"

class QHBoxLayout;
class QLabel;
class QPushButton;

namespace klovi::gui::kit {
class RecordSpinner;
}

namespace klovi::gui::home {

// What the bar asks of the window it sits in. An empty `openLog` or
// `openAppleNotesURL` does nothing; an empty `openUrl` opens no link (the
// note cannot be opened).
struct RecordBarHost {
  // The transcription log sheet for `subject`; none: the log's latest
  // lines.
  std::function<void(const std::optional<klovi::app::TranscribeLogSubject>& subject)> openLog;
  // An Apple Notes link, opened inside the application.
  std::function<void(const std::string& url)> openAppleNotesURL;
  // Any other note link; false when it could not be opened.
  std::function<bool(const std::string& url)> openUrl;
};

class RecordBar : public QWidget {
 public:
  // Requires: `model` outlives the bar, or is destroyed first, after which
  // the bar does nothing.
  RecordBar(klovi::app::RecordBarModel& model, RecordBarHost host, QWidget* parent = nullptr);
  ~RecordBar() override;

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void render();
  void rebuildContent();
  void openNote();
  void openLog();

  QPointer<klovi::app::RecordBarModel> model_;
  RecordBarHost host_;
  bool polling_ = false;
  std::optional<klovi::app::RecordBarState> lastState_;
  QWidget* startGroup_;
  QPushButton* start_;
  kit::RecordSpinner* startSpinner_;
  QHBoxLayout* main_;
  QWidget* content_ = nullptr;
  std::string contentKey_;
  QLabel* elapsed_ = nullptr;
  QPushButton* stop_ = nullptr;
  QWidget* errorRow_;
  QLabel* error_;
};

}  // namespace klovi::gui::home
