// The entry of klovi-engine: reads a verb and its operands, checks the
// verb's grammar, runs it and answers the process exit status.
//
// One call per process. Usage and error lines go to `err` (one line, one
// write), results to `out`. Exit statuses: 0 success, 1 failure at run time
// (also the usage errors of `import`, and verbs whose subsystem this build
// lacks), 2 usage error or a note whose transcript block was not found, 3 a
// missing artifact section or a model-load lock held elsewhere. The verb
// "--help", "-h" or "help" prints the verb list to `out` with status 0.
//
// Threading: run() blocks its caller until the verb is done.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "klovi/platform/services.h"

namespace klovi::engine {

// The exit status of a model-load lock held by another engine.
inline constexpr int kLockHeldExitStatus = 3;

struct EngineIo {
  std::istream& in;
  std::ostream& out;
  std::ostream& err;
};

// The seams the engine's main picks: the verbs reach files, locks, the
// environment, the time, randomness and HTTP only through them.
using EngineServices = platform::Services;

// Runs the verb in `arguments` (the process arguments without the program
// path; element 0 is the verb) and returns the exit status. Files and locks
// are reached only through `services.fs`, the environment and the home
// folder only through `services.env`, the time and every wait only through
// `services.clock`, random names only through `services.random` and HTTP
// only through `services.http`. Never throws.
int run(const std::vector<std::string>& arguments, EngineServices& services, EngineIo& io);

// Whether `verb` (a known verb) runs the speech model and no language
// model: the verbs that gain from worker threads that sleep between steps.
bool onlyTranscribes(std::string_view verb);

// The OpenMP spin count (GOMP_SPINCOUNT, in the runtime's spin units of
// about 10 ns) a one-shot transcribing verb runs with beside the passive
// wait policy, for a machine of `cores` cores with `load` tasks runnable
// besides the caller: the runtime's default ("300000", about 3 ms) while
// fewer than half the cores are taken (SpinByLoad::busy), else none ("0":
// asleep after every step). The verb then withholds the spin whenever the
// machine turns busy (SpinByLoad). A static string.
const char* speechSpinCount(double load, unsigned cores);

// The job server's spin count: a short one (about 0.3 ms), withheld job by
// job whenever the machine is busy.
inline constexpr const char* kServeSpinCount = "30000";

// The environment variable that tells a transcribing engine its spin count
// is the engine's own choice, to be withheld while the machine is busy; the
// value that says so is kSpinByLoad. A spin count the user set is left as
// it is.
inline constexpr const char* kSpinSetting = "KLOVI_SPIN";
inline constexpr const char* kSpinByLoad = "by-load";

// The tasks runnable now, from the text of /proc/stat ("procs_running N");
// 0 when the line is missing or malformed.
double runnableTasks(std::string_view procStat);

// The tasks runnable right now that are not this process's threads: the
// kernel's count less this process's running threads, never below 0.
double othersRunnableNow();

// The two-letter language hint from LANGUAGE: blanks trimmed, the leading
// run of ASCII letters lowercased; none unless exactly two letters.
std::optional<std::string> languageFromEnvironment(platform::Environment& env);

}  // namespace klovi::engine
