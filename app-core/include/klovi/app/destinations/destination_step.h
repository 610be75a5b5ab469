// app::DestinationStep: the walkthrough's first step ("destination") and
// the engine behind the destination settings: the user's staged choice of
// where meeting notes land (an Obsidian vault, a Markdown folder, Apple
// Notes or Notion) with its vocabulary (kinds, folder modes, the Apple
// Notes and Notion selections), whether the configured destination is
// ready, whether Continue may be pressed, the screens' questions about the
// configured and remembered places, and the commit that writes the choice
// into the settings file and destinations.json. The refusals and their
// texts are onboarding/destination_rules.h.
//
// Threading: the staged fields belong to the owner's thread; probe(),
// verify(), commit() and the queries block on the file system (and
// commit() on the locks and the delivery program) and run off the main
// thread, one at a time per step. The static operations are pure and may
// run anywhere.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "klovi/app/destinations/destination_store_writer.h"
#include "klovi/app/destinations/meeting_destination.h"
#include "klovi/app/destinations/meeting_destination_summary.h"
#include "klovi/app/env/app_environment.h"
#include "klovi/app/onboarding/destination_rules.h"
#include "klovi/app/onboarding/step_outcome.h"
#include "klovi/app/onboarding/vault_step.h"
#include "klovi/app/onboarding/wizard_step.h"
#include "klovi/delivery/core/connector_type.h"
#include "klovi/delivery/core/destination_profile.h"
#include "klovi/platform/time_zone.h"

namespace klovi::app {

enum class NotionQuickNotePlacement;
class NotesDestinationSetup;
class NotesFolderCheck;
class NotionDestinationSetup;
struct NotesFolderLookup;

class DestinationStep final : public WizardStep {
 public:
  // The picker's kinds, in the picker's order. Raw values are camel case,
  // unlike the connector ids.
  enum class Kind { obsidian, markdownFolder, appleNotes, notion };
  static constexpr Kind kAllKinds[] = {Kind::obsidian, Kind::markdownFolder, Kind::appleNotes,
                                       Kind::notion};
  static std::string_view rawValue(Kind kind);
  static std::optional<Kind> kindFromRaw(std::string_view raw);
  static delivery::ConnectorType connectorType(Kind kind);
  // The kinds the picker shows: Notion last, only when enabled.
  static std::vector<Kind> offered(bool notionEnabled);

  // create: one new note file per meeting; append: every meeting into one.
  enum class FolderMode { create, append };
  static std::string_view rawValue(FolderMode mode);
  static std::optional<FolderMode> folderModeFromRaw(std::string_view raw);

  struct NotesSelection {
    std::string accountId;
    std::string accountName;
    std::string folderId;
    std::string folderName;
    bool folderShared = false;
    std::string appendMode;  // "note": quick notes go to one pinned note
    std::string appendNoteTitle;
    friend bool operator==(const NotesSelection&, const NotesSelection&) = default;
  };

  struct NotionSelection {
    std::string workspaceID;
    std::string workspaceName;
    std::string pageID;
    std::string pageTitle;
    std::string dataSourceID;
    std::string appendMode;
    std::string appendNoteTitle;
    // Where quick notes go: "weekly" weekly, "note" the pinned page, any
    // other mode (including "periodic") daily.
    NotionQuickNotePlacement placement() const;
    friend bool operator==(const NotionSelection&, const NotionSelection&) = default;
  };

  static constexpr std::string_view kIdentifier = "destination";
  static constexpr std::string_view kDefaultFilenamePattern = "{date} {time} {title}";
  static constexpr std::string_view kDefaultAppendNote = "Meetings.md";
  // A Notion profile's credential reference is this and the canonical
  // workspace id.
  static constexpr std::string_view kNotionCredentialPrefix = "com.brenlow.klovi.notion.";

  // What the step is given besides where things live.
  struct Setup {
    // The profile ids the outbox still owes work to; none when it cannot
    // tell. Absent: the step asks the delivery program itself.
    std::function<std::optional<std::set<std::string>>()> outboxProfileIds;
    std::shared_ptr<NotesFolderCheck> notesFolderCheck;
    std::shared_ptr<NotesFolderLookup> notesFolderLookup;
    // Whether Notion is offered; asked afresh at every use.
    std::function<bool()> notionEnabled = [] { return false; };
  };

  // Nothing is read or written. The staged fields start empty: no kind,
  // no vault, no folder, create mode, the default pattern and append note,
  // no selections. `sys` and `refusals` (the settings file's refused keys)
  // must outlive the step.
  DestinationStep(platform::Services& sys, library::RefusalLog& refusals, AppEnvironment env,
                  std::map<std::string, std::string> processEnv, Setup setup);
  DestinationStep(platform::Services& sys, library::RefusalLog& refusals, AppEnvironment env,
                  std::map<std::string, std::string> processEnv);

