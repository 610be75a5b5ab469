/*
 * Builds usage statistics from the tails of two line-based JSON ledgers. Each tail is read into
 * one string, split into views and decoded line by line with a reused decoder, and the results are
 * added to a single UsageCounts. The usage ledger takes two passes, first collecting scenario tags
 * and then counting the lines they do not exclude; the quick-notes index takes one. Unreadable
 * files and undecodable lines add nothing instead of raising an error, so the caller gets counts
 * in every case. The finished counts can then be turned into a JSON object.
 */
#include "klovi/delivery/core/usage_counts.h"

#include <algorithm>
#include <limits>

#include "klovi/delivery/core/json.h"
#include "klovi/delivery/core/scenario_tags.h"
#include "klovi/platform/file_util.h"
#include "klovi/platform/ledger_reader.h"
#include "klovi/platform/try.h"
#include "klovi/platform/unicode.h"

namespace klovi::delivery {
namespace {

// Bounds what a single line can add, so one corrupt duration cannot swamp the total.
constexpr double kMaxDurSec = 315360000.0;  // ten 365-day years

struct RawStructured {
  std::optional<std::string> status;
};

// One usage line as read, before its words are judged. A field that fails to decode fails the
// whole record, and the fold then skips that line entirely instead of counting half of it.
struct RawLine {
  std::string status;
  std::optional<std::string> summary;
  std::optional<std::string> source;
  std::optional<std::string> event;
  std::optional<double> durSec;
  std::optional<int64_t> words;
  std::optional<RawStructured> structured;
  std::optional<std::string> errorClass;
  std::optional<std::string> marker;
  std::optional<std::string> audio;

  [[nodiscard]] static std::expected<RawLine, DecodeFailure> decode(const ObjectReader& reader) {
    RawLine line;
    line.status = KLOVI_TRY(reader.string("status"));
    line.summary = KLOVI_TRY(reader.optionalString("summary"));
    line.source = KLOVI_TRY(reader.optionalString("source"));
    line.event = KLOVI_TRY(reader.optionalString("event"));
    line.durSec = KLOVI_TRY(reader.optionalNumber("dur_sec"));
    line.words = KLOVI_TRY(reader.optionalInt64("words"));
    // The nested object is opened just when the key holds something; a value there that cannot be
    // read as an object fails the whole line.
    if (std::optional<ValueReader> structured = reader.findPresent("structured")) {
      ObjectReader object = KLOVI_TRY(structured->readObject());
      line.structured = RawStructured{KLOVI_TRY(object.optionalString("status"))};
    }
    line.errorClass = KLOVI_TRY(reader.optionalString("error_class"));
    line.marker = KLOVI_TRY(reader.optionalString("marker"));
    line.audio = KLOVI_TRY(reader.optionalString("audio"));
    return line;
  }
};

struct RawEvent {
  std::optional<std::string> event;
  std::optional<std::string> mode;
  std::optional<std::string> captureId;

  [[nodiscard]] static std::expected<RawEvent, DecodeFailure> decode(const ObjectReader& reader) {
    RawEvent line;
    line.event = KLOVI_TRY(reader.optionalString("event"));
    line.mode = KLOVI_TRY(reader.optionalString("mode"));
    line.captureId = KLOVI_TRY(reader.optionalString("capture_id"));
    return line;
  }
};

// Decodes inside the visit callback, while the parsed line is at hand. The records own their
// strings, so the result stays usable after the decoder moves on to the next line.
template <typename Record>
[[nodiscard]] std::expected<Record, DecodeFailure> decodeLine(LineDecoder& decoder,
                                                              std::string_view line) {
  return decoder.visit(line, [](const ValueReader& root) -> std::expected<Record, DecodeFailure> {
    ObjectReader object = KLOVI_TRY(root.readObject());
    return Record::decode(object);
  });
}

template <size_t N>
bool inVocabulary(const std::array<std::string_view, N>& vocabulary, std::string_view value) {
  return std::find(vocabulary.begin(), vocabulary.end(), value) != vocabulary.end();
}

// Stops at the largest int64 instead of overflowing, which would be undefined behaviour. `add`
// must not be negative, or the subtraction in the test could itself overflow. With total at max -
// 2 and add 5, the limit max - 5 is below total, so the result is max.
int64_t saturatingAdd(int64_t total, int64_t add) {
  if (total > std::numeric_limits<int64_t>::max() - add) return std::numeric_limits<int64_t>::max();
  return total + add;
}

// The complete lines among the last `cap` bytes of the file (see readLines),
// each with its line feed, as valid UTF-8.
std::string readTail(platform::FileSystem& fs, const std::string& path, size_t cap) {
  // Opening without blocking keeps a FIFO at this path from hanging the call before the
  // regular-file check below can turn it away.
  auto file = fs.open(path, {.read = true, .noFollow = true, .nonBlocking = true});
  if (!file) return {};
  auto status = (*file)->stat();
  if (!status || !status->isRegular()) return {};

  // The ledger line format leaves out the line the window's start cuts and
  // a torn last line: a record still being appended, or one whose writer
  // died, which the next append cuts off, so it never counts.
  platform::LedgerReader reader(**file, status->size, {.maxBytes = cap, .fromEnd = true});
  std::string bytes;
  // Reserves the smaller of file size and cap, so a short ledger does not cost a full window of
  // memory.
  bytes.reserve(static_cast<size_t>(std::min<uint64_t>(status->size, cap)));
  platform::LedgerBlock block;
  for (;;) {
    auto more = reader.readBlock(&block);
    // A read error drops the blocks gathered so far: the file then counts as empty, not as a
    // misleading part of itself.
    if (!more) return {};
    if (!*more) break;
    bytes.append(block.bytes);
  }
  return platform::unicode::repairedUtf8(bytes);
}

// The pieces are views into `text`, which must outlive them. Blank lines are dropped and a last
// line without a feed is kept: "a\n\nb" gives "a" and "b".
std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t feed = text.find('\n', at);
    if (feed == std::string_view::npos) feed = text.size();
    if (feed > at) lines.push_back(text.substr(at, feed - at));
    at = feed + 1;
  }
  return lines;
}

