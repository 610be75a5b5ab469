// app::CloudSummaryVerification: the owner of the walkthrough flag
// "models.cloudSummaryVerified", which tells the model step that a cloud
// summary provider's saved settings were tested and work. It runs one
// verification at a time on a thread of its own, numbers the runs by
// generation, and lets only the newest run commit and set the flag: a new
// run (or invalidate()) supersedes the one before, which is asked to stop
// and can no longer commit.
//
// Threading: every call may come from any thread. The flag, the generation
// and every commit are guarded by one mutex, so a probe never sees a
// verification half-recorded and a new start never slips between a commit
// and its flag. The destructor stops and joins every run still going.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

#include "klovi/app/env/user_defaults_flag_storage.h"
#include "klovi/app/settings/settings_save_error.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/exit_latch.h"

namespace klovi::app {

class CloudSummaryVerification {
 public:
  static constexpr std::string_view kVerifiedKey = "models.cloudSummaryVerified";

  // Receives the run's generation and its stop token.
  using Body = std::function<void(std::int64_t generation, std::stop_token stop)>;
  using Commit = std::function<std::expected<void, SettingsSaveError>()>;

  // `storage` may be null: the flag then reads false and is never written.
  // A new run waits up to `drainGraceSeconds` for the one before to end.
  // Requires: `storage` and `clock` outlive the verification.
  CloudSummaryVerification(FlagStorage* storage, double drainGraceSeconds, platform::Clock& clock);
  ~CloudSummaryVerification();
  CloudSummaryVerification(const CloudSummaryVerification&) = delete;
  CloudSummaryVerification& operator=(const CloudSummaryVerification&) = delete;

  // Starts a run of `body` with a new generation: the flag is set false,
  // the run before is asked to stop. Answers the latch that fires when the
  // run has ended. Never blocks.
  std::shared_ptr<platform::ExitLatch> start(Body body);
  // Supersedes every run without starting one; the flag keeps its value.
  void invalidate();
  bool isCurrent(std::int64_t generation);
  bool isVerified();

  // For the run `generation`, while it is the newest and `stop` has not
  // been requested: runs `commit` and, when it succeeds, sets the flag;
  // answers true. Otherwise false, without running `commit`. Errors:
  // `commit`'s (the flag is not set).
  [[nodiscard]] std::expected<bool, SettingsSaveError> record(std::int64_t generation,
                                                              std::stop_token stop,
                                                              const Commit& commit);

 private:
  struct Running {
    std::stop_source stop;
    std::shared_ptr<platform::ExitLatch> finished;
  };

  FlagStorage* storage_;
  double drainGraceSeconds_;
  platform::Clock& clock_;
  std::mutex mu_;
  std::int64_t generation_ = 0;
  std::optional<Running> running_;
  // Each run's thread with its latch; a jthread asks its run to stop and
  // joins it when dropped.
  struct Worker {
    std::shared_ptr<platform::ExitLatch> finished;
    std::jthread thread;
  };
  std::vector<Worker> workers_;
};

}  // namespace klovi::app
