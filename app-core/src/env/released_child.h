// Starting a program the application does not wait for (klovi-recorder
// posting a notification, which lingers for the click on its own): its
// input and output on /dev/null, its errors on ours, reaped when it ends.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "klovi/platform/child_process_handle.h"

namespace klovi::app::internal {

// Whether `program` started with `arguments` in `environment`.
inline bool startReleased(const std::string& program, const std::vector<std::string>& arguments,
                          const std::map<std::string, std::string>& environment) {
  using Stdio = platform::ChildProcessHandle::Stdio;
  auto child =
      platform::ChildProcessHandle::spawn(program, arguments, environment, Stdio::nullDevice(),
                                          Stdio::nullDevice(), Stdio::parentStandardError());
  if (!child) return false;
  (*child)->release(/*killIfRunning=*/false);
  return true;
}

}  // namespace klovi::app::internal
