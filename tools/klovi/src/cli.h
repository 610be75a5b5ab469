// The delivery command-line program `klovi`: stores note artifacts, delivers
// them through the delivery router, and answers the application and the
// bundle's scripts about destinations, landed notes and the outbox.
//
// Answers go to `out` and nothing else does: a porcelain line for `deliver`
// and `delivery retry`, one JSON envelope (version 1) for the --json verbs.
// Diagnostics go to `err`. The exit status is a DeliveryExitCode (0 ok, 1
// failed, 2 usage, 3 not found, 4 invalid profile).
//
// Threading: run() touches only what it is given; concurrent calls are safe
// when their seams are (several processes meet on the delivery lock).
#pragma once

#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "klovi/platform/services.h"

namespace klovi::cli {

// Runs one command line. `args` excludes the program path. The state folder
// comes from KLOVI_STATE_DIR (else HOME), the destinations document from
// KLOVI_DESTINATIONS_FILE (else HOME), both read through `services.env`;
// files are reached only through `services.fs`, the time only through
// `services.clock`, and ids and tokens come from `services.random` (the HTTP
// client is never used). Every seam must outlive the call. Returns the
// process exit status; never throws.
int run(const std::vector<std::string>& args, platform::Services& services, std::istream& in,
        std::ostream& out, std::ostream& err);

}  // namespace klovi::cli
