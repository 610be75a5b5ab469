/*
 * Fills the parts of the tour, feedback, permission, usage and sheet views from the application
 * model. Actions and changing values are handed over as callbacks that ask the model when they
 * run, while things such as the tour steps are taken once, as the parts are made. The callbacks
 * hold the model by reference, so it must outlive the views that keep them.
 */
#include "klovi/gui/app/screen_parts.h"

#include "klovi/gui/kit/change_feed.h"

namespace klovi::gui::app {

general::FeatureTourOffer::Parts tourOfferParts(AppModel& model) {
  return {.openTour = [&model] { model.openTour(); },
          .decline = [&model] { model.declineTourOffer(); }};
}

general::FeatureTourView::Parts tourParts(AppModel& model) {
  return {.steps = model.tourSteps(),
          .markSeen = [&model](const std::string& id) { model.markTourStepSeen(id); },
          .finish = [&model] { model.finishTour(); }};
}

general::FeedbackView::Parts feedbackParts(AppModel& model) {
  // Without a stack there is no state folder to pass, so nullopt stands in and the view can still
  // be built.
  const auto& stack = model.stack();
  return general::FeedbackView::ofThisBuild(
      model.services(), stack ? std::optional(stack->env.stateDir) : std::nullopt,
      model.clipboard(), [&model](const std::string& url) { return model.openMailDraft(url); });
}

general::PermissionRow::Parts permissionRowParts(AppModel& model) {
  return {.defaults = model.defaults(),
          .recheck = [&model] { model.recheckPermissionsFromHome(); },
          .rechecking = [&model] { return model.recheckingPermissions(); },
          .lastRecheck = [&model] { return model.homePermissionRecheck(); },
          .changed = kit::changeFeed(&model, &AppModel::walkthroughChanged)};
}

general::UsageStatsModel::Parts usageStatsParts(AppModel& model) {
  // The environment is copied into the optional, so parts already built do not follow a stack that
  // appears or changes later.
  const auto& stack = model.stack();
  platform::Services& sys = model.services();
  return {.env = stack ? std::optional(stack->env) : std::nullopt,
          .fs = sys.fs,
          .system = sys.env,
          .refusals = model.refusals(),
          .clock = sys.clock,
          .zone = model.zone(),
          .defaults = &model.defaults()};
}

home::ActiveSheetHost::Parts activeSheetParts(AppModel& model) {
  return {.active = [&model] { return model.activeSheet(); },
          .clear = [&model] { model.setActiveSheet(std::nullopt); },
          .closeTour = [&model] { model.closeTour(); }};
}

}  // namespace klovi::gui::app
