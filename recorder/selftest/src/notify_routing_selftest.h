// --selftest-notify-routing: the recorder's notification click routing held
// to its rules in one run of five sections that share one report: click
// targets and payloads, the click journal, record-start clicks and the
// click handlers' budget, the meeting prompt and its categories, the roster
// file and the silence warning. Then one unscored line, whether the
// desktop's notification service answers, and the summary.
//
// Posts nothing and registers no category. It writes only its fixtures,
// each a folder made for the run under the temporary folder and removed by
// it, and the record-start runs start stub scripts of its own there (two
// are left running, as a click leaves a record-start that outlives its
// wait). A fixture folder that cannot be made stops the run: its line, the
// count line, status 1.
//
// Threading: the main thread. Ends the process through services.exit with
// status 0 when every check held, else 1.
#pragma once

#include "notify_context.h"

namespace klovi::recorder::selftest {

[[noreturn]] void runSelftestNotifyRouting(NotifyServices& services, NotifyIo io);

}  // namespace klovi::recorder::selftest
