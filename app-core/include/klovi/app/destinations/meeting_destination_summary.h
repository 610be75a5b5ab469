// app::MeetingDestinationSummary: one destination profile flattened for the
// screens: its connector, the resolved vault or folder path, whether the
// place can be used now (with one sentence saying why not), the settings of
// its connector and the short labels the rows show. Built by
// MeetingDestination::summarize.
//
// A plain value; any thread.
#pragma once

#include <optional>
#include <string>

#include "klovi/app/onboarding/step_outcome.h"

namespace klovi::app {

struct MeetingDestinationSummary {
  std::string profileId;
  std::string connectorId;  // "obsidian", "markdown_folder", "apple_notes", "notion", "fake"
  std::string displayName;
  // The resolved vault or folder (Obsidian and Markdown folder only); empty
  // when the profile names no usable path.
  std::string path;
  bool valid = false;
  std::optional<std::string> problem;  // the user sentence when not valid

  // Markdown folder only.
  std::optional<std::string> folderMode;       // "create" when not set
  std::optional<std::string> filenamePattern;  // the default pattern when not set
  std::optional<std::string> appendNote;
  // Apple Notes only.
  std::optional<std::string> notesAccountName;
  std::optional<std::string> notesFolderName;
  std::optional<std::string> notesAppendMode;  // "note" when not set
  std::optional<std::string> notesAppendNoteTitle;
  // Notion only.
  std::optional<std::string> notionWorkspaceName;
  std::optional<std::string> notionPageTitle;
  std::optional<std::string> notionAppendMode;
  std::optional<std::string> notionAppendNoteTitle;

  bool isObsidian() const { return connectorId == "obsidian"; }
  bool isMarkdownFolder() const { return connectorId == "markdown_folder"; }
  bool isAppleNotes() const { return connectorId == "apple_notes"; }
  bool isNotion() const { return connectorId == "notion"; }
  // Destinations without a folder of their own keep recordings in the
  // local notes folder.
  bool usesLocalHome() const { return isAppleNotes() || isNotion(); }

  // ConnectorLabel::of(connectorId).
  std::string kindLabel() const;
  // "vault", "notes folder" or "destination".
  std::string fileHomeNoun() const;
  // Folder then account (each display-safe at 80 characters, trimmed, the
  // empty ones dropped) joined with " in "; empty when neither is there.
  std::string notesLocationLabel() const;
  // Page title then workspace name, as notesLocationLabel.
  std::string notionLocationLabel() const;
  // The connector label, then " · " and the location (the Notes or Notion
  // place, else `displayPath`) when there is one.
  std::string destinationRowNote(const std::string& displayPath) const;
  // The location (the Notes or Notion place, else `path`) with the
  // connector label in parentheses after it, or the label alone.
  std::string onboardingAlreadyConfiguredDetail() const;
  // `probed`, except that satisfied becomes needsWork for a summary that
  // is not valid.
  std::optional<StepOutcome> rowOutcome(const std::optional<StepOutcome>& probed) const;

  friend bool operator==(const MeetingDestinationSummary&,
                         const MeetingDestinationSummary&) = default;
};

}  // namespace klovi::app
