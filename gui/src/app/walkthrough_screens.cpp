/*
 * Gathers what the walkthrough takes from the application model into one struct of references,
 * pointers and callbacks. The callbacks go back to the model when they run, whereas members such
 * as the stack pointer are fixed when the struct is built. The model must outlive the struct and
 * the widgets made through it.
 */
#include "klovi/gui/app/walkthrough_screens.h"

#include <utility>

#include "klovi/gui/app/screen_parts.h"
#include "klovi/gui/general/feature_tour_offer.h"
#include "klovi/gui/walkthrough/cloud_model_setup_sheet.h"

namespace klovi::gui::app {

// The returned function looks the stack up at each call and gives null while there is none, so a
// caller can follow a stack that appears later by asking again.
std::function<const klovi::app::AppStack*()> currentStack(const AppModel& model) {
  return [&model]() -> const klovi::app::AppStack* {
    return model.stack() ? &*model.stack() : nullptr;
  };
}

walkthrough::WalkthroughModels walkthroughModels(AppModel& model) {
  return walkthrough::WalkthroughModels{
      .walkthrough = model.walkthrough(),
      .stack = model.stack() ? &*model.stack() : nullptr,
      .services = model.services(),
      .zone = model.zone(),
      .defaults = model.defaults(),
      .notesSetup = model.notesSetup(),
      .notionSetup = [&model] { return model.notionSetup(); },
      .openLink = model.linkOpener(),
      .openAppleNotesURL = [&model](const std::string& url) { model.openAppleNotesURL(url); },
      .openLog =
          [&model](const std::optional<klovi::app::TranscribeLogSubject>& subject) {
            model.setActiveSheet(AppModel::ActiveSheet::log(subject));
          },
      .openTour = [&model] { model.openTour(); },
      .tourHasUnseenSteps = [&model] { return model.tourHasUnseenSteps(); },
      .makeTourOffer = [&model](QWidget* parent) -> QWidget* {
        return new general::FeatureTourOffer(tourOfferParts(model), parent);
      },
      .onTourStateChanged =
          [&model](QObject* receiver, std::function<void()> changed) {
            // The receiver is the context of the connection, so Qt drops the callback when the
            // receiver is destroyed.
            QObject::connect(&model, &AppModel::tourStateChanged, receiver, std::move(changed));
          },
      .makeCloudSetup =
          [&model](kit::UiClock& clock, QWidget* parent) {
            // Needs a stack at the time of the call, since it is dereferenced to make the sheet.
            return new walkthrough::CloudModelSetupSheet(
                *model.stack(),
                walkthrough::CloudModelSetupSheet::Parts{.services = model.services(),
                                                         .refusals = model.refusals(),
                                                         .currentStack = currentStack(model),
                                                         .clock = clock},
                parent);
          }};
}

}  // namespace klovi::gui::app
