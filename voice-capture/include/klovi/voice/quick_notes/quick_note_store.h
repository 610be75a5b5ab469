// QuickNoteStore: the application's own quick notes, kept in one folder of
// plain files: a Markdown month file per calendar month that a person may
// open and edit, and beside them the append-only event journal
// quicknotes-index.jsonl, which records which captures exist, which were
// sent on and which were deleted. Byte formats: voice-capture/FORMAT.md
// ("Quick-note month file", "Quick-note index"); the journal's lines are
// ledger lines (platform/FORMAT.md), so a writer killed in mid-line costs
// nothing but its own line.
//
// The deliverer appends notes and records "capture", "delivery-pending" and
// "promote" events; the inbox removes bullets and records "delete" events;
// the drain reconciler reads the journal and records "promote" events.
//
// Threading: immutable after construction; every operation may be called
// from any thread and blocks on the disk. The writing operations of every
// store in the process share one lock; the journal's lines are also safe
// against writers in other processes (the ledger's own lock). Against other
// processes and editors the bullet removal detects a change and gives up.
#pragma once

#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "klovi/platform/calendar.h"
#include "klovi/platform/error.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/random.h"
#include "klovi/platform/time_zone.h"
#include "klovi/voice/quick_notes/month_file.h"
#include "klovi/voice/quick_notes/store_folder.h"

namespace klovi::voice {

// One journal line.
struct QuickNoteIndexEvent {
  std::string id;     // a fresh upper-case UUID per event
  std::string ts;     // ISO 8601 in UTC with whole seconds and "Z"
  std::string event;  // "capture", "delivery-pending", "promote", "delete"
  std::string mode;   // "app", "note", "daily", "weekly", "apple-notes", "notion"
  std::optional<std::string> target;
  std::optional<std::int64_t> text_length;
  std::optional<std::string> capture_id;
  std::optional<std::string> delivery_artifact_id;
  std::optional<std::string> connector;

  // The compact JSON object with sorted keys, absent fields left out, "/"
  // unescaped (no line feed added).
  std::string encoded() const;
  // One line back; none when it is not a JSON object with the four
  // required strings, or a field has the wrong type (null counts as absent).
  static std::optional<QuickNoteIndexEvent> decode(std::string_view line);
  // `at` in the form of `ts`, "YYYY-MM-DDTHH:MM:SSZ", the part of a second
  // dropped (instants before 1970 too, so a time never rounds up).
  static std::string timestamp(platform::Instant at);

  friend bool operator==(const QuickNoteIndexEvent&, const QuickNoteIndexEvent&) = default;
};

// One journal line's fields as views; they live as long as what they were
// read from (a QuickNoteIndexSnapshot, or the event of view()).
struct QuickNoteIndexEventView {
  std::string_view id;
  std::string_view ts;
  std::string_view event;
  std::string_view mode;
  std::optional<std::string_view> target;
  std::optional<std::int64_t> text_length;
  std::optional<std::string_view> capture_id;
  std::optional<std::string_view> delivery_artifact_id;
  std::optional<std::string_view> connector;

  static QuickNoteIndexEventView of(const QuickNoteIndexEvent& event);
  QuickNoteIndexEvent owned() const;
};

// The journal's readable events read once, as views into the snapshot's
// own bytes. Moving it keeps the views valid; copying is not allowed.
struct QuickNoteIndexSnapshot {
  std::vector<QuickNoteIndexEventView> events;  // in file order
  // What the views point into: the bytes read, and the events that only
  // the full decoder could read (a list for each run of a read in parts).
  std::unique_ptr<std::string> bytes = std::make_unique<std::string>();
  std::vector<std::unique_ptr<std::string>> runs;  // of a read in parts, each its own
  std::vector<std::deque<QuickNoteIndexEvent>> decoded;
};

struct QuickNoteStoreError {
  enum class Kind {
    // The bullet is gone from the month file, but the folder could not be
    // flushed, so the change may not survive a power loss.
    bulletRemovedButNotDurable,
    // An operation on the disk failed: `operation` names it ("write(temp)",
    // "open(<index>)", ...) and `cause` holds the platform's error.
    failed,
  };
  Kind kind = Kind::failed;
  std::string operation;
  platform::Error cause{platform::ErrorKind::io, 0, {}, {}};

  // operation + " failed: " + the cause in words (platform::Error::reason:
  // the system's message for the error number, or the words of a failure
  // that had none).
  std::string description() const;
  friend bool operator==(const QuickNoteStoreError&, const QuickNoteStoreError&) = default;
};

// Where append put a note.
struct QuickNoteAppend {
  std::string monthFile;  // its absolute path
  // Set when the month file held bytes that are not UTF-8 (a person's
  // edit): the note went after them and they were left as they were.
  std::optional<MonthFileNotice> notice;
  friend bool operator==(const QuickNoteAppend&, const QuickNoteAppend&) = default;
};

class QuickNoteStore {
 public:
  // `home` + "/.local/share/klovi/quicknotes"; the application takes the
  // folder from AppEnvironment::quickNotesRootDir, which also honours
  // XDG_DATA_HOME.
  static std::string defaultRootDir(const std::string& home);

