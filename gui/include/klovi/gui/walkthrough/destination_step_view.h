// walkthrough::DestinationStepView: the walkthrough's first step. It
// welcomes the user, says what Klovi does with audio, holds the
// destination chooser (destinations::DestinationPicker over the step,
// which stages every choice into it and keeps the walkthrough's
// destinationContinueEnabled current), and under it says which
// destinations exist today and that continuing starts the model download.
// It has no buttons of its own: the window's footer continues. The
// availability note and the chooser's Notion card follow the step's
// Notion switch at each showing.
//
// Threading: main thread.
#pragma once

#include <QWidget>

#include "klovi/app/destinations/destination_step.h"
#include "klovi/gui/kit/info_hint_presenter.h"
#include "klovi/gui/kit/ui_clock.h"
#include "klovi/gui/walkthrough/walkthrough_models.h"

class QLabel;

namespace klovi::gui::walkthrough {

class DestinationStepView : public QWidget {
  Q_OBJECT

 public:
  static constexpr const char* kTitle = "Welcome to Klovi";
  static constexpr const char* kIntro =
      "Record a meeting and the transcript and summary land in your notes. Klovi never sends "
      "your audio anywhere, and transcription runs on this computer.";
  static constexpr const char* kPrompt = "First: pick where your meeting notes should land.";
  static constexpr const char* kAvailableWithNotion =
      "Today Klovi writes Markdown to an Obsidian vault or any folder, or delivers to Apple "
      "Notes on this computer or to Notion.";
  static constexpr const char* kAvailableWithoutNotion =
      "Today Klovi writes Markdown to an Obsidian vault or any folder, or delivers to Apple "
      "Notes on this computer. Notion is planned.";
  static constexpr const char* kDownloadNote =
      "When you continue, Klovi starts downloading its transcription models in the background. "
      "You'll see their progress on the Models step.";

  // Every reference must outlive the view.
  struct Parts {
    WalkthroughModels models;
    klovi::app::DestinationStep& step;
    kit::UiClock& clock;
    kit::InfoHintPresenter& hints;
  };

  explicit DestinationStepView(Parts parts, QWidget* parent = nullptr);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  Parts parts_;
  QLabel* availability_;
};

}  // namespace klovi::gui::walkthrough
