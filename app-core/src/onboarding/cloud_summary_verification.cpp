#include "klovi/app/onboarding/cloud_summary_verification.h"

namespace klovi::app {

CloudSummaryVerification::CloudSummaryVerification(FlagStorage* storage, double drainGraceSeconds,
                                                   platform::Clock& clock)
    : storage_(storage), drainGraceSeconds_(drainGraceSeconds), clock_(clock) {}

CloudSummaryVerification::~CloudSummaryVerification() {
  std::vector<Worker> workers;
  {
    std::lock_guard lock(mu_);
    ++generation_;
    running_.reset();
    workers.swap(workers_);
  }
  // The jthreads ask their runs to stop and join them as they go.
}

std::shared_ptr<platform::ExitLatch> CloudSummaryVerification::start(Body body) {
  auto finished = std::make_shared<platform::ExitLatch>();
  std::optional<Running> previous;
  {
    std::lock_guard lock(mu_);
    const std::int64_t generation = ++generation_;
    // The flag is the model step's answer while this run checks.
    if (storage_ != nullptr) (void)storage_->set(kVerifiedKey, false);
    previous = std::move(running_);
    std::shared_ptr<platform::ExitLatch> before = previous ? previous->finished : nullptr;
    // Runs that have ended are joined at once; their latches have fired.
    std::erase_if(workers_, [](const Worker& worker) { return worker.finished->fired(); });
    std::jthread thread(
        [this, generation, before, finished, body = std::move(body)](std::stop_token stop) {
          // The run before may still be checking; it can no longer commit, so
          // a slow one is not waited for past the grace.
          if (before) (void)before->waitUncancellable(clock_, drainGraceSeconds_);
          if (!stop.stop_requested()) body(generation, stop);
          finished->signal();
        });
    running_ = Running{std::stop_source(thread.get_stop_source()), finished};
    workers_.push_back(Worker{finished, std::move(thread)});
  }
  if (previous) previous->stop.request_stop();
  return finished;
}

void CloudSummaryVerification::invalidate() {
  std::optional<Running> previous;
  {
    std::lock_guard lock(mu_);
    ++generation_;
    previous = std::move(running_);
    running_.reset();
  }
  if (previous) previous->stop.request_stop();
}

bool CloudSummaryVerification::isCurrent(std::int64_t generation) {
  std::lock_guard lock(mu_);
  return generation == generation_;
}

bool CloudSummaryVerification::isVerified() {
  std::lock_guard lock(mu_);
  return storage_ != nullptr && storage_->boolValue(kVerifiedKey);
}

std::expected<bool, SettingsSaveError> CloudSummaryVerification::record(std::int64_t generation,
                                                                        std::stop_token stop,
                                                                        const Commit& commit) {
  std::lock_guard lock(mu_);
  if (generation != generation_ || stop.stop_requested()) return false;
  if (auto committed = commit(); !committed) return std::unexpected(committed.error());
  // The flag tells the model step; a store that cannot write leaves it false.
  if (storage_ != nullptr) (void)storage_->set(kVerifiedKey, true);
  return true;
}

}  // namespace klovi::app
