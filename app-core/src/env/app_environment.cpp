/*
 * Locates the program's resource tree, state folder and settings file, and derives the paths of
 * its helper programs from them. detect() accepts a resource root only if it holds the marker
 * file, trying the installed layout before a development checkout. Other methods choose the speech
 * model, ask git for the checkout's short commit name, and restrict the state folder to its owner.
 * Lookups that fail give an empty optional, and the permission changes are best effort.
 */
#include "klovi/app/env/app_environment.h"

#include "klovi/delivery/core/usage_counts.h"
#include "klovi/library/env_file_reader.h"
#include "klovi/library/state_directory.h"
#include "klovi/platform/bounded_pipe_drain.h"
#include "klovi/platform/child_process_handle.h"
#include "klovi/platform/file_util.h"
#include "klovi/platform/unicode.h"

namespace klovi::app {
namespace {

constexpr const char* kMarker = "/bin/record-start";
constexpr const char* kDefaultWhisperModel = "large-v3-v20240930_turbo";
constexpr const char* kGit = "/usr/bin/git";
// A short commit name is a few characters; anything longer is not one.
constexpr std::ptrdiff_t kGitOutputCap = 4096;

// Any kind of object counts as the marker; it is not checked for being
// executable.
bool exists(platform::FileSystem& fs, const std::string& path) { return fs.stat(path).has_value(); }

}  // namespace

// Members are initialised in their order of declaration, so configEnvPath has to be declared
// before home: in this list, home names the parameter, whose text is gone once it has been moved.
AppEnvironment::AppEnvironment(std::string repoRoot, std::string stateDir, std::string home)
    : repoRoot(std::move(repoRoot)),
      stateDir(std::move(stateDir)),
      configEnvPath(home + "/.config/klovi/env"),
      home(std::move(home)) {}

std::optional<AppEnvironment> AppEnvironment::detect(const std::string& executablePath,
                                                     const std::map<std::string, std::string>& env,
                                                     platform::FileSystem& fs,
                                                     platform::Environment& system,
                                                     library::RefusalLog& refusals) {
  const std::string home = library::EnvFileReader::defaultHome(env, system);
  // Two levels up from the executable is the install prefix: /usr/bin/klovi gives
  // /usr/share/klovi.
  std::string root = platform::parentPath(platform::parentPath(executablePath)) + "/share/klovi";
  if (!exists(fs, root + kMarker)) {
    // The variable is consulted only when the installed tree has no marker, and the folder it
    // names must hold the marker too.
    const auto dev = env.find("KLOVI_DEV_REPO");
    if (dev == env.end() || !exists(fs, dev->second + kMarker)) return std::nullopt;
    root = dev->second;
  }
  // Resolved only after a root has been found, so a failed detection never gets this far.
  auto stateDir = library::StateDirectory::resolve(env, home, fs, system, refusals);
  return AppEnvironment(std::move(root), std::move(stateDir), home);
}

std::optional<std::string> AppEnvironment::ownExecutable(platform::FileSystem& fs) {
  // On Linux this link leads to the running program's own file, however it was started.
  auto path = fs.realPath("/proc/self/exe");
  if (!path) return std::nullopt;
  return std::move(*path);
}

std::string AppEnvironment::engineBin() const { return repoRoot + "/bin/klovi-engine"; }
std::string AppEnvironment::cliBin() const { return repoRoot + "/bin/klovi"; }
std::string AppEnvironment::recorderApp() const { return repoRoot + "/bin/klovi-recorder"; }
std::string AppEnvironment::menubarHelperApp() const { return repoRoot + "/bin/klovi-menubar"; }
std::string AppEnvironment::notesHelperBin() const { return notesHelperIn(repoRoot); }
std::string AppEnvironment::notesHelperIn(const std::string& resourceRoot) {
  return resourceRoot + "/bin/klovi-notes-helper";
}

// Considers the installed layout only, not KLOVI_DEV_REPO, and returns the prefix itself, such as
// /usr, rather than the share folder.
std::optional<std::string> AppEnvironment::installPrefix(const std::string& executablePath,
                                                         platform::FileSystem& fs) {
  std::string prefix = platform::parentPath(platform::parentPath(executablePath));
  // An empty prefix is refused because the test would otherwise look for /share/klovi at the top
  // of the file system.
  if (prefix.empty() || !exists(fs, prefix + "/share/klovi" + kMarker)) return std::nullopt;
  return prefix;
}
std::string AppEnvironment::pluginDist() const { return repoRoot + "/obsidian-plugin/dist"; }

std::optional<std::string> AppEnvironment::quickNotesRootDir(platform::Environment& system) const {
  return delivery::UsageCounts::defaultQuickNotesRootDir(home, system);
}

std::string AppEnvironment::resolvedWhisperModel(const std::map<std::string, std::string>& env,
                                                 platform::FileSystem& fs,
                                                 platform::Environment& system,
                                                 library::RefusalLog& refusals) const {
  // The order is the given variables, then the settings file, then the built-in default. An empty
  // value counts as unset in the first two, so it cannot blank out the model.
  if (const auto given = env.find("SONDREL_MODEL"); given != env.end() && !given->second.empty()) {
    return given->second;
  }
  // The home used for reading the file comes from the system's variables, not from the env
  // argument.
  const auto fileHome = library::EnvFileReader::defaultHome(system.variables(), system);
  const auto settings = library::EnvFileReader::parse(fs, configEnvPath, fileHome, refusals);
  if (const auto saved = settings.find("SONDREL_MODEL");
      saved != settings.end() && !saved->second.empty()) {
    return saved->second;
  }
  return kDefaultWhisperModel;
}

// Gives nothing when git cannot be run, fails, or prints something unusable. The call blocks until
// git has closed its output and exited.
std::optional<std::string> AppEnvironment::devGitShortSHA(
    const std::map<std::string, std::string>& environment) const {
  using Stdio = platform::ChildProcessHandle::Stdio;
  auto pipe = platform::Pipe::create();
  if (!pipe) return std::nullopt;
  auto git = platform::ChildProcessHandle::spawn(
      kGit, {"-C", repoRoot, "rev-parse", "--short", "HEAD"}, environment, Stdio::nullDevice(),
      Stdio::pipe(*pipe), Stdio::nullDevice());
  if (!git) return std::nullopt;
  auto output = std::make_shared<platform::CappedBuffer>(kGitOutputCap, false);
  auto drain = platform::BoundedPipeDrain::start(std::move(pipe->read), output);
  // The output is drained while git runs, so git cannot stall on a full pipe; only then is the
  // exit awaited, which the status below depends on.
  drain->finished().wait();
  (*git)->exitLatch().wait();
  if ((*git)->terminationReason() != platform::ChildProcessHandle::TerminationReason::exit ||
      (*git)->exitStatus() != 0 || output->didOverflow()) {
    return std::nullopt;
  }
  const std::string text = output->data();
  if (!platform::unicode::isValidUtf8(text)) return std::nullopt;
  const auto begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return std::nullopt;
  // For "a1b2c3d\n", begin is 0 and the last kept character is at 6, so the length is 6 - 0 + 1 =
  // 7 and the newline is dropped.
  return text.substr(begin, text.find_last_not_of(" \t\r\n") - begin + 1);
}

void AppEnvironment::secureStateDir(const std::string& path, platform::FileSystem& fs) {
  // Modes come from the process's file-creation mask; tightening follows.
  (void)fs.createDirectories(path);
  // Runs even if the folder could not be created; it does nothing when the path cannot be
  // resolved.
  tightenDirectoryPermissions(path, fs);
}

void AppEnvironment::tightenDirectoryPermissions(const std::string& path,
                                                 platform::FileSystem& fs) {
  const auto resolved = fs.realPath(path);
  if (!resolved) return;
  // The type and mode are read from the opened folder rather than from the path, so both describe
  // the same object. A link in the last place is not followed.
  auto folder = fs.open(*resolved, {.read = true, .noFollow = true});
  if (!folder) return;
  const auto status = (*folder)->stat();
  if (!status || !status->isDirectory()) return;
  // Only group and other bits matter here: 0700 is left alone, while 0755 has 0055 set and becomes
  // 0755 & 07700 = 0700. The wider mask keeps the special bits, so 01777 becomes 01700.
  if ((status->mode & 0077) == 0) return;
  // The seam changes modes by path: the resolved one, which holds no link,
  // so only a folder swapped in since the check above could be reached.
  (void)fs.setMode(*resolved, status->mode & 07700);
}

}  // namespace klovi::app
