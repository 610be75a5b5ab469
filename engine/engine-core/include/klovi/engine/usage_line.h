// The usage-ledger line: one JSON object per finished recording, import or
// retry event, composed by hand with its keys in one fixed order (the byte
// format is in engine/engine-core/FORMAT.md, "Usage-ledger line").
//
// Readers of usage.jsonl (the recordings library, usage statistics,
// artifact-stats) rely on that order and on the number formats, so the line
// is never produced by a JSON encoder.
//
// Pure functions apart from the transcript read of usageLine and the audio
// probe (through the given file system, its budget on the given clock); safe
// on any thread.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "klovi/transcription/transcript.h"

namespace klovi::platform {
class Clock;
class FileSystem;
}  // namespace klovi::platform

namespace klovi::engine {

// The "structured" object of a line: the outcome of the structured
// extraction.
struct UsageStructuredRecord {
  std::string status;                 // "ok", "empty", "failed", "skipped"
  std::optional<std::string> reason;  // kebab-case reason word
  bool belowFloor = false;
  std::int64_t decisions = 0;
  std::int64_t actionItems = 0;
  std::int64_t droppedTotal = 0;

  friend bool operator==(const UsageStructuredRecord&, const UsageStructuredRecord&) = default;
};

// The optional inputs of a line; every one absent by default.
struct UsageLineOptions {
  std::optional<std::string> target;  // note the run wrote
  std::optional<std::string> marker;  // the recording's marker id
  std::optional<std::string> source;  // "import" or "import-audio"
  std::optional<UsageStructuredRecord> structured;
  std::optional<std::string> errorClass;    // of a failed summary
  std::optional<std::string> fallbackFrom;  // provider that failed first
  std::optional<std::string> summaryProvider;
  std::optional<std::string> summaryModel;
};

struct UsageLineError {
  enum class Kind {
    kNotRegularFile,  // cannot be opened, is a symbolic link or not a regular file
    kTooLarge,        // larger than kMaxUsageTranscriptBytes
    kDecode,          // not a transcript document
  };
  Kind kind = Kind::kNotRegularFile;
  std::string detail;  // the decoding error's text for kDecode

  // "notRegularFile", "tooLarge", or the decoding error's text.
  std::string description() const;
};

inline constexpr std::size_t kMaxUsageTranscriptBytes = 67'108'864;

// The word sets, in the order the system names them.
inline constexpr std::array<std::string_view, 4> kLedgerErrorClasses = {"auth", "rate_limit",
                                                                        "connection", "other"};
inline constexpr std::array<std::string_view, 4> kLedgerFallbackProviders = {"openai", "anthropic",
                                                                             "azure", "ollama"};
inline constexpr std::array<std::string_view, 5> kLedgerSummaryProviders = {
    "openai", "anthropic", "azure", "ollama", "local-mlx"};

// The line of a recording: the transcript at `transcriptPath` is counted
// (opened without following a symbolic link; at most 64 MiB); dur_sec is the
// audio file's duration when it can be read, else the span of the segments.
// Errors: kNotRegularFile, kTooLarge, kDecode.
[[nodiscard]] std::expected<std::string, UsageLineError> usageLine(
    platform::FileSystem& fs, platform::Clock& clock, const std::string& transcriptPath,
    const std::optional<std::string>& audio, std::int64_t timestamp, std::string_view status,
    std::string_view summary, const UsageLineOptions& options);

// The line of a transcript already in memory; dur_sec is the span, replaced
// by the audio file's duration only when `measureAudio` is set and one is
// found.
std::string importUsageLine(platform::FileSystem& fs, platform::Clock& clock,
                            const Transcript& transcript, const std::optional<std::string>& audio,
                            bool measureAudio, std::int64_t timestamp, std::string_view status,
                            std::string_view summary, const UsageLineOptions& options);

// The line of segments already in memory, dur_sec their span; no audio is
// measured (a piece of a longer recording).
std::string segmentsUsageLine(const std::vector<Segment>& segments,
                              const std::optional<std::string>& audio, std::int64_t timestamp,
                              std::string_view status, std::string_view summary,
                              const UsageLineOptions& options);

// The line of a run without a transcript: zero counts, dur_sec from the
// audio or 0.0.
std::string noTranscriptUsageLine(platform::FileSystem& fs, platform::Clock& clock,
                                  const std::optional<std::string>& audio, std::int64_t timestamp,
                                  std::string_view status, std::string_view summary,
                                  const UsageLineOptions& options);

// The line of a retry event: zero counts, status and summary "ok",
// "event":"retry"; source and error class are not written.
std::string retryEventLine(std::int64_t timestamp, const std::optional<std::string>& audio,
                           const UsageLineOptions& options);

// A short human-readable summary of a line ("12 min · 1,234 words · you 40%
// / others 60%"), or none when the line does not parse or has neither words
// nor duration.
std::optional<std::string> usageBlurb(std::string_view line);

// Fragment builders shared with other ledger lines. Each returns the text to
// add after the preceding key, starting with ",", or nothing. Texts are
// escaped by the JSON writer's ledgerLine policy: \t \n \r \" \\ and \u00XX
// for other controls; everything else (DEL and non-ASCII) copied;
// ill-formed UTF-8 becomes U+FFFD so the line stays valid JSON.
void appendStringField(std::string_view key, const std::optional<std::string>& value,
                       std::string& line);
std::string structuredField(const std::optional<UsageStructuredRecord>& record);
std::string errorClassField(const std::optional<std::string>& errorClass);
std::string fallbackFromField(const std::optional<std::string>& provider,
                              std::string_view summaryWord);
std::string summaryProviderFields(const std::optional<std::string>& provider,
                                  const std::optional<std::string>& model,
                                  std::string_view summaryWord);

// Lowercased, letters only; an empty result becomes "unknown".
std::string lettersLowercased(std::string_view s);

// 1 to 128 bytes, each an ASCII letter or digit or one of . _ : / @ + -
bool isValidSummaryModel(std::string_view model);

}  // namespace klovi::engine
