// The resplit log, the slicing and listing of segments, a piece's title,
// slug and note text, and the destination of a bucket.
#include "klovi/engine/resplit_pipeline.h"

#include <fmt/format.h>
#include <unicode/regex.h>

#include <cmath>
#include <memory>

#include "klovi/engine/import_text.h"
#include "klovi/engine/transcript_markdown.h"
#include "klovi/platform/icu_text.h"
#include "klovi/platform/unicode.h"

namespace klovi::engine {
namespace {

using json::JSONValue;
namespace unicode = platform::unicode;

bool isLineBreak(char32_t c) {
  return c == U'\n' || c == U'\r' || c == 0x0B || c == 0x0C || c == 0x85 || c == 0x2028 ||
         c == 0x2029;
}

// Covers the ASCII controls, DEL and the range up to 159. Of the line breaks only U+2028 and
// U+2029 lie outside those ranges, so they are what the last test adds.
bool isLogControl(char32_t c) { return c < 32 || (c >= 127 && c <= 159) || isLineBreak(c); }

// Swaps one scalar for one space and removes nothing, so words on either side of a line break stay
// apart.
std::string replaced(std::string_view text, bool (*blank)(char32_t)) {
  std::u32string scalars = unicode::scalars(text);
  for (char32_t& c : scalars) {
    if (blank(c)) c = U' ';
  }
  return unicode::utf8(scalars);
}

// An ICU pattern compiled once; the patterns here are constants known to
// compile.
class Pattern {
 public:
  explicit Pattern(std::string_view source) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parse;
    pattern_.reset(
        icu::RegexPattern::compile(platform::unicode::fromUtf8(source), 0, parse, status));
    // A pattern that failed to compile is left null. The methods check for that: wholeMatchGroup
    // then finds nothing and replaceAll hands its text back unchanged.
    if (U_FAILURE(status)) pattern_.reset();
  }

  // The first group of a match of the whole `text`, when there is one.
  std::optional<std::string> wholeMatchGroup(std::string_view text) const {
    if (!pattern_) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString input = platform::unicode::fromUtf8(text);
    std::unique_ptr<icu::RegexMatcher> matcher(pattern_->matcher(input, status));
    // matches() succeeds only when the pattern covers the entire input, so a match somewhere
    // inside the text is not enough.
    if (U_FAILURE(status) || !matcher->matches(status) || U_FAILURE(status)) return std::nullopt;
    // The start of a group that took no part in the match is -1, which counts as no result here.
    if (matcher->start(1, status) < 0 || U_FAILURE(status)) return std::nullopt;
    return platform::unicode::toUtf8(matcher->group(1, status));
  }

  // `with` is an ICU replacement template, in which $ and backslash have a special meaning. On an
  // ICU error the text comes back unchanged, so callers get no sign of the failure.
  std::string replaceAll(std::string_view text, std::string_view with) const {
    if (!pattern_) return std::string(text);
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString input = platform::unicode::fromUtf8(text);
    std::unique_ptr<icu::RegexMatcher> matcher(pattern_->matcher(input, status));
    if (U_FAILURE(status)) return std::string(text);
    icu::UnicodeString out = matcher->replaceAll(platform::unicode::fromUtf8(with), status);
    return U_FAILURE(status) ? std::string(text) : platform::unicode::toUtf8(out);
  }

 private:
  std::unique_ptr<icu::RegexPattern> pattern_;
};

// Gives nullopt both for a missing key and for a value that is not a number; callers that must
// tell the two apart check the key themselves, as endOrStart does.
std::optional<double> numberAt(const Segment& segment, std::string_view key) {
  auto found = segment.raw().find(key);
  if (found == segment.raw().end()) return std::nullopt;
  return found->second.numericValue();
}

// "end" when the key is there, else "start"; a value that is not a number
// counts as 0.
double endOrStart(const Segment& segment) {
  const auto& raw = segment.raw();
  if (raw.contains("end")) return numberAt(segment, "end").value_or(0);
  if (raw.contains("start")) return numberAt(segment, "start").value_or(0);
  return 0;
}

const std::string* stringAt(const JSONValue::Object& object, std::string_view key) {
  auto found = object.find(key);
  return found == object.end() ? nullptr : found->second.stringValue();
}

ResplitPipeline::ResplitError unknown(std::string message) {
  return {ResplitPipeline::ResplitError::Kind::unknownDestination, std::move(message)};
}

}  // namespace

ResplitPipeline::Log::Log(std::ostream& err, platform::Environment& env)
    : err_(err), prefix_(logPrefix(env.get("KLOVI_RESPLIT_LOG_TAG"))) {}

