/*
 * Holds one destination choice as a value that can be compared, labelled and put back, apart from
 * the step that edits it. The capture call reads the step and yields a draft when the selected
 * kind has enough filled in, and apply writes a draft back over the step's fields for that kind.
 * In between, a draft can be checked against a meeting destination summary or shorten its path for
 * display. The alternative held in the choice variant decides which fields count.
 */
#include "klovi/app/destinations/destination_draft.h"

#include "klovi/delivery/core/destination_paths.h"
#include "klovi/delivery/core/notion_id.h"
#include "klovi/platform/unicode.h"

namespace klovi::app {
namespace {

using Kind = DestinationStep::Kind;
using NotesSelection = DestinationStep::NotesSelection;
using NotionSelection = DestinationStep::NotionSelection;

std::string trimmed(std::string_view text) {
  return std::string(platform::unicode::trimAsciiWhiteSpace(text));
}

// Both parts are trimmed before they are judged empty, so a name of spaces counts as missing.
// "Work" within "iCloud" gives "Work in iCloud", a blank place gives just "iCloud", and two blanks
// give the fallback.
std::string placeName(std::string_view place, std::string_view within, std::string fallback) {
  std::string out = trimmed(place);
  const std::string second = trimmed(within);
  if (!second.empty()) out = out.empty() ? second : out + " in " + second;
  return out.empty() ? fallback : out;
}

}  // namespace

// The case numbers are positions in the Choice variant, so reordering its alternatives changes the
// answer here without a compile error.
DestinationStep::Kind DestinationDraft::kind() const {
  switch (choice.index()) {
    case 0:
      return Kind::obsidian;
    case 1:
      return Kind::markdownFolder;
    case 2:
      return Kind::appleNotes;
    default:
      return Kind::notion;
  }
}

std::optional<std::string> DestinationDraft::impliedRoot() const {
  if (const auto* vault = std::get_if<Obsidian>(&choice)) return vault->vaultPath;
  if (const auto* folder = std::get_if<MarkdownFolder>(&choice)) return folder->folderPath;
  return std::nullopt;
}

std::string DestinationDraft::abbreviate(const std::string& path, const std::string& home) {
  if (home.empty()) return path;
  if (path == home) return "~";
  // The slash keeps a sibling folder from matching: with home "/Users/a", "/Users/a/x" becomes
  // "~/x" while "/Users/ab/x" stays whole.
  if (path.starts_with(home + "/")) return "~" + path.substr(home.size());
  return path;
}

std::string DestinationDraft::displayNameFor(const Choice& choice, const std::string& home) {
  if (const auto* vault = std::get_if<Obsidian>(&choice)) return abbreviate(vault->vaultPath, home);
  if (const auto* folder = std::get_if<MarkdownFolder>(&choice)) {
    return abbreviate(folder->folderPath, home);
  }
  if (const auto* notes = std::get_if<NotesSelection>(&choice)) {
    return placeName(notes->folderName, notes->accountName, "Apple Notes");
  }
  const auto& notion = std::get<NotionSelection>(choice);
  return placeName(notion.pageTitle, notion.workspaceName, "Notion");
}

// Only the two file-based kinds can match; a Notes or Notion draft gives false. The draft's path
// is resolved before the comparison, because the summary's path is compared as it stands.
bool DestinationDraft::isSameDestination(const std::optional<MeetingDestinationSummary>& summary,
                                         platform::FileSystem& fs,
                                         platform::Environment& system) const {
  if (!summary) return false;
  if (const auto* vault = std::get_if<Obsidian>(&choice)) {
    return summary->connectorId == "obsidian" &&
           summary->path == delivery::resolveDestinationPath(vault->vaultPath, fs, system);
  }
  const auto* folder = std::get_if<MarkdownFolder>(&choice);
  if (folder == nullptr) return false;
  if (summary->connectorId != "markdown_folder") return false;
  if (summary->path != delivery::resolveDestinationPath(folder->folderPath, fs, system)) {
    return false;
  }
  if (summary->folderMode != std::string(DestinationStep::rawValue(folder->mode))) return false;
  if (summary->filenamePattern != folder->filenamePattern) return false;
  // The note name counts only in append mode, so a leftover name in create mode does not make two
  // equal folders differ.
  if (folder->mode == DestinationStep::FolderMode::append &&
      summary->appendNote != folder->appendNoteName) {
    return false;
  }
  return true;
}

// Touches the selected kind and the fields that belong to it. What the step holds for the other
// kinds stays, so switching back to them finds their earlier values.
void DestinationDraft::apply(DestinationStep& step) const {
  step.selectedKind = kind();
  if (const auto* vault = std::get_if<Obsidian>(&choice)) {
    step.vault.selectedVault = vault->vaultPath;
  } else if (const auto* folder = std::get_if<MarkdownFolder>(&choice)) {
    step.selectedFolder = folder->folderPath;
    step.folderMode = folder->mode;
    step.filenamePattern = folder->filenamePattern;
    step.appendNoteName = folder->appendNoteName;
  } else if (const auto* notes = std::get_if<NotesSelection>(&choice)) {
    step.notesSelection = *notes;
  } else {
    step.notionSelection = std::get<NotionSelection>(choice);
  }
}

// Returns nothing when the choice is too incomplete to commit. A step with no selected kind is
// read as Obsidian, which then needs a non-empty vault path.
std::optional<DestinationDraft> DestinationDraft::capture(const DestinationStep& step,
                                                          const std::string& home) {
  switch (step.selectedKind.value_or(Kind::obsidian)) {
    case Kind::obsidian:
      if (!step.vault.selectedVault || step.vault.selectedVault->empty()) return std::nullopt;
      return DestinationDraft(Obsidian{*step.vault.selectedVault}, home);
    case Kind::markdownFolder: {
      if (!step.selectedFolder) return std::nullopt;
      std::string folder = trimmed(*step.selectedFolder);
      if (folder.empty()) return std::nullopt;
      return DestinationDraft(MarkdownFolder{std::move(folder), step.folderMode,
                                             step.filenamePattern, trimmed(step.appendNoteName)},
                              home);
    }
    case Kind::appleNotes: {
      const auto& notes = step.notesSelection;
      // An id or a name is enough for the account, and likewise for the folder. Only when both are
      // empty is that half missing.
      if (!notes || (notes->accountId.empty() && notes->accountName.empty()) ||
          (notes->folderId.empty() && notes->folderName.empty())) {
        return std::nullopt;
      }
      if (notes->appendMode == "note" && trimmed(notes->appendNoteTitle).empty()) {
        return std::nullopt;
      }
      return DestinationDraft(*notes, home);
    }
    case Kind::notion: {
      const auto& notion = step.notionSelection;
      if (!step.notionEnabled() || !notion) return std::nullopt;
      // The ids are tested for a canonical form, but the draft keeps them as the step held them;
      // writeNotionSelection converts them when it builds the profile.
      if (!delivery::NotionID::canonical(notion->workspaceID) ||
          !delivery::NotionID::canonical(notion->dataSourceID) ||
          !delivery::NotionID::canonical(notion->pageID)) {
        return std::nullopt;
      }
      if (notion->appendMode == "note" && trimmed(notion->appendNoteTitle).empty()) {
        return std::nullopt;
      }
      return DestinationDraft(*notion, home);
    }
  }
  return std::nullopt;
}

}  // namespace klovi::app
