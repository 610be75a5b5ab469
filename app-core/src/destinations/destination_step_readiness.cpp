// The destination step's readiness and the screens' questions: what is
// configured, whether it is ready, whether Continue may be pressed.
#include <set>

#include "klovi/app/destinations/destination_step.h"
#include "klovi/app/destinations/remembered_places.h"
#include "klovi/app/env/destinations_config.h"
#include "klovi/app/notes/notes_destination_setup.h"
#include "klovi/app/notes/notes_folder_check.h"
#include "klovi/app/notes/notes_local_home.h"
#include "klovi/app/notion/notion_destination_setup.h"
#include "klovi/app/notion/notion_selection.h"
#include "klovi/delivery/core/destination_paths.h"
#include "klovi/delivery/core/destination_profile_store.h"
#include "klovi/delivery/core/note_file_naming.h"
#include "klovi/delivery/core/notion_id.h"
#include "klovi/platform/unicode.h"

namespace klovi::app {
namespace {

using delivery::ConnectorType;
using delivery::DestinationProfile;

// The fallback replaces only a value that configString does not find. A key stored as an empty
// string stays empty, and an absent key with no fallback given compares equal to an empty staged
// value.
std::string configText(const DestinationProfile& profile, std::string_view key,
                       std::string_view fallback = "") {
  return profile.configString(key).value_or(std::string(fallback));
}

std::string trimmed(std::string_view text) {
  return std::string(platform::unicode::trimWhiteSpace(text));
}

// A Notion placement by its stored word; unknown or absent is "periodic".
NotionQuickNotePlacement placementOf(std::string_view mode) {
  return parsePlacement(mode).value_or(NotionQuickNotePlacement::daily);
}

std::string unreadableText(const std::string& description) {
  return "Your destinations file can't be read (" + description +
         "). Fix or remove it, then continue. Klovi won't overwrite a file it can't read.";
}

}  // namespace

// Maps a stored summary to the kind and fields that the screens edit. A connector id other than
// the three named ones lands in the folder branch, so a new connector needs its own branch here or
// it will show as a Markdown folder.
DestinationStep::ConfiguredMirror DestinationStep::ConfiguredMirror::of(
    const MeetingDestinationSummary& summary) {
  ConfiguredMirror mirror;
  if (summary.connectorId == "notion") {
    mirror.kind = Kind::notion;
  } else if (summary.connectorId == "apple_notes") {
    mirror.kind = Kind::appleNotes;
  } else if (summary.connectorId == "obsidian") {
    mirror.kind = Kind::obsidian;
    mirror.vaultPath = summary.path;
  } else {
    mirror.kind = Kind::markdownFolder;
    mirror.folderPath = summary.path;
    // Only the exact word "append" selects append; an absent or unknown mode becomes create. The
    // pattern and note name below likewise get their defaults, so a folder mirror built here has
    // both filled in.
    mirror.folderMode = summary.folderMode == "append" ? FolderMode::append : FolderMode::create;
    mirror.filenamePattern = summary.filenamePattern.value_or(std::string(kDefaultFilenamePattern));
    mirror.appendNoteName = summary.appendNote.value_or(std::string(kDefaultAppendNote));
  }
  return mirror;
}

// Builds the variables that every store load and storePath() in this file use. Going through this
// one function keeps readers and the remembered places pointed at the same destinations file.
std::map<std::string, std::string> DestinationStep::loaderEnv() const {
  return DestinationsConfig::loaderEnv(sys_.fs, sys_.env, refusals_, env.home, env.configEnvPath,
                                       processEnv);
}

std::string DestinationStep::storePath() const {
  return delivery::DestinationProfileLoader::configPath(loaderEnv(), sys_.env);
}

// The home directory here is derived from the process variables in sys_.env, whereas
// plannedLocalHome() passes env.home. The result is the directory as configured; callers resolve
// it before comparing it or looking it up on disk.
std::optional<std::string> DestinationStep::settingsNotesDir() const {
  const std::string home = library::EnvFileReader::defaultHome(sys_.env.variables(), sys_.env);
  return library::EnvFileReader::configuredNotesDir(sys_.fs, env.configEnvPath, home, refusals_);
}

// Tells whether the notes directory in settings is the place the profile points to. A summary
// without a path has nothing to compare and passes; a summary with a path fails when no directory
// is configured. Only the configured side is resolved here, and the comparison is exact text, so
// summary.path must already be in resolved form.
bool DestinationStep::envRootMatches(const MeetingDestinationSummary& summary) const {
  if (summary.path.empty()) return true;
  const auto configured = settingsNotesDir();
  if (!configured) return false;
  return delivery::resolveDestinationPath(*configured, sys_.fs, sys_.env) == summary.path;
}

// Apple Notes and Notion also need a local notes directory, so for these two it must be
// configured, exist and be a directory. Other connectors pass at once, since envRootMatches() and
// the vault check look at their own path.
bool DestinationStep::localHomePresent(const MeetingDestinationSummary& summary) const {
  if (summary.connectorId != "apple_notes" && summary.connectorId != "notion") return true;
  const auto configured = settingsNotesDir();
  if (!configured) return false;
  const auto status =
      sys_.fs.stat(delivery::resolveDestinationPath(*configured, sys_.fs, sys_.env));
  return status && status->isDirectory();
}

// Compares what the user has picked on screen with a saved profile. Whatever is not staged counts
// as a match, so with neither a kind nor a vault chosen every profile matches; a chosen kind
// without details needs only the same connector. Both probe() and continueEnabled() rely on this
// to tell a pending change from a setup already saved.
bool DestinationStep::stagedSelectionMatches(const DestinationProfile& profile) const {
  const auto vaultMatches = [&] {
    if (!vault.selectedVault) return true;
    return profile.connector == ConnectorType::obsidian &&
           profile.configString("vault_path") == *vault.selectedVault;
  };
  // With no kind chosen, a staged vault still counts: it matches only an Obsidian profile whose
  // vault_path is the same text.
  if (!selectedKind) return vaultMatches();
  switch (*selectedKind) {
    case Kind::obsidian:
      return profile.connector == ConnectorType::obsidian && vaultMatches();
    case Kind::markdownFolder:
      if (profile.connector != ConnectorType::markdownFolder) return false;
      if (!selectedFolder) return true;
      // Absent settings are read as their defaults before comparing. A profile with folder_path
      // "/n" and no mode or filename_pattern therefore matches a staged "/n" with create and the
      // default pattern. The append note name matters only in append mode, so a leftover name does
      // not make a create profile look changed.
      return configText(profile, "folder_path") == *selectedFolder &&
             configText(profile, "mode", "create") == rawValue(folderMode) &&
             configText(profile, "filename_pattern", kDefaultFilenamePattern) == filenamePattern &&
             (folderMode != FolderMode::append ||
              configText(profile, "append_note") == appendNoteName);
    case Kind::appleNotes: {
      if (profile.connector != ConnectorType::appleNotes) return false;
      if (!notesSelection) return true;
      const NotesSelection& s = *notesSelection;
      // The ids decide the match. Names are compared only when the staged selection carries them,
      // so a selection known by ids alone can still match a profile that stores names too.
      return configText(profile, "account_id") == s.accountId &&
             configText(profile, "folder_id") == s.folderId &&
             (s.accountName.empty() || configText(profile, "account_name") == s.accountName) &&
             (s.folderName.empty() || configText(profile, "folder_name") == s.folderName) &&
             configText(profile, "append_mode", "note") == s.appendMode &&
             (s.appendMode != "note" ||
              configText(profile, "append_note_title") == trimmed(s.appendNoteTitle));
    }
    case Kind::notion: {
      if (profile.connector != ConnectorType::notion) return false;
      if (!notionSelection) return true;
      const NotionSelection& s = *notionSelection;
      // Ids are compared in canonical form, so two spellings of one Notion id are equal. A staged
      // id that cannot be made canonical matches nothing, and a stored one that cannot fails the
      // comparisons below.
      const auto source = delivery::NotionID::canonical(s.dataSourceID);
      const auto page = delivery::NotionID::canonical(s.pageID);
      if (!source || !page) return false;
      const auto storedSource = profile.configString("data_source_id");
      const auto storedPage = profile.configString("parent_page_id");
      if (!storedSource || delivery::NotionID::canonical(*storedSource) != source) return false;
      if (!storedPage || delivery::NotionID::canonical(*storedPage) != page) return false;
      // The workspace is checked through the credential reference, which must be the prefix
      // followed by the canonical workspace id. Without a usable staged workspace id, the profile
      // matches only if it holds no reference at all.
      if (const auto workspace = delivery::NotionID::canonical(s.workspaceID)) {
        if (profile.credentialRef != std::string(kNotionCredentialPrefix) + *workspace)
          return false;
      } else if (profile.credentialRef) {
        return false;
      }
      // Both words go through placementOf() first, so a profile with no append_mode equals a
      // staged selection whose word parses to the daily placement. Comparing the raw words would
      // report a change there.
      if (placementOf(s.appendMode) != placementOf(configText(profile, "append_mode"))) {
        return false;
      }
      return s.appendMode != "note" ||
             configText(profile, "append_note_title") == trimmed(s.appendNoteTitle);
    }
  }
  return false;
}

// Asks whether the staged choice has enough detail to be saved, without looking at the store. No
// chosen kind is treated like Obsidian: a selected vault is enough. This is stricter than
// stagedSelectionMatches(), where missing details count as a match.
bool DestinationStep::stagedSelectionIsComplete() const {
  if (!selectedKind || *selectedKind == Kind::obsidian) return vault.selectedVault.has_value();
  switch (*selectedKind) {
    case Kind::markdownFolder:
      // A folder of only white space counts as no folder. The note titles below follow the same
      // rule, but only when the mode is "note", since other modes do not need a title.
      return selectedFolder && !trimmed(*selectedFolder).empty();
    case Kind::appleNotes:
      return notesSelection && !notesSelection->accountId.empty() &&
             !notesSelection->folderId.empty() &&
             (notesSelection->appendMode != "note" ||
              !trimmed(notesSelection->appendNoteTitle).empty());
    case Kind::notion:
      // All three Notion ids must be well formed, and Notion must be enabled. A staged selection
      // without a workspace id can match a saved profile but is not complete here.
      return notionEnabled() && notionSelection &&
             (notionSelection->appendMode != "note" ||
              !trimmed(notionSelection->appendNoteTitle).empty()) &&
             delivery::NotionID::canonical(notionSelection->workspaceID) &&
             delivery::NotionID::canonical(notionSelection->dataSourceID) &&
             delivery::NotionID::canonical(notionSelection->pageID);
    case Kind::obsidian:
      break;
  }
  return vault.selectedVault.has_value();
}

// Works from the file towards the screen: load the store, find the "meeting" default, check the
// profile itself, then the staged choice and the local directories. Only an unreadable file
// blocks; a missing route, a route to an unknown profile and each later failure mean there is
// still work to do.
StepOutcome DestinationStep::probe() {
  const auto store = delivery::DestinationProfileLoader::load(loaderEnv(), sys_.fs, sys_.env);
  if (!store) return StepOutcome::blocked(unreadableText(store.error().description()));
  const auto route = store->defaults.find("meeting");
  if (route == store->defaults.end()) return StepOutcome::needsWork();
  const DestinationProfile* profile = store->profile(route->second);
  if (profile == nullptr) return StepOutcome::needsWork();
  const auto summary = MeetingDestination::summarize(*profile, notionEnabled(), false, std::nullopt,
                                                     sys_.fs, sys_.env);
  if (!summary.valid) return StepOutcome::needsWork();
  if (summary.isObsidian() && !VaultStep::isOpenableVault(sys_.fs, summary.path)) {
    return StepOutcome::needsWork();
  }
  if (setup.notesFolderCheck && setup.notesFolderLookup) {
    // Refreshes the check's record of the Apple Notes folder, which the
    // destination row shows; the probe itself does not use the answer.
    const std::string id = profile->profileId;
    // The callback captures the id by value and loads the store again, because the profile pointer
    // above is valid only while this function's store lives. It returns a copy for the same
    // reason. It also uses this step, so it must not run after the step is destroyed.
    setup.notesFolderCheck->lookUp(
        id, *setup.notesFolderLookup, [this, id]() -> std::optional<DestinationProfile> {
          auto again = delivery::DestinationProfileLoader::load(loaderEnv(), sys_.fs, sys_.env);
          if (!again) return std::nullopt;
          const DestinationProfile* found = again->profile(id);
          if (found == nullptr) return std::nullopt;
          return *found;
        });
  }
  // These tests come after the folder lookup, so the lookup is started even when a pending change
  // or a missing directory makes the step unsatisfied.
  if (!stagedSelectionMatches(*profile)) return StepOutcome::needsWork();
  if (!envRootMatches(summary)) return StepOutcome::needsWork();
  if (!localHomePresent(summary)) return StepOutcome::needsWork();
  return StepOutcome::satisfied();
}

// Continue is allowed when pressing it can achieve something, which is wider than being ready. The
// cases run from an unreadable store, through a complete staged choice and a ready setup, to a
// saved destination whose root differs from settings.
bool DestinationStep::continueEnabled() {
  const auto store = delivery::DestinationProfileLoader::load(loaderEnv(), sys_.fs, sys_.env);
  // An unreadable store leaves the button enabled; the explanation for the user comes from
  // probe(), which returns blocked with the text.
  if (!store) return true;
  if (stagedSelectionIsComplete()) return true;
  // Covers a choice that is incomplete yet changes nothing. With a ready folder profile saved,
  // picking the folder kind again without choosing a folder fails the completeness test but
  // matches the profile, so Continue stays enabled.
  if (readyDestinationSummary()) {
    const auto route = store->defaults.find("meeting");
    const DestinationProfile* profile =
        route == store->defaults.end() ? nullptr : store->profile(route->second);
    if (profile != nullptr && stagedSelectionMatches(*profile)) return true;
  }
  // A staged choice that got this far is neither complete nor equal to a ready setup. The rest
  // considers the saved destination alone, so it must not run while something is pending.
  if (selectedKind || vault.selectedVault) return false;
  const auto resolution = meetingDestinationResolution();
  if (resolution.kind != MeetingDestination::Resolution::Kind::configured) return false;
  const auto& summary = *resolution.summary;
  if (!summary.valid || summary.path.empty()) return false;
  if (summary.isObsidian() && !VaultStep::isOpenableVault(sys_.fs, summary.path)) return false;
  // With a valid profile at "/a" and a notes directory of "/b", the setup is not ready but
  // Continue is enabled. If the roots agree, something else kept it from being ready, such as a
  // missing local directory, and the answer is no.
  return !envRootMatches(summary);
}

// Returns a copy because the loaded store ends with this call. An unreadable file, a missing
// "meeting" default and a dangling profile id all give nullopt, so callers cannot tell them apart.
std::optional<DestinationProfile> DestinationStep::configuredProfile() const {
  const auto store = delivery::DestinationProfileLoader::load(loaderEnv(), sys_.fs, sys_.env);
  if (!store) return std::nullopt;
  const auto route = store->defaults.find("meeting");
  if (route == store->defaults.end()) return std::nullopt;
  const DestinationProfile* profile = store->profile(route->second);
  if (profile == nullptr) return std::nullopt;
  return *profile;
}

// Passes no folder check, so the answers built on it do not depend on earlier Apple Notes lookups.
// destinationRowSummary() is the variant that passes the check.
MeetingDestination::Resolution DestinationStep::meetingDestinationResolution() const {
  return MeetingDestination::resolve(loaderEnv(), notionEnabled(), nullptr, sys_.fs, sys_.env);
}

std::optional<MeetingDestinationSummary> DestinationStep::meetingDestinationSummary() const {
  auto resolution = meetingDestinationResolution();
  if (resolution.kind != MeetingDestination::Resolution::Kind::configured) return std::nullopt;
  return resolution.summary;
}

std::optional<MeetingDestinationSummary> DestinationStep::destinationRowSummary() const {
  auto resolution = MeetingDestination::resolve(loaderEnv(), notionEnabled(),
                                                setup.notesFolderCheck.get(), sys_.fs, sys_.env);
  if (resolution.kind != MeetingDestination::Resolution::Kind::configured) return std::nullopt;
  return resolution.summary;
}

// Applies the same tests as probe() to the saved destination but leaves out the staged selection.
// A caller that cares about pending changes must also ask stagedSelectionMatches(), as
// continueEnabled() does.
std::optional<MeetingDestinationSummary> DestinationStep::readyDestinationSummary() const {
  auto summary = meetingDestinationSummary();
  if (!summary || !summary->valid) return std::nullopt;
  if (summary->isObsidian() && !VaultStep::isOpenableVault(sys_.fs, summary->path)) {
    return std::nullopt;
  }
  if (!envRootMatches(*summary) || !localHomePresent(*summary)) return std::nullopt;
  return summary;
}

std::optional<DestinationStep::ConfiguredMirror> DestinationStep::configuredMirror() const {
  const auto summary = readyDestinationSummary();
  if (!summary) return std::nullopt;
  return ConfiguredMirror::of(*summary);
}

bool DestinationStep::hasAppleNotesDestination() const {
  return MeetingDestination::anyAppleNotesDefault(loaderEnv(), sys_.fs, sys_.env);
}

std::string DestinationStep::plannedLocalHome() const {
  return NotesLocalHome::resolve(sys_.fs, env.home, env.configEnvPath, refusals_);
}

// True also when no destination is configured or the configuration cannot be resolved, so Obsidian
// is the answer until another connector is set. The order of the test matters: the summary is read
// only for a configured resolution.
bool DestinationStep::meetingDestinationIsObsidian() const {
  const auto resolution = meetingDestinationResolution();
  return resolution.kind != MeetingDestination::Resolution::Kind::configured ||
         resolution.summary->isObsidian();
}

// Keeps the store's profile order and the first of any duplicates. Duplicates are found by exact
// text, so "/v" and "/v/" both stay. An unreadable store gives an empty list.
std::vector<std::string> DestinationStep::obsidianProfileVaultPaths() const {
  const auto store = delivery::DestinationProfileLoader::load(loaderEnv(), sys_.fs, sys_.env);
  if (!store) return {};
  std::vector<std::string> paths;
  std::set<std::string> seen;
  for (const auto& profile : store->profiles) {
    if (profile.connector != ConnectorType::obsidian) continue;
    const auto path = profile.configString("vault_path");
    if (!path || path->empty() || !seen.insert(*path).second) continue;
    paths.push_back(*path);
  }
  return paths;
}

// Rebuilds a mirror from the place remembered for a kind, with no check that it still exists. A
// vault or folder entry without its path is useless and gives nullopt.
std::optional<DestinationStep::ConfiguredMirror> DestinationStep::rememberedMirror(
    Kind kind) const {
  const auto place = RememberedPlaces::entry(sys_.fs, storePath(), kind);
  if (!place) return std::nullopt;
  ConfiguredMirror mirror;
  mirror.kind = kind;
  switch (kind) {
    case Kind::obsidian:
      if (!place->vaultPath) return std::nullopt;
      mirror.vaultPath = place->vaultPath;
      return mirror;
    case Kind::markdownFolder:
      if (!place->folderPath) return std::nullopt;
      mirror.folderPath = place->folderPath;
      // An absent mode keeps the mirror's initial value. The pattern and note name are passed on
      // as remembered, without the defaults that ConfiguredMirror::of() fills in.
      if (place->folderMode) mirror.folderMode = folderModeFromRaw(*place->folderMode);
      mirror.filenamePattern = place->filenamePattern;
      mirror.appendNoteName = place->appendNote;
      return mirror;
    case Kind::appleNotes:
    case Kind::notion:
      // For these two the mirror carries only the kind. Their details come from
      // rememberNotesPlace() and rememberedNotionSelection().
      return mirror;
  }
  return std::nullopt;
}

std::optional<DestinationStep::NotionSelection> DestinationStep::rememberedNotionSelection() const {
  const auto place = RememberedPlaces::entry(sys_.fs, storePath(), Kind::notion);
  if (!place) return std::nullopt;
  return place->notionSelection();
}

// Stages the remembered Apple Notes place into the given setup. When this returns false the setup
// has not been touched.
bool DestinationStep::rememberNotesPlace(NotesDestinationSetup& notes) const {
  const auto place = RememberedPlaces::entry(sys_.fs, storePath(), Kind::appleNotes);
  if (!place) return false;
  const auto profile = place->notesProfile();
  if (!profile) return false;
  notes.stageFrom(*profile);
  return true;
}

// The summary serves to confirm that the saved destination is ready and is Apple Notes; the setup
// is then staged from the full profile, read afresh. The store may change between the two reads,
// so the profile is checked again. A false result leaves the setup as it was.
bool DestinationStep::hydrateNotesSetup(NotesDestinationSetup& notes) const {
  const auto summary = readyDestinationSummary();
  if (!summary || summary->connectorId != "apple_notes") return false;
  const auto profile = configuredProfile();
  if (!profile) return false;
  notes.stageFrom(*profile);
  return true;
}

bool DestinationStep::hydrateNotionSetup(NotionDestinationSetup& notion) const {
  const auto summary = readyDestinationSummary();
  if (!summary || summary->connectorId != "notion") return false;
  const auto profile = configuredProfile();
  if (!profile) return false;
  const auto selection = notionSelectionOf(*profile);
  if (!selection) return false;
  // The app:: prefix selects the namespace's type, because the plain name would find the
  // DestinationStep member. The values are passed by position, so a change to the field order
  // there must be repeated here.
  notion.hydrate(app::NotionSelection{
      selection->workspaceID, selection->workspaceName, selection->pageID, selection->pageTitle,
      selection->dataSourceID, selection->appendMode, selection->appendNoteTitle});
  return true;
}

// Uses a fixed sample title and runs the pattern through the delivery code's own naming function.
// The time and zone are arguments, so the caller decides which date the preview shows.
std::string DestinationStep::previewFileName(std::string_view pattern,
                                             std::chrono::system_clock::time_point now,
                                             const platform::TimeZone& timeZone) {
  return delivery::MarkdownNaming::noteFileName(pattern, "Weekly sync", now, timeZone);
}

std::optional<std::string> DestinationStep::patternProblem(std::string_view pattern) {
  return delivery::MarkdownNaming::validatePattern(pattern);
}

}  // namespace klovi::app
