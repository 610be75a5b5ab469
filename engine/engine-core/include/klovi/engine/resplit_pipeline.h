// ResplitPipeline: the building blocks of a resplit, the division of one
// long recording's transcript into pieces that become notes of their own.
// The audio is never cut: every piece names the whole recording and its
// stretch of it. Here: the resplit log, the slicing of the transcript, the
// cleaning filters with the microphone-silence cache, the segment list of
// the candidates output, a piece's title, file name and note text, the
// destination of a bucket and the writing of a piece to it, and the archive
// of the note that was split. Byte forms of the piece note, the archive
// header and the silence cache: engine/engine-core/FORMAT.md, "Resplit".
//
// Nothing here talks to a language model or the delivery router. Pure
// functions are safe on any thread; the rest reach files only through the
// FileSystem given and block on it. The title and slug expressions are
// compiled once per process.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "klovi/json/json_value.h"
#include "klovi/platform/environment.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/time_zone.h"
#include "klovi/transcription/segment.h"
#include "klovi/transcription/silence_detection.h"

namespace klovi::engine {

class ResplitPipeline {
 public:
  ResplitPipeline() = delete;

  // The resplit's diagnostics: "[resplit] " (or "[resplit <tag>] " with
  // KLOVI_RESPLIT_LOG_TAG, read once when the log is made), the message
  // with its control characters and line breaks as spaces, and a line feed,
  // in one write. `err` must outlive the log; one thread at a time.
  class Log {
   public:
    Log(std::ostream& err, platform::Environment& env);
    void operator()(std::string_view message) const;
    const std::string& prefix() const { return prefix_; }
    // The stream the log writes to, for lines that go out unprefixed.
    std::ostream& stream() const { return err_; }

   private:
    std::ostream& err_;
    std::string prefix_;
  };

  // "[resplit <tag>] " for a tag that is not empty once its controls, line
  // breaks and brackets are spaces and it is trimmed; else "[resplit] ".
  static std::string logPrefix(const std::optional<std::string>& tag);
  // `text` with every scalar below 32, from 127 to 159, and every line
  // break as a space.
  static std::string sanitisedLogText(std::string_view text);

  struct ResplitError {
    enum class Kind { writeFailed, unknownDestination };
    Kind kind = Kind::writeFailed;
    std::string message;
    // The message; "unknown destination: " + message for unknownDestination.
    std::string text() const;
    friend bool operator==(const ResplitError&, const ResplitError&) = default;
  };

  // Where one piece goes.
  struct Destination {
    enum class Type { newNote, marker, profile, discard };
    Type type = Type::discard;
    std::string path = {};                      // newNote: a note file or a folder
    std::string notePath = {};                  // marker
    std::string markerId = {};                  // marker
    std::optional<std::string> profileId = {};  // profile: trimmed, none when empty

    // "new", "marker", "profile" or "discard".
    std::string_view typeWord() const;

    // The bucket's "destination" object. Errors (unknownDestination): a
    // missing or non-string "type" ("<missing>"), a "new" without a
    // non-empty "path", a "marker" without non-empty "note_path" and
    // "marker_id", a "profile" whose "profile_id" is neither absent, null
    // nor a string, and any other type word (the word itself; compared
    // case-sensitively).
    [[nodiscard]] static std::expected<Destination, ResplitError> parse(
        const json::JSONValue::Object& object);

    friend bool operator==(const Destination&, const Destination&) = default;
  };

  // Device, inode, size, modification seconds and nanoseconds, change
  // seconds and nanoseconds.
  using FileIdentity = std::array<std::int64_t, 7>;
  // Through lstat: a regular file or a symbolic link; none otherwise.
  static std::optional<FileIdentity> fileIdentity(platform::FileSystem& fs,
                                                  const std::string& path);
  // Through stat (links followed): regular files only.
  static std::optional<FileIdentity> regularFileIdentity(platform::FileSystem& fs,
                                                         const std::string& path);
  // Whether `path` (links followed) is a regular file that opens for
  // reading.
  static bool isReadableRegularFile(platform::FileSystem& fs, const std::string& path);

  // Silence intervals of the microphone track on the recording's timeline.
  using SilenceProvider = std::function<std::vector<SilenceInterval>()>;

  // The segments through the hallucination filter, then (KLOVI_DEDUP_CROSS_
  // TRACK, on by default) the cross-track bleed removal, then
  // (KLOVI_MIC_VAD_ENABLED, on by default) the microphone silence filter on
  // `silence`'s intervals, or micSilence(audioPath) without a provider. Each
  // filter that removes segments logs how many, followed by `label`.
  static std::vector<Segment> clean(const std::vector<Segment>& segments,
                                    const std::string& audioPath, std::string_view label,
                                    const SilenceProvider& silence, platform::FileSystem& fs,
                                    platform::Environment& env, const Log& log);

