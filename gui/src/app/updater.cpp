/*
 * Joins the measurement facts and the update feed check behind one object that the interface can
 * ask and listen to. Construction settles the sharing preference first, then builds the facts
 * controller, hands it to the feed check, and last starts the facts' launch work. A check begun
 * later reports its end through a signal, which is passed on both as readiness for another check
 * and as an outcome.
 */
#include "klovi/gui/app/updater.h"

#include "klovi/app/settings/system_profiling_preference.h"

namespace klovi::gui::app {

namespace core = klovi::app;

Updater::Updater(Params params, QObject* parent)
    : QObject(parent), params_(std::move(params)), store_(params_.defaults) {
  // Without an installation there is no information file to read, and
  // sharing stays off unless the user turned it on.
  infoPlistDefault_ = params_.env ? core::SystemProfilingPreference::infoPlistDefault(
                                        params_.fs, params_.env->repoRoot)
                                  : false;
  // A stored value the check could not read is repaired to off here; when
  // that repair cannot be written the switch reads off all the same.
  (void)core::SystemProfilingPreference::seed(params_.defaults, infoPlistDefault_);

  core::MeasurementFactsController::Params facts;
  // The pointers lead to store_ and to what params_ refers to, so these must stay in place for as
  // long as the controllers use them.
  facts.store = &store_;
  facts.clock = &params_.clock;
  if (params_.env) {
    facts.sources = core::MeasurementObservations::Sources::of(*params_.env, params_.system);
  }
  // Asked at each call rather than copied, so a switch turned during the run counts from the next
  // question on.
  facts.analyticsOn = [this] {
    return core::SystemProfilingPreference::isEnabled(params_.defaults, infoPlistDefault_);
  };
  facts.setupComplete = [this] { return params_.defaults.boolValue("wizard.completed"); };
  facts.reader = core::MeasurementFactsController::fileReader(params_.fs);
  facts_ = std::make_unique<core::MeasurementFactsController>(std::move(facts));

  core::UpdateFeedCheck::Params check;
  check.http = &params_.http;
  check.store = &store_;
  check.clock = &params_.clock;
  check.controller = facts_.get();
  // Read anew at each call; a missing value, or one that is not a string, gives an empty address.
  check.feedAddress = [this] {
    const auto stored = params_.defaults.object(kFeedAddressKey);
    const std::string* text = stored ? stored->stringValue() : nullptr;
    return text ? *text : std::string();
  };
  check_ = std::make_unique<core::UpdateFeedCheck>(std::move(check));
  // Sends true outright instead of reading the running state, so it does not matter whether the
  // check clears that state before or after it emits finished.
  connect(check_.get(), &core::UpdateFeedCheck::finished, this, [this](Outcome outcome) {
    emit canCheckForUpdatesChanged(true);
    emit checkFinished(outcome);
  });

  facts_->prepareAtLaunch();
  facts_->scheduleRefresh();
}

Updater::~Updater() = default;

bool Updater::canCheckForUpdates() const { return !check_->running(); }

void Updater::checkForUpdates() {
  // A check that did not start changes nothing, so no signal goes out.
  if (!check_->check()) return;
  emit canCheckForUpdatesChanged(canCheckForUpdates());
}

QString Updater::message(Outcome outcome) {
  switch (outcome) {
    case Outcome::off:
      return QStringLiteral("Klovi checks for updates only once an update feed is set.");
    case Outcome::loaded:
      return QStringLiteral(
          "Klovi read the update feed. New versions come from where you got "
          "this one.");
    // Shares the text after the switch, which also serves a value outside the enumerators.
    case Outcome::failed:
      break;
  }
  return QStringLiteral("Klovi couldn't read the update feed. Try again later.");
}

}  // namespace klovi::gui::app
