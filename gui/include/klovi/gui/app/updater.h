// gui::app::Updater: the update check behind "Check for Updates…". The
// anonymous usage facts ride on each check as feed parameters, and the
// check is off while no feed address is stored under kFeedAddressKey in the
// user defaults (none is built in). It never downloads or runs anything.
//
// Made at start-up: it seeds the analytics-sharing preference, prepares the
// facts and schedules their first reading; with no installation the facts
// have no ledgers to read, and the check still works.
//
// Threading: main thread only; the request runs on a thread of its own and
// checkFinished comes back on the main thread.
#pragma once

#include <QObject>
#include <QString>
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

namespace klovi::gui::app {

class Updater : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* kFeedAddressKey = "SUFeedURL";
  static constexpr const char* kTitle = "Check for Updates";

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

  // False while a check runs.
  bool canCheckForUpdates() const;
  // Starts a user-initiated check; does nothing while one runs.
  void checkForUpdates();

  // The sentence the result dialog shows for `outcome`.
  static QString message(Outcome outcome);

 Q_SIGNALS:
  void canCheckForUpdatesChanged(bool can);
  void checkFinished(klovi::gui::app::Updater::Outcome outcome);

 private:
  Params params_;
  bool infoPlistDefault_ = false;
  klovi::app::UserDefaultsMeasurementDefaults store_;
  std::unique_ptr<klovi::app::MeasurementFactsController> facts_;
  std::unique_ptr<klovi::app::UpdateFeedCheck> check_;
};

}  // namespace klovi::gui::app
