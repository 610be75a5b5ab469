// SilentNotifier: the recorder's notifier in a self-test, which asks
// nothing of the user: a notice the recorder would post becomes a log line.
//
// Threading: any thread, as the Log.
#pragma once

#include <string>

#include "log.h"
#include "recorder.h"

namespace klovi::recorder::selftest {

class SilentNotifier final : public Notifier {
 public:
  explicit SilentNotifier(Log& log) : log_(log) {}
  void post(const std::string& title, const std::string&, const std::string&) override {
    log_("selftest: not posting \"" + title + "\"");
  }

 private:
  Log& log_;
};

}  // namespace klovi::recorder::selftest
