// destinations::AppleNotesCard: the panel in which the user sets Apple
// Notes up as the place meeting notes land: an introduction, the Notes
// access (an explainer before Klovi asks, access turned off, Notes that
// can't be reached, a problem), then the account and folder, and where
// quick notes go (a daily note, or one pinned note the user names).
//
// The card shows the stage of the NotesDestinationSetup it is given and
// hands every action to it; the finished choice is copied into the
// DestinationStep with stage(), after which the card calls its host's
// onStage (the host decides what the staged choice enables: the
// walkthrough's Continue, a sheet's Save).
//
// On this computer the Notes access is the Notes store's consent: Klovi
// asks for it itself (continuing past the explainer is the answer), and a
// refused consent is kept by the store, which Klovi cannot change; the
// texts say so, and no button leads to a settings pane.
//
// Each time the card is shown it seeds: with Apple Notes the configured
// meeting destination, the model is staged from that profile; when the
// model is then browsing with an account and a folder, the choice is
// staged. While shown, every new chosen folder, quick-note mode or pinned
// title stages again (typing the title stages at each keystroke).
//
// Screen readers read each control by its label ("Account", "Folder",
// "Quick notes go to", "Quick note name"), a menu's choice as its
// description, and every line of text as it reads.
//
// Threading: main thread; the model's operations run on its own.
#pragma once

#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "klovi/app/destinations/destination_step.h"
#include "klovi/app/notes/notes_destination_setup.h"
#include "klovi/gui/kit/info_hint_presenter.h"
#include "klovi/gui/kit/ui_clock.h"

class QVBoxLayout;

namespace klovi::gui::destinations {

class AppleNotesCard : public QWidget {
  Q_OBJECT

 public:
  struct Parts {
    klovi::app::DestinationStep& step;
    klovi::app::NotesDestinationSetup& setup;
    // Runs right after each staging the card itself makes; may be empty.
    std::function<void()> onStage;
    kit::InfoHintPresenter& hints;
    // Turns the spinners.
    kit::UiClock& clock;
  };

  // The card's own texts.
  static constexpr std::string_view kIntroduction =
      "Klovi writes your meeting notes straight into Apple Notes on this computer. Klovi asks "
      "for permission the first time, and Klovi has to be running for a note to be delivered.";
  static constexpr std::string_view kChangeFolder = "Change folder";
  static constexpr std::string_view kExplainerTitle = "Continuing gives Klovi access";
  static constexpr std::string_view kExplainer =
      "When you continue, you let Klovi control Apple Notes on this computer; nothing else asks. "
      "Klovi uses it to list your accounts and folders, create and append notes, and open a note "
      "you ask to see. It does not read your other notes.";
  static constexpr std::string_view kDeniedTitle = "Apple Notes access is turned off";
  static constexpr std::string_view kDeniedHere =
      "The Notes store on this computer keeps Klovi's access turned off, and Klovi can't change "
      "that answer itself. Once the store allows Klovi again, choose Check again.";
  static constexpr std::string_view kUnreachableTitle = "Couldn't reach Apple Notes";
  static constexpr std::string_view kNoFolders =
      "That account has no folders yet. Create one in Apple Notes (File \u2192 New Folder), then "
      "choose it here.";
  static constexpr std::string_view kQuickNotesInfo =
      "Daily note: Klovi creates \u201cQuick notes \u2014 <date>\u201d in that folder as you need "
      "it. Pinned note: one note you name, which Klovi creates and keeps appending to.";
  static constexpr std::string_view kNoteNameInfo =
      "Klovi creates this note and appends every quick note to it. It won't use an existing note "
      "with the same name, so pick a name that isn't already in that folder.";
  static constexpr std::string_view kNameMissing =
      "Give the note a name. Klovi appends every quick note to it.";

  // Every reference in `parts` must outlive the card.
  explicit AppleNotesCard(Parts parts, QWidget* parent = nullptr);
  ~AppleNotesCard() override;

  // Copies the model's choice into `step`: the saved place when the model
  // offers one for staging, else the chosen account and folder when the
  // folder is that account's; with either, the kind becomes Apple Notes,
  // the quick-note mode "note" (pinned) or "periodic" and the pinned title
  // trimmed of white space. Otherwise the Apple Notes selection is cleared
  // and the kind left as it was. Calls no host.
  static void stage(const klovi::app::NotesDestinationSetup& setup,
                    klovi::app::DestinationStep& step);

  // The stage whose view is on show.
  klovi::app::NotesSetupStage::Kind shownStage() const { return shown_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  struct Browsing;
  void seed();
  void modelChanged();
  void rebuild();
  void buildIntroduction(QVBoxLayout* column);
  void buildExplainer(QVBoxLayout* column);
  void buildDenied(QVBoxLayout* column);
  void buildUnreachable(QVBoxLayout* column, const std::string& message);
  void buildProblem(QVBoxLayout* column, const std::string& message);
  void buildBrowsing(QVBoxLayout* column);
  void refreshBrowsing();
  void stageAndTell();

  Parts parts_;
  QVBoxLayout* layout_;
  QWidget* body_ = nullptr;
  klovi::app::NotesSetupStage::Kind shown_ = klovi::app::NotesSetupStage::Kind::idle;
  std::optional<klovi::app::NotesSetupStage> built_;
  std::unique_ptr<Browsing> browsing_;
  // Whether the configured meeting destination is Apple Notes, as of the
  // last seeding.
  bool configuredHere_ = false;
  // The sentence about the local folder, as of the last seeding.
  std::string localNotice_;
  // What the last staging (or the seeding) saw: a change of any stages.
  struct Staged {
    std::optional<std::string> folderId;
    klovi::app::NotesDestinationSetup::QuickNoteMode mode{};
    std::string title;
    friend bool operator==(const Staged&, const Staged&) = default;
  };
  std::optional<Staged> seen_;
};

}  // namespace klovi::gui::destinations
