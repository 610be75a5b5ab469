// app::PluginStep: the walkthrough's Obsidian plug-in step. It copies
// Klovi's companion plug-in (main.js, styles.css, manifest.json from the
// resource root's obsidian-plugin/dist) into <vault>/.obsidian/plugins/klovi,
// merges "kloviRepoPath" and "notesDir" into the plug-in's data.json, and
// then waits until Obsidian has loaded the plug-in, which says so with its
// loaded stamp <state>/plugin-loaded-<hash>.json. At every start after the
// walkthrough it refreshes the plug-in in every vault it knows. The files
// both sides exchange are in app-core's FORMAT.md.
//
// Obsidian's own files in the vault (community-plugins.json, app.json) are
// only read. The step never deletes anything but a regular file it is about
// to replace, never writes through a link, and never overwrites a data.json
// it cannot read. The start-up refresh logs only vault hashes and short
// error kinds, never paths or error texts.
//
// Threading: no lock and no state in memory; probe(), work(), verify() and
// syncOnLaunch() block on the file system and run off the main thread.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "klovi/app/env/app_environment.h"
#include "klovi/app/env/user_defaults_flag_storage.h"
#include "klovi/app/onboarding/vault_step.h"
#include "klovi/app/onboarding/wizard_step.h"
#include "klovi/json/json_value.h"
#include "klovi/library/env_file_reader.h"
#include "klovi/platform/services.h"

namespace klovi::app {

class PluginStep final : public WizardStep {
 public:
  static constexpr std::string_view kIdentifier = "plugin";
  static constexpr std::string_view kInstalledAtKey = "plugin.installedAt";
  static constexpr std::string_view kPluginId = "klovi";
  static constexpr std::string_view kDistFiles[] = {"main.js", "manifest.json", "styles.css"};

  enum class InstallScope {
    // The walkthrough's install into the configured vault: creates the
    // plug-in folder and stamps plugin.installedAt.
    fullInstall,
    // Only where the plug-in is installed already; never creates the
    // folder or stamps; may ask the running plug-in to reload.
    refreshExisting,
  };

  class PluginError {
   public:
    enum class Kind {
      distFileMissing,          // path: the missing source file
      symlinkInChain,           // path: the link
      irregularChainComponent,  // path: the non-folder
      irregularTarget,          // path: the non-regular file
      corruptDataJSON,          // path: data.json
      vaultNotConfigured,
    };
    PluginError(Kind kind, std::string path) : kind_(kind), path_(std::move(path)) {}
    Kind kind() const { return kind_; }
    const std::string& path() const { return path_; }
    std::string userText() const;
    friend bool operator==(const PluginError&, const PluginError&) = default;

   private:
    Kind kind_;
    std::string path_;
  };

  // A refused vault, a refused plug-in folder, or the file system's error.
  using InstallError = std::variant<VaultStep::VaultError, PluginError, platform::Error>;
  static std::string userText(const InstallError& error);
  // A loggable summary with no paths or user data:
  // "PluginError.symlinkInChain", "VaultError.notAVault", or the file
  // system's "Error#<kind>#<errno>".
  static std::string logReason(const InstallError& error);

  struct FooterButton {
    std::string label;
    bool isEnabled = true;
    friend bool operator==(const FooterButton&, const FooterButton&) = default;
  };
  // "Waiting for Obsidian…", disabled, for a blocked outcome; "Install
  // plugin", enabled, otherwise (also before any outcome).
  static FooterButton footerButton(const std::optional<StepOutcome>& outcome);

  using LogSink = std::function<void(std::string_view line)>;

  struct Seams {
    // Whether meeting notes go to an Obsidian vault (the destination
    // step's meetingDestinationIsObsidian).
    std::function<bool()> meetingDestinationIsObsidian;
    // The vault paths of every Obsidian profile.
    std::function<std::vector<std::string>()> obsidianProfileVaults;
    // Where the start-up refresh reports; nothing when empty.
    LogSink log;
  };

  // Nothing is read at creation. `sys`, `refusals` and `storage` must
  // outlive the step; `sys.clock` stamps the installs and markers.
  PluginStep(platform::Services& sys, library::RefusalLog& refusals, AppEnvironment env,
             FlagStorage& storage, Seams seams);

  std::string_view id() const override { return kIdentifier; }

  // satisfied when meetings do not go to Obsidian, or when Obsidian has
  // loaded the current plug-in since the last full install; blocked with
  // a waiting text while installed but not yet seen loaded; needsWork
  // otherwise (no vault, nothing installed, stale files or settings).
  StepOutcome probe() override;
  // Installs into the configured vault (nothing when meetings do not go to
  // Obsidian). Errors: the vault's, the plug-in folder's, the file
  // system's, as their user texts.
  [[nodiscard]] std::expected<void, StepError> work() override;
  // As probe(), but never blocked.
  StepOutcome verify() override;

  // work() with its error as it is.
  [[nodiscard]] std::expected<void, InstallError> installConfigured();

  // The start-up refresh: after the walkthrough was completed, a full
  // install into the configured vault, then a refresh of every other vault
  // an Obsidian profile or an installed marker names. Never fails; each
  // failure is logged and the next vault is tried.
  void syncOnLaunch(bool wizardCompleted);

  // Asks the plug-in in the configured vault to reload; nothing without a
  // configured vault.
  void requestReload();

  // The guidance lines of the step's screen.
  std::vector<std::string> hints() const;

  // The pieces, public for the screens and the tests.
  std::optional<std::string> configuredVault() const;
  std::string distDir() const { return env_.pluginDist(); }
  static std::string pluginDir(const std::string& vault);
  [[nodiscard]] std::expected<void, InstallError> install(const std::string& vault,
                                                          InstallScope scope);
  bool stampSatisfied(const std::string& vault) const;
  bool onDiskInvariantsHold(const std::string& vault) const;
  bool pluginIsStale(const std::string& vault) const;
  // The vaults named by installed markers whose file name carries their
  // own hash, by file name.
  std::vector<std::string> installedMarkerVaults() const;
  // The first 8 lowercase hexadecimal digits of the SHA-256 of the path's
  // bytes, as written, unresolved.
  static std::string vaultHash8(std::string_view vault);
  // A regular file of at most 65,536 bytes (not following a link) that
  // holds a JSON object; none otherwise.
  std::optional<json::JSONValue::Object> smallJSONObject(const std::string& path) const;
  std::optional<std::string> manifestVersion(const std::string& dir) const;
  // The ids in community-plugins.json: empty when absent; none when it is
  // not a regular file, is over 64,000 bytes or not an array of texts.
  std::optional<std::vector<std::string>> enabledPluginIDs(const std::string& vault) const;

 private:
  [[nodiscard]] std::expected<void, InstallError> mergeDataJSON(const std::string& path,
                                                                const std::string& vault);
  [[nodiscard]] std::expected<void, InstallError> replaceRegularFile(const std::string& src,
                                                                     const std::string& dst);
  bool writeOwnerOnlyMarker(const json::JSONValue::Object& members, const std::string& path);
  bool writeInstalledMarker(const std::string& vault, const std::string& version);
  void writeReloadRequest(const std::string& vault);
  std::int64_t nowSeconds() const;

  platform::Services& sys_;
  library::RefusalLog& refusals_;
  AppEnvironment env_;
  FlagStorage& storage_;
  Seams seams_;
};

}  // namespace klovi::app
