// JoinRecordings: joins several recordings of one meeting into one MPEG-4
// audio file without re-encoding, by track position (track 0, the system
// audio, of every input to track 0; track 1, the microphone, to track 1),
// the inputs one after another in time. Also names the joined file after the
// earliest input, claims names without ever replacing a file, writes the
// note stub with its pending marker, finds the vault above a note, decides
// where a note goes from a default note path, and probes recordings for
// `join inspect`. The file names, the stub and the marker:
// engine/engine-core/FORMAT.md, "Join".
//
// Files are reached only through the context's FileSystem. Every call blocks
// its caller; one join at a time per Context.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "klovi/delivery/core/destination_connector.h"
#include "klovi/json/json_value.h"
#include "klovi/platform/environment.h"
#include "klovi/platform/error.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/random.h"
#include "klovi/platform/time_zone.h"

namespace klovi::engine::JoinRecordings {

// What the join operations reach and where their diagnostics go. `log`
// receives one message at a time, without the "[join] " prefix or a line
// feed. Every reference must outlive the calls.
struct Context {
  platform::FileSystem& fs;
  platform::Environment& env;
  platform::Random& random;
  platform::TimeZone zone;  // local time of names, timestamps and the stub
  std::int64_t pid = 0;     // names this run's temporary files
  std::function<void(std::string_view)> log;
};

// One audio track of an input: its position among the file's audio tracks,
// short codec name, channels, and time range in seconds (0 when not finite
// or negative).
struct TrackInfo {
  int index = 0;
  std::string codecName;
  int channels = 0;
  double start = 0;
  double duration = 0;

  double end() const { return start + duration; }
  friend bool operator==(const TrackInfo&, const TrackInfo&) = default;
};

struct Media;  // the demuxed recording, for the join only

// One input recording after loading: the resolved path, its audio tracks in
// file order and its span (the latest track end), the stretch it occupies
// in the joined file.
struct Input {
  std::string path;
  std::vector<TrackInfo> tracks;
  double span = 0;
  std::shared_ptr<const Media> media;
};

// The placed joined file, the audio tracks read back from it and its span.
struct Outcome {
  std::string path;
  int streamCount = 0;
  double durationSeconds = 0;
};

class JoinError {
 public:
  enum class Kind { missing, unreadable, noAudio, joinFailed, trackCountDropped };

  static JoinError missing(std::string path);
  static JoinError unreadable(std::string path, std::string reason);
  static JoinError noAudio(std::string path);
  static JoinError joinFailed(std::string message);
  static JoinError trackCountDropped(int from, int to);

  Kind kind() const { return kind_; }
  // The line the command line logs ("input missing: <path>", ...).
  std::string description() const;
  // 2 for missing, unreadable and noAudio; 3 for joinFailed and
  // trackCountDropped.
  int exitCode() const;

  friend bool operator==(const JoinError&, const JoinError&) = default;

