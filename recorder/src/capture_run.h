// The capture run: from the parsed options to the process's end, with every
// refusal and exit status, and the armed launch of quick-note mode.
//
// Threading: called on the main thread; it ends the process (through
// EntryServices::exit) from whichever thread finishes the run, and returns
// only a refusal's status.
#pragma once

#include <string>
#include <vector>

#include "recorder_entry.h"

namespace klovi::recorder {

int runCapture(const std::vector<std::string>& arguments, EntryServices& services, EntryIo& io);

}  // namespace klovi::recorder
