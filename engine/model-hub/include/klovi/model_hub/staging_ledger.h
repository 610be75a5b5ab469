// ModelDownloadStaging (ledger): the journal of the staging files that this
// engine's model downloads leave behind, `model-download-staging.jsonl` in
// the state folder. One JSON line per staging file: its path, size, the
// recording engine's process id and the time. FORMAT.md describes the line;
// the file is a ledger in the platform's ledger line format
// (platform/FORMAT.md, "Ledger line").
//
// Everything here is best effort: nothing fails its caller or throws. A read
// that cannot be done gives no records; an append or rewrite that cannot be
// done leaves the file as it was (an append cut midway may leave a torn last
// line, which readers skip and the next append cuts off). A symbolic link at
// the ledger path is never followed.
//
// Threading: the system keeps no lock of its own over the ledger. Each
// append takes the advisory lock (flock) of the ledger file itself while it
// cuts a torn last line and writes its own in one append-mode write, so
// appends from several processes never cut or join each other's lines; a
// rewrite reads, filters and renames without coordinating with other
// processes (an append to the file it replaces is lost).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "klovi/platform/environment.h"
#include "klovi/platform/file_system.h"

namespace klovi::engine::ModelDownloadStaging {

inline constexpr std::string_view kLedgerFileName = "model-download-staging.jsonl";
// A read looks at no more than this many bytes from the end of the file.
inline constexpr std::size_t kMaxReadBytes = 4 * 1024 * 1024;
// A rewrite keeps at most this many records, the last ones.
inline constexpr std::size_t kMaxRecords = 512;

struct Record {
  std::string path;        // absolute path of the staging file
  std::int64_t bytes = 0;  // its size when recorded
  std::int32_t pid = 0;    // the recording engine's process id
  double recordedAt = 0;   // seconds since 1970-01-01 UTC

  // The record's line without the line feed:
  // {"v":1,"path":"…","bytes":N,"pid":N,"recorded_at":N}. The path is
  // escaped by the JSON writer's ledgerLine policy: tab, line feed, carriage
  // return, quotation mark and backslash as two-character escapes, other
  // bytes below 0x20 as \u00xx, everything else (slash, DEL, non-ASCII)
  // unchanged, invalid UTF-8 repaired with U+FFFD so a line is always valid
  // text. recorded_at is rounded to whole seconds, halves away from zero; 0
  // when recordedAt is not finite or beyond 2^63 in magnitude.
  std::string jsonLine() const;

  // The record of one line, or none when the line is not a valid version-1
  // record (see FORMAT.md for the rules). Keys may come in any order; other
  // keys are ignored.
  static std::optional<Record> fromJsonLine(std::string_view line);

  friend bool operator==(const Record&, const Record&) = default;
};

// The ledger's path: KLOVI_STATE_DIR (trimmed) when not empty, else HOME
// (trimmed; the account's home folder from `system` when empty or unset)
// followed by ".local/state/klovi"; then the file name. Never fails.
std::string ledgerURL(const std::map<std::string, std::string>& environment,
                      platform::Environment& system);

// The records of the ledger in file order: only the complete lines among the
// last 4 MiB are read (a first line that window cuts dropped, and a torn last
// line too), and lines that are not valid records are skipped. Empty when
// the file is missing, not a regular file, a symbolic link, empty, holds a
// line that is not valid UTF-8, or cannot be read. `fs` is only used during
// the call.
std::vector<Record> readRecords(const std::string& ledger, platform::FileSystem& fs);

// Appends the record's line and a line feed in one write, creating the
// folder and the file (mode 0600) when missing, after cutting a torn last
// line; blocks while another append holds the ledger's lock. Does nothing
// when the path is a symbolic link or not a regular file, or when the open
// fails. `fs` is only used during the call.
void append(const Record& record, const std::string& ledger, platform::FileSystem& fs);

// Replaces the ledger by its records whose path is not in `dropping`, at
// most the last 512, through a temporary file in the same folder renamed
// over it. No records left gives an empty file; a missing ledger becomes an
// empty file. Leaves the ledger alone when anything fails or when the path
// holds something other than a regular file (a symbolic link, a folder).
// `fs` is only used during the call.
void rewrite(const std::string& ledger, const std::set<std::string>& dropping,
             platform::FileSystem& fs);

}  // namespace klovi::engine::ModelDownloadStaging
