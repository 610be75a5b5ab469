#include "klovi/gui/general/updater.h"

#include "klovi/app/routes/measurement_state.h"
#include "klovi/app/settings/system_profiling_preference.h"
#include "klovi/platform/calendar.h"

namespace klovi::gui::general {

namespace core = klovi::app;

namespace {

constexpr auto kDueLookInterval = std::chrono::hours(1);

}  // namespace

Updater::Updater(Params params, QObject* parent)
    : QObject(parent), params_(std::move(params)), store_(params_.defaults) {
  // Without an installation there is no information file to read, and
  // sharing stays off unless the user turned it on.
  infoPlistDefault_ = params_.env ? core::SystemProfilingPreference::infoPlistDefault(
                                        params_.fs, params_.env->repoRoot)
                                  : false;
  // A stored value the check could not read is repaired to off here; when
  // that repair cannot be written the switch reads off all the same.
  sharesAnalytics_ = readSharesAnalytics();

  core::MeasurementFactsController::Params facts;
  facts.store = &store_;
  facts.clock = &params_.clock;
  if (params_.env) {
    facts.sources = core::MeasurementObservations::Sources::of(*params_.env, params_.system);
  }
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
  check.feedAddress = [this] {
    const auto stored = params_.defaults.object(kFeedAddressKey);
    const std::string* text = stored ? stored->stringValue() : nullptr;
    return text ? *text : std::string();
  };
  check_ = std::make_unique<core::UpdateFeedCheck>(std::move(check));
  connect(check_.get(), &core::UpdateFeedCheck::finished, this, [this](Outcome outcome) {
    const bool user = std::exchange(userInitiated_, false);
    emit canCheckForUpdatesChanged(true);
    if (user) {
      emit checkFinished(outcome);
    } else {
      emit automaticCheckFinished(outcome);
    }
  });

  facts_->prepareAtLaunch();
  facts_->scheduleRefresh();

  dueLook_.setInterval(std::chrono::duration_cast<std::chrono::milliseconds>(kDueLookInterval));
  connect(&dueLook_, &QTimer::timeout, this, &Updater::checkIfDue);
  dueLook_.start();
  // Once the event loop runs, so that start-up is not held up.
  QTimer::singleShot(0, this, &Updater::checkIfDue);
}

Updater::~Updater() = default;

bool Updater::canCheckForUpdates() const { return hasFeed() && !check_->running(); }

bool Updater::hasFeed() const {
  const auto feed = params_.defaults.object(kFeedAddressKey);
  return feed && feed->stringValue() != nullptr && !feed->stringValue()->empty();
}

void Updater::checkForUpdates() {
  if (check_->running()) return;
  // Set first: with no feed the check finishes inside check().
  userInitiated_ = true;
  if (!check_->check()) return;
  emit canCheckForUpdatesChanged(canCheckForUpdates());
}

bool Updater::automaticallyChecksForUpdates() const {
  return params_.defaults.boolValue(kAutomaticChecksKey);
}

void Updater::setAutomaticallyChecksForUpdates(bool on) {
  if (on == automaticallyChecksForUpdates()) return;
  // A choice that cannot be stored reads as it was; nothing changed.
  if (!params_.defaults.set(kAutomaticChecksKey, json::JSONValue::boolean(on))) return;
  emit automaticallyChecksForUpdatesChanged(on);
  if (on) checkIfDue();
}

void Updater::checkIfDue() {
  if (!automaticallyChecksForUpdates() || check_->running()) return;
  // With no feed the check would only answer "off".
  if (!hasFeed()) return;
  const auto last = params_.defaults.object(core::UpdateFeedCheck::lastCheckTimeKey);
  if (last && last->stringValue() != nullptr) {
    auto at = platform::parseDate(*last->stringValue(), platform::TimeZone::utc(),
                                  "yyyy-MM-dd'T'HH:mm:ss'Z'");
    // A stamp that does not read counts as no check at all.
    if (at && params_.clock.now() - *at < kAutomaticCheckInterval) return;
  }
  if (!check_->check()) return;
  emit canCheckForUpdatesChanged(canCheckForUpdates());
}

bool Updater::readSharesAnalytics() {
  // A stored value the check could not read is repaired to off here; when
  // that repair cannot be written the switch reads off all the same.
  auto seeded = core::SystemProfilingPreference::seed(params_.defaults, infoPlistDefault_);
  return seeded ? *seeded : false;
}

void Updater::setSharesAnalytics(bool share) {
  // A choice that cannot be stored: the facts controller reads the switch
  // from the store, so it follows what is stored, and so does the switch.
  if (!core::SystemProfilingPreference::setEnabled(share, params_.defaults, infoPlistDefault_)) {
    share = core::SystemProfilingPreference::isEnabled(params_.defaults, infoPlistDefault_);
  }
  const bool changed = share != sharesAnalytics_;
  sharesAnalytics_ = share;
  facts_->analyticsDidChange();
  if (changed) emit sharesAnalyticsChanged(share);
}

void Updater::refreshSharesAnalytics() {
  const bool stored = readSharesAnalytics();
  if (stored == sharesAnalytics_) return facts_->switchMayHaveChanged();
  sharesAnalytics_ = stored;
  facts_->analyticsDidChange();
  emit sharesAnalyticsChanged(stored);
}

QString Updater::message(Outcome outcome) {
  switch (outcome) {
    case Outcome::off:
      return QStringLiteral("Klovi checks for updates only once an update feed is set.");
    case Outcome::loaded:
      return QStringLiteral(
          "Klovi read the update feed. New versions come from where you got "
          "this one.");
    case Outcome::failed:
      break;
  }
  return QStringLiteral("Klovi couldn't read the update feed. Try again later.");
}

}  // namespace klovi::gui::general
