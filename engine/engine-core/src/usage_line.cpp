/*
 * Composes the JSON text of one usage record by hand, so the code itself fixes the order of the
 * keys. A line is a head of nine keys that are present in each record, followed by a tail whose
 * optional fields bring their own leading comma or are empty. The entry points differ in where the
 * figures come from: a transcript file, a decoded transcript, bare segments, or no transcript at
 * all. A retry event shares the head but adds its own fields. No line feed is appended.
 */
#include "klovi/engine/usage_line.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "audio_duration.h"
#include "klovi/engine/internal/engine_text.h"
#include "klovi/json/writer.h"
#include "klovi/platform/file_system.h"

namespace klovi::engine {
namespace {

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& words, std::string_view word) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

// A text between the line's quotes.
std::string escaped(std::string_view text) {
  return json::escaped(text, json::WritePolicy::ledgerLine());
}

// "%.1f" after clamping: negative, NaN and infinite seconds are written 0.0.
std::string seconds(double value) {
  if (!std::isfinite(value) || value < 0) value = 0;
  return fmt::format("{:.1f}", value);
}

// Totals over one list of segments. `words` covers every segment, so it can exceed `wordsMe` plus
// `wordsOthers` when a speaker is absent or has another name. `span` runs from the earliest start
// to the latest end: segments 1 to 4 and 3 to 6 give a span of 5 but 6 seconds of talk.
struct Counts {
  std::int64_t words = 0;
  std::int64_t wordsMe = 0;
  std::int64_t wordsOthers = 0;
  double talkMe = 0;
  double talkOthers = 0;
  std::int64_t segments = 0;
  bool hasSpeakers = false;
  double span = 0;
};

Counts count(const std::vector<Segment>& segments) {
  Counts c;
  c.segments = static_cast<std::int64_t>(segments.size());
  // Starting from the infinities lets the first finite time replace them; if none comes, the check
  // after the loop leaves `span` at 0.
  double earliest = std::numeric_limits<double>::infinity();
  double latest = -std::numeric_limits<double>::infinity();
  for (const Segment& segment : segments) {
    const auto& raw = segment.raw();
    std::int64_t words = 0;
    // A segment whose text is missing or not a string still counts in `segments`, with zero words.
    if (auto it = raw.find("text"); it != raw.end() && it->second.stringValue() != nullptr) {
      words = static_cast<std::int64_t>(text::wordCount(*it->second.stringValue()));
    }
    c.words += words;

    std::optional<double> start = segment.start();
    std::optional<double> end = segment.end();
    double time = 0;
    // A segment with a missing, infinite or reversed time adds no talk time, yet any finite end it
    // has still widens the span below.
    if (start && end && std::isfinite(*start) && std::isfinite(*end) && *start < *end) {
      time = *end - *start;
    }
    if (start && std::isfinite(*start)) earliest = std::min(earliest, *start);
    if (end && std::isfinite(*end)) latest = std::max(latest, *end);

    auto speaker = raw.find("speaker");
    if (speaker == raw.end()) continue;
    // The key alone sets the flag, even when its value is not a string or names neither side.
    c.hasSpeakers = true;
    const std::string* name = speaker->second.stringValue();
    if (name == nullptr) continue;
    if (*name == "me") {
      c.wordsMe += words;
      c.talkMe += time;
    } else if (*name == "others") {
      c.wordsOthers += words;
      c.talkOthers += time;
    }
  }
  if (std::isfinite(earliest) && std::isfinite(latest) && earliest < latest) {
    c.span = latest - earliest;
  }
  return c;
}

// Keys 1 to 9.
std::string head(std::int64_t timestamp, double duration, const Counts& c) {
  // The object is left open here; `tail` or `retryEventLine` adds the closing brace. A doubled
  // brace is fmt's escape for a single one.
  return fmt::format(
      "{{\"ts\":{},\"dur_sec\":{},\"words\":{},\"words_me\":{},\"words_others\":{},"
      "\"talk_sec_me\":{},\"talk_sec_others\":{},\"segments\":{},\"has_speakers\":{}",
      timestamp, seconds(duration), c.words, c.wordsMe, c.wordsOthers, seconds(c.talkMe),
      seconds(c.talkOthers), c.segments, c.hasSpeakers ? "true" : "false");
}

// Keys 10 to 20 of a recording or import line.
std::string tail(std::string_view status, std::string_view summary,
                 const std::optional<std::string>& audio, const UsageLineOptions& o) {
  // The cleaned word, not the raw argument, is what the fallback and provider fields below compare
  // with "ok".
  std::string summaryWord = lettersLowercased(summary);
  std::string line =
      fmt::format(",\"status\":\"{}\",\"summary\":\"{}\"", lettersLowercased(status), summaryWord);
  appendStringField("target", o.target, line);
  appendStringField("audio", audio, line);
  appendStringField("marker", o.marker, line);
  appendStringField("source", o.source, line);
  line += structuredField(o.structured);
  line += errorClassField(o.errorClass);
  line += fallbackFromField(o.fallbackFrom, summaryWord);
  line += summaryProviderFields(o.summaryProvider, o.summaryModel, summaryWord);
  line.push_back('}');
  return line;
}

std::string composed(platform::FileSystem& fs, platform::Clock& clock,
                     const std::vector<Segment>& segments, const std::optional<std::string>& audio,
                     bool measureAudio, std::int64_t timestamp, std::string_view status,
                     std::string_view summary, const UsageLineOptions& options) {
  Counts c = count(segments);
  // The transcript's span is the fallback: it stays when measuring is not wanted or gives no
  // result.
  double duration = c.span;
  if (measureAudio) {
    if (auto measured = audioDuration(fs, clock, audio)) duration = *measured;
  }
  return head(timestamp, duration, c) + tail(status, summary, audio, options);
}

}  // namespace

