// Sidecar: the summary-failure sidecar, a small JSON file beside a recording
// that says why its summary is missing, so that the application and the
// retry script can show the cause and try again. Byte format: FORMAT.md
// ("Summary-failure sidecar").
//
// Two write forms: one for the `summarize` verb, which takes every path and
// id from the environment the processing pipeline sets, and one for the
// import verb, which is handed them. Both replace the file atomically: a
// reader sees the old file, no file, or the whole new one.
//
// Thread-safe as the FileSystem given; every call blocks on file I/O.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "klovi/platform/file_system.h"
#include "klovi/summarize/env_map.h"
#include "klovi/summarize/error_class.h"
#include "klovi/summarize/log_sink.h"

namespace klovi::summarize {

class Sidecar {
 public:
  Sidecar() = delete;

  // Appended to the audio file's path to name its sidecar.
  static constexpr std::string_view suffix = ".summary.failed";

  // The sidecar path for `env`: KLOVI_AUDIO_FILE trimmed of white space and
  // line breaks, plus suffix; none when that variable is missing or blank.
  static std::optional<std::string> path(const EnvMap& env);

  // The file's bytes: the seven keys, pretty-printed with sorted keys,
  // slashes escaped, a line feed after the closing brace. Each optional
  // text is written when it is not blank after trimming white space and
  // line breaks, else null; texts are written as given (untrimmed).
  static std::string document(ErrorClass errorClass, std::string_view message,
                              const std::optional<std::string>& provider,
                              const std::optional<std::string>& audioFile,
                              const std::optional<std::string>& targetFile,
                              const std::optional<std::string>& markerId,
                              std::string_view timestamp);

  // The `summarize` form: writes path(env) with "audio_file", "target_file"
  // and "marker_id" from KLOVI_AUDIO_FILE, KLOVI_TARGET_FILE and
  // KLOVI_MARKER (each trimmed) and the provider unchanged. Does nothing
  // and says nothing when KLOVI_AUDIO_FILE is missing or blank. A failure
  // sends "summarize: failed to write sidecar: <why>" to `log` and is
  // otherwise swallowed: the summary run's outcome must not change.
  static void write(ErrorClass errorClass, std::string_view message,
                    const std::optional<std::string>& provider, const EnvMap& env,
                    std::string_view timestamp, platform::FileSystem& fs,
                    const LogSink& log = standardErrorLog);

  // The import form: writes the sidecar at `path` from the given values.
  // True when the file was written. A failure sends "<logPrefix>: failed to
  // write sidecar: <why>" to `log`, leaves no partial file, and gives false.
  // Requires: the folder of `path` exists (else false).
  static bool write(const std::string& path, ErrorClass errorClass, std::string_view message,
                    const std::optional<std::string>& provider,
                    const std::optional<std::string>& audioFile,
                    const std::optional<std::string>& targetFile,
                    const std::optional<std::string>& markerId, std::string_view timestamp,
                    std::string_view logPrefix, platform::FileSystem& fs,
                    const LogSink& log = standardErrorLog);

  // Removes path(env). Does nothing when KLOVI_AUDIO_FILE is missing or
  // blank; a missing file and every removal error are ignored.
  static void clear(const EnvMap& env, platform::FileSystem& fs);

  // `time` as an ISO 8601 internet date-time in UTC to the second, e.g.
  // "2026-03-04T09:15:00Z": the "timestamp" both callers pass.
  static std::string timestamp(std::chrono::system_clock::time_point time);

  // Whether a successful run should keep an old sidecar: KLOVI_NO_AUTO_CLEAR
  // trimmed of spaces and tabs is exactly "1".
  static bool autoClearDisabled(const EnvMap& env);
};

}  // namespace klovi::summarize
