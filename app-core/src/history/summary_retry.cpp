/*
 * Turns the exit status and captured output of a retry into one short failure message. Status 64
 * counts as a refusal, explained by the last non-empty line of standard error; other statuses
 * count as a run that failed, explained by the last marked line of standard output. Both searches
 * go through the same line splitter, and what they find is cut to a fixed length before it joins
 * the message.
 */
#include "klovi/app/history/summary_retry.h"

#include <vector>

#include "klovi/platform/unicode.h"

namespace klovi::app {
namespace {

constexpr std::size_t kDetailLimit = 200;

bool isLineBreak(char32_t c) {
  return c == U'\n' || c == U'\v' || c == U'\f' || c == U'\r' || c == 0x85 || c == 0x2028 ||
         c == 0x2029;
}

// Horizontal white space: tab and the space separators.
bool isHorizontalSpace(char32_t c) {
  return c == U'\t' || c == U' ' || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x202F || c == 0x205F || c == 0x3000;
}

std::u32string trimmedHorizontal(std::u32string_view line) {
  while (!line.empty() && isHorizontalSpace(line.front())) line.remove_prefix(1);
  while (!line.empty() && isHorizontalSpace(line.back())) line.remove_suffix(1);
  return std::u32string(line);
}

// The non-empty trimmed lines, in order.
std::vector<std::string> trimmedLines(std::string_view text) {
  // Invalid bytes are repaired before decoding, so arbitrary process output can be split, and
  // breaks such as U+2028 are seen as one value rather than several bytes.
  const std::u32string scalars = platform::unicode::scalars(platform::unicode::repairedUtf8(text));
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Dropping empty pieces means CR LF needs no special case: "a\r\nb" gives "a", an empty piece
  // between the two breaks, and "b".
  auto flush = [&](std::size_t end) {
    std::u32string line = trimmedHorizontal(std::u32string_view(scalars).substr(start, end - start));
    if (!line.empty()) lines.push_back(platform::unicode::utf8(line));
  };
  for (std::size_t i = 0; i < scalars.size(); ++i) {
    if (isLineBreak(scalars[i])) {
      flush(i);
      start = i + 1;
    }
  }
  // The text after the last break has no break of its own to flush it.
  flush(scalars.size());
  return lines;
}

// Counting graphemes keeps the cut from splitting a combined character. A cut text is 200
// graphemes plus the ellipsis.
std::string cutToLimit(const std::string& text) {
  if (platform::unicode::graphemeCount(text) <= kDetailLimit) return text;
  return platform::unicode::firstGraphemes(text, kDetailLimit) + "…";
}

}  // namespace

const SummaryRetryFailure SummaryRetryFailure::couldNotStart{
    Kind::couldNotStart,
    "the retry couldn't start: bin/klovi-retry-summary is missing or not executable"};
const SummaryRetryFailure SummaryRetryFailure::unavailable{
    Kind::unavailable, "couldn't start: this recording's audio, transcript, or failure record is gone"};
// Shares its kind with `unavailable`, so only the message tells the two apart.
const SummaryRetryFailure SummaryRetryFailure::noteBusy{
    Kind::unavailable,
    "couldn't start: its note already has a re-summarize running; try again when it finishes"};

std::optional<std::string> SummaryRetryFailure::lastNonEmptyLine(std::string_view text) {
  std::vector<std::string> lines = trimmedLines(text);
  if (lines.empty()) return std::nullopt;
  return lines.back();
}

std::optional<std::string> SummaryRetryFailure::lastDiagnostic(std::string_view text) {
  std::vector<std::string> lines = trimmedLines(text);
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    std::string_view line = *it;
    std::string_view rest;
    if (line.starts_with("✗")) {
      // The marker takes several bytes in UTF-8, so its byte size is what has to be skipped.
      rest = line.substr(std::string_view("✗").size());
    } else if (line.starts_with("⚠")) {
      rest = line.substr(std::string_view("⚠").size());
    } else {
      continue;
    }
    std::string message =
        platform::unicode::utf8(trimmedHorizontal(platform::unicode::scalars(rest)));
    constexpr std::string_view kSidecarEnd = ".summary.failed: ";
    // Drops a leading sidecar path: "x.summary.failed: timeout" becomes "timeout".
    if (auto at = message.find(kSidecarEnd); at != std::string::npos) {
      message = message.substr(at + kSidecarEnd.size());
    }
    // The newest marked line decides even when it is blank; an older one isn't used in its place.
    if (message.empty()) return std::nullopt;
    return cutToLimit(message);
  }
  return std::nullopt;
}

SummaryRetryFailure SummaryRetryFailure::classify(int exitStatus, std::string_view standardOutput,
                                                  std::string_view standardError,
                                                  bool logAvailable) {
  std::string detail = logAvailable
                           ? "check transcribe.log"
                           : "no detail was captured (transcribe.log couldn't be written)";
  if (exitStatus == 64) {
    if (auto last = lastNonEmptyLine(standardError)) {
      // Tested on the whole line, since the cut below could remove the marker.
      if (last->find(vaultBoundaryMarker) != std::string::npos) {
        return {Kind::outsideRecordingsDir,
                "retry refused: this recording's files live outside the current vault's "
                ".recordings folder, which can happen after switching vaults; nothing was "
                "changed"};
      }
      detail = cutToLimit(*last);
    }
    return {Kind::refused, "retry refused before it ran: " + detail};
  }
  if (auto diagnostic = lastDiagnostic(standardOutput)) detail = *diagnostic;
  // Status 0 would land here too, so the caller must rule out success before classifying.
  return {Kind::stillFailing, "the retry didn't complete: " + detail};
}

}  // namespace klovi::app
