// The parameter structs of the screens that stand below app/, read out of
// the application's root model: a screen takes only the models it shows,
// and this is the one place that knows where AppModel keeps them.
//
// Threading: main thread. Every struct holds references into `model`,
// which must outlive the screens built from it.
#pragma once

#include "klovi/gui/app/app_model.h"
#include "klovi/gui/general/feature_tour_offer.h"
#include "klovi/gui/general/feature_tour_view.h"
#include "klovi/gui/general/feedback_view.h"
#include "klovi/gui/general/permission_row.h"
#include "klovi/gui/general/usage_stats_model.h"
#include "klovi/gui/home/active_sheet_host.h"
#include "klovi/gui/home/home_models.h"

namespace klovi::gui::app {

// The offer opens the tour and declines it.
general::FeatureTourOffer::Parts tourOfferParts(AppModel& model);
// The tour's cards as captured when it opened, marked seen and finished.
general::FeatureTourView::Parts tourParts(AppModel& model);
// The feedback form of this build over the model's services, clipboard,
// state folder and mail opener.
general::FeedbackView::Parts feedbackParts(AppModel& model);
// The General tab's re-check from home, its verdict and the stored status.
general::PermissionRow::Parts permissionRowParts(AppModel& model);
// The usage card's figures: the stack's environment (none without a stack:
// the empty state), the model's seams, zone and user defaults.
general::UsageStatsModel::Parts usageStatsParts(AppModel& model);
// The model's active sheet, cleared or the tour closed when the user closes
// its dialog.
home::ActiveSheetHost::Parts activeSheetParts(AppModel& model);
// The General tab's models: the model's stack, seams and announcements, its
// sheets, tour, walkthrough and helper.
general::GeneralModels generalModels(AppModel& model);
// The home window's models: the General tab's, the recordings screens'
// parts, the sheet maker, the quick-note runtimes and the model's requests.
home::HomeModels homeModels(AppModel& model);

}  // namespace klovi::gui::app
