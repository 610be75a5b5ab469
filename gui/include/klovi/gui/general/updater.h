// general::Updater: the update check behind "Check for Updates…". The
// anonymous usage facts ride on each check as feed parameters, and the
// check is off while no feed address is stored under kFeedAddressKey in the
// user defaults (none is built in). It never downloads or runs anything.
//
// Made at start-up: it seeds the analytics-sharing preference, prepares the
// facts and schedules their first reading; with no installation the facts
// have no ledgers to read, and the check still works.
//
// Automatic checks are off until the user turns them on
// (kAutomaticChecksKey). While on, a check runs quietly (no dialog) once a
// day: at start-up and on an hourly look when the last check
// ("SULastCheckTime") is a day old or missing, and at once when they are
// turned on and one is due.
//
// The analytics-sharing switch of the General tab reads and writes
// through here, so the facts controller hears every change of it.
//
// Threading: main thread only; the request runs on a thread of its own and
// checkFinished comes back on the main thread.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <memory>
#include <optional>

#include "klovi/app/env/app_environment.h"
#include "klovi/app/env/user_defaults.h"
#include "klovi/app/routes/measurement_defaults.h"
#include "klovi/app/routes/measurement_facts_controller.h"
#include "klovi/app/routes/update_feed_check.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/environment.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/http_client.h"

namespace klovi::gui::general {

class Updater : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* kFeedAddressKey = "SUFeedURL";
  static constexpr const char* kTitle = "Check for Updates";
  static constexpr const char* kAutomaticChecksKey = "SUEnableAutomaticChecks";
  // How old the last check must be before an automatic one runs.
  static constexpr std::chrono::hours kAutomaticCheckInterval{24};

  using Outcome = klovi::app::UpdateFeedCheck::Outcome;

  // Every reference must outlive the updater; `env` none: a damaged install.
  struct Params {
    platform::FileSystem& fs;
    platform::Environment& system;
    platform::Clock& clock;
    platform::HttpClient& http;
    klovi::app::UserDefaults& defaults;
    std::optional<klovi::app::AppEnvironment> env;
  };

  explicit Updater(Params params, QObject* parent = nullptr);
  ~Updater() override;

  // False while a check runs, and while no feed address is stored (the
  // user defaults are read at each call).
  bool canCheckForUpdates() const;
  // Starts a user-initiated check; does nothing while one runs.
  void checkForUpdates();

  // The stored choice; false when none is stored.
  bool automaticallyChecksForUpdates() const;
  // Stores the choice (automaticallyChecksForUpdatesChanged follows a
  // change); turned on, a check that is due starts at once.
  void setAutomaticallyChecksForUpdates(bool on);

  // "Share anonymous analytics" as last read or set.
  bool sharesAnalytics() const { return sharesAnalytics_; }
  // The switch was flipped: the choice is stored (a write that fails leaves
  // the stored value, and the facts follow what is stored), published, and
  // the facts controller reconciles (off forgets the stored facts).
  void setSharesAnalytics(bool share);
  // The General tab appeared: the stored choice is read again; a changed
  // one is published and reconciled, an unchanged one only re-checked by
  // the facts controller.
  void refreshSharesAnalytics();

  // The sentence the result dialog shows for `outcome`.
  static QString message(Outcome outcome);

 Q_SIGNALS:
  void canCheckForUpdatesChanged(bool can);
  // A user-initiated check ended; its result is for the user.
  void checkFinished(klovi::gui::general::Updater::Outcome outcome);
  // An automatic check ended; nothing is shown.
  void automaticCheckFinished(klovi::gui::general::Updater::Outcome outcome);
  void automaticallyChecksForUpdatesChanged(bool on);
  void sharesAnalyticsChanged(bool share);

 private:
  // Starts a quiet check when automatic checks are on, a feed is set, and
  // the last check is a day old or missing.
  void checkIfDue();
  bool readSharesAnalytics();
  bool hasFeed() const;

  Params params_;
  bool infoPlistDefault_ = false;
  bool sharesAnalytics_ = false;
  bool userInitiated_ = false;
  QTimer dueLook_;
  klovi::app::UserDefaultsMeasurementDefaults store_;
  std::unique_ptr<klovi::app::MeasurementFactsController> facts_;
  std::unique_ptr<klovi::app::UpdateFeedCheck> check_;
};

}  // namespace klovi::gui::general
