// app::TranscribeLogReader: the reading side of transcribe.log, the one text
// log that the processing pipeline, the application and its services
// append progress and error lines to. The log sheet shows the lines that
// concern one recording, import or undelivered note (its subject's keys),
// or simply the last lines, from a bounded tail of the log.
//
// The log is opened without following a symbolic link and only as a
// regular file: a link, folder or pipe in its place reads as no log. Other
// processes append to it at any time; no lock is taken and bytes appended
// after its size was taken are not part of an excerpt.
//
// Threading: stateless functions; any thread. read() and prepareForOpen()
// block on the file system and belong off the main thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "klovi/app/history/transcribe_log_subject.h"
#include "klovi/platform/file_system.h"

namespace klovi::app {

struct TranscribeLogLine {
  int id = 0;        // position in the excerpt, from 0
  std::string text;  // without its line break; invalid UTF-8 as U+FFFD
  bool isWarning = false;

  friend bool operator==(const TranscribeLogLine&, const TranscribeLogLine&) = default;
};

struct TranscribeLogExcerpt {
  std::string logPath;
  bool logExists = false;                // the log opened as a regular file
  std::vector<TranscribeLogLine> lines;  // oldest first
  bool filtered = false;                 // chosen by the subject's keys, not just the last lines
  bool droppedOlderBytes = false;        // the log was longer than the byte budget
  int omittedLines = 0;                  // matching lines left out by the line limit; 0 unfiltered

  bool isEmpty() const { return lines.empty(); }
  // The lines' texts joined by "\n", nothing before or after.
  std::string text() const;

  friend bool operator==(const TranscribeLogExcerpt&, const TranscribeLogExcerpt&) = default;
};

class TranscribeLogReader {
 public:
  TranscribeLogReader() = delete;

  static constexpr long long kDefaultTailBytes = 8'388'608;
  static constexpr long long kMaxTailBytes = 33'554'432;
  static constexpr int kTailLineCount = 200;
  static constexpr int kMaxLines = 2'000;
  // A line holding any of these, byte for byte, is a warning.
  static constexpr std::string_view kWarningMarkers[] = {"\u2717", "\u26a0",       "failed",
                                                         "FAIL",   "error_class=", "error:",
                                                         "Error:", "FATAL",        "warning:"};

  // stateDir + "/transcribe.log".
  static std::string logPath(std::string_view stateDir);

  // `tailBytes` within 0..kMaxTailBytes.
  static long long effectiveTailBytes(long long tailBytes);

  // The excerpt of the log's last effectiveTailBytes(tailBytes) bytes (a line
  // cut by the start of that range is dropped). With a subject that has
  // keys: the non-empty lines holding one of them (bytes, case-sensitive),
  // at most `maxLines`, the newest kept and the rest counted in
  // omittedLines. Otherwise the last `tailLines` lines, empty ones included.
  // Limits below 1 count as 1. Never fails: a missing or irregular log gives
  // logExists false and no lines; a read error keeps what was read before.
  static TranscribeLogExcerpt read(platform::FileSystem& fs, std::string_view stateDir,
                                   const std::optional<TranscribeLogSubject>& subject,
                                   long long tailBytes = kDefaultTailBytes,
                                   int tailLines = kTailLineCount, int maxLines = kMaxLines);

  // Makes the log ready to be opened in another application: secures the
  // state folder (created when missing, owner-only), creates an empty log
  // (0600, exclusively, never through a link) when nothing is at its path,
  // and gives the log's "file://" address when it is a regular file. None
  // for a link, folder or anything else in its place, which is left alone.
  static std::optional<std::string> prepareForOpen(platform::FileSystem& fs,
                                                   const std::string& stateDir);
};

}  // namespace klovi::app