void ResplitPipeline::Log::operator()(std::string_view message) const {
  // The message is cleaned before the newline is added, so one call gives one line whatever breaks
  // the message holds. The line is put together first and goes out in a single write.
  const std::string line = prefix_ + sanitisedLogText(message) + "\n";
  err_.write(line.data(), static_cast<std::streamsize>(line.size()));
  err_.flush();
}

std::string ResplitPipeline::logPrefix(const std::optional<std::string>& tag) {
  if (!tag) return "[resplit] ";
  // Brackets in the tag are blanked too, so the prefix keeps a single pair: the tag "a]b" gives
  // "[resplit a b] ". A tag with nothing left after trimming counts as no tag.
  const std::string cleaned =
      replaced(*tag, [](char32_t c) { return isLogControl(c) || c == U'[' || c == U']'; });
  const std::string_view trimmed = unicode::trimWhiteSpace(cleaned);
  if (trimmed.empty()) return "[resplit] ";
  return fmt::format("[resplit {}] ", trimmed);
}

std::string ResplitPipeline::sanitisedLogText(std::string_view text) {
  return replaced(text, isLogControl);
}

std::string ResplitPipeline::ResplitError::text() const {
  return kind == Kind::unknownDestination ? "unknown destination: " + message : message;
}

std::string_view ResplitPipeline::Destination::typeWord() const {
  switch (type) {
    case Type::newNote:
      return "new";
    case Type::marker:
      return "marker";
    case Type::profile:
      return "profile";
    case Type::discard:
      return "discard";
  }
  // A value outside the cases above reads as "discard", the type for which nothing is written.
  return "discard";
}

// Reads the "type" word first and then only the fields that type needs. A missing or empty
// required field is an error that names the field, and an unknown type is an error that carries
// the word itself.
std::expected<ResplitPipeline::Destination, ResplitPipeline::ResplitError>
ResplitPipeline::Destination::parse(const JSONValue::Object& object) {
  const std::string* type = stringAt(object, "type");
  if (type == nullptr) return std::unexpected(unknown("<missing>"));
  Destination destination;
  // The fresh Destination is returned as it stands, so its initial type has to remain discard.
  if (*type == "discard") return destination;
  if (*type == "new") {
    const std::string* path = stringAt(object, "path");
    if (path == nullptr || path->empty()) {
      return std::unexpected(unknown("new destination is missing `path`"));
    }
    destination.type = Type::newNote;
    destination.path = *path;
    return destination;
  }
  if (*type == "marker") {
    const std::string* note = stringAt(object, "note_path");
    const std::string* marker = stringAt(object, "marker_id");
    if (note == nullptr || note->empty() || marker == nullptr || marker->empty()) {
      return std::unexpected(unknown("marker destination needs `note_path` + `marker_id`"));
    }
    destination.type = Type::marker;
    destination.notePath = *note;
    destination.markerId = *marker;
    return destination;
  }
  if (*type == "profile") {
    destination.type = Type::profile;
    auto id = object.find("profile_id");
    // A profile destination is valid without an id: a missing key, a null and a blank string all
    // leave profileId unset. Any other value that is not a string is an error.
    if (id == object.end() || id->second.kind() == JSONValue::Kind::null) return destination;
    if (id->second.stringValue() == nullptr) {
      return std::unexpected(unknown("profile destination's `profile_id` must be a string"));
    }
    const std::string_view trimmed = unicode::trimWhiteSpace(*id->second.stringValue());
    if (!trimmed.empty()) destination.profileId = std::string(trimmed);
    return destination;
  }
  return std::unexpected(unknown(*type));
}

// Picks segments by their start alone, with `start` included and `end` excluded, so back-to-back
// ranges put a segment in one piece only. Times are shifted to count from the piece's start: for
// 60 to 120, a segment at 110 to 125 becomes 50 to 65, its end not clipped, and one starting at
// 120 is left out. Without an `end` the piece runs to the last segment.
std::vector<Segment> ResplitPipeline::slice(const std::vector<Segment>& segments, double start,
                                            std::optional<double> end) {
  std::vector<Segment> piece;
  for (const Segment& segment : segments) {
    const double at = numberAt(segment, "start").value_or(0);
    // The comparisons are negated so that a NaN start, for which each comparison is false, is
    // skipped.
    if (!(at >= start) || (end && !(at < *end))) continue;
    // Works on a copy of the raw object, so the fields other than the times carry over and the
    // source segments keep their own times.
    JSONValue::Object raw = segment.raw();
    raw["start"] = JSONValue::number(at - start);
    if (std::optional<double> to = numberAt(segment, "end")) {
      raw["end"] = JSONValue::number(*to - start);
    }
    piece.emplace_back(std::move(raw));
  }
  return piece;
}

