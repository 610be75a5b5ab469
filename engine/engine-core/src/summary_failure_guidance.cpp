/*
 * Turns the JSON sidecar of a failed summary into text. readSidecar loads its string members into
 * a map, sidecarFailureBlock renders them through failureBlock as a Markdown block for the note,
 * and sidecarFields joins them into one tab-separated line. readSidecar reports failures as
 * errors, while the other two put the failure into the text they return, so their callers always
 * get a string.
 */
#include "klovi/engine/summary_failure_guidance.h"

#include <fmt/format.h>

#include "klovi/engine/internal/engine_text.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/file_util.h"
#include "klovi/transcription/json_document.h"

namespace klovi::engine::SummaryFailureGuidance {

// U+2192 arrows and the U+2026 ellipsis.
const std::string_view retryGuidance =
    "> Retry it in the Klovi app: **Recordings \xE2\x86\x92 \"See all recordings\xE2\x80\xA6\"**, "
    "then the\n"
    "> retry button on this recording's row. In Obsidian, run\n"
    "> **Ctrl+P \xE2\x86\x92 \"Klovi: Retry failed summaries\"**. Before retrying, check the\n"
    "> provider's API key, network or quota.";

// Importing the file again would make a second note: the retry writes the
// summary into this one.
const std::string_view importGuidance =
    "> The transcript below is complete. Only the summary is missing. Check the\n"
    "> provider's API key, network or quota, then retry it in the Klovi app:\n"
    "> **Recordings \xE2\x86\x92 \"See all recordings\xE2\x80\xA6\"**, then \"Retry summary\" in\n"
    "> this import's \xE2\x80\xA6 menu, or run `klovi-retry-summary --run` on its sidecar in\n"
    "> the state folder's `import-failures`. The summary lands in this note.";

namespace {

constexpr std::string_view kWarning = "\xE2\x9A\xA0\xEF\xB8\x8F";  // U+26A0 U+FE0F

// A value that trims to nothing counts as missing. Any other value is returned as it is, with its
// outer whitespace.
std::string orDefault(const std::optional<std::string>& value, std::string_view fallback) {
  if (!value || text::trimmed(*value).empty()) return std::string(fallback);
  return *value;
}

std::string replacedLineBreaks(std::string_view s, bool tabsToo) {
  std::string out(s);
  for (char& c : out) {
    if (c == '\n' || (tabsToo && c == '\t')) c = ' ';
  }
  return out;
}

// Keeps an absent key apart from an empty value. failureBlock gives both the same fallback.
std::optional<std::string> member(const std::map<std::string, std::string>& sidecar,
                                  const char* key) {
  auto it = sidecar.find(key);
  if (it == sidecar.end()) return std::nullopt;
  return it->second;
}

}  // namespace

std::string failureBlock(const std::optional<std::string>& provider,
                         const std::optional<std::string>& errorClass,
                         const std::optional<std::string>& message, std::string_view guidance) {
  std::string detail = orDefault(message, "no detail");
  // A newline inside the message would end the quoted line it is placed in and leave the rest
  // outside the block.
  detail = replacedLineBreaks(text::trimmed(detail), false);
  if (detail.empty()) detail = "no detail";
  // The cut text and its dots together make 240 again: a message of 241 graphemes keeps 237 and
  // gains three dots. Counting graphemes keeps the cut from splitting a character made of several
  // code points.
  if (text::graphemeCount(detail) > 240) detail = text::firstGraphemes(detail, 237) + "...";
  // Each line after the heading starts with ">", blank ones included, so the quote stays in one
  // piece. The guidance has to bring its own ">" marks.
  return fmt::format(
      "## Summary\n\n> {} **Summarization failed**: provider `{}`, error class `{}`\n>\n> "
      "_{}_\n>\n{}",
      kWarning, orDefault(provider, "unknown"), orDefault(errorClass, "unknown"), detail, guidance);
}

std::expected<std::map<std::string, std::string>, TextVerbError> readSidecar(
    platform::FileSystem& fs, const std::string& path) {
  auto file = fs.open(path, {.read = true, .nonBlocking = true});
  if (!file)
    return std::unexpected(TextVerbError{TextVerbError::Kind::kRead, file.error().toString()});
  auto status = (*file)->stat();
  if (!status)
    return std::unexpected(TextVerbError{TextVerbError::Kind::kRead, status.error().toString()});
  // The non-blocking open returns at once on a FIFO; this check then refuses it before anything is
  // read.
  if (!status->isRegular()) {
    return std::unexpected(
        TextVerbError{TextVerbError::Kind::kRead, path + ": not a regular file"});
  }
  // Asking for one byte above the limit tells a file of exactly kMaxSidecarBytes, which passes,
  // from a longer one without reading all of it.
  auto bytes = (*file)->readAll(kMaxSidecarBytes + 1);
  if (!bytes)
    return std::unexpected(TextVerbError{TextVerbError::Kind::kRead, bytes.error().toString()});
  if (bytes->size() > kMaxSidecarBytes) {
    return std::unexpected(
        TextVerbError{TextVerbError::Kind::kRead,
                      fmt::format("{}: larger than {} bytes", path, kMaxSidecarBytes)});
  }
  auto parsed = parseDocument(*bytes);
  if (!parsed) {
    return std::unexpected(
        TextVerbError{TextVerbError::Kind::kDecode, parsed.error().description()});
  }
  if (parsed->objectValue() == nullptr) {
    return std::unexpected(
        TextVerbError{TextVerbError::Kind::kDecode, "top-level JSON is not an object"});
  }
  std::map<std::string, std::string> out;
  for (const auto& [key, value] : *parsed->objectValue()) {
    // Members that are not strings are left out, so a numeric timestamp looks the same to callers
    // as a missing one.
    if (const std::string* text = value.stringValue()) out.emplace(key, *text);
  }
  return out;
}

std::string sidecarFailureBlock(platform::FileSystem& fs, const std::string& path) {
  auto sidecar = readSidecar(fs, path);
  if (!sidecar) {
    return fmt::format(
        "## Summary\n\n> {} **Summarization failed**: Klovi could not read the error details. {}\n",
        kWarning, sidecar.error().description());
  }
  return failureBlock(member(*sidecar, "provider"), member(*sidecar, "error_class"),
                      member(*sidecar, "error_message"), retryGuidance);
}

std::string sidecarFields(platform::FileSystem& fs, const std::string& path) {
  auto sidecar = readSidecar(fs, path);
  if (!sidecar) return "PARSE_ERROR\t" + sidecar.error().description();
  // A missing member becomes an empty column, so the fields after it keep their positions.
  auto field = [&](const char* key) { return member(*sidecar, key).value_or(std::string()); };
  // The column order is fixed, and the message comes last with its tabs and newlines turned into
  // spaces. On a read failure the first column holds PARSE_ERROR instead of an error class, so a
  // consumer has to test for that first.
  return fmt::format("{}\t{}\t{}\t{}\t{}", field("error_class"), field("target_file"),
                     field("marker_id"), field("timestamp"),
                     replacedLineBreaks(field("error_message"), true));
}

}  // namespace klovi::engine::SummaryFailureGuidance