  // The microphone track's silences (noise floor KLOVI_MIC_VAD_NOISE_DB,
  // default -35; shortest KLOVI_MIC_VAD_MIN_SILENCE_SECONDS, default 1),
  // from the cache "<audio>.silence-session.json" when it was made with the
  // same settings from the same file, else measured and cached (atomically;
  // a failed cache write is ignored). A one-track recording has none (and
  // caches that); a recording that cannot be read has none, uncached.
  static std::vector<SilenceInterval> micSilence(const std::string& audioPath,
                                                 platform::FileSystem& fs,
                                                 platform::Environment& env);

  // The segments whose start (0 when not a number) lies in [start, end)
  // (no end: to the end), with "start" and a numeric "end" re-based to the
  // bucket start as doubles; other keys unchanged.
  static std::vector<Segment> slice(const std::vector<Segment>& segments, double start,
                                    std::optional<double> end);

  // The largest segment end ("end", else "start", else 0; non-finite as 0);
  // 0 for no segments.
  static double duration(const std::vector<Segment>& segments);

  // One {"start","end","text"[,"speaker"]} object per segment with a finite
  // start, for the candidates output.
  static json::JSONValue::Array segmentList(const std::vector<Segment>& segments);

  // The first "**TL;DR:** ..." line's text without trailing full stops,
  // else the first "## " heading that does not contain "Summary", at most
  // 80 characters; else `fallback`.
  static std::string title(std::string_view summary, std::string_view fallback);

  // A file-name stem: word characters, white space and "-" kept, runs of
  // white space and "-" as one "-", lower-cased, NFC, at most 60
  // characters; "untitled" when nothing is left.
  static std::string slug(std::string_view title);

  // The piece note: a front matter naming the title, the whole recording
  // and the piece's range, then the summary with the transcript folded
  // below it, or the transcript alone without a summary.
  static std::string noteBody(std::string_view title, std::string_view sourceAudio, double start,
                              std::optional<double> end, std::string_view summary,
                              std::string_view transcript);

  // Writes a piece note for a new or marker destination and answers its
  // path; none for discard. A new note never replaces a file (the first
  // free numbered name is taken); a marker note gets the piece in place of
  // its marker comment, or appended when the comment is missing, and a
  // marker note that is missing gets a new note beside it. Every write is
  // atomic. Errors: writeFailed naming the path (folder or write failure),
  // unknownDestination for a profile destination, which is delivered
  // instead.
  [[nodiscard]] static std::expected<std::optional<std::string>, ResplitError> write(
      const std::string& text, const Destination& destination, std::string_view title,
      std::chrono::system_clock::time_point now, platform::FileSystem& fs,
      platform::Environment& env, const Log& log);

  // A write decided but not made: the file, its whole new content, and the
  // log lines of the decision.
  struct PlannedWrite {
    std::string path;
    std::string content;
    std::optional<std::uint32_t> mode;  // none: the file keeps its own
    std::vector<std::string> lines;     // logged before the write
    bool newNote = true;                // "wrote new note: " follows the write
  };

  // What write() would do for a new or marker destination (none for
  // discard, after its log line), without writing. Errors as write()'s
  // before the write.
  [[nodiscard]] static std::expected<std::optional<PlannedWrite>, ResplitError> plan(
      const std::string& text, const Destination& destination, std::string_view title,
      std::chrono::system_clock::time_point now, platform::FileSystem& fs,
      platform::Environment& env, const Log& log);

  // Makes a planned write: its folder with the missing parents, then the
  // content atomically. Logs the plan's lines first. Error: writeFailed
  // naming the path.
  [[nodiscard]] static std::expected<void, ResplitError> commit(const PlannedWrite& planned,
                                                                platform::FileSystem& fs,
                                                                const Log& log);

  // `note` with the `length` bytes at `offset` replaced by `piece`.
  static std::string replacingMarker(std::string_view note, std::size_t offset, std::size_t length,
                                     std::string_view piece);

  // Keeps the note at `notePath` in `folder` (created with its parents) as
  // "<stem>-pre-split-<yyyy-MM-dd_HH-mm-ss>.md" (a free name) under a header
  // naming the note and `pieces`, then removes the note only when it is
  // still the file that was read. Answers the archive's path. Errors
  // (writeFailed): the note is not a readable regular file, cannot be read,
  // the folder cannot be made or the copy cannot be written; the note is
  // then untouched.
  [[nodiscard]] static std::expected<std::string, ResplitError> archiveSource(
      const std::string& notePath, const std::string& folder,
      const std::vector<std::string>& pieces, std::chrono::system_clock::time_point now,
      const platform::TimeZone& zone, platform::FileSystem& fs, const Log& log);
};

}  // namespace klovi::engine
