// ServeProtocol: the line protocol of the job server
// (`klovi-engine transcribe --serve`). A client writes one request line per
// job on the server's standard input: the audio path, a tab, the output
// path, a line feed. The server answers with one JSON object per line on its
// standard output: a serving line once the model is loaded, one result line
// per job and an exit line as its last line. engine/transcription/SERVE_FORMAT.md
// describes the lines byte for byte.
//
// Everything here is pure formatting and parsing, apart from
// MemoryReport::current(), which reads the process's own memory figures.
// All functions are reentrant.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace klovi::engine {

class ServeProtocol {
 public:
  ServeProtocol() = delete;

  // The longest request line in bytes, its line feed not counted.
  static constexpr std::size_t kMaxRequestBytes = 8192;

  // The longest failure message of a result line, in bytes of UTF-8.
  static constexpr std::size_t kMaxMessageBytes = 300;

  struct Request {
    std::string audioPath;  // absolute, used exactly as received
    std::string outPath;    // absolute, used exactly as received
    bool operator==(const Request&) const = default;
  };

  // Why a request line was refused, in the order the checks run.
  enum class RequestError {
    kTooLong,
    kNotTwoFields,
    kEmptyField,
    kControlCharacter,
    kRelativePath,
    kInvalidUtf8,
  };

  // Why the server ended.
  enum class ExitReason {
    kEof,
    kIdle,
    kLockBusy,
    kLockContended,
    kMaxJobs,
    kIoError,
    kBadRequest,
  };

  // The server's memory use, in KiB.
  struct MemoryReport {
    std::int64_t rssKB = 0;        // resident size
    std::int64_t footprintKB = 0;  // memory only this process holds (private, swapped included)

    // This process's figures (VmRSS, and RssAnon plus VmSwap, from
    // /proc/self/status); none when they cannot be read or either is 0.
    static std::optional<MemoryReport> current();

    bool operator==(const MemoryReport&) const = default;
  };

  // A job's outcome: success, or failure with an error class ("transcribe"
  // or "lock-busy") and a message.
  struct Outcome {
    bool ok = true;
    std::string errorClass;
    std::string message;

    static Outcome success() { return {}; }
    static Outcome failure(std::string errorClass, std::string message) {
      return {false, std::move(errorClass), std::move(message)};
    }
  };

  // The request in `line` (its bytes without the line feed). Fails with the
  // first check that refuses it: kTooLong over kMaxRequestBytes;
  // kNotTwoFields unless exactly one tab; then the audio field, then the
  // output field: kControlCharacter for a byte below 0x20 or 0x7F,
  // kEmptyField, kInvalidUtf8, kControlCharacter for a forbidden scalar,
  // kRelativePath unless it begins with "/".
  [[nodiscard]] static std::expected<Request, RequestError> parse(std::string_view line);

  // True when `text` holds a scalar of general category Cc (U+0000 to
  // U+001F, U+007F to U+009F), Zl (U+2028) or Zp (U+2029). Ill-formed bytes
  // are not such scalars.
  static bool containsForbiddenScalar(std::string_view text);

  // "eof", "idle", "lock-busy", "lock-contended", "max-jobs", "io-error" or
  // "bad-request".
  static std::string_view rawValue(ExitReason reason);
  // The reason written exactly as `raw` (case-sensitive); none otherwise.
  static std::optional<ExitReason> exitReason(std::string_view raw);

  // The name of a request error ("tooLong", ...), for people.
  static std::string_view name(RequestError error);

  // The serving line without its line feed:
  // {"footprint_kb":..,"model":..,"pid":..,"rss_kb":..,"stage":"serving"},
  // the memory keys only with a report.
  static std::string servingLine(pid_t pid, std::string_view model,
                                 const std::optional<MemoryReport>& memory);

  // The result line of job `job` without its line feed; "ms" only with
  // `milliseconds`, the memory keys only with a report, "error_class" and
  // "message" only on failure (the message cut to kMaxMessageBytes bytes,
  // line feeds made spaces, malformed UTF-8 replaced by U+FFFD).
  static std::string resultLine(std::int64_t job, const Outcome& outcome,
                                std::optional<std::int64_t> milliseconds,
                                const std::optional<MemoryReport>& memory);

  // {"jobs":N,"reason":"<raw>","stage":"exit"}
  static std::string exitLine(ExitReason reason, std::int64_t jobs);

  // The message of a failed result as it goes on the wire (see resultLine).
  static std::string wireMessage(std::string_view message);
};

}  // namespace klovi::engine
