// app::DestinationStep: the user's staged choice of where meeting notes
// land (an Obsidian vault, a Markdown folder, Apple Notes or Notion), as the
// walkthrough's destination step and the destination settings hold it, with
// the vocabulary of that choice (kinds, folder modes, the Apple Notes and
// Notion selections) and the two operations that shape picker-built
// profiles. Saving the choice and the step's readiness checks belong to the
// walkthrough; this type holds what they work on.
//
// Threading: a step belongs to the main thread; the static operations are
// pure and may run anywhere.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "klovi/app/env/app_environment.h"
#include "klovi/delivery/core/connector_type.h"
#include "klovi/delivery/core/destination_profile.h"

namespace klovi::app {

class NotesFolderCheck;
struct NotesFolderLookup;

// The Obsidian vault part of the choice.
struct VaultStep {
  std::string id = "vault";
  std::optional<std::string> selectedVault;
};

class DestinationStep {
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
  // no selections.
  DestinationStep(AppEnvironment env, std::map<std::string, std::string> processEnv, Setup setup);
  DestinationStep(AppEnvironment env, std::map<std::string, std::string> processEnv);

  const std::string id{kIdentifier};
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
};

}  // namespace klovi::app