 private:
  JoinError(Kind kind, std::string text, std::string reason, int from, int to)
      : kind_(kind), text_(std::move(text)), reason_(std::move(reason)), from_(from), to_(to) {}
  Kind kind_;
  std::string text_;    // the path, or the message of joinFailed
  std::string reason_;  // unreadable's reason
  int from_ = 0;
  int to_ = 0;
};

// Loads one recording (a resolved path): its audio tracks, their ranges and
// codecs. With `verifyDecoding`, one sample of every track with audio is
// read, and a recording whose tracks all have no audio is noAudio. Samples
// that lie past the end of the file (a recording cut short) are not part of
// any range. Errors: unreadable (not a recording, or a sample that cannot be
// read), noAudio (no audio track, or with `verifyDecoding` none with audio).
[[nodiscard]] std::expected<Input, JoinError> loadInput(const std::string& path,
                                                        bool verifyDecoding, Context& context);

// Loads the resolved `paths` in order with the decoding proof, logging a
// line per input and a warning when their track counts disagree. Errors:
// missing for a path that is not a regular file, else those of loadInput;
// the first error ends the reading.
[[nodiscard]] std::expected<std::vector<Input>, JoinError> readInputs(
    const std::vector<std::string>& paths, Context& context);

// Joins `inputs` into a new file in `folder` (which must exist), named by
// joinedName and claimed without replacing anything. Track i of each input
// goes to track i; a position no input has audio for is left out, the
// later positions moving up; a track's stretches without audio are filled
// with silent frames of its own codec, so every track runs continuously
// from the start. Errors: joinFailed (a track whose inputs differ in codec,
// sample rate or channels, a failed write, no free name, ...),
// trackCountDropped (the file read back has fewer audio tracks). Whatever
// the outcome, no temporary file is left; on failure no name is claimed.
[[nodiscard]] std::expected<Outcome, JoinError> join(const std::vector<Input>& inputs,
                                                     const std::string& folder, Context& context);

// The `join inspect` entry of `path` (unresolved): "path", "exists" and,
// for a regular file, "streams", "stream_count", "duration_seconds",
// "timestamp", "sort_key", "size_bytes". Never fails: a file that cannot be
// probed is logged and shows no streams.
json::JSONValue::Object inspect(std::string_view path, Context& context);

// The 19-character YYYY-MM-DD_HH-MM-SS that begins `fileName`, or none.
std::optional<std::string> timestampStem(std::string_view fileName);

// Seconds since 1970 of a stem read as local time in `zone`; none for a
// date or time out of range (a second of 60 or 61 is accepted).
std::optional<double> parseStem(std::string_view stem, const platform::TimeZone& zone);

// `seconds` as local time in `zone` with the Unicode pattern `pattern` ("" when
// it cannot be formatted); a time that is not finite counts as 0.
std::string formatLocal(std::string_view pattern, double seconds, const platform::TimeZone& zone);

// The recording's timestamp text (YYYY-MM-DD_HH-MM-SS) and the same moment
// in seconds since 1970: from its file name's stem when valid, else from the
// file's modification time (0 when it cannot be examined).
struct Timestamp {
  std::string text;
  double sortKey = 0;
};
Timestamp timestamp(const std::string& path, Context& context);

// folder/<text of the earliest input>_joined.m4a, or _joined-2.m4a, -3, ...
// when something (a dangling link too) already has that name.
std::string joinedName(const std::vector<std::string>& paths, const std::string& folder,
                       Context& context);

// "TRANSCRIPT_PENDING_JOINED_" + whole seconds since 1970 + "_" + pid.
std::string pendingMarker(std::chrono::system_clock::time_point date, std::int64_t pid);

// The two-line placeholder note carrying `marker`, stamped with `date` in
// local time.
std::string noteStub(std::string_view marker, std::chrono::system_clock::time_point date,
                     const platform::TimeZone& zone);

// Claiming `to` for the file at `from` without replacing anything. A
// sequence of claims shares `exclusiveCreate`, initially false: once the
// file system refuses an exclusive rename (logged once), the sequence claims
// by exclusive create (renameOverExclusiveCreate).
enum class Claim { claimed, taken, failed };
struct ClaimResult {
  Claim claim = Claim::failed;
  std::string reason;  // a failed claim's cause in words (platform::Error::reason)
};
ClaimResult claimName(const std::string& from, const std::string& to, bool& exclusiveCreate,
                      Context& context);

// Writes `text` as a new note at `path`, or beside it (base-2.ext up to
// base-256.ext) when the name is taken; answers the path written. Never
// replaces a file; no temporary file stays. Errors: the platform error of
// creating the folder or writing the temporary file; joinFailed when no
// name is free or a claim fails.
using NoteError = std::variant<platform::Error, JoinError>;
std::string describe(const NoteError& error);
[[nodiscard]] std::expected<std::string, NoteError> writeNoteExclusively(std::string_view text,
                                                                         const std::string& path,
                                                                         Context& context);

// The nearest folder above `notePath` that holds a ".obsidian" folder.
std::optional<std::string> vaultRoot(const std::string& notePath, platform::FileSystem& fs);

// Where a note goes when only a default note path is given: a note path for
// a stub (`standalone` false), or the display name of the meeting
// destination that places the note itself (`standalone` true).
struct DefaultPlacement {
  bool standalone = false;
  std::string value;
  friend bool operator==(const DefaultPlacement&, const DefaultPlacement&) = default;
};
DefaultPlacement defaultPlacement(
    const std::string& defaultNote, const std::map<std::string, std::string>& env,
    const std::vector<std::shared_ptr<delivery::DestinationConnector>>& connectors,
    Context& context);
// The same with the engine's own connectors.
DefaultPlacement defaultPlacement(const std::string& defaultNote,
                                  const std::map<std::string, std::string>& env, Context& context);

}  // namespace klovi::engine::JoinRecordings
