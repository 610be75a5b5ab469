// LogNotifier: a recorder's notices as log lines, for tests that read the
// log: "notify: <title> — <body> (sound <name>)".
//
// Threading: as the Log's (any thread).
#pragma once

#include <string>

#include "log.h"
#include "recorder.h"

namespace klovi::recorder {

class LogNotifier final : public Notifier {
 public:
  explicit LogNotifier(Log& log) : log_(log) {}
  void post(const std::string& title, const std::string& body, const std::string& sound) override {
    log_("notify: " + title + " — " + body + " (sound " + sound + ")");
  }

 private:
  Log& log_;
};

}  // namespace klovi::recorder
