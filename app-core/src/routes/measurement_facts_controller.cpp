/*
 * Decides which measurement facts the next feed request carries and marks them as sent once that
 * request has succeeded. The marks live in the defaults and are loaded afresh for each payload,
 * while the latest reading and the payload last served are held in memory. feedParameters
 * remembers what it handed out, and appcastDidLoad turns exactly that into marks. scheduleRefresh
 * reads the files on a worker thread and comes back through finishPass. The analytics switch is
 * asked again along the way, and reconcile drops both stored and held facts when it is off.
 */
#include "klovi/app/routes/measurement_facts_controller.h"

#include "env/main_thread.h"
#include "env/thread_set.h"
#include "klovi/app/routes/measurement_state.h"
#include "klovi/app/settings/system_profiling_preference.h"

namespace klovi::app {

// The returned function keeps a reference to the file system, which must therefore outlive the
// reader and a pass still running on a worker.
MeasurementFactsController::Reader MeasurementFactsController::fileReader(
    platform::FileSystem& fs) {
  return [&fs](const MeasurementObservations::Sources& sources, bool countNotes,
               platform::Instant now) {
    return MeasurementObservations::read(fs, sources, countNotes, now);
  };
}

MeasurementFactsController::MeasurementFactsController(Params params, QObject* parent)
    : QObject(parent),
      params_(std::move(params)),
      threads_(std::make_unique<internal::ThreadSet>()) {
  internal::requireMainThread("MeasurementFactsController");
}

MeasurementFactsController::~MeasurementFactsController() = default;

std::unique_ptr<MeasurementFactsController> MeasurementFactsController::live(
    UserDefaults& defaults, const AppEnvironment* env, bool infoPlistDefault,
    platform::Services& sys, QObject* parent) {
  auto store = std::make_unique<UserDefaultsMeasurementDefaults>(defaults);
  Params params;
  params.store = store.get();
  params.clock = &sys.clock;
  // Without an environment the sources stay empty, and startPass then reconciles and finishes
  // without reading a file.
  if (env != nullptr) params.sources = MeasurementObservations::Sources::of(*env, sys.env);
  // Both read the user defaults afresh, so a switch flipped by the settings
  // (or by hand in the document) counts at the next use.
  params.analyticsOn = [&defaults, infoPlistDefault] {
    return SystemProfilingPreference::isEnabled(defaults, infoPlistDefault);
  };
  params.setupComplete = [&defaults] { return defaults.boolValue("wizard.completed"); };
  params.reader = fileReader(sys.fs);
  auto controller = std::make_unique<MeasurementFactsController>(std::move(params), parent);
  // Handing over the pointer does not move the store itself, so the raw address already in
  // params_.store still points at it.
  controller->ownedStore_ = std::move(store);
  return controller;
}

// Returns the switch state it acted on. Clearing served_ matters for a request already under way:
// when its feed arrives later, appcastDidLoad finds no facts and marks nothing, even if the switch
// is on again by then.
bool MeasurementFactsController::reconcile() {
  const bool on = params_.analyticsOn();
  MeasurementState::reconcile(on, *params_.store, params_.clock->now());
  if (!on) {
    observations_.reset();
    served_ = MeasurementPayload::empty();
  }
  return on;
}

void MeasurementFactsController::prepareAtLaunch() {
  internal::requireMainThread("MeasurementFactsController::prepareAtLaunch");
  MeasurementState::forgetRetiredKeys(*params_.store);
  if (!reconcile()) return;
  // A reading already held is kept, since the stored one knows the last activity only to the day.
  if (!observations_) {
    observations_ = MeasurementState::loadReading(*params_.store, params_.clock->now());
  }
}

std::vector<MeasurementPayload::Item> MeasurementFactsController::feedParameters() {
  internal::requireMainThread("MeasurementFactsController::feedParameters");
  // Runs before the load below, so that an install week stamped just now is already part of the
  // state.
  reconcile();
  const bool on = params_.analyticsOn();
  const auto state = MeasurementState::load(*params_.store);
  // Each call replaces the served payload, so a feed that loads afterwards confirms the latest
  // parameters and not earlier ones.
  served_ = MeasurementPayload::build(state, on ? observations_ : std::nullopt, on,
                                      params_.setupComplete(), params_.clock->now());
  return served_.parameters();
}

void MeasurementFactsController::appcastDidLoad() {
  internal::requireMainThread("MeasurementFactsController::appcastDidLoad");
  // Taking the payload out means a second load without new parameters in between marks nothing
  // twice.
  const MeasurementPayload taken = std::exchange(served_, MeasurementPayload::empty());
  if (!taken.facts.empty()) {
    MeasurementState::markSent(taken, params_.analyticsOn(), *params_.store);
  }
}

void MeasurementFactsController::scheduleRefresh() {
  internal::requireMainThread("MeasurementFactsController::scheduleRefresh");
  // Calls during a pass collapse into one further pass: three of them lead to one extra reading,
  // and refreshFinished comes once, after the last pass.
  if (refreshing_) {
    refreshAgain_ = true;
    return;
  }
  refreshing_ = true;
  refreshAgain_ = false;
  startPass();
}

void MeasurementFactsController::startPass() {
  // Passes that end without reading go straight on to the next or finish;
  // a pass that reads comes back through finishPass.
  while (true) {
    if (reconcile() && params_.sources) {
      const auto state = MeasurementState::load(*params_.store);
      // The worker gets copies of the reader, sources, flag and time, so it reads no members while
      // the main thread changes them. Once the fifth-note mark is stored the notes are no longer
      // counted.
      threads_->start([this, reader = params_.reader, sources = *params_.sources,
                       countNotes = !state.fifthNoteSent, now = params_.clock->now()] {
        auto reading = std::make_shared<MeasurementObservations>(reader(sources, countNotes, now));
        // The queued call runs finishPass on the controller's own thread, where observations_ and
        // the refresh flags are used.
        QMetaObject::invokeMethod(
            this, [this, reading] { finishPass(*reading); }, Qt::QueuedConnection);
      });
      return;
    }
    if (!refreshAgain_) break;
    refreshAgain_ = false;
  }
  refreshing_ = false;
  emit refreshFinished();
}

void MeasurementFactsController::finishPass(MeasurementObservations reading) {
  // A reading that ends after the switch went off is dropped, not saved.
  if (params_.analyticsOn()) {
    observations_ = reading;
    MeasurementState::saveReading(reading, *params_.store);
  } else {
    reconcile();
  }
  // refreshing_ stays true across the follow-up pass, so new requests keep collapsing instead of
  // starting a second worker.
  if (refreshAgain_) {
    refreshAgain_ = false;
    startPass();
    return;
  }
  refreshing_ = false;
  emit refreshFinished();
}

void MeasurementFactsController::analyticsDidChange() {
  internal::requireMainThread("MeasurementFactsController::analyticsDidChange");
  // Switching off has dropped the held reading, so switching on needs a new one.
  if (reconcile()) scheduleRefresh();
}

void MeasurementFactsController::switchMayHaveChanged() {
  internal::requireMainThread("MeasurementFactsController::switchMayHaveChanged");
  // Applies the switch at once but starts no reading; after a change to on, that waits for the
  // next refresh.
  reconcile();
}

}  // namespace klovi::app
