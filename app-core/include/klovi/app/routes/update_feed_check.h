// app::UpdateFeedCheck: the least update check the usage measurement needs.
// One GET of the update feed, with the facts controller's items as query
// items; the feed is loaded when it answers 200 with a body that reads as
// an RSS document. Nothing is ever downloaded beyond the feed or run. The
// check is off while no feed address is set, and none is built in.
//
// After every request it stores "SUHasLaunchedBefore" (true) and
// "SULastCheckTime" (an internet date-time in UTC) in the store; a loaded
// feed confirms the controller's items, and every request ends with a
// refresh of its reading.
//
// Threading: lives on the thread of the QCoreApplication; the request runs
// on a thread of its own and the outcome comes back on the main thread.
#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "klovi/app/routes/measurement_defaults.h"
#include "klovi/app/routes/measurement_facts_controller.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/http_client.h"
#include "klovi/platform/http_request.h"

namespace klovi::app {

namespace internal {
class ThreadSet;
}

class UpdateFeedCheck : public QObject {
  Q_OBJECT

 public:
  static constexpr std::string_view hasLaunchedBeforeKey = "SUHasLaunchedBefore";
  static constexpr std::string_view lastCheckTimeKey = "SULastCheckTime";
  // The largest feed read; a longer one is not loaded.
  static constexpr std::size_t maxFeedBytes = 4 * 1024 * 1024;

  enum class Outcome { off, loaded, failed };

  struct Params {
    // All three must outlive the check.
    platform::HttpClient* http = nullptr;
    MeasurementDefaults* store = nullptr;
    platform::Clock* clock = nullptr;
    // Must outlive the check.
    MeasurementFactsController* controller = nullptr;
    // The feed's address, asked before every check; empty means off.
    std::function<std::string()> feedAddress;
    platform::HttpLimits limits{.connectSeconds = 15, .idleSeconds = 30, .totalSeconds = 60};
  };

  // `address` with each item appended as a percent-encoded query item.
  static std::string feedUrl(std::string_view address,
                             const std::vector<MeasurementPayload::Item>& items);
  // Whether `body` is a well-formed XML document whose root is <rss>.
  static bool isFeed(std::string_view body);

  // Requires: every pointer of `params` set and feedAddress given; called
  // on the main thread.
  explicit UpdateFeedCheck(Params params, QObject* parent = nullptr);
  // Waits for a request still running.
  ~UpdateFeedCheck() override;

  // Starts one check and returns at once; `finished` follows. With no
  // address nothing is sent or stored and `finished(off)` comes at once.
  // False (and nothing started) while a check is running.
  bool check();
  bool running() const { return running_; }

 signals:
  void finished(klovi::app::UpdateFeedCheck::Outcome outcome);

 private:
  void finish(bool loaded);

  Params params_;
  bool running_ = false;
  std::unique_ptr<internal::ThreadSet> threads_;
};

}  // namespace klovi::app
