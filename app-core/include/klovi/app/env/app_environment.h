// app::AppEnvironment: where everything of the application lives: the
// resource root (the bundle's scripts and programs in its bin/), the state
// folder, the settings file and the user's home folder. Found once at
// start-up and handed to every service, which derive their paths from it.
//
// The install layout is <prefix>/bin/<program> beside
// <prefix>/share/klovi, the resource root; a build tree has no such root
// beside its programs and is pointed at one with KLOVI_DEV_REPO. Every path
// of a program inside the resource root is mapped here, in one place.
//
// A plain value: copy it freely, read it from any thread.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "klovi/library/env_file_reader.h"
#include "klovi/platform/environment.h"
#include "klovi/platform/file_system.h"

namespace klovi::app {

struct AppEnvironment {
  // Sets the three fields and derives configEnvPath from `home`.
  AppEnvironment(std::string repoRoot, std::string stateDir, std::string home);

  std::string repoRoot;       // the resource root (holds bin/record-start)
  std::string stateDir;       // as StateDirectory::resolve finds it
  std::string configEnvPath;  // home + "/.config/klovi/env"
  std::string home;

  // The application's environment, or none when no resource root is found
  // (the broken-install case). The root is `executablePath`'s
  // ../share/klovi when a file exists at its bin/record-start; else
  // KLOVI_DEV_REPO of `env` when a file exists at its bin/record-start.
  // `home` is HOME of `env` when present, else the user's home folder.
  // Creates nothing; refused settings-file keys go to `refusals`.
  static std::optional<AppEnvironment> detect(const std::string& executablePath,
                                              const std::map<std::string, std::string>& env,
                                              platform::FileSystem& fs,
                                              platform::Environment& system,
                                              library::RefusalLog& refusals);

  // The running program's own path with links resolved (/proc/self/exe);
  // none when the system does not say.
  static std::optional<std::string> ownExecutable(platform::FileSystem& fs);

  // Derived paths, computed on every use.
  std::string engineBin() const;
  // The delivery program, linked into the resource root's bin/ like every
  // program the scripts call.
  std::string cliBin() const;
  std::string recorderApp() const;
  std::string menubarHelperApp() const;
  // The Notes helper, linked into the resource root's bin/ like the others.
  std::string notesHelperBin() const;
  static std::string notesHelperIn(const std::string& resourceRoot);
  // <prefix> when `executablePath` is <prefix>/<folder>/<program> and
  // <prefix>/share/klovi is a resource root (holds bin/record-start): the
  // install (or build tree) the program runs from; none otherwise.
  static std::optional<std::string> installPrefix(const std::string& executablePath,
                                                  platform::FileSystem& fs);
  std::string pluginDist() const;
  // The quick-note store's folder: $XDG_DATA_HOME/klovi/quicknotes when
  // `system` sets an absolute XDG_DATA_HOME, else under `home`
  // (.local/share/klovi/quicknotes); none when no home is known.
  std::optional<std::string> quickNotesRootDir(platform::Environment& system) const;

  // The speech model to ask for: the first non-empty SONDREL_MODEL of `env`,
  // then of the settings file (home from the process environment of
  // `system`), else "large-v3-v20240930_turbo". Refused settings-file keys
  // go to `refusals`.
  std::string resolvedWhisperModel(const std::map<std::string, std::string>& env,
                                   platform::FileSystem& fs, platform::Environment& system,
                                   library::RefusalLog& refusals) const;

  // The short commit name of repoRoot's checkout ("/usr/bin/git -C <root>
  // rev-parse --short HEAD", run with `environment` as its whole
  // environment), trimmed; none when git cannot start, fails, prints
  // nothing or prints something that is not UTF-8. Blocks until git ends.
  std::optional<std::string> devGitShortSHA(
      const std::map<std::string, std::string>& environment) const;

  // Creates `path` with its missing parents (failures ignored), then
  // tightenDirectoryPermissions. Never fails: a folder that cannot be made
  // or opened is left as it is, and the caller's own write then fails.
  static void secureStateDir(const std::string& path, platform::FileSystem& fs);

  // Resolves every link of `path`; when it names a folder with any group or
  // other permission bit, keeps only the owner's and the special bits
  // (mode & 07700). A folder already owner-only is not touched. Never fails.
  static void tightenDirectoryPermissions(const std::string& path, platform::FileSystem& fs);

  friend bool operator==(const AppEnvironment&, const AppEnvironment&) = default;
};

}  // namespace klovi::app
