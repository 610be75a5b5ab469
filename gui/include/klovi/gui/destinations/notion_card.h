// destinations::NotionCard, NotionStageControls and NotionQuickNoteControls:
// the panel in which the user connects Klovi to Notion, picks the page
// meeting notes go to, and decides where quick notes go in Notion (a
// daily page, a weekly page, or one pinned page the user names).
//
// The sign-in, the stored connection, the pages and the workspace set-up
// belong to the NotionDestinationSetup the views are given; they show its
// stage, hand each action to it, and NotionCard copies the chosen page and
// quick-note placement into the DestinationStep with stage(), then calls
// its host's onStage.
//
// NotionStageControls: per stage, "Connect Notion"; a spinner, "Waiting
// for Notion…" and "Cancel"; a spinner and "Setting up Notion…"; the
// "Page" menu (always reading "Choose…"); "Connected…" and "Disconnect";
// "Reconnect Notion". NotionQuickNoteControls: the "Quick notes go to"
// menu and, for the pinned page, its name. NotionCard: both (the second
// only while connected), under the connected workspace where the
// connection is kept (CredentialKeeping's two sentences, in the warning
// colour with a warning mark while a sealed file in the home folder keeps
// it), the model's message under them and the sentence about the local
// folder.
//
// Each time NotionCard is shown it seeds: the model is restored from the
// configured Notion destination; a selection that restoring left as it
// was is staged once. While shown, every new selection, placement or
// pinned page name stages again.
//
// Threading: main thread; the model runs its own background work.
#pragma once

#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "klovi/app/destinations/destination_step.h"
#include "klovi/app/notion/credential_keeping.h"
#include "klovi/app/notion/notion_destination_setup.h"
#include "klovi/gui/kit/info_hint_presenter.h"
#include "klovi/gui/kit/ui_clock.h"

class QComboBox;
class QLineEdit;
class QVBoxLayout;

namespace klovi::gui::destinations {

namespace internal {
class MarkedLine;
class ToneLabel;
}  // namespace internal

class NotionStageControls : public QWidget {
  Q_OBJECT

 public:
  // `setup` and `clock` must outlive the controls. Disabled, every button
  // and the page menu are disabled (the progress lines stay).
  NotionStageControls(klovi::app::NotionDestinationSetup& setup, kit::UiClock& clock,
                      bool disabled = false, QWidget* parent = nullptr);
  void setDisabled(bool disabled);
  klovi::app::NotionDestinationSetup::Stage::Kind shownStage() const { return shown_; }

 private:
  void rebuild();

  klovi::app::NotionDestinationSetup& setup_;
  kit::UiClock& clock_;
  bool disabled_;
  QVBoxLayout* layout_;
  QWidget* body_ = nullptr;
  klovi::app::NotionDestinationSetup::Stage::Kind shown_{};
  std::optional<klovi::app::NotionDestinationSetup::Stage> built_;
  std::string builtConnectedText_;
};

class NotionQuickNoteControls : public QWidget {
  Q_OBJECT

 public:
  // `setup` and `hints` must outlive the controls.
  NotionQuickNoteControls(klovi::app::NotionDestinationSetup& setup, kit::InfoHintPresenter& hints,
                          bool disabled = false, QWidget* parent = nullptr);
  void setDisabled(bool disabled);

 private:
  void refresh();

  klovi::app::NotionDestinationSetup& setup_;
  QComboBox* placement_;
  QWidget* nameRow_;
  QLineEdit* name_;
};

class NotionCard : public QWidget {
  Q_OBJECT

 public:
  struct Parts {
    klovi::app::DestinationStep& step;
    klovi::app::NotionDestinationSetup& setup;
    // Runs right after each staging the card itself makes; may be empty.
    std::function<void()> onStage;
    kit::InfoHintPresenter& hints;
    kit::UiClock& clock;
    // Where a connection the user makes is kept; none: not told.
    std::optional<klovi::app::CredentialKeeping> keeping = std::nullopt;
  };

  // Every reference in `parts` must outlive the card.
  explicit NotionCard(Parts parts, QWidget* parent = nullptr);

  // Copies the model's selection into `step` with the quick-note placement
  // ("periodic", "weekly", "note") and, for the pinned page, its name
  // exactly as typed (else empty), the kind becoming Notion; without a
  // selection the Notion selection is cleared and the kind left as it was.
  // Calls no host.
  static void stage(const klovi::app::NotionDestinationSetup& setup,
                    klovi::app::DestinationStep& step);
  // "Klovi also keeps a local folder for your recordings and for anything
  // it can't deliver: <the step's planned local folder, ~ for home>."
  // Reads the settings file.
  static std::string localHomeNotice(const klovi::app::DestinationStep& step);

  NotionStageControls* stageControls() const { return stage_; }
  // Where the connection is kept, as shown; null without it.
  QWidget* keepingLines() const { return keeping_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void modelChanged();
  void refresh();
  void stageAndTell();

  Parts parts_;
  NotionStageControls* stage_;
  NotionQuickNoteControls* quick_;
  QWidget* keeping_ = nullptr;
  internal::MarkedLine* message_;
  internal::ToneLabel* local_;
  struct Staged {
    std::optional<klovi::app::NotionSelection> selection;
    klovi::app::NotionQuickNotePlacement placement{};
    std::string title;
    friend bool operator==(const Staged&, const Staged&) = default;
  };
  std::optional<Staged> seen_;
};

}  // namespace klovi::gui::destinations
