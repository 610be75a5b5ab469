// app::KeptQuickNoteAudio::Item and FolderID: one quick-note recording
// kept in its capture folder after the quick note could not be finished,
// as the listing found it, with the identity its folder had then. Every
// later action on the item checks that identity again, so a folder swapped
// in after listing is never acted on.
//
// Threading: plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace klovi::app::KeptQuickNoteAudio {

struct FolderID {
  std::uint64_t device = 0;  // the file system's whole dev_t
  std::uint64_t inode = 0;

  friend bool operator==(const FolderID&, const FolderID&) = default;
};

struct Item {
  Item(std::string directory, std::optional<std::string> audio, double recordedAt,
       std::string reason, std::optional<FolderID> folderID);

  std::string directory;             // <temporary folder>/<folder name>
  std::optional<std::string> audio;  // the importable recording inside it
  double recordedAt = 0;             // seconds since 1970-01-01 UTC
  std::string reason;                // the sentence the row shows
  std::optional<FolderID> folderID;  // present on every listed item

  // "kept-" and the folder's name.
  std::string id() const;
  bool isImportable() const { return audio.has_value(); }

  friend bool operator==(const Item&, const Item&) = default;
};

}  // namespace klovi::app::KeptQuickNoteAudio
