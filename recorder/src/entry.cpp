// The entry: the order in which modes are recognised, the capture options'
// grammar and the one-shot modes.
#include <algorithm>

#include "capture_run.h"
#include "notify_entry.h"
#include "output_queries.h"
#include "recorder_entry.h"
#include "selftest_modes.h"

namespace klovi::recorder {

// The short forms -o and -h, --help and the --selftest literals are accepted below but not listed
// here.
const char* const kUsageText =
    "usage: klovi-recorder --output FILE.m4a [--mic-uid UID] [--no-mic] [--no-system] "
    "[--lockfile FILE] [--pidfile FILE] [--log FILE] [--level-file FILE] "
    "[--armed --go-fifo FIFO --status-fifo FIFO]\n"
    "       klovi-recorder --current-output\n"
    "       klovi-recorder --list-outputs\n"
    "       klovi-recorder --capture-active LOCK   (exit 0 held, 1 free, 2 unusable)\n"
    "       klovi-recorder --notify TITLE BODY "
    "[NOTE_PATH|klovi-app:recordings|klovi-app:open-note:MARKER|klovi-app:ignore-silence:MARKER] "
    "[SOUND] [--no-prompt] [--meeting-prompt]\n"
    "       klovi-recorder --withdraw-meeting-prompt [--before=UNIX_SECONDS]\n"
    "       klovi-recorder --request-notif-auth\n"
    "       klovi-recorder --notif-auth-status\n"
    "       klovi-recorder                (no arguments: route a pending notification click, "
    "then exit)\n";

namespace {

// The capture self-test the literal names; -1 when it names none.
int runCaptureSelftest(const std::string& literal, EntryServices& services, EntryIo& io) {
  selftest::SelftestServices selftestServices{services.fs,      services.env, services.clock,
                                              *services.random, io.out,       io.err};
  if (literal == "--selftest-topology") return selftest::runSelftestTopology(selftestServices);
  if (literal == "--selftest-level") return selftest::runSelftestLevel(selftestServices);
  if (literal == "--selftest-armed") return selftest::runSelftestArmed(selftestServices);
  if (literal == "--selftest-mic-format") return selftest::runSelftestMicFormat(selftestServices);
  // run() takes any status of 0 or more as a finished self-test, so a self-test must not return a
  // negative number: the run would go on to the later modes.
  return -1;
}

}  // namespace

// Reads left to right and stops at the first fault or help request: "--help --bogus" shows the
// usage, "--bogus --help" is an error. A repeated option keeps its last value. Rules between
// options are checked only after the whole line is read.
ParsedArgs parseArgs(const std::vector<std::string>& arguments) {
  if (arguments.empty()) return UsageError{"--output is required"};
  Args args;
  // Each of these options fills one optional field, which stays empty when the option is absent.
  // The --armed checks below rely on that difference.
  const std::pair<const char*, std::optional<std::string> Args::*> optional[] = {
      {"--mic-uid", &Args::micUID},
      {"--log", &Args::logPath},
      {"--pidfile", &Args::pidPath},
      {"--lockfile", &Args::lockPath},
      {"--level-file", &Args::levelPath},
      {"--go-fifo", &Args::goFIFOPath},
      {"--status-fifo", &Args::statusFIFOPath},
  };
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& arg = arguments[i];
    // Takes the next argument whatever it looks like and moves the loop past it. "--log --no-mic"
    // therefore logs to a file named "--no-mic" and leaves the microphone on.
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= arguments.size()) return std::nullopt;
      return arguments[++i];
    };
    if (arg == "--output" || arg == "-o") {
      auto v = value();
      if (!v) return UsageError{arg + " requires a value"};
      args.output = *v;
      continue;
    }
    bool matched = false;
    for (const auto& [name, field] : optional) {
      if (arg != name) continue;
      auto v = value();
      if (!v) return UsageError{arg + " requires a value"};
      args.*field = *v;
      matched = true;
      break;
    }
    if (matched) continue;
    if (arg == "--no-mic") {
      args.includeMic = false;
    } else if (arg == "--no-system") {
      args.includeSystem = false;
    } else if (arg == "--armed") {
      args.armed = true;
    } else if (arg == "--help" || arg == "-h") {
      return ShowUsage{};
    } else {
      return UsageError{"unknown arg: " + arg};
    }
  }
  // Catches an empty value as well as a missing option, since both leave output empty.
  if (args.output.empty()) return UsageError{"--output is required"};
  // Past these checks, armed is set exactly when both FIFO paths are present. Only presence is
  // tested, so an empty path passes.
  if (args.armed) {
    if (!args.goFIFOPath || !args.statusFIFOPath) {
      return UsageError{"--armed requires --go-fifo and --status-fifo"};
    }
    if (args.lockPath || args.pidPath) {
      return UsageError{"--armed is quick-note-only: refuse --lockfile/--pidfile"};
    }
  } else if (args.goFIFOPath || args.statusFIFOPath) {
    return UsageError{"--go-fifo/--status-fifo require --armed"};
  }
  return args;
}

// Fills the same services as main() except its last one, the handover to the application, which
// keeps its default here.
NotifyServices notifyServices(EntryServices& services) {
  NotifyServices notify{services.fs,      services.env,  services.clock,
                        *services.random, services.exit, services.makeNotificationCenter};
  notify.notificationServerAnswers = services.notificationServerAnswers;
  return notify;
}

int run(const std::vector<std::string>& arguments, EntryServices& services, EntryIo& io) {
  // Searches every position, so a query flag wins even among capture options: "--output a.m4a
  // --list-outputs" lists outputs and records nothing.
  const auto has = [&](const char* flag) {
    return std::find(arguments.begin(), arguments.end(), flag) != arguments.end();
  };
  if (has("--current-output")) return currentOutputMode(services, io);
  if (has("--list-outputs")) return listOutputsMode(services, io);
  // The lock state's enum value is itself the exit status, so renumbering the enum would change
  // what callers see. Without a lock path the flag falls through to the later checks.
  if (arguments.size() >= 2 && arguments[0] == "--capture-active") {
    return static_cast<int>(captureLockState(services, arguments[1]));
  }
  // A self-test literal counts only as the first argument; what follows it
  // is ignored.
  if (!arguments.empty()) {
    if (const int status = runCaptureSelftest(arguments[0], services, io); status >= 0) {
      return status;
    }
  }
  if (isNotificationMode(arguments)) {
    auto notify = notifyServices(services);
    return runNotificationMode(arguments, notify, NotifyIo{io.out, io.err});
  }
  return runCapture(arguments, services, io);
}

}  // namespace klovi::recorder
