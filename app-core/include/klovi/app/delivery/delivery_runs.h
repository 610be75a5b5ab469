// app::DeliveryRuns: the runs of the delivery program that act on a note
// still owed delivery: a retry of its receipt, an acknowledgement, the
// delivery of a saved transcript. The outbox and its retries start them
// through this interface; the application hands them the recordings
// history's actions (history/history_actions.h), which run them.
//
// Threading: an implementation is immutable and shared between tasks; any
// number of runs may go at once, each blocking its thread (a worker, never
// the main thread) until its programs have ended.
#pragma once

#include <stop_token>
#include <string>

namespace klovi::app {

class DeliveryRuns {
 public:
  virtual ~DeliveryRuns() = default;

  // Each answers true exactly when the delivery program's last run exited
  // with status 0; an unusable id answers false and runs nothing. A stop
  // request on `stop` kills the program, which answers false. The
  // program's output is never read.
  //
  // `delivery recover --porcelain` (its status ignored), then
  // `delivery retry <receiptId> --porcelain`.
  virtual bool retryDelivery(const std::string& receiptId, std::stop_token stop = {}) const = 0;
  // `delivery ack <receiptId> --porcelain`, alone.
  virtual bool ackDelivery(const std::string& receiptId, std::stop_token stop = {}) const = 0;
  // `delivery recover --porcelain` (ignored), then
  // `deliver <artifactId> --porcelain`.
  virtual bool deliverSavedTranscript(const std::string& artifactId,
                                      std::stop_token stop = {}) const = 0;
};

}  // namespace klovi::app
