// Reads the input as transcribe.log through the excerpt reader, with a byte
// budget, line limits and a subject key taken from its first bytes. No
// input may crash the reader, and:
// - the log exists, older bytes are dropped exactly when it is longer than
//   the budget, and a filtered excerpt is one whose subject kept a key;
// - lines are numbered from 0, within the line limit, UTF-8 without line
//   feeds; omitted lines only when filtered;
// - read whole and unfiltered within the limit, the excerpt's text is the
//   log itself: line breaks (with a carriage return before them) as line
//   feeds, no final one, invalid bytes repaired.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "klovi/app/history/transcribe_log_reader.h"
#include "klovi/platform/manual_clock.h"
#include "klovi/platform/mem_file_system.h"
#include "klovi/platform/unicode.h"

namespace {

using klovi::app::TranscribeLogReader;
using klovi::app::TranscribeLogSubject;
namespace unicode = klovi::platform::unicode;

constexpr std::size_t kHeader = 6;

klovi::platform::MemFileSystem& memory() {
  static klovi::platform::ManualClock clock;
  static klovi::platform::MemFileSystem* fs = [] {
    auto* made = new klovi::platform::MemFileSystem(clock);
    if (!made->createDirectories("/state", 0700)) std::abort();
    return made;
  }();
  return *fs;
}

// The lines the reader should see in a whole log: split at line feeds, one
// carriage return before each dropped, nothing after a final feed.
std::vector<std::string> referenceLines(std::string_view log) {
  std::vector<std::string> lines;
  while (!log.empty()) {
    const std::size_t feed = log.find('\n');
    std::string_view line = log.substr(0, feed);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(unicode::repairedUtf8(line));
    if (feed == std::string_view::npos) break;
    log.remove_prefix(feed + 1);
  }
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < kHeader) return 0;
  const bool smallBudget = (data[0] & 1) != 0;
  const long long budget =
      smallBudget ? (data[1] << 8 | data[2]) : TranscribeLogReader::kDefaultTailBytes;
  const int tailLines = 1 + data[3] % 16;
  const int maxLines = 1 + data[4] % 16;
  const std::size_t keyLength = std::min<std::size_t>(data[5] % 8, size - kHeader);
  const std::string_view rest(reinterpret_cast<const char*>(data) + kHeader, size - kHeader);
  const std::string key(rest.substr(0, keyLength));
  const std::string_view log = rest.substr(keyLength);

  auto file =
      memory().open("/state/transcribe.log", {.write = true, .create = true, .truncate = true});
  if (!file || !(*file)->write(log)) std::abort();
  file->reset();

  const std::optional<TranscribeLogSubject> subject =
      (data[0] & 2) != 0
          ? std::optional(TranscribeLogSubject{"t", key, std::nullopt, std::nullopt, {}})
          : std::nullopt;
  const auto excerpt =
      TranscribeLogReader::read(memory(), "/state", subject, budget, tailLines, maxLines);

  if (!excerpt.logExists) std::abort();
  if (excerpt.droppedOlderBytes != (static_cast<long long>(log.size()) > budget)) std::abort();
  if (excerpt.filtered != (subject && !subject->keys().empty())) std::abort();
  const int limit = excerpt.filtered ? maxLines : tailLines;
  if (static_cast<int>(excerpt.lines.size()) > limit) std::abort();
  if (!excerpt.filtered && excerpt.omittedLines != 0) std::abort();
  if (excerpt.omittedLines < 0) std::abort();
  for (std::size_t i = 0; i < excerpt.lines.size(); ++i) {
    const auto& line = excerpt.lines[i];
    if (line.id != static_cast<int>(i)) std::abort();
    if (line.text.find('\n') != std::string::npos || !unicode::isValidUtf8(line.text)) std::abort();
    if (excerpt.filtered && line.text.empty()) std::abort();
  }

  if (!excerpt.filtered && !excerpt.droppedOlderBytes) {
    const std::vector<std::string> expected = referenceLines(log);
    if (static_cast<int>(expected.size()) <= limit) {
      std::string joined;
      for (std::size_t i = 0; i < expected.size(); ++i) {
        if (i > 0) joined += '\n';
        joined += expected[i];
      }
      if (excerpt.text() != joined) std::abort();
    }
  }
  return 0;
}
