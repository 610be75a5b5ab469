#include "klovi/app/history/resummarize_guard.h"

#include "klovi/platform/environment.h"

namespace klovi::app {
namespace {

std::string userHome() {
  platform::Environment& env = platform::Environment::process();
  if (auto home = env.get("HOME"); home && !home->empty()) return *home;
  if (auto home = env.homeDirectory()) return *home;
  return {};  // no home known: a leading "~" stays as written
}

}  // namespace

ResummarizeGuard& ResummarizeGuard::shared() {
  // A function-local static is created once, thread-safely, on first use.
  static ResummarizeGuard guard(userHome());
  return guard;
}

}  // namespace klovi::app
