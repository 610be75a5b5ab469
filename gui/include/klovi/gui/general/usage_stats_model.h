// general::UsageStatsModel: the figures of the usage card ("Your Klovi"):
// the usage statistics of the state folder's usage ledger and the feature
// usage (meetings, quick notes, imports, retries, structured notes, the
// destinations' kinds, the walkthrough done), computed together off the
// main thread and published together (changed()). While it watches
// (start() until stopWatching()), every change of usage.jsonl computes them
// again. At most one computation runs at a time; a reload asked for while
// one runs is done once more after it, so the last change is always read
// and a burst of changes costs one more computation, never a second at
// once.
//
// Threading: main thread; the computation runs on a thread of its own and
// publishes through the event loop. Destruction waits for a computation
// that still runs (its figures are dropped).
#pragma once

#include <QObject>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "klovi/app/env/app_environment.h"
#include "klovi/app/env/ledger_watcher.h"
#include "klovi/app/env/user_defaults.h"
#include "klovi/app/history/usage_stats.h"
#include "klovi/app/routes/feature_usage_summary.h"
#include "klovi/library/env_file_reader.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/environment.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/time_zone.h"

namespace klovi::gui::general {

class UsageStatsModel : public QObject {
  Q_OBJECT

 public:
  // What the figures are read from; the references must outlive the model
  // and be safe to use from another thread (the real seams are).
  struct Parts {
    // None: the application has no services; the figures stay empty.
    std::optional<klovi::app::AppEnvironment> env;
    platform::FileSystem& fs;
    platform::Environment& system;  // under the settings file's keys
    library::RefusalLog& refusals;
    platform::Clock& clock;
    platform::TimeZone zone;  // whose calendar days, weekdays and streaks
    // Where "wizard.completed" is read, on the main thread; none: not done.
    klovi::app::UserDefaults* defaults = nullptr;
  };

  explicit UsageStatsModel(Parts parts, QObject* parent = nullptr);
  ~UsageStatsModel() override;

  // UsageStats::empty() and FeatureUsageSummary::empty() until the first
  // computation publishes.
  const klovi::app::UsageStats& stats() const { return stats_; }
  const klovi::app::FeatureUsageSummary& featureUsage() const { return featureUsage_; }

  // Computes the figures again (see the header's paragraph on one at a
  // time). Without an environment it does nothing.
  void reload();
  // A reload, and the ledger watched from now on (a watcher that exists
  // stays: repeated starts never stack watchers).
  void start();
  // Drops the watcher; the figures stay.
  void stopWatching();

  const Parts& parts() const { return parts_; }
  // The live watcher, or null.
  klovi::app::LedgerWatcher* watcher() const { return watcher_.get(); }
  bool reloadInFlight() const { return inFlight_; }

 signals:
  // The figures of a computation were published.
  void changed();

 private:
  void publish(klovi::app::UsageStats stats, klovi::app::FeatureUsageSummary usage);

  Parts parts_;
  klovi::app::UsageStats stats_;
  klovi::app::FeatureUsageSummary featureUsage_;
  std::unique_ptr<klovi::app::LedgerWatcher> watcher_;
  bool inFlight_ = false;
  bool again_ = false;
  std::future<void> work_;
};

}  // namespace klovi::gui::general