std::string UsageLineError::description() const {
  switch (kind) {
    case Kind::kNotRegularFile:
      return "notRegularFile";
    case Kind::kTooLarge:
      return "tooLarge";
    case Kind::kDecode:
      return detail;
  }
  // Reached only for a `kind` outside the enumerators above, so that every path returns a text.
  return detail;
}

// Takes the figures from a stored transcript and the length from the audio where it can be
// measured. A file that cannot be opened or examined gives the same error as one that is not
// regular, so callers cannot tell a missing transcript from a folder.
std::expected<std::string, UsageLineError> usageLine(
    platform::FileSystem& fs, platform::Clock& clock, const std::string& transcriptPath,
    const std::optional<std::string>& audio, std::int64_t timestamp, std::string_view status,
    std::string_view summary, const UsageLineOptions& options) {
  auto notRegular = std::unexpected(UsageLineError{UsageLineError::Kind::kNotRegularFile, {}});
  // Without the non-blocking flag, opening a FIFO could wait for a writer before the type check
  // below gets to reject it.
  auto file = fs.open(transcriptPath, {.read = true, .noFollow = true, .nonBlocking = true});
  if (!file) return notRegular;
  // The check is made on the open handle, so it describes the very file that is read afterwards.
  auto st = (*file)->stat();
  if (!st || !st->isRegular()) return notRegular;
  // A file of exactly the limit is still accepted.
  if (st->size > kMaxUsageTranscriptBytes) {
    return std::unexpected(UsageLineError{UsageLineError::Kind::kTooLarge, {}});
  }
  // A read error counts as an empty read, which then fails to decode.
  std::string bytes = (*file)->readAll(kMaxUsageTranscriptBytes).value_or(std::string());
  auto transcript = Transcript::decode(bytes);
  if (!transcript) {
    return std::unexpected(
        UsageLineError{UsageLineError::Kind::kDecode, transcript.error().description()});
  }
  return composed(fs, clock, transcript->segments, audio, true, timestamp, status, summary,
                  options);
}

// For a transcript that is already decoded, so there is no error to return. With `measureAudio`
// false the file system and the clock are not used.
std::string importUsageLine(platform::FileSystem& fs, platform::Clock& clock,
                            const Transcript& transcript, const std::optional<std::string>& audio,
                            bool measureAudio, std::int64_t timestamp, std::string_view status,
                            std::string_view summary, const UsageLineOptions& options) {
  return composed(fs, clock, transcript.segments, audio, measureAudio, timestamp, status, summary,
                  options);
}

// Needs neither file system nor clock, because the duration is always the span of the segments.
std::string segmentsUsageLine(const std::vector<Segment>& segments,
                              const std::optional<std::string>& audio, std::int64_t timestamp,
                              std::string_view status, std::string_view summary,
                              const UsageLineOptions& options) {
  const Counts c = count(segments);
  return head(timestamp, c.span, c) + tail(status, summary, audio, options);
}

