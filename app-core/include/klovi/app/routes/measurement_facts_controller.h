// app::MeasurementFactsController: decides which coarse anonymous usage
// facts travel with the next update check, hands them to the feed check as
// query items, and marks them sent once a feed that carried them has
// loaded. It keeps the latest reading of the ledgers in memory (and saved
// in the store for the next run); turning the analytics switch off forgets
// every measured fact.
//
// Threading: lives on the thread of the QCoreApplication and is called
// there only. The ledger reading runs on a thread of its own, one pass at a
// time, and never touches the controller or the store.
#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "klovi/app/env/app_environment.h"
#include "klovi/app/env/user_defaults.h"
#include "klovi/app/routes/measurement_defaults.h"
#include "klovi/app/routes/measurement_observations.h"
#include "klovi/app/routes/measurement_payload.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/services.h"

namespace klovi::app {

namespace internal {
class ThreadSet;
}

class MeasurementFactsController : public QObject {
  Q_OBJECT

 public:
  // Runs on a thread of its own with copies of its arguments.
  using Reader = std::function<MeasurementObservations(
      const MeasurementObservations::Sources& sources, bool countNotes, platform::Instant now)>;

  struct Params {
    // Both must outlive the controller.
    MeasurementDefaults* store = nullptr;
    platform::Clock* clock = nullptr;
    // The two files to read; none when no environment was resolved.
    std::optional<MeasurementObservations::Sources> sources;
    // Asked afresh on every use, never cached.
    std::function<bool()> analyticsOn;
    std::function<bool()> setupComplete;
    Reader reader;
  };

  // The reader MeasurementObservations::read over `fs` with the default
  // tail; `fs` must outlive every reading.
  static Reader fileReader(platform::FileSystem& fs);

  // Requires: params.store, params.clock, analyticsOn, setupComplete and
  // reader are set; called on the main thread.
  explicit MeasurementFactsController(Params params, QObject* parent = nullptr);

  // The application's controller: its store over `defaults`; the ledgers of
  // `env` (none read when no environment was resolved: null); analytics on
  // as the switch "Share anonymous analytics" stands in `defaults` at each
  // use (SystemProfilingPreference::isEnabled over `infoPlistDefault`, the
  // installed default); setup complete as "wizard.completed" reads there
  // (false when absent); the time and the files of `sys`. Requires:
  // `defaults` and `sys` outlive the controller (`env` is copied); called
  // on the main thread.
  static std::unique_ptr<MeasurementFactsController> live(UserDefaults& defaults,
                                                          const AppEnvironment* env,
                                                          bool infoPlistDefault,
                                                          platform::Services& sys,
                                                          QObject* parent = nullptr);
  // Waits for a reading still running.
  ~MeasurementFactsController() override;

  bool analyticsEnabled() const { return params_.analyticsOn(); }
  const std::optional<MeasurementObservations>& observations() const { return observations_; }
  const MeasurementPayload& served() const { return served_; }

  // Once at start-up: drops the retired key, reconciles, and with analytics
  // on starts from the reading the previous run saved.
  void prepareAtLaunch();
  // The items for the next feed request; the payload they stand for is
  // held until appcastDidLoad() confirms it or the next call replaces it.
  std::vector<MeasurementPayload::Item> feedParameters();
  // The feed request that carried the latest items loaded: marks them sent.
  void appcastDidLoad();
  // Starts a reading and returns at once. Requests made while one runs
  // collapse into exactly one more.
  void scheduleRefresh();
  // The user changed the switch: reconcile, and read again when it is on.
  void analyticsDidChange();
  // The switch was re-read and may have changed elsewhere: reconcile.
  void switchMayHaveChanged();

 signals:
  // A scheduled refresh and every pass it coalesced have ended.
  void refreshFinished();

 private:
  // Reconciles the store with the switch and answers the switch.
  bool reconcile();
  void startPass();
  void finishPass(MeasurementObservations reading);

  // The store live() made, behind params_.store.
  std::unique_ptr<MeasurementDefaults> ownedStore_;
  Params params_;
  std::optional<MeasurementObservations> observations_;
  MeasurementPayload served_;
  bool refreshing_ = false;
  bool refreshAgain_ = false;
  std::unique_ptr<internal::ThreadSet> threads_;
};

}  // namespace klovi::app
