// What a test leaves behind dies with it, however it ends: returned, stopped
// by Ctrl-C or SIGTERM, killed with SIGKILL by CTest's timeout, crashed.
//
// A test process (one that is not itself started from a test) gets a mark.
// ChildProcess puts KLOVI_TEST_OWNER=<mark> into the environment of every
// child, and what the child starts inherits it: programs, tools, this binary
// in a child role, daemons that detach (`pulseaudio -D`), and what those
// start in sessions of their own (the bundle's recorder and silence watcher,
// started with setsid on purpose). The test's own environment stays as it
// was. Its temporary folders (TempDir) carry the mark in their names.
//
// A small process, the reaper, watches the test's pid. It is no child of the
// test (no waitpid(-1) of a test meets it), ignores the signals of Ctrl-C
// and a terminal's hang-up, and holds none of the test's streams (CTest's
// output pipes close when the test ends). Once the test is gone, it kills
// every process that carries the mark with SIGKILL and waits for its end,
// then removes every temporary folder of the mark, and exits.
//
// A process whose environment is cleared on the way escapes the mark, as
// does one that code under test starts itself (through the platform seam).
//
// Threads: watchThisTest() is called once, before any thread starts.
#pragma once

#include <string>

namespace klovi::testing {

// The environment variable that carries the mark.
inline constexpr const char* kOwnerVariable = "KLOVI_TEST_OWNER";

// The mark of the test this process belongs to ("" when there is none).
std::string ownerMark();

// Marks this process and starts its reaper, unless this process already
// carries a mark in its environment (started from a test: that test's
// reaper covers it). A
// reaper that cannot start leaves the process unwatched, not failed.
// Requires: no other thread runs yet; called at most once.
void watchThisTest();

// Removes the folder `path` with everything in it, giving permissions back
// to folders first (tests take them away); a missing folder is no error.
void removeTree(const std::string& path);

}  // namespace klovi::testing
