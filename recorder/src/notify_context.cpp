#include "notify_context.h"

#include "klovi/platform/file_util.h"

namespace klovi::recorder {

std::string NotifyContext::journalPath() const {
  return platform::joinPath(stateDir, "notify-clicks.json");
}

double NotifyContext::wallNow() const {
  return std::chrono::duration<double>(clock.now().time_since_epoch()).count();
}

void NotifyContext::say(const std::string& line) {
  static std::mutex mu;
  std::lock_guard lock(mu);
  err << line << std::flush;
}

}  // namespace klovi::recorder
