// app::DestinationDraft: a destination the user has picked but not saved:
// captured from a destination step, named for people, compared with the
// destination in force, and written back into a fresh step to save it.
//
// A plain value; any thread. isSameDestination reads the file system to
// resolve the draft's path.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "klovi/app/destinations/destination_step.h"
#include "klovi/app/destinations/meeting_destination_summary.h"
#include "klovi/platform/environment.h"
#include "klovi/platform/file_system.h"

namespace klovi::app {

struct DestinationDraft {
  struct Obsidian {
    std::string vaultPath;
    friend bool operator==(const Obsidian&, const Obsidian&) = default;
  };
  struct MarkdownFolder {
    std::string folderPath;
    DestinationStep::FolderMode mode = DestinationStep::FolderMode::create;
    std::string filenamePattern;
    std::string appendNoteName;
    friend bool operator==(const MarkdownFolder&, const MarkdownFolder&) = default;
  };
  using Choice = std::variant<Obsidian, MarkdownFolder, DestinationStep::NotesSelection,
                              DestinationStep::NotionSelection>;

  Choice choice;
  std::string displayName;  // fixed when the draft is made

  DestinationDraft(Choice chosen, const std::string& home)
      : choice(std::move(chosen)), displayName(displayNameFor(choice, home)) {}

  DestinationStep::Kind kind() const;
  // The vault or folder exactly as chosen; none for Apple Notes and Notion.
  std::optional<std::string> impliedRoot() const;

  // The abbreviated path for a vault or folder; "<folder> in <account>"
  // (or "<page> in <workspace>") of the trimmed names that are not empty,
  // "Apple Notes" or "Notion" when both are.
  static std::string displayNameFor(const Choice& choice, const std::string& home);

  // `path` with a leading `home` folder written "~"; unchanged without a
  // home, or when it only begins with the home's characters.
  static std::string abbreviate(const std::string& path, const std::string& home);

  // Whether the draft points where `summary` already delivers: never for
  // Apple Notes, Notion or no summary; for a vault or folder the resolved
  // draft path against the summary's path, and for a folder also its mode,
  // pattern and (append mode only) append note.
  bool isSameDestination(const std::optional<MeetingDestinationSummary>& summary,
                         platform::FileSystem& fs, platform::Environment& system) const;

  // The draft staged on `step`: the kind, then only that kind's fields.
  void apply(DestinationStep& step) const;

  // What `step` has picked, as a draft named with `home`; none when the
  // pick is incomplete. No kind counts as Obsidian.
  static std::optional<DestinationDraft> capture(const DestinationStep& step,
                                                 const std::string& home);

  friend bool operator==(const DestinationDraft&, const DestinationDraft&) = default;
};

}  // namespace klovi::app
