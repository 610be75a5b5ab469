// app::NotesDrainLog: the notes drain's lines in the processing log
// <state>/transcribe.log, shared with the recording pipeline: one
// "[yyyy-MM-dd HH:mm:ss] [notes-drain] <text>" line (local time) per
// attempt and per reconciled intent. Each line's text is capped at 2000
// Unicode scalars and kept on one line; the file itself is not capped.
//
// The drain never creates the log: without one, or when it is a link or
// not a regular file, lines are dropped. Logging never fails the caller.
//
// Threading: holds no state beyond its path; each line opens, writes and
// closes the file. Any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "klovi/app/notes_drain/notes_drain_records.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/file_system.h"

namespace klovi::app {

class NotesDrainLog {
 public:
  enum class Trigger { automatic, retry };

  static constexpr std::size_t kTextLimit = 2000;
  static constexpr std::size_t kMessageLimit = 2001;

  // `fs` and `clock` must outlive the log.
  NotesDrainLog(platform::FileSystem& fs, platform::Clock& clock, std::string path)
      : fs_(&fs), clock_(&clock), path_(std::move(path)) {}
  // On <stateDir>/transcribe.log.
  static NotesDrainLog forStateDir(platform::FileSystem& fs, platform::Clock& clock,
                                   const std::string& stateDir);

  const std::string& path() const { return path_; }

  // Appends one stamped line of `text`.
  void write(std::string_view text) const;

  // "delivered[ as a new note] <fields>" or "delivery failed outcome=<kind>
  // <fields> — <message>", fields being artifact=, profile=, connector=,
  // receipt= (or "none") and trigger=.
  void attempt(const NotesDrainCandidate& candidate, const NotesDrainAttemptOutcome& outcome,
               const std::optional<std::string>& receiptId, Trigger trigger, bool asNewNote) const;

  void reconciled(const NotesDrainRecovery::Closure& closure) const;

  // The one-line text write() stamps: controls and line breaks as spaces,
  // cut to 2000 scalars with " …(truncated)" after a cut.
  static std::string lineText(std::string_view text);
  static std::string attemptText(const NotesDrainCandidate& candidate,
                                 const NotesDrainAttemptOutcome& outcome,
                                 const std::optional<std::string>& receiptId, Trigger trigger,
                                 bool asNewNote);
  static std::string reconciledText(const NotesDrainRecovery::Closure& closure);

 private:
  platform::FileSystem* fs_;
  platform::Clock* clock_;
  std::string path_;
};

}  // namespace klovi::app