void foldUsageLedger(platform::FileSystem& fs, const std::string& path, UsageCounts& counts) {
  const std::string tail = readTail(fs, path, UsageCounts::usageLedgerCap);
  const std::vector<std::string_view> lines = splitLines(tail);
  if (lines.empty()) return;

  LineDecoder decoder;
  // All tags first: a tag written after a run's line still excludes it.
  ScenarioTags tags;
  for (std::string_view line : lines) tags.add(line, decoder);

  for (std::string_view text : lines) {
    auto decoded = decodeLine<RawLine>(decoder, text);
    if (!decoded) continue;
    const RawLine& line = *decoded;
    if (tags.contains(line.marker, line.audio)) continue;

    // A line with an event is not a run. A retry is tallied, other events are ignored, and neither
    // reaches the meeting, summary or structured counts below.
    if (line.event) {
      if (*line.event == "retry") ++counts.retries;
      continue;
    }

    // A missing source becomes the empty text, which falls into the meeting branch. Imports and
    // "split" lines stay out of the meeting totals but still go on to the summary and structured
    // counts.
    const std::string_view source = line.source ? std::string_view(*line.source) : "";
    if (source == "import" || source == "import-audio") {
      ++counts.imports;
    } else if (source != "split") {
      UsageCounts::Meetings& meetings = counts.meetings;
      ++meetings.count;
      if (line.status == "ok") {
        ++meetings.ok;
      } else if (line.status == "queued") {
        ++meetings.queued;
      } else {
        // An unknown status lands here too, so count stays the sum of ok, queued and failed.
        ++meetings.failed;
      }
      // A duration of -5 adds 0 and one of 400000000 adds 315360000; the meeting itself is counted
      // either way.
      if (line.durSec) meetings.totalDurSec += std::clamp(*line.durSec, 0.0, kMaxDurSec);
      // Negative word counts are passed over, which also keeps the precondition of saturatingAdd.
      if (line.words && *line.words >= 0) {
        meetings.totalWords = saturatingAdd(meetings.totalWords, *line.words);
      }
    }

    UsageCounts::SummaryOutcomes& summary = counts.summaryOutcomes;
    if (line.summary == "ok") {
      ++summary.ok;
    } else if (line.summary == "skipped") {
      ++summary.skipped;
    } else if (line.summary == "failed") {
      ++summary.failed;
    }
    // Words outside the fixed vocabulary are dropped, so free text from a ledger line cannot
    // become a key of the result. The tally does not depend on the summary value.
    if (line.errorClass && inVocabulary(usageCountsErrorClassVocabulary, *line.errorClass)) {
      ++summary.errorClass[*line.errorClass];
    }
    // Unlike a meeting's status, an unknown word here is not counted as a failure but left out.
    if (line.structured && line.structured->status) {
      const std::string& status = *line.structured->status;
      if (status == "ok") {
        ++counts.structured.ok;
      } else if (status == "empty") {
        ++counts.structured.empty;
      } else if (status == "failed") {
        ++counts.structured.failed;
      } else if (status == "skipped") {
        ++counts.structured.skipped;
      }
    }
  }
}

