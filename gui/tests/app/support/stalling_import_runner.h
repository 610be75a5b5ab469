// An import runner whose imports run until they are cancelled: a queue
// that stays unfinished for as long as a test needs it.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "klovi/app/imports/import_job.h"

namespace klovi::gui::app::testing {

class StallingImportRunner : public klovi::app::ImportJobRunner {
 public:
  void run(const klovi::app::ImportJob&, std::shared_ptr<klovi::app::ImportProgress>,
           RunDone done) override {
    std::lock_guard lock(mu_);
    running_ = std::move(done);
  }
  void recordFailure(const klovi::app::ImportJob&, std::function<void()> done) override { done(); }
  void cancel(const klovi::app::ImportJob&) override {
    RunDone done;
    {
      std::lock_guard lock(mu_);
      done = std::exchange(running_, nullptr);
    }
    if (done) done(klovi::app::ImportJobOutcome::failed());
  }

 private:
  std::mutex mu_;
  RunDone running_;
};

}  // namespace klovi::gui::app::testing