// All counts are zero and `has_speakers` is false; the duration is that of the audio, or 0.0 when
// it cannot be measured.
std::string noTranscriptUsageLine(platform::FileSystem& fs, platform::Clock& clock,
                                  const std::optional<std::string>& audio, std::int64_t timestamp,
                                  std::string_view status, std::string_view summary,
                                  const UsageLineOptions& options) {
  double duration = audioDuration(fs, clock, audio).value_or(0);
  return head(timestamp, duration, Counts{}) + tail(status, summary, audio, options);
}

// Built apart from `tail` because the event key sits between the marker and the structured record,
// and `source` and `error_class` are left out. The zero duration and counts add nothing to sums
// over the ledger. The summary is fixed to "ok", which lets the fallback and provider fields pass
// their check.
std::string retryEventLine(std::int64_t timestamp, const std::optional<std::string>& audio,
                           const UsageLineOptions& o) {
  std::string line = head(timestamp, 0, Counts{});
  line += ",\"status\":\"ok\",\"summary\":\"ok\"";
  appendStringField("target", o.target, line);
  appendStringField("audio", audio, line);
  appendStringField("marker", o.marker, line);
  line += ",\"event\":\"retry\"";
  line += structuredField(o.structured);
  line += fallbackFromField(o.fallbackFrom, "ok");
  line += summaryProviderFields(o.summaryProvider, o.summaryModel, "ok");
  line.push_back('}');
  return line;
}

// `key` goes in unescaped, so it must be plain text that needs no escaping. An absent and an empty
// value both leave `line` unchanged.
void appendStringField(std::string_view key, const std::optional<std::string>& value,
                       std::string& line) {
  if (!value || value->empty()) return;
  line += fmt::format(",\"{}\":\"{}\"", key, escaped(*value));
}

std::string structuredField(const std::optional<UsageStructuredRecord>& r) {
  if (!r) return {};
  std::string out =
      fmt::format(",\"structured\":{{\"status\":\"{}\"", lettersLowercased(r->status));
  if (r->reason) {
    // A reason with nothing left after cleaning is omitted together with its key.
    std::string reason = text::lettersLowercased(*r->reason, /*keepNumbersAndHyphen=*/true);
    if (!reason.empty()) out += fmt::format(",\"reason\":\"{}\"", reason);
  }
  // Written only when true, so a missing key stands for false.
  if (r->belowFloor) out += ",\"below_floor\":true";
  // Negative counts are written as 0. The closing braces end the last placeholder and then the
  // nested object, not the whole line.
  out += fmt::format(",\"decisions\":{},\"action_items\":{},\"dropped_total\":{}}}",
                     std::max<std::int64_t>(0, r->decisions),
                     std::max<std::int64_t>(0, r->actionItems),
                     std::max<std::int64_t>(0, r->droppedTotal));
  return out;
}

// A class that is not in the list is dropped with its key instead of being replaced by "unknown".
std::string errorClassField(const std::optional<std::string>& errorClass) {
  if (!errorClass || !contains(kLedgerErrorClasses, *errorClass)) return {};
  return fmt::format(",\"error_class\":\"{}\"", escaped(*errorClass));
}

std::string fallbackFromField(const std::optional<std::string>& provider,
                              std::string_view summaryWord) {
  if (!provider || summaryWord != "ok" || !contains(kLedgerFallbackProviders, *provider)) {
    return {};
  }
  return fmt::format(",\"summary_fallback_from\":\"{}\"", escaped(*provider));
}

// Writes both fields or neither: one unlisted provider or invalid model name drops the pair.
std::string summaryProviderFields(const std::optional<std::string>& provider,
                                  const std::optional<std::string>& model,
                                  std::string_view summaryWord) {
  if (!provider || !model || summaryWord != "ok" || !contains(kLedgerSummaryProviders, *provider) ||
      !isValidSummaryModel(*model)) {
    return {};
  }
  return fmt::format(",\"summary_provider\":\"{}\",\"summary_model\":\"{}\"", escaped(*provider),
                     escaped(*model));
}

// A word with nothing left becomes "unknown", so its key never has an empty value. The function of
// the same name in `text` can return an empty string, which `structuredField` relies on for the
// reason.
std::string lettersLowercased(std::string_view s) {
  std::string out = text::lettersLowercased(s);
  return out.empty() ? "unknown" : out;
}

bool isValidSummaryModel(std::string_view model) {
  // The limit is in bytes, which equals characters here because the loop rejects any non-ASCII
  // byte.
  if (model.empty() || model.size() > 128) return false;
  for (char c : model) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '_' || c == ':' || c == '/' || c == '@' || c == '+' || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace klovi::engine