  std::string_view id() const override { return kIdentifier; }

  const AppEnvironment env;
  const std::map<std::string, std::string> processEnv;
  Setup setup;

  // The staged choice; the screens set these as the user picks.
  VaultStep vault;
  std::optional<Kind> selectedKind;
  std::optional<std::string> selectedFolder;
  FolderMode folderMode = FolderMode::create;
  std::string filenamePattern{kDefaultFilenamePattern};
  std::string appendNoteName{kDefaultAppendNote};
  std::optional<NotesSelection> notesSelection;
  std::optional<NotionSelection> notionSelection;

  bool notionEnabled() const { return setup.notionEnabled && setup.notionEnabled(); }

  // What the screens pre-fill the picker with.
  struct ConfiguredMirror {
    Kind kind = Kind::obsidian;
    std::optional<std::string> vaultPath;
    std::optional<std::string> folderPath;
    std::optional<FolderMode> folderMode;
    std::optional<std::string> filenamePattern;
    std::optional<std::string> appendNoteName;
    // By connector: Notion and Apple Notes carry only their kind; Obsidian
    // the vault; anything else is a Markdown folder with its mode (create
    // unless "append"), pattern and append note (the defaults when unset).
    static ConfiguredMirror of(const MeetingDestinationSummary& summary);
    friend bool operator==(const ConfiguredMirror&, const ConfiguredMirror&) = default;
  };

  // Readiness. Every query reads the destinations file, the settings file
  // and the remembered places afresh (nothing is cached), under the loader
  // environment of env.home, env.configEnvPath and processEnv. None writes
  // anything but the setups the last three are given. They block on the
  // file system; probe() also on the Apple Notes folder look-up.

  // blocked ("Your destinations file can't be read (...)...") when the
  // destinations file cannot be read; satisfied when the meeting route's
  // profile is valid, its vault passes the vault rules (Obsidian), it
  // matches what is staged, KLOVI_NOTES_DIR resolves to its path (Obsidian,
  // Markdown folder) or names an existing folder (Apple Notes, Notion);
  // else needsWork. With both a folder check and a look-up, the meeting
  // profile's Apple Notes folder is looked up on the way (the answer is the
  // check's, not the probe's).
  StepOutcome probe() override;
  StepOutcome verify() override { return probe(); }
  // Committing. The choice refused, or a writer's error.
  struct Cancelled {
    friend bool operator==(const Cancelled&, const Cancelled&) = default;
  };
  using CommitError = std::variant<DestinationError, VaultStep::VaultError, ConfigWriterError,
                                   DestinationStoreWriter::WriteError, Cancelled>;
  static std::string userText(const CommitError& error);

  // Writes the staged choice: KLOVI_NOTES_DIR of the settings file points
  // at the destination's folder (the vault, the Markdown folder, or the
  // local folder of Apple Notes and Notion), a missing append note is
  // made, the destinations file gets the profile (a stored one of the same
  // place reused) with the "meeting", "quick-note" and "import" routes on
  // it, picker-built profiles nothing uses any more are pruned (only when
  // the outbox and the receipts journal both answer), and the place left
  // and the place chosen are remembered. With nothing staged, a valid
  // configured destination whose KLOVI_NOTES_DIR points elsewhere is
  // repaired in the settings file alone. Every rule and the destinations
  // file's preflight run before the first write, so a refusal leaves both
  // files byte for byte; the writes are not one transaction, and a failed
  // later write leaves the earlier ones (Continue then runs it all again).
  // Errors: DestinationError (noSelection, the folder, name and title
  // rules, storeUnreadable, profileInvalid, localHomeUnavailable), the
  // vault's VaultError, the settings writer's, the destinations writer's,
  // or Cancelled when `stop` was requested before any write. Blocks: it may
  // wait up to 4 s for the delivery program and 10 s for each lock.
  [[nodiscard]] std::expected<void, CommitError> commit(std::stop_token stop = {});
  // commit(), its error as the user reads it.
  [[nodiscard]] std::expected<void, StepError> work() override;

  // Whether Continue (or Save) may be pressed: an unreadable destinations
  // file (the commit then says so), a complete staged choice, a ready
  // destination matching what is staged, or, with nothing staged, a valid
  // configured destination whose KLOVI_NOTES_DIR the commit will repair.
  bool continueEnabled();

