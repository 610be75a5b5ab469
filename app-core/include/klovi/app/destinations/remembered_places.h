// app::RememberedPlace and app::RememberedPlaces: the last place used for
// each destination kind, so that switching back to a kind offers that
// place again rather than an empty form. One small JSON document,
// destination-places.json, in the folder of the destinations file, one
// entry per kind ("obsidian", "markdownFolder", "appleNotes", "notion").
// Byte format in app-core's FORMAT.md.
//
// Pure bookkeeping: nothing here delivers or validates, no operation
// reports an error, and a lost or unreadable document only costs the user a
// pre-filled form. The document has no lock: every store is a whole-file
// read-modify-write replaced atomically, and the last writer wins.
//
// Threading: stateless; any thread.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "klovi/app/destinations/destination_step.h"
#include "klovi/delivery/core/destination_profile.h"
#include "klovi/platform/environment.h"
#include "klovi/platform/file_system.h"

namespace klovi::app {

// Every field is absent unless its kind sets it.
struct RememberedPlace {
  std::optional<std::string> vaultPath;   // Obsidian, canonical absolute
  std::optional<std::string> folderPath;  // Markdown folder, canonical absolute
  std::optional<std::string> folderMode;  // "create" or "append"
  std::optional<std::string> filenamePattern;
  std::optional<std::string> appendNote;
  std::optional<std::string> accountId;  // Apple Notes
  std::optional<std::string> accountName;
  std::optional<std::string> folderId;
  std::optional<std::string> folderName;
  std::optional<bool> folderShared;
  std::optional<std::string> appendMode;  // Apple Notes, Notion
  std::optional<std::string> appendNoteTitle;
  std::optional<std::string> workspaceID;  // Notion
  std::optional<std::string> workspaceName;
  std::optional<std::string> pageID;
  std::optional<std::string> pageTitle;
  std::optional<std::string> dataSourceID;

  friend bool operator==(const RememberedPlace&, const RememberedPlace&) = default;

  // Whether both denote one destination: by vault path, else folder path,
  // else page id when both have one; else by Apple Notes folder (id, else
  // name) and account (id, else name), both of which must match. Exact
  // text comparison.
  bool isSamePlace(const RememberedPlace& other) const;
  // The Apple Notes selection: none without an account (id or name) and a
  // folder (id or name); the mode "note" stays, every other mode reads as
  // "periodic".
  std::optional<DestinationStep::NotesSelection> notesSelection() const;
  // The Notion selection: none unless the workspace, page and data source
  // ids are present; an absent mode reads as "periodic".
  std::optional<DestinationStep::NotionSelection> notionSelection() const;
  // A transient Apple Notes profile ("remembered-apple-notes") that seeds
  // the Notes setup; never written to the destinations file.
  std::optional<delivery::DestinationProfile> notesProfile() const;
};

class RememberedPlaces {
 public:
  // Kind key ("obsidian", ...) to place; other keys are kept as they are.
  using Map = std::map<std::string, RememberedPlace>;

  RememberedPlaces() = delete;

  // destination-places.json beside `storePath`, the destinations file.
  static std::string documentPath(const std::string& storePath);

  // The place a profile names (texts trimmed of spaces and tabs, paths
  // resolved to canonical form); an Obsidian, Markdown-folder or Apple
  // Notes profile always gives one, even with every field absent; a Notion
  // profile only when it reads back into a selection; fake never.
  static std::optional<RememberedPlace> place(const delivery::DestinationProfile& profile,
                                              platform::FileSystem& fs, platform::Environment& env);

  // The whole document; empty when it is missing, unreadable, not JSON or
  // has a member of the wrong type.
  static Map read(platform::FileSystem& fs, const std::string& storePath);
  // The entry of `kind`; none when absent.
  static std::optional<RememberedPlace> entry(platform::FileSystem& fs,
                                              const std::string& storePath,
                                              DestinationStep::Kind kind);
  // Stores `place` as the kind's entry, replacing it whole.
  static void record(platform::FileSystem& fs, const RememberedPlace& place,
                     DestinationStep::Kind kind, const std::string& storePath);
  // Stores the place being switched away from; when it is the same place
  // as the kind's entry, names and ids it lacks are taken from the entry.
  static void recordOutgoing(platform::FileSystem& fs, const RememberedPlace& place,
                             DestinationStep::Kind kind, const std::string& storePath);
  // Replaces the document atomically. Writes nothing when the folder is
  // missing (it is never created here); a failure is ignored.
  static void write(platform::FileSystem& fs, const Map& map, const std::string& storePath);
  // The document's text: indented, keys sorted, "/" written as "\/".
  static std::string encode(const Map& map);
};

}  // namespace klovi::app
