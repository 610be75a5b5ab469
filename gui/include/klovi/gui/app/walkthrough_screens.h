// app::walkthroughModels: what the walkthrough's screens are given of the
// root model (walkthrough::WalkthroughModels): its walkthrough driver,
// stack, seams and setup models, and its actions for the links, the log
// sheet, the tour and the cloud model sheet.
//
// Threading: main thread.
#pragma once

#include <functional>

#include "klovi/gui/app/app_model.h"
#include "klovi/gui/walkthrough/walkthrough_models.h"

namespace klovi::gui::app {

// Requires: `model` outlives every screen given the result.
walkthrough::WalkthroughModels walkthroughModels(AppModel& model);

// The model's stack as it is at each call (a restart of the walkthrough
// builds it anew); none without an installation. Requires: `model`
// outlives the result.
std::function<const klovi::app::AppStack*()> currentStack(const AppModel& model);

}  // namespace klovi::gui::app
