/*
 * Builds the names of quick note captures and the log line for a kept recording. A line holds the
 * UTC time, path and reason separated by tabs; keptLogField cuts the last two and removes their
 * tabs and line breaks, so a record stays one line of three fields.
 */
#include "klovi/app/history/quick_note_kept_audio_log.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "klovi/platform/unicode.h"

namespace klovi::app::internal {
namespace {

std::string spacedControls(std::string text) {
  for (char& c : text) {
    if (c == '\t' || c == '\r' || c == '\n') c = ' ';
  }
  return text;
}

}  // namespace

std::string quickNoteCaptureFolderName(std::string_view uuid) {
  return "klovi-quicknote-" + std::string(uuid);
}

std::string quickNoteRecordingName(std::string_view uuid) {
  return "quicknote-" + std::string(uuid) + ".m4a";
}

// The limit is in bytes, and the ellipsis takes 3 of them. With limit 10, seven two-byte letters
// leave a budget of 7, so three fit and the result has 9 bytes. Whole scalars are kept, so no
// character is split.
std::string cutForKeptLog(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  const std::size_t budget = limit < 3 ? 0 : limit - 3;
  std::string out;
  for (char32_t scalar : platform::unicode::scalars(text)) {
    std::string next;
    platform::unicode::appendUtf8(next, scalar);
    if (out.size() + next.size() > budget) break;
    out += next;
  }
  return out + "\u2026";
}

std::string keptLogField(std::string_view text, std::size_t limit) {
  return spacedControls(cutForKeptLog(text, limit));
}

std::string keptAudioLogLine(std::chrono::system_clock::time_point at, std::string_view keptPath,
                             std::string_view reason) {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(at);
  return fmt::format("{:%Y-%m-%dT%H:%M:%SZ}\t{}\t{}\n", seconds,
                     keptLogField(keptPath, kKeptLogPathBytes),
                     keptLogField(reason, kKeptLogReasonBytes));
}

}  // namespace klovi::app::internal