  // `fs` carries the journal and the appends; `folders` opens the folder for
  // a bullet removal (when empty, `fs`'s openFolder does); `random` names
  // its temporary files. `fs` and `random` must outlive the store.
  QuickNoteStore(std::string rootDir, platform::TimeZone timeZone, platform::FileSystem& fs,
                 platform::Random& random, StoreFolder::Opener folders = {});

  const std::string& rootDir() const { return rootDir_; }
  const platform::TimeZone& timeZone() const { return timeZone_; }
  // rootDir + "/quicknotes-index.jsonl".
  std::string indexPath() const;

  // "YYYY-MM" of `at` in `zone`.
  static std::string monthLabel(platform::Instant at, const platform::TimeZone& zone);

  // Appends one line to the journal (creating the folder and, with mode
  // 0644 less the umask, the journal). Not flushed to disk. Errors: failed
  // with operation "mkdir(<root>)", "open(<index>)" or "write(<index>)";
  // after a failed write the journal's next append cuts any torn bytes.
  [[nodiscard]] std::expected<void, QuickNoteStoreError> recordEvent(
      const QuickNoteIndexEvent& event) const;

  // The readable events in file order, from the journal's last 16 MiB; a
  // line cut by that window, a torn last line and lines that do not decode
  // are skipped. Never fails: a missing, non-regular (a symbolic link, a
  // FIFO: never waited on) or unreadable journal gives none.
  std::vector<QuickNoteIndexEvent> readIndex() const;
  // The same events as readIndex(), as views into one read of the journal.
  QuickNoteIndexSnapshot readIndexSnapshot() const;
  // The same events again, handed to `each` one at a time in file order as
  // the journal is read, on this thread, rather than gathered: their views
  // point into the snapshot returned, whose `events` stays empty.
  using IndexEventSink = std::function<void(const QuickNoteIndexEventView&)>;
  QuickNoteIndexSnapshot readIndexEach(const IndexEventSink& each) const;
  // The same events, the journal's window cut into at most `parts` runs of
  // at least a mebibyte (so at least one), each holding the lines that
  // begin within it, read and scanned at once on the load's worker threads
  // (the calling thread among them): `each` gets a run's number (0 for the
  // first in file order) and its events in file order, a run's calls one
  // at a time. Returns when every run is done; the views point into the
  // snapshot's `runs`.
  using IndexPartSink = std::function<void(std::size_t part, const QuickNoteIndexEventView&)>;
  QuickNoteIndexSnapshot readIndexInParts(std::size_t parts, const IndexPartSink& each) const;

  // Appends `text`, flattened to one line, as a bullet under the day of
  // `at` in the month file of `at`, written atomically; returns that month
  // file's absolute path. Every byte already in the file stays as it is,
  // also where it is not UTF-8: the note is appended all the same, and the
  // result's notice says where the first bad byte lies. Errors: failed with
  // "mkdir(<root>)", "read(<file>)" (unreadable: nothing written) or
  // "write(<file>)" (the old file stays whole).
  [[nodiscard]] std::expected<QuickNoteAppend, QuickNoteStoreError> append(
      const std::string& text, platform::Instant at) const;

  // Removes the one bullet under heading `day` with `time` and `text` from
  // the month file `path`: true when the file was replaced without it, false
  // when nothing was changed (not a month file directly in the folder, a
  // symbolic link, unreadable, no single match, or changed by someone else
  // while this worked); a file of any size is read whole. Every other byte stays as it is, also
  // where it is not UTF-8 (a bullet holding such bytes matches no text the
  // inbox shows, as it shows them replaced). The replacement keeps the
  // file's permission bits, extended attributes and access list and is
  // flushed with its folder. Errors: failed with "openat(<temp>)",
  // "write(temp)", "fchmod(temp)", "fsync(temp)", "close(temp)" or
  // "renameat(<temp> -> <name>)", the month file then unchanged and the
  // temporary file gone; bulletRemovedButNotDurable when only the folder
  // flush failed. Once its own temporary file exists, it also deletes the
  // temporary files killed removals left directly in the folder (regular
  // files of that name pattern, FORMAT.md, modified more than an hour before
  // its own), best effort and unreported; a removal still under way in
  // another process, whose file is younger, loses nothing.
  [[nodiscard]] std::expected<bool, QuickNoteStoreError> removeBullet(
      const std::string& path, const std::string& day, const std::string& time,
      const std::string& text) const;

  // The bullet line written for `text` at `at` ("- HH:MM " + the text's
  // lines trimmed of blanks and tabs, empty ones dropped, joined by one
  // blank), without its line feed.
  static std::string bulletLine(const std::string& text, platform::Instant at,
                                const platform::TimeZone& zone);

 private:
  std::string rootDir_;
  platform::TimeZone timeZone_;
  platform::FileSystem* fs_;
  platform::Random* random_;
  StoreFolder::Opener folders_;
};

}  // namespace klovi::voice
