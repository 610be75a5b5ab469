// app::OutboxCountModel: how many notes are still owed delivery, for the
// badge. It counts the entries of the delivery program's failed-deliveries
// listing, re-reads whenever the receipts journal changes and whenever the
// application asks, and runs one read at a time: any number of asks during
// a read give exactly one more read after it. It never reads artifacts,
// destinations or the drain's cadence, so it can run for the whole life of
// the application.
//
// Threading: created, used and destroyed on the main thread (the
// QCoreApplication's); the read runs on a worker thread of the model.
// Destroying the model asks a running read to stop and waits for it.
#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "klovi/app/delivery/delivery_client.h"
#include "klovi/app/env/app_environment.h"
#include "klovi/library/env_file_reader.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/environment.h"
#include "klovi/platform/file_system.h"

namespace klovi::app {

namespace internal {
class ThreadSet;
}

class LedgerWatcher;

class OutboxCountModel : public QObject {
  Q_OBJECT

 public:
  // One read of the number; none when it failed. Blocks; called on a worker
  // thread; a stop request asks it to give up.
  using Load = std::function<std::optional<int>(std::stop_token)>;

  // `stateDir` holds delivery/receipts.jsonl. `fs` must outlive the model.
  OutboxCountModel(std::string stateDir, Load load, platform::FileSystem& fs,
                   QObject* parent = nullptr);
  ~OutboxCountModel() override;

  // The application's count: `client` (a new one for env.cliBin() when
  // none) runs `deliveries list --failed --json` in the child environment
  // of the settings file and the state folder; any failure is no number.
  // The seams and `refusals` must outlive the model.
  static std::unique_ptr<OutboxCountModel> live(const AppEnvironment& env, platform::FileSystem& fs,
                                                platform::Environment& system,
                                                platform::Clock& clock,
                                                library::RefusalLog& refusals,
                                                std::shared_ptr<DeliveryClient> client = nullptr,
                                                QObject* parent = nullptr);

  // The number of owed notes at the last successful read; 0 before it.
  int count() const { return count_; }
  // Called after every successful read with the number read (also when it
  // did not change).
  void setOnCountObserved(std::function<void(int)> observer) {
    onCountObserved_ = std::move(observer);
  }

  // Starts the journal watch (once; the folder is made when missing) and a
  // read.
  void start();
  // A read, without waiting.
  void refreshSoon() { refresh({}); }
  // A read; while one runs, merged into the one read after it. `done` runs
  // once the read that answers it has ended.
  void refresh(std::function<void()> done);

 signals:
  // After every successful read, also when the number did not change.
  void countRead();

 private:
  void startRead(std::vector<std::function<void()>> waiters);
  void finishRead(std::optional<int> count, std::vector<std::function<void()>> waiters);

  std::string receiptsDirectory_;
  Load load_;
  platform::FileSystem& fs_;
  int count_ = 0;
  std::function<void(int)> onCountObserved_;
  std::unique_ptr<LedgerWatcher> watcher_;
  bool refreshInFlight_ = false;
  bool refreshPending_ = false;
  std::vector<std::function<void()>> pendingWaiters_;
  std::stop_source stop_;
  std::unique_ptr<internal::ThreadSet> workers_;
};

}  // namespace klovi::app
