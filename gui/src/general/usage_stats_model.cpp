#include "klovi/gui/general/usage_stats_model.h"

#include <QMetaObject>
#include <chrono>

#include "klovi/app/onboarding/wizard_flow.h"

namespace klovi::gui::general {

using klovi::app::FeatureUsageSummary;
using klovi::app::UsageStats;
using klovi::app::UsageStatsAggregator;

UsageStatsModel::UsageStatsModel(Parts parts, QObject* parent)
    : QObject(parent), parts_(std::move(parts)), stats_(UsageStats::empty()) {}

UsageStatsModel::~UsageStatsModel() {
  watcher_.reset();
  // The computation reads through the parts, which the owner may end right
  // after the model; what it posts back is dropped with this object.
  if (work_.valid()) work_.wait();
}

void UsageStatsModel::reload() {
  if (!parts_.env) return;
  if (inFlight_) {
    again_ = true;
    return;
  }
  inFlight_ = true;
  again_ = false;
  const bool completed = parts_.defaults != nullptr &&
                         parts_.defaults->boolValue(klovi::app::WizardFlow::kCompletedKey);
  const double now = std::chrono::duration<double>(parts_.clock.now().time_since_epoch()).count();
  if (work_.valid()) work_.wait();  // ended already: it posted its figures
  work_ = std::async(std::launch::async, [this, env = *parts_.env, completed, now] {
    // The two read the ledger each; side by side they take the time of one.
    auto counting = std::async(std::launch::async, [this, &env, completed] {
      return FeatureUsageSummary::compute(
          env, FeatureUsageSummary::Reading{&parts_.fs, &parts_.system, &parts_.refusals},
          completed);
    });
    UsageStats stats = UsageStatsAggregator(parts_.fs, env).aggregate(now, parts_.zone);
    FeatureUsageSummary usage = counting.get();
    QMetaObject::invokeMethod(
        this,
        [this, stats = std::move(stats), usage = std::move(usage)]() mutable {
          publish(std::move(stats), std::move(usage));
        },
        Qt::QueuedConnection);
  });
}

void UsageStatsModel::publish(UsageStats stats, FeatureUsageSummary usage) {
  stats_ = std::move(stats);
  featureUsage_ = std::move(usage);
  inFlight_ = false;
  emit changed();
  if (again_) reload();
}

void UsageStatsModel::start() {
  reload();
  if (watcher_ || !parts_.env) return;
  watcher_ = klovi::app::LedgerWatcher::stateDir(parts_.env->stateDir, parts_.fs);
  connect(watcher_.get(), &klovi::app::LedgerWatcher::changed, this, &UsageStatsModel::reload);
}

void UsageStatsModel::stopWatching() { watcher_.reset(); }

}  // namespace klovi::gui::general
