// The entry: the order in which modes are recognised, the capture options'
// grammar, the one-shot modes, and the modes this build answers with "not
// available".
#include <algorithm>

#include "capture_run.h"
#include "notify_entry.h"
#include "output_queries.h"
#include "recorder_entry.h"

namespace klovi::recorder {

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

// The modes that come with the notification and self-test work: their
// arguments are read as their grammars say, then they answer that this
// build cannot do them.
int notAvailable(EntryIo& io, const std::string& mode, int status) {
  io.err << mode << ": not available in this build\n";
  io.err.flush();
  return status;
}

}  // namespace

ParsedArgs parseArgs(const std::vector<std::string>& arguments) {
  if (arguments.empty()) return UsageError{"--output is required"};
  Args args;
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
  if (args.output.empty()) return UsageError{"--output is required"};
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

NotifyServices notifyServices(EntryServices& services) {
  return NotifyServices{services.fs,      services.env,  services.clock,
                        *services.random, services.exit, services.makeNotificationCenter};
}

int run(const std::vector<std::string>& arguments, EntryServices& services, EntryIo& io) {
  const auto has = [&](const char* flag) {
    return std::find(arguments.begin(), arguments.end(), flag) != arguments.end();
  };
  if (has("--current-output")) return currentOutputMode(services, io);
  if (has("--list-outputs")) return listOutputsMode(services, io);
  if (arguments.size() >= 2 && arguments[0] == "--capture-active") {
    return static_cast<int>(captureLockState(services, arguments[1]));
  }
  if (!arguments.empty()) {
    const std::string& first = arguments[0];
    if (first == "--selftest-topology" || first == "--selftest-level" ||
        first == "--selftest-armed" || first == "--selftest-mic-format") {
      return notAvailable(io, first.substr(2), 1);
    }
    if (first == "--selftest-notify-routing") return notAvailable(io, first.substr(2), 1);
  }
  if (isNotificationMode(arguments)) {
    auto notify = notifyServices(services);
    return runNotificationMode(arguments, notify, NotifyIo{io.out, io.err});
  }
  return runCapture(arguments, services, io);
}

}  // namespace klovi::recorder