// Counts events independently of one another: a deleted or promoted note still remains in the
// capture count. No scenario tags are applied to this index.
void foldQuickNotesIndex(platform::FileSystem& fs, const std::string& path, UsageCounts& counts) {
  const std::string tail = readTail(fs, path, UsageCounts::quickNotesIndexCap);
  LineDecoder decoder;
  for (std::string_view text : splitLines(tail)) {
    auto decoded = decodeLine<RawEvent>(decoder, text);
    if (!decoded || !decoded->event) continue;
    const RawEvent& line = *decoded;
    UsageCounts::QuickNotes& notes = counts.quickNotes;
    if (*line.event == "capture") {
      ++notes.count;
      // A capture with a missing or unknown mode still counts above, so the modes can sum to less
      // than the total.
      if (line.mode && inVocabulary(usageCountsQuickNoteModeVocabulary, *line.mode)) {
        ++notes.byMode[*line.mode];
      }
    } else if (*line.event == "promote") {
      ++notes.promoted;
    } else if (*line.event == "delete") {
      ++notes.deleted;
    }
  }
}

JSONValue countMap(const std::map<std::string, int64_t>& map) {
  JSONValue::Object object;
  for (const auto& [key, value] : map) object.emplace(key, JSONValue::integer(value));
  return JSONValue::object(std::move(object));
}

}  // namespace

// The two folds fill separate fields, so a ledger that cannot be read leaves its own part at zero
// without disturbing the other.
UsageCounts UsageCounts::compute(platform::FileSystem& fs, std::string_view stateDir,
                                 std::string_view quicknotesRootDir) {
  UsageCounts counts;
  foldUsageLedger(fs, platform::joinPath(stateDir, usageLedgerName), counts);
  foldQuickNotesIndex(fs, platform::joinPath(quicknotesRootDir, quickNotesIndexName), counts);
  return counts;
}

// An absolute XDG_DATA_HOME wins even over a given `home`; next comes a non-empty `home`, then the
// environment's home directory, and none when that fails too. XDG_DATA_HOME "/data" gives
// "/data/klovi/quicknotes", while home "/h" without it gives "/h/.local/share/klovi/quicknotes".
std::optional<std::string> UsageCounts::defaultQuickNotesRootDir(
    std::optional<std::string_view> home, platform::Environment& environment) {
  // The XDG base-directory rule: only an absolute XDG_DATA_HOME counts; a
  // relative one is to be ignored.
  if (auto data = environment.get("XDG_DATA_HOME"); data && data->starts_with('/')) {
    return platform::joinPath(*data, "klovi/quicknotes");
  }
  std::string base;
  if (home && !home->empty()) {
    base = std::string(*home);
  } else {
    auto userHome = environment.homeDirectory();
    if (!userHome) return std::nullopt;
    base = std::move(*userHome);
  }
  return platform::joinPath(base, ".local/share/klovi/quicknotes");
}

std::vector<std::string> UsageCounts::readLines(platform::FileSystem& fs, const std::string& path,
                                                size_t cap) {
  const std::string tail = readTail(fs, path, cap);
  std::vector<std::string> lines;
  // Copies the views, because the text they point into ends with this call.
  for (std::string_view line : splitLines(tail)) lines.emplace_back(line);
  return lines;
}

// Duration is written as a number since it can hold fractions; the counts are integers. The two
// maps list just the words that were seen, so a missing key means zero.
JSONValue UsageCounts::toJSONValue() const {
  using J = JSONValue;
  return J::object({
      {"meetings", J::object({{"count", J::integer(meetings.count)},
                              {"ok", J::integer(meetings.ok)},
                              {"failed", J::integer(meetings.failed)},
                              {"queued", J::integer(meetings.queued)},
                              {"total_dur_sec", J::number(meetings.totalDurSec)},
                              {"total_words", J::integer(meetings.totalWords)}})},
      {"quick_notes", J::object({{"count", J::integer(quickNotes.count)},
                                 {"by_mode", countMap(quickNotes.byMode)},
                                 {"promoted", J::integer(quickNotes.promoted)},
                                 {"deleted", J::integer(quickNotes.deleted)}})},
      {"imports", J::integer(imports)},
      {"retries", J::integer(retries)},
      {"structured", J::object({{"ok", J::integer(structured.ok)},
                                {"empty", J::integer(structured.empty)},
                                {"failed", J::integer(structured.failed)},
                                {"skipped", J::integer(structured.skipped)}})},
      {"summary_outcomes", J::object({{"ok", J::integer(summaryOutcomes.ok)},
                                      {"failed", J::integer(summaryOutcomes.failed)},
                                      {"skipped", J::integer(summaryOutcomes.skipped)},
                                      {"error_class", countMap(summaryOutcomes.errorClass)}})},
  });
}

}  // namespace klovi::delivery
