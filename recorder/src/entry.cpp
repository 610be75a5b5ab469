// The entry: the order in which modes are recognised, the capture options'
// grammar, the one-shot modes, and the modes this build answers with "not
// available".
#include <algorithm>

#include "banner_notifier.h"
#include "capture_run.h"
#include "klovi/platform/file_util.h"
#include "meeting_prompt.h"
#include "notify_modes.h"
#include "output_queries.h"
#include "recorder_entry.h"
#include "state_dir.h"

namespace klovi::recorder {

const char* const kUsageText =
    "usage: klovi-recorder --output FILE.m4a [--mic-uid UID] [--no-mic] [--no-system] "
    "[--lockfile FILE] [--level-file FILE] [--armed --go-fifo FIFO --status-fifo FIFO]\n"
    "       klovi-recorder --current-output\n"
    "       klovi-recorder --list-outputs\n"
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

// Runs `mode` with a notification context; never returns.
template <typename Mode>
[[noreturn]] void withNotifyContext(EntryServices& services, EntryIo& io, Mode&& mode) {
  const std::string stateDir = notifyStateDir(services.env);
  secureStateDir(services.fs, stateDir);
  auto center = makeNotificationCenter(services, stateDir);
  NotifyRuntime runtime(services.clock, services.exit);
  auto ctx = makeNotifyContext(services, io, *center, runtime, stateDir);
  mode(*ctx);
  runtime.exitNow();
}

int notifyMode(const std::vector<std::string>& args, EntryServices& services, EntryIo& io) {
  std::vector<std::string> texts;
  bool noPrompt = false;
  bool meetingPrompt = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::size_t position = i - 1;
    if (position >= 2 && args[i] == "--no-prompt") {
      noPrompt = true;
      continue;
    }
    if (position >= 2 && args[i] == "--meeting-prompt") {
      meetingPrompt = true;
      continue;
    }
    texts.push_back(args[i]);
  }
  if (texts.size() < 2) {
    io.err << "notify: usage --notify TITLE BODY [NOTE_PATH] [SOUND]\n";
    return 0;
  }
  std::optional<std::string> token;
  if (texts.size() >= 3 && !texts[2].empty()) {
    if (auto resolved = resolveNotifyClickTarget(texts[2]); resolved) {
      token = texts[2];
    } else {
      io.err << "notify: ignoring open target (" << rawValue(resolved.error()) << ")\n";
    }
  }
  std::optional<std::string> sound;
  if (texts.size() >= 4 && !texts[3].empty()) sound = texts[3];
  withNotifyContext(services, io, [&](NotifyContext& ctx) {
    runNotify(ctx, texts[0], texts[1], token, sound, !noPrompt, meetingPrompt);
  });
}

int withdrawMode(const std::vector<std::string>& args, EntryServices& services, EntryIo& io) {
  std::optional<double> before;
  if (args.size() >= 2) {
    const std::string& first = args[1];
    if (first.rfind("--before=", 0) != 0) {
      io.err << "notify: withdraw — unrecognised argument, withdrawing nothing\n";
      return 0;
    }
    const std::string value = first.substr(9);
    const bool digits =
        !value.empty() && value.size() <= 12 &&
        std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!digits || std::stoll(value) < 1) {
      io.err << "notify: withdraw — unreadable --before, withdrawing nothing\n";
      return 0;
    }
    if (args.size() >= 3) {
      io.err << "notify: withdraw — --before given twice, withdrawing nothing\n";
      return 0;
    }
    before = static_cast<double>(std::stoll(value));
  }
  withNotifyContext(services, io,
                    [&](NotifyContext& ctx) { runWithdrawMeetingPrompt(ctx, before); });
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
    if (first == "--request-notif-auth") {
      withNotifyContext(services, io, [](NotifyContext& ctx) { runRequestNotifAuth(ctx); });
    }
    if (first == "--notif-auth-status") {
      withNotifyContext(services, io, [](NotifyContext& ctx) { runNotifAuthStatus(ctx); });
    }
    if (first == "--notify") return notifyMode(arguments, services, io);
    if (first == "--withdraw-meeting-prompt") return withdrawMode(arguments, services, io);
    if (first == "--selftest-notify-routing") return notAvailable(io, first.substr(2), 1);
  }
  if (std::all_of(arguments.begin(), arguments.end(),
                  [](const std::string& a) { return a.rfind("-psn_", 0) == 0; })) {
    withNotifyContext(services, io, [](NotifyContext& ctx) { runNotifyColdRoute(ctx); });
  }
  return runCapture(arguments, services, io);
}

}  // namespace klovi::recorder
