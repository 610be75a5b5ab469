// The notification modes' part of klovi-recorder's command line: which
// argument lists name a notification mode, and running one.
//
// Threading: main thread; a mode ends the process itself.
#pragma once

#include <string>
#include <vector>

#include "notify_context.h"

namespace klovi::recorder {

// Whether the mode dispatch gives `arguments` (program name excluded) to a
// notification mode: "--notify", "--withdraw-meeting-prompt",
// "--request-notif-auth", "--notif-auth-status" or
// "--selftest-notify-routing" first, or no argument but "-psn_" ones (the
// click route), unless a listing mode or the capture-lock probe comes
// first.
bool isNotificationMode(const std::vector<std::string>& arguments);

// Runs that mode. Returns only the status of a refused argument list (0);
// every mode that runs ends the process, with status 0 (the self-test: 0
// when every check held, else 1).
// Requires: isNotificationMode(arguments).
int runNotificationMode(const std::vector<std::string>& arguments, NotifyServices& services,
                        NotifyIo io);

}  // namespace klovi::recorder
