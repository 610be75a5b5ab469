// klovi-recorder's capture self-test modes (--selftest-topology, -level,
// -armed and -mic-format): each runs a fixed list of checks against the
// capture engine's own rules, prints one report line per check on
// standard output, then its summary, and answers the exit status: 0 when
// every check held, else 1. The notification self-test is in
// notify_routing_selftest.h.
//
// No mode opens an audio device, takes the capture lock, opens a log file
// or asks for a permission. A mode writes only its fixtures, each made for
// the run under the temporary folder (selftest_fixtures.h) and removed by
// the mode; the recorder's diagnostics go to `err`.
//
// Threading: the calling thread; the mic-format mode also uses the
// recorder's queues and waits for them.
#pragma once

#include <ostream>

#include "klovi/platform/clock.h"
#include "klovi/platform/environment.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/random.h"

namespace klovi::recorder::selftest {

struct SelftestServices {
  platform::FileSystem& fs;
  platform::Environment& env;
  platform::Clock& clock;
  platform::Random& random;
  std::ostream& out;  // the report
  std::ostream& err;  // the recorder's log lines
};

// Sample-rate snapping, the AAC settings ladder and writer inputs, tap
// formats and tap buffer selection: 88 checks ("FAIL" with 81 when no
// writer can be made).
int runSelftestTopology(SelftestServices& services);
// The live level file: 21 checks and the record's literal form.
int runSelftestLevel(SelftestServices& services);
// The armed mode's line protocol: 18 checks on pipes of its own.
int runSelftestArmed(SelftestServices& services);
// The microphone's requested format, then a synthetic tone through the
// recorder's microphone path into an AAC file and back: 11 checks.
int runSelftestMicFormat(SelftestServices& services);

}  // namespace klovi::recorder::selftest
