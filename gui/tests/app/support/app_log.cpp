/*
 * Scans the child's standard error up to the first matching line; said() cannot see anything
 * printed after it.
 */
#include "support/app_log.h"

namespace klovi::gui::app::testing {

bool AppLog::await(klovi::testing::ChildProcess& app, std::string_view text) {
  if (said(text)) return true;
  for (std::string line = app.readErrLine(); !line.empty(); line = app.readErrLine()) {
    seen_ += line;
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

}  // namespace klovi::gui::app::testing
