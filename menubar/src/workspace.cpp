#include "klovi/menubar/workspace.h"

#include <csignal>

#include "klovi/platform/file_util.h"

namespace klovi::menubar {

Workspace::Workspace(platform::ProcessTable& processes, platform::FileSystem& fs,
                     platform::Environment& env, std::string opener)
    : processes_(processes), fs_(fs), env_(env), opener_(std::move(opener)) {}

void Workspace::openFile(const std::string& path) {
  // An absolute path cannot be taken for one of the opener's options.
  if (!path.starts_with('/')) return;
  (void)processes_.launchDetached(opener_, {path});
}

bool Workspace::isExecutableFile(const std::string& path) {
  const auto status = fs_.stat(path);
  return status && status->isRegular() && fs_.checkAccess(path, {.execute = true}).has_value();
}

std::optional<std::string> Workspace::companionApp(const std::string& ownProgram) {
  const std::string beside =
      platform::joinPath(platform::parentPath(ownProgram), std::string(kApplicationName));
  if (isExecutableFile(beside)) return beside;
  const std::string path = env_.get("PATH").value_or("");
  std::string_view rest = path;
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const std::string_view folder = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
    // Only absolute folders: a relative one would depend on where the
    // helper was started.
    if (!folder.starts_with('/')) continue;
    const std::string candidate = platform::joinPath(folder, std::string(kApplicationName));
    if (isExecutableFile(candidate)) return candidate;
  }
  return std::nullopt;
}

void Workspace::openApplication(const std::string& application) {
  (void)processes_.launchDetached(application, {});
}

std::vector<Workspace::Companion> Workspace::runningCompanions() {
  const std::string sessionBus = env_.get("DBUS_SESSION_BUS_ADDRESS").value_or("");
  std::vector<Companion> found;
  for (const auto& process : processes_.ownProcesses()) {
    if (platform::baseName(process.executable) != kApplicationName) continue;
    if (!platform::inDesktopSession(process.pid, sessionBus)) continue;
    found.push_back({process.pid, process.startedAt});
  }
  return found;
}

void Workspace::terminate(const Companion& companion) {
  // One that has gone meanwhile needs no request; a refusal (another
  // user's process) leaves it running, which the quit's watch sees.
  (void)processes_.signal(companion.pid, companion.startedAt, SIGTERM);
}

bool Workspace::hasEnded(const Companion& companion) {
  return processes_.startedAt(companion.pid) != companion.startedAt;
}

}  // namespace klovi::menubar
