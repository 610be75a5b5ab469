// voice::OutputDuckSnapshotFile: the output volume snapshots in the state
// folder, one file per stream ("output-volume-snapshot-" + 16 hex digits of
// the UID's SHA-256; FORMAT.md): naming, atomic write, bounded read, delete
// and the listing with its limits.
//
// Several processes (two running instances) share these files: writes are
// atomic and reads refuse symbolic links and files above 4096 bytes.
//
// Threading: stateless; any thread. Every call blocks on the file system.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "klovi/platform/file_system.h"
#include "klovi/voice/capture/output_duck_snapshot.h"

namespace klovi::voice::OutputDuckSnapshotFile {

inline constexpr std::string_view prefix = "output-volume-snapshot-";
inline constexpr std::size_t maxBytes = 4096;

std::string name(const std::string& deviceUID);
std::string path(const std::string& stateDir, const std::string& deviceUID);

// Whether `name` is the prefix and exactly 16 ASCII hex digits (either case).
bool isSnapshotName(std::string_view name);

// What reading one file found.
struct Missing {};
struct Unreadable {};  // there, but could not be opened, inspected or read (a symbolic link too)
struct NotRecord {};   // not a regular file, or above 4096 bytes
using ReadOutcome = std::variant<std::string, Missing, Unreadable, NotRecord>;

// The file's text (invalid UTF-8 replaced), read without following a final
// symbolic link and never past 4096 bytes.
ReadOutcome readText(platform::FileSystem& fs, const std::string& path);

// Writes the record's text atomically to its path, making the state folder
// (owner-only) first when missing; whether the record is now on disk.
// False when the record cannot be serialized.
bool write(platform::FileSystem& fs, const OutputDuckSnapshot& snapshot,
           const std::string& stateDir);
// The record of `deviceUID`; none when missing, unreadable, not a record or
// invalid text.
std::optional<OutputDuckSnapshot> read(platform::FileSystem& fs, const std::string& stateDir,
                                       const std::string& deviceUID);
// Whether anything is at the record's path.
bool exists(platform::FileSystem& fs, const std::string& stateDir, const std::string& deviceUID);
// Deletes the record; true when deleted or not there.
bool clear(platform::FileSystem& fs, const std::string& stateDir, const std::string& deviceUID);

struct Listing {
  std::vector<OutputDuckSnapshot> records;  // in ascending file-name order
  std::vector<std::string> damaged;         // paths of entries that are not records
  std::vector<std::string> unreadable;      // paths that could not be read this time
  // The folder could not be listed, or holds more than 100000 entries or
  // 4096 snapshot names: the lists are then empty.
  bool directoryUnreadable = false;
};

// Every snapshot in the state folder. A missing folder lists as empty and
// readable.
Listing list(platform::FileSystem& fs, const std::string& stateDir);

}  // namespace klovi::voice::OutputDuckSnapshotFile
