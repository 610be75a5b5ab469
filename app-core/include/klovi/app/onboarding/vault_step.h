// app::VaultStep: Obsidian vaults as the walkthrough knows them: the vaults
// Obsidian itself lists, the likely one, whether a path is a vault Klovi
// may write into, and the chosen vault recorded as the notes folder
// (KLOVI_NOTES_DIR) in the settings file. The destination step owns one for
// its Obsidian choice and applies the path tests to plain folders too; the
// plug-in step validates a vault before installing into it.
//
// Obsidian's vault list is $XDG_CONFIG_HOME/obsidian/obsidian.json ($HOME/
// .config when XDG_CONFIG_HOME is unset or relative), else the Flatpak copy
// <home>/.var/app/md.obsidian.Obsidian/config/obsidian/obsidian.json. It
// belongs to Obsidian and is only read: its "vaults" object's values, each
// with "path" (text), "ts" (number) and "open" (Boolean).
//
// Threading: no lock; every query reads the file system afresh. The owner
// must not change selectedVault while work() runs. writeSelectedVault
// relies on the settings writer's own lock and blocks on it.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "klovi/app/env/app_environment.h"
#include "klovi/app/env/config_writer_error.h"
#include "klovi/app/onboarding/wizard_step.h"
#include "klovi/library/env_file_reader.h"
#include "klovi/platform/services.h"

namespace klovi::app {

class VaultStep final : public WizardStep {
 public:
  struct DetectedVault {
    std::string path;  // as Obsidian stores it
    double ts = 0;     // Obsidian's time stamp; 0 when it gives none
    bool open = false;
    friend bool operator==(const DetectedVault&, const DetectedVault&) = default;
  };

  // Why a path is refused. Code branches on kind(); userText() is the
  // sentence the user reads.
  class VaultError {
   public:
    enum class Kind { missing, uncleanPath, symlinkedPath, notAVault, notWritable, noSelection };
    VaultError(Kind kind, std::string path) : kind_(kind), path_(std::move(path)) {}
    Kind kind() const { return kind_; }
    // The refused path; for symlinkedPath the first link on the way; empty
    // for noSelection.
    const std::string& path() const { return path_; }
    std::string userText() const;
    friend bool operator==(const VaultError&, const VaultError&) = default;

   private:
    Kind kind_;
    std::string path_;
  };

  // A refused vault, or the settings writer's own error.
  using WriteError = std::variant<VaultError, ConfigWriterError>;
  static std::string userText(const WriteError& error);

  static constexpr std::string_view kIdentifier = "vault";

  // Nothing is read at creation; no vault is selected. `sys` and
  // `refusals` (the settings file's refused keys) must outlive the step.
  VaultStep(platform::Services& sys, library::RefusalLog& refusals, AppEnvironment env);

  std::string_view id() const override { return kIdentifier; }

  // The vault the user picked; the owner sets it before work().
  std::optional<std::string> selectedVault;

  // The vault list read (the XDG copy when it can be read, else the
  // Flatpak one).
  std::vector<std::string> vaultListPaths() const;
  // Obsidian's vaults sorted by path (stable); empty for a missing,
  // unreadable or malformed list. Entries without a text "path" are
  // skipped. No validity filter.
  std::vector<DetectedVault> detectVaultsWithMetadata() const;
  std::vector<std::string> detectVaults() const;
  // Of the valid vaults, an open one before a closed one, then the later
  // time stamp; among equals the first by path. None when none is valid.
  std::optional<std::string> mostRecentVault() const;
  // The one valid vault; else the one open valid vault; else none.
  std::optional<std::string> autoResolvableVault() const;
  // KLOVI_NOTES_DIR of the settings file; none when absent or empty.
  std::optional<std::string> configuredVault() const;

  // Accepts a plain absolute path, with no symbolic link on the way, of an
  // existing folder holding a .obsidian folder. Errors, first failing
  // check: uncleanPath, symlinkedPath (the first link), missing, notAVault.
  [[nodiscard]] static std::expected<void, VaultError> validate(platform::FileSystem& fs,
                                                                const std::string& vaultPath);
  static bool isOpenableVault(platform::FileSystem& fs, const std::string& path);
  // Begins with "/", no "//", no control character (below 32, or 127), no
  // trailing "/" (unless "/" itself), no "." or ".." piece.
  static bool isLexicallyClean(std::string_view path);
  // The first leading prefix of `path` ("/a", "/a/b", ...) that is a
  // symbolic link; missing prefixes are passed over. None when none is.
  static std::optional<std::string> firstSymlinkComponent(platform::FileSystem& fs,
                                                          const std::string& path);

  // Validates selectedVault, checks the user may write into and search it,
  // and writes KLOVI_NOTES_DIR = the vault into the settings file. Errors:
  // noSelection, the validation's, notWritable, or the settings writer's
  // (the file then unchanged).
  [[nodiscard]] std::expected<void, WriteError> writeSelectedVault();
  // The same; the application's start-up adoption of the one vault.
  [[nodiscard]] std::expected<void, WriteError> autoResolveWrite() { return writeSelectedVault(); }

  // needsWork without a valid configured vault, or while another vault is
  // selected than the one configured; else satisfied. Never blocked.
  StepOutcome probe() override;
  [[nodiscard]] std::expected<void, StepError> work() override;
  StepOutcome verify() override { return probe(); }

  const AppEnvironment& env() const { return env_; }

 private:
  platform::Services& sys_;
  library::RefusalLog& refusals_;
  AppEnvironment env_;
};

}  // namespace klovi::app
