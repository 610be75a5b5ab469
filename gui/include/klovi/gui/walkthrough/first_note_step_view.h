// walkthrough::FirstNoteStepView: the walkthrough's last step. It asks for
// a first meeting recording (the record bar for every destination but
// Obsidian, whose ribbon records), offers a script to read aloud, and
// watches the state folder while shown, every 2 seconds (off the main
// thread), until the step's check finds the recording processed: then it
// shows where the note landed, with "Open your note" while the note can be
// opened (an Apple Notes or Notion landing looked up once, or a Markdown
// file inside the notes folder), and the tour's offer while it has unseen
// cards. "Take the 1-minute tour" opens the tour; "Skip" ends the
// walkthrough and opens the destination. The host learns whether the landed panel shows and whether
// the note is awaited while the speech model is not ready.
//
// Threading: main thread; the checks run on a worker the view joins.
#pragma once

#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "klovi/app/onboarding/first_note_step.h"
#include "klovi/gui/kit/ui_clock.h"
#include "klovi/gui/walkthrough/walkthrough_models.h"

class QLabel;
class QAbstractButton;
class QPushButton;

namespace klovi::gui::walkthrough {

class BlockedCallout;

class FirstNoteStepView : public QWidget {
  Q_OBJECT

 public:
  enum class Destination { obsidian, appleNotes, notion, folder };

  static constexpr double kPollSeconds = 2.0;

  struct Host {
    std::function<void(bool)> setCelebrating;
    std::function<void(bool)> setSpeechModelPending;
  };

  // What `models` refers to, `step` and `clock` must outlive the view.
  FirstNoteStepView(const WalkthroughModels& models, klovi::app::FirstNoteStep& step,
                    kit::UiClock& clock, Host host, QWidget* parent = nullptr);
  ~FirstNoteStepView() override;

  Destination destination() const { return destination_; }
  bool landed() const { return landed_; }

  // The three numbered steps, the skip box's title and the closing sentence
  // for a destination kind.
  static QStringList steps(Destination kind);
  static QString skipTitle(Destination kind);
  static QString closing(Destination kind);

  // How many checks' answers have been shown.
  int answers() const { return answers_; }

 signals:
  // A check's answer was shown; for tests.
  void probed();

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  struct Answer {
    std::optional<std::string> liveMarker;
    klovi::app::StepOutcome outcome;
    std::optional<klovi::app::FirstNoteStep::Landing> landing;
  };
  void decideDestination();
  void check();
  void answered(Answer answer);
  void refresh();
  void openNote();
  bool openable() const;

  WalkthroughModels models_;
  klovi::app::FirstNoteStep& step_;
  kit::UiClock& clock_;
  Host host_;
  Destination destination_ = Destination::obsidian;
  klovi::app::StepOutcome outcome_ = klovi::app::StepOutcome::needsWork();
  std::optional<std::string> liveMarker_;
  std::optional<klovi::app::FirstNoteStep::Landing> landing_;
  bool landed_ = false;
  bool watching_ = false;
  int generation_ = 0;
  int answers_ = 0;
  kit::UiTimer next_;
  std::jthread worker_;

  QWidget* instructions_;
  QList<QLabel*> stepLabels_;
  QWidget* recordBarSlot_;
  QLabel* recording_;
  QWidget* waiting_;
  QAbstractButton* tour_;
  QAbstractButton* skip_;
  BlockedCallout* callout_;
  QWidget* celebration_;
  QLabel* whereLead_;
  QLabel* where_;
  QLabel* reference_;
  QPushButton* open_;
  QLabel* closing_;
  QWidget* offer_;
};

}  // namespace klovi::gui::walkthrough