  std::string storePath() const;
  // The profile the meeting route names; none when the file cannot be
  // read, has no meeting route or it names no profile.
  std::optional<delivery::DestinationProfile> configuredProfile() const;
  MeetingDestination::Resolution meetingDestinationResolution() const;
  std::optional<MeetingDestinationSummary> meetingDestinationSummary() const;
  // As meetingDestinationSummary, with the folder check's missing folder
  // and Notes access problem counted.
  std::optional<MeetingDestinationSummary> destinationRowSummary() const;
  std::optional<MeetingDestinationSummary> readyDestinationSummary() const;
  std::optional<ConfiguredMirror> configuredMirror() const;
  bool hasAppleNotesDestination() const;
  // The local folder an Apple Notes or Notion destination uses for
  // recordings and undeliverable notes.
  std::string plannedLocalHome() const;
  // False only for a configured meeting destination that is not Obsidian.
  bool meetingDestinationIsObsidian() const;
  // The vault paths of every Obsidian profile, in file order, each once.
  std::vector<std::string> obsidianProfileVaultPaths() const;
  // The place last used for `kind`, as a mirror; none when there is none.
  std::optional<ConfiguredMirror> rememberedMirror(Kind kind) const;
  std::optional<NotionSelection> rememberedNotionSelection() const;
  // Stage the Apple Notes setup from the remembered place, or the ready
  // configured destination; the Notion setup from the ready destination.
  // True when something was staged.
  bool rememberNotesPlace(NotesDestinationSetup& setup) const;
  bool hydrateNotesSetup(NotesDestinationSetup& setup) const;
  bool hydrateNotionSetup(NotionDestinationSetup& setup) const;
  // The example file name under the pattern field (title "Weekly sync").
  static std::string previewFileName(std::string_view pattern,
                                     std::chrono::system_clock::time_point now,
                                     const platform::TimeZone& timeZone);
  // None when the pattern is usable, else the reason.
  static std::optional<std::string> patternProblem(std::string_view pattern);

  // The bootstrap store itself when its meeting route names a valid
  // profile (a working legacy vault is carried into the first file), else
  // an empty version-1 store.
  static delivery::DestinationProfileStore materialized(
      const delivery::DestinationProfileStore& bootstrap, platform::FileSystem& fs,
      platform::Environment& system, bool notionEnabled);
  // An Apple Notes profile picked by ids alone takes the account and folder
  // names the stored meeting profile has for the same ids.
  static delivery::DestinationProfile keepingStoredNotesNames(
      delivery::DestinationProfile profile, const delivery::DestinationProfileStore& store);

  // The config keys the picker owns for a connector; a replacement of the
  // same connector overrides them entirely.
  static std::set<std::string> ownedConfigKeys(delivery::ConnectorType connector);

  // `replacement` carrying over what the picker does not own of `existing`:
  // for another connector the replacement unchanged; else the replacement's
  // id, connector and name, the existing config less the owned keys with
  // the replacement's config laid over it, the credential reference of the
  // replacement for Notion (else the existing one when set), and the
  // existing template id when set.
  static delivery::DestinationProfile merged(const delivery::DestinationProfile& existing,
                                             const delivery::DestinationProfile& replacement);

  // The config keys a picker-built profile has: {vault_path} for Obsidian;
  // {folder_path, mode, filename_pattern} for a Markdown folder, plus
  // append_note when its mode is "append"; none for any other connector.
  static std::optional<std::set<std::string>> pickerConfigShape(
      const delivery::DestinationProfile& profile);

  // A Notion profile read back into a selection; none unless its
  // credential reference carries a canonical workspace id and its data
  // source and page ids are Notion ids.
  static std::optional<NotionSelection> notionSelectionOf(
      const delivery::DestinationProfile& profile);

 private:
  struct EditWorld;
  [[nodiscard]] EditWorld readWorld();
  [[nodiscard]] std::expected<void, CommitError> preflightStoreReadable() const;
  [[nodiscard]] std::expected<void, CommitError> writeNotesDir(const std::string& value);
  [[nodiscard]] std::expected<void, CommitError> writeObsidianSelection(const EditWorld& world);
  [[nodiscard]] std::expected<void, CommitError> writeFolderSelection(const EditWorld& world);
  [[nodiscard]] std::expected<void, CommitError> writeNotesSelection(const EditWorld& world);
  [[nodiscard]] std::expected<void, CommitError> writeNotionSelection(const EditWorld& world);
  [[nodiscard]] std::expected<std::string, CommitError> ensureLocalHome();
  [[nodiscard]] std::expected<void, CommitError> upsertAndWrite(
      const delivery::DestinationProfile& profile, const EditWorld& world, bool keepNotesNames);
  void keepOutgoingPlace();
  void recordChosenPlace(Kind kind);
  std::map<std::string, std::string> loaderEnv() const;
  // KLOVI_NOTES_DIR of the settings file (the process's own home).
  std::optional<std::string> settingsNotesDir() const;
  bool envRootMatches(const MeetingDestinationSummary& summary) const;
  bool localHomePresent(const MeetingDestinationSummary& summary) const;
  bool stagedSelectionMatches(const delivery::DestinationProfile& profile) const;
  bool stagedSelectionIsComplete() const;

  platform::Services& sys_;
  library::RefusalLog& refusals_;
};

}  // namespace klovi::app
