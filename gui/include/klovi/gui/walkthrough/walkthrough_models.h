// walkthrough::WalkthroughModels: what the walkthrough's screens show and
// drive, handed down by the application's window (gui/app/ builds it from
// the root model), so that no screen of the walkthrough holds the root
// model: the flow's driver, the stack its steps stand on, the seams their
// own models use, the destination setup models, and the few application
// actions a step offers (opening links and the log sheet, the tour, the
// cloud model sheet).
//
// Threading: main thread.
#pragma once

#include <QObject>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "klovi/app/env/user_defaults.h"
#include "klovi/app/history/transcribe_log_subject.h"
#include "klovi/app/notes/notes_destination_setup.h"
#include "klovi/app/notion/notion_destination_setup.h"
#include "klovi/gui/kit/ui_clock.h"
#include "klovi/platform/services.h"
#include "klovi/platform/time_zone.h"
#include "klovi/stack/app_stack.h"
#include "klovi/stack/walkthrough_driver.h"

namespace klovi::gui::walkthrough {

class CloudModelSetupSheet;

// Every reference must outlive the screens given it.
struct WalkthroughModels {
  // The walkthrough's flow: its state, its moves, and `changed`.
  klovi::app::WalkthroughDriver& walkthrough;
  // The stack the steps stand on (their parts, the record bar); none
  // without an installation, when the screens show nothing.
  const klovi::app::AppStack* stack;
  platform::Services& services;
  // The zone dates are shown in.
  const platform::TimeZone& zone;
  klovi::app::UserDefaults& defaults;
  // The Apple Notes destination's setup model (there with a stack), and the
  // Notion destination card's, asked at each use (none before Notion is
  // attached).
  klovi::app::NotesDestinationSetup* notesSetup;
  std::function<klovi::app::NotionDestinationSetup*()> notionSetup;
  // The desktop's opener of links; empty: nothing opens.
  std::function<bool(const std::string& url)> openLink;
  // Opens an Apple Notes note's link through the Notes helper.
  std::function<void(const std::string& url)> openAppleNotesURL;
  // Shows the processing log's sheet over the window.
  std::function<void(const std::optional<klovi::app::TranscribeLogSubject>& subject)> openLog;
  // The feature tour: opened from the last step, whether a card is left
  // unseen, the offer to take it (a widget made under `parent`), and a
  // subscription of `receiver` to each change of its state (ends with it).
  std::function<void()> openTour;
  std::function<bool()> tourHasUnseenSteps;
  std::function<QWidget*(QWidget* parent)> makeTourOffer;
  std::function<void(QObject* receiver, std::function<void()> changed)> onTourStateChanged;
  // The cloud model setup sheet of the models step over the stack current
  // now, made under `parent` (not shown).
  std::function<CloudModelSetupSheet*(kit::UiClock& clock, QWidget* parent)> makeCloudSetup;
};

}  // namespace klovi::gui::walkthrough