double ResplitPipeline::duration(const std::vector<Segment>& segments) {
  double longest = 0;
  bool first = true;
  for (const Segment& segment : segments) {
    double end = endOrStart(segment);
    if (!std::isfinite(end)) end = 0;
    // The first segment sets the value even when its end is negative, so 0 is no lower bound for
    // the result; it is what an empty list gives.
    if (first || end > longest) longest = end;
    first = false;
  }
  return longest;
}

JSONValue::Array ResplitPipeline::segmentList(const std::vector<Segment>& segments) {
  JSONValue::Array list;
  for (const Segment& segment : segments) {
    const double start = numberAt(segment, "start").value_or(0);
    // A segment without a finite start is left out, so the list can be shorter than its input and
    // its positions need not match.
    if (!std::isfinite(start)) continue;
    double end = endOrStart(segment);
    // Keeps an item from ending before it starts: start 5 with end 3 is listed as 5 to 5.
    if (!std::isfinite(end) || end < start) end = start;
    JSONValue::Object item{{"start", JSONValue::number(start)},
                           {"end", JSONValue::number(end)},
                           {"text", JSONValue::string(segment.text().value_or(std::string()))}};
    if (std::optional<std::string> speaker = segment.speaker()) {
      item.emplace("speaker", JSONValue::string(*speaker));
    }
    list.push_back(JSONValue::object(std::move(item)));
  }
  return list;
}

// Tries three sources in order: the first TL;DR line with text, then the first "## " heading that
// does not contain "Summary", then the fallback. Text taken from the summary is cut to 80
// graphemes, so a combined character is not split; the fallback is returned at its full length.
std::string ResplitPipeline::title(std::string_view summary, std::string_view fallback) {
  static const Pattern tldr(R"(^\*\*TL;DR:\*\*\s*(.+)$)");
  std::vector<std::string_view> lines;
  // The bound includes size() so that the text after the last newline is also taken as a line,
  // even when empty. The step to end + 1 then passes size() and ends the loop. The lines are views
  // into `summary`, not copies.
  for (std::size_t start = 0; start <= summary.size();) {
    std::size_t end = summary.find('\n', start);
    if (end == std::string_view::npos) end = summary.size();
    std::string_view line = summary.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  for (std::string_view line : lines) {
    // The line "**TL;DR:** Budget agreed." gives "Budget agreed", as trailing full stops are
    // dropped below.
    std::optional<std::string> group = tldr.wholeMatchGroup(unicode::trimWhiteSpace(line));
    if (!group) continue;
    std::string text(unicode::trimWhiteSpace(*group));
    while (text.ends_with('.')) text.pop_back();
    return unicode::firstGraphemes(text, 80);
  }
  for (std::string_view line : lines) {
    if (!line.starts_with("## ") || line.find("Summary") != std::string_view::npos) continue;
    return unicode::firstGraphemes(unicode::trimWhiteSpace(line.substr(3)), 80);
  }
  return std::string(fallback);
}

// Drops punctuation, joins the words with hyphens, lowercases, normalises to NFC and cuts to 60
// graphemes. "Q3 Plan: next steps" loses its colon and becomes "q3-plan-next-steps".
std::string ResplitPipeline::slug(std::string_view title) {
  static const Pattern unwanted(R"([^\w\s-])");
  static const Pattern separators(R"([-\s]+)");
  const std::string kept = unwanted.replaceAll(title, "");
  // Trimming comes before the joining, or outer spaces would turn into hyphens at the ends. A run
  // of spaces and hyphens becomes one hyphen, so "a - b" gives "a-b".
  const std::string joined = separators.replaceAll(unicode::trimWhiteSpace(kept), "-");
  const std::string stem = unicode::firstGraphemes(unicode::nfc(unicode::lowercase(joined)), 60);
  return stem.empty() ? "untitled" : stem;
}

// Title and audio path go through yamlQuoted, as they are free text inside YAML front matter. A
// piece without an end has the word "end" as the close of its range.
std::string ResplitPipeline::noteBody(std::string_view title, std::string_view sourceAudio,
                                      double start, std::optional<double> end,
                                      std::string_view summary, std::string_view transcript) {
  std::string note = fmt::format(
      "---\ntitle: {}\nsource_audio: {}\nsource_range: {}-{}\ngenerated_by: klovi-resplit\n---\n\n",
      yamlQuoted(title), yamlQuoted(sourceAudio), formatTimestamp(start),
      end ? formatTimestamp(*end) : std::string("end"));
  // With no summary the transcript is the body itself. Otherwise the summary comes first and the
  // transcript goes into a collapsed details block, where the blank lines around it let Markdown
  // treat it as Markdown and not as raw HTML.
  if (summary.empty()) {
    note += transcript;
    return note;
  }
  note += summary;
  note += "\n\n---\n\n<details>\n<summary>\U0001F4DC Full transcript</summary>\n\n";
  note += transcript;
  note += "\n\n</details>\n";
  return note;
}

}  // namespace klovi::engine
