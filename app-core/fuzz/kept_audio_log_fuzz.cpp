// Reads the input as the kept-audio log and follows it through the parser,
// the per-folder evidence and the displayed reason; then writes the input,
// split at its first NUL into a path and a reason, as one log line and reads
// it back. No input may crash any of them, and:
// - read lines are non-empty UTF-8 without line feeds, no more than the
//   input has;
// - every record has a non-empty path, and no more records than lines;
// - evidence is keyed by capture-folder names only;
// - the displayed reason is one of the fixed sentences;
// - a written line reads back as exactly one record with the cut, spaced
//   path and reason, each within its byte limit (none when the path is
//   empty).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "klovi/app/history/kept_quick_note_audio.h"
#include "klovi/app/history/quick_note_kept_audio_log.h"
#include "klovi/platform/manual_clock.h"
#include "klovi/platform/mem_file_system.h"
#include "klovi/platform/unicode.h"

namespace {

namespace kept = klovi::app::KeptQuickNoteAudio;
namespace log = klovi::app::internal;
namespace unicode = klovi::platform::unicode;

constexpr const char* kLogPath = "/state/quicknote-kept-audio.log";

klovi::platform::MemFileSystem& memory() {
  static klovi::platform::ManualClock clock;
  static klovi::platform::MemFileSystem* fs = [] {
    auto* made = new klovi::platform::MemFileSystem(clock);
    if (!made->createDirectories("/state", 0700)) std::abort();
    return made;
  }();
  return *fs;
}

void writeLog(std::string_view bytes) {
  auto file = memory().open(kLogPath, {.write = true, .create = true, .truncate = true});
  if (!file || !(*file)->write(bytes)) std::abort();
}

std::string spaced(std::string text) {
  for (char& c : text) {
    if (c == '\t' || c == '\r' || c == '\n') c = ' ';
  }
  return text;
}

void checkReason(const std::string& shown) {
  static const std::set<std::string> sentences = {
      std::string(kept::kFolderReason),     std::string(kept::kGenericReason),
      "Klovi couldn't transcribe it.",      "Klovi couldn't save it as a note.",
      "Klovi didn't hear any words in it.", "Klovi quit before the note was finished."};
  if (!sentences.contains(shown)) std::abort();
}

void readBack(std::string_view bytes, long long cap) {
  writeLog(bytes);
  const auto lines = kept::readLogLines(memory(), kLogPath, cap);
  std::size_t feeds = 0;
  for (char c : bytes) feeds += c == '\n';
  if (lines.size() > feeds + 1) std::abort();
  for (const std::string& line : lines) {
    if (line.empty() || line.find('\n') != std::string::npos || !unicode::isValidUtf8(line)) {
      std::abort();
    }
  }
  const auto records = kept::parseLog(lines);
  if (records.size() > lines.size()) std::abort();
  for (const auto& record : records) {
    if (record.path.empty()) std::abort();
    checkReason(kept::displayReason(record.reason, true));
  }
  for (const auto& [folder, evidence] : kept::evidence(records)) {
    if (!folder.starts_with(kept::kEntryPrefix) || folder.find('/') != std::string::npos) {
      std::abort();
    }
    checkReason(kept::displayReason(evidence.reason, evidence.namesFile));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  readBack(bytes, static_cast<long long>(kept::kMaxLogBytes));
  // A small window cuts the input, as a long log is cut.
  readBack(bytes, static_cast<long long>(size / 2));
  checkReason(kept::displayReason(std::nullopt, true));

  const std::size_t nul = bytes.find('\0');
  const std::string_view path = bytes.substr(0, nul);
  const std::string_view reason = nul == std::string_view::npos ? "" : bytes.substr(nul + 1);
  const std::string cutPath = log::cutForKeptLog(path, log::kKeptLogPathBytes);
  const std::string cutReason = log::cutForKeptLog(reason, log::kKeptLogReasonBytes);
  if (cutPath.size() > log::kKeptLogPathBytes || cutReason.size() > log::kKeptLogReasonBytes) {
    std::abort();
  }
  const std::string line =
      log::keptAudioLogLine(std::chrono::system_clock::time_point{}, path, reason);
  if (!line.ends_with('\n') || line.find('\n') != line.size() - 1) std::abort();
  writeLog(line);
  const auto records = kept::parseLog(
      kept::readLogLines(memory(), kLogPath, static_cast<long long>(kept::kMaxLogBytes)));
  if (cutPath.empty()) {
    if (!records.empty()) std::abort();
    return 0;
  }
  if (records.size() != 1) std::abort();
  if (records[0].path != unicode::repairedUtf8(spaced(cutPath)) ||
      records[0].reason != unicode::repairedUtf8(spaced(cutReason))) {
    std::abort();
  }
  return 0;
}
