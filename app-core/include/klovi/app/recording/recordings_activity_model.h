// app::RecordingsActivityModel: gathers what the Recordings badge needs into
// one published RecordingsActivitySnapshot: the live pipeline runs (the
// in-flight status files), runs that just stopped being live (held as
// finishing for a short while, marked stopped when their run file says a
// stop ended them), the run outcomes under <state>/runs with
// the seen watermark kept in the user defaults, and the delivery holds the
// application hands in. It watches the in-flight and runs folders while a
// view observes it, and polls once a second only while a run is live or
// finishing.
//
// Threading: an object of the main thread (the QCoreApplication's); every
// call, watcher callback, timer firing and signal happens there.
#pragma once

#include <QObject>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "klovi/app/env/directory_watcher.h"
#include "klovi/app/env/user_defaults.h"
#include "klovi/app/recording/recordings_activity_snapshot.h"
#include "klovi/app/recording/run_outcome.h"
#include "klovi/library/pipeline_inflight_reader.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/random.h"

namespace klovi::app {

class RecordingsActivityModel : public QObject {
  Q_OBJECT

 public:
  using Clock = std::function<double()>;  // seconds since 1970
  using IsAlive = library::PipelineInflightReader::IsAlive;

  static constexpr double kPollInterval = 1.0;
  static constexpr const char* kWatermarkKey = "recordingsOutcomeWatermark";

  // When a fresh watermark is written: as the model is made, or when
  // storeFreshWatermark() asks (a program whose first frame must not wait
  // for a flushed write of the defaults).
  enum class FreshStore { atOnce, whenAsked };

  // Reads the watermark stored under `defaultsKey`; a missing or unreadable
  // one is replaced by a fresh one (baseline: now), stored as `store` says.
  // Reads no folder and starts no watch. `fs`, `random` and `defaults` must
  // outlive the model.
  RecordingsActivityModel(std::string stateDir, platform::FileSystem& fs, platform::Random& random,
                          UserDefaults& defaults, std::string defaultsKey, Clock clock,
                          IsAlive isAlive, QObject* parent = nullptr,
                          FreshStore store = FreshStore::atOnce);
  ~RecordingsActivityModel() override;

  // Stores the fresh watermark the model was made with under
  // FreshStore::whenAsked; nothing once a watermark has been stored, or when
  // it was read from the defaults. Until then a later launch counts as a
  // first one again, which takes a newer baseline.
  void storeFreshWatermark();
  bool freshWatermarkPending() const { return freshPending_; }

  const RecordingsActivitySnapshot& snapshot() const { return snapshot_; }
  const RunOutcomeWatermark& watermark() const { return watermark_; }
  const std::map<std::string, DeliveryHold>& holds() const { return holds_; }
  // Stores the holds; refreshes when they differ and a view observes.
  void setHolds(std::map<std::string, DeliveryHold> holds);

  // How long a run that stopped being live stays finishing, in seconds.
  double finishingHold = 4;

  bool isWatching() const { return watcher_ != nullptr; }
  bool isPolling() const { return timer_ != nullptr; }
  bool recordingsVisible() const { return recordingsVisible_; }

  // A view that shows the badge calls startObserving() when it comes on
  // screen and stopObserving() when it leaves.
  void startObserving();
  void stopObserving();
  // A view that shows the recordings calls these; while one is on screen,
  // settled outcomes are marked seen.
  void recordingsAppeared();
  void recordingsDisappeared();

  // Recomputes the snapshot; reads the runs folder again when asked to or
  // when a run just ended. Publishes only a changed snapshot.
  void refresh(bool rereadOutcomes);

 signals:
  void snapshotChanged();

 private:
  struct Finishing {
    library::PipelineInflightRun run;
    double until = 0;
  };
  void storeWatermark();

  std::string stateDir_;
  platform::FileSystem& fs_;
  platform::Random& random_;
  UserDefaults& defaults_;
  std::string defaultsKey_;
  Clock clock_;
  IsAlive isAlive_;
  RecordingsActivitySnapshot snapshot_;
  std::map<std::string, DeliveryHold> holds_;
  bool recordingsVisible_ = false;
  int visibleSurfaces_ = 0;
  RunOutcomeWatermark watermark_;
  bool freshPending_ = false;
  std::vector<RunOutcome> outcomes_;
  std::vector<library::PipelineInflightRun> live_;
  std::map<std::string, Finishing> finishing_;
  int observers_ = 0;
  std::unique_ptr<DirectoryWatcher> watcher_;
  std::unique_ptr<DirectoryWatcher> outcomesWatcher_;
  QTimer* timer_ = nullptr;
};

}  // namespace klovi::app
