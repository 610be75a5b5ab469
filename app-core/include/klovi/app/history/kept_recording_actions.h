// What acts on a kept quick-note recording the history lists: the check
// that its folder is still the one listed, the path to import and the place
// to reveal in the file manager, its history row and the merge of kept rows
// into the history (leaving out recordings already imported), the two-phase
// delete, and the texts the rows and the delete confirmation show.
//
// Kept folders live in the temporary folder, which every user shares: each
// action first checks again that the folder is a directory of the current
// user with the device and serial number it had when listed, so a folder
// removed, moved or replaced after listing is never acted on. The delete
// first renames the folder aside under a hidden name in the same parent
// (no longer listed), then removes what it holds without ever following a
// symbolic link: a link inside is removed itself, never what it points to,
// so nothing outside the folder is touched. A failed removal moves the
// folder back.
//
// No operation fails loudly: a refusal is the empty or absent result stated.
//
// Threading: stateless functions over values; the path and delete
// operations block on the file system, and callers run the second delete
// phase off the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "klovi/app/history/history_entry.h"
#include "klovi/app/history/kept_quick_note_item.h"
#include "klovi/platform/file_system.h"

namespace klovi::app::KeptQuickNoteAudio {

inline constexpr std::string_view kFolderPrefix = "klovi-quicknote-";
inline constexpr std::string_view kSetAsidePrefix = ".klovi-quicknote-deleting-";

inline constexpr std::string_view title = "Quick note audio, not saved";
inline constexpr std::string_view importRefusedCaption =
    "Klovi couldn't import this recording. Try again in a moment.";
inline constexpr std::string_view deleteFailedCaption = "Klovi couldn't delete this recording.";
inline constexpr std::string_view deleteMessage =
    "This recording was never saved as a note, so deleting it can't be undone.";

// Why a kept recording was not taken for import, with what its row says:
// the import queue did not take it (there is none yet, or it is full), or
// no speech model is on this computer to transcribe it with (which one,
// where it belongs and what brings it).
struct ImportRefusal {
  enum class Kind { refused, noSpeechModel };
  Kind kind = Kind::refused;
  std::string caption;

  static ImportRefusal refused() { return {Kind::refused, std::string(importRefusedCaption)}; }
  // The model by name, its size text ("1.6 GB"; empty when unknown), the
  // hub's file for it (empty when no engine fetches it), the folder it
  // belongs in and the command that fetches it.
  static ImportRefusal noSpeechModel(std::string_view model, std::string_view size,
                                     std::string_view file, std::string_view folder,
                                     std::string_view fetchCommand);

  friend bool operator==(const ImportRefusal&, const ImportRefusal&) = default;
};

// A recording no larger than this holds no audio (an empty WAV/M4A header).
inline constexpr std::uint64_t kMinimumImportableBytes = 45;

// Where the file manager should show a kept recording.
struct FinderTarget {
  std::string path;
  bool isDirectory = false;

  // "file://" and the percent-encoded path; a directory's ends with "/".
  std::string url() const;

  friend bool operator==(const FinderTarget&, const FinderTarget&) = default;
};

// The item has a folder identity, its folder's name is the prefix and a
// UUID, and the folder (not followed if a link) is a directory of the
// current user with that identity.
bool isStillTheScannedFolder(platform::FileSystem& fs, const Item& item);

// The items that pass isStillTheScannedFolder, in their order.
std::vector<Item> stillOnDisk(platform::FileSystem& fs, const std::vector<Item>& items);

// "quicknote-", the folder name's UUID, ".m4a".
std::string expectedAudioName(const Item& item);

// The item's recording when the folder is still the listed one, the
// recording lies directly in it under expectedAudioName, and it is a
// regular file (not a link) of at least kMinimumImportableBytes.
std::optional<std::string> importPath(platform::FileSystem& fs, const Item& item);

// Hands importPath to `enqueue` and answers what it answers; false without
// calling it when there is no import path.
bool importRecording(platform::FileSystem& fs, const Item& item,
                     const std::function<bool(const std::string&)>& enqueue);

// The recording file when it is a regular file directly in the folder, else
// the folder; none when the folder is not the listed one.
std::optional<FinderTarget> finderTarget(platform::FileSystem& fs, const Item& item);

// The help of the row's icon: why it cannot be imported, or how to.
std::string_view iconHelp(const Item& item);

// The history row of a kept recording: failed, summary skipped, a recording
// of no length, nothing delivered, `kept` set to the item.
HistoryEntry entry(const Item& item);

// The recording names that imports of audio already stand for: the audio
// (and, while in flight, the input) file names of every audio import that
// is in flight or did not fail.
std::set<std::string> importedNames(const std::vector<HistoryEntry>& entries);

// `entries` (newest first, kept as they are) with the rows of the kept
// items not yet imported merged in by time, newest first; at equal times a
// history row comes before a kept row.
std::vector<HistoryEntry> merge(const std::vector<HistoryEntry>& entries,
                                const std::vector<Item>& kept);
// The same, taking the entries over instead of copying them.
std::vector<HistoryEntry> merge(std::vector<HistoryEntry>&& entries, const std::vector<Item>& kept);

// The path a folder is set aside to: its parent, "/", kSetAsidePrefix and
// the folder name's UUID.
std::string setAsidePath(const Item& item);

// Phase 1: renames the listed folder to setAsidePath (one rename). The new
// path, or none when the folder is not the listed one or the rename failed
// (then nothing moved).
std::optional<std::string> setAsideForDelete(platform::FileSystem& fs, const Item& item);

// Phase 2: when `setAside` is the item's set-aside path and is still the
// listed folder (a directory of the current user with the item's identity),
// removes it with all it holds, links removed as links. True on success;
// false without touching anything when it does not match; false after
// moving the folder back to the item's directory when the removal fails.
bool finishDelete(platform::FileSystem& fs, const std::string& setAside, const Item& item);

// Phase 1, then phase 2 on its path; false when phase 1 gives nothing.
bool deleteItem(platform::FileSystem& fs, const Item& item);

}  // namespace klovi::app::KeptQuickNoteAudio
