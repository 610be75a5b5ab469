/*
 * Reads the end of the transcribe log into a bounded excerpt, either the newest lines or just
 * those that mention one subject. The byte budget is applied first, then a partial first line is
 * dropped, lines are filtered, and a sliding window keeps the newest matches. An absent or
 * unreadable log gives an excerpt with logExists unset rather than an error. A separate entry
 * point makes sure the log exists before handing out a URL to open it.
 */
#include "klovi/app/history/transcribe_log_reader.h"

#include <algorithm>
#include <deque>

#include "klovi/app/env/app_environment.h"
#include "klovi/platform/unicode.h"
#include "klovi/platform/url.h"

namespace klovi::app {
namespace {

bool containsAny(std::string_view line, const std::vector<std::string>& needles) {
  return std::any_of(needles.begin(), needles.end(), [&](const std::string& needle) {
    return line.find(needle) != std::string_view::npos;
  });
}

bool isWarning(std::string_view line) {
  for (std::string_view marker : TranscribeLogReader::kWarningMarkers) {
    if (line.find(marker) != std::string_view::npos) return true;
  }
  return false;
}

// The bytes from `start` to `end` as far as they can be read: a read that
// ends the file early or fails keeps what came before it.
std::string readRange(platform::File& file, std::uint64_t start, std::uint64_t end) {
  std::string bytes;
  // Needs start <= end, as the subtraction is unsigned; the caller derives start from the same
  // size it passes as end.
  bytes.reserve(static_cast<std::size_t>(end - start));
  while (start + bytes.size() < end) {
    auto chunk =
        file.readAt(start + bytes.size(), static_cast<std::size_t>(end - start - bytes.size()));
    if (!chunk || chunk->empty()) break;
    bytes += *chunk;
  }
  return bytes;
}

}  // namespace

std::string TranscribeLogExcerpt::text() const {
  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += lines[i].text;
  }
  return joined;
}

std::string TranscribeLogReader::logPath(std::string_view stateDir) {
  return std::string(stateDir) + "/transcribe.log";
}

long long TranscribeLogReader::effectiveTailBytes(long long tailBytes) {
  // A negative request becomes 0, which reads nothing.
  return std::clamp(tailBytes, 0LL, kMaxTailBytes);
}

TranscribeLogExcerpt TranscribeLogReader::read(platform::FileSystem& fs, std::string_view stateDir,
                                               const std::optional<TranscribeLogSubject>& subject,
                                               long long tailBytes, int tailLines, int maxLines) {
  TranscribeLogExcerpt excerpt;
  excerpt.logPath = logPath(stateDir);
  const std::vector<std::string> keys = subject ? subject->keys() : std::vector<std::string>{};
  excerpt.filtered = !keys.empty();

  // A symbolic link is refused, and non-blocking mode keeps the open from hanging on a FIFO before
  // the check for a regular file rejects it.
  auto file = fs.open(excerpt.logPath, {.read = true, .noFollow = true, .nonBlocking = true});
  if (!file) return excerpt;
  auto status = (*file)->stat();
  if (!status || !status->isRegular()) return excerpt;
  excerpt.logExists = true;

  const auto budget = static_cast<std::uint64_t>(effectiveTailBytes(tailBytes));
  // Compared before subtracting so the unsigned value can't wrap: size 1000 with budget 300 starts
  // at 700, size 200 starts at 0.
  const std::uint64_t start = status->size > budget ? status->size - budget : 0;
  excerpt.droppedOlderBytes = start > 0;
  const std::string bytes = readRange(**file, start, status->size);

  std::string_view rest(bytes);
  if (excerpt.droppedOlderBytes) {
    // The first line began before the range: only its tail was read.
    const std::size_t feed = rest.find('\n');
    rest = feed == std::string_view::npos ? std::string_view{} : rest.substr(feed + 1);
  }

  const int limit = std::max(1, excerpt.filtered ? maxLines : tailLines);
  // These views point into `bytes`, which must stay alive and unchanged until the lines are copied
  // out below.
  std::deque<std::string_view> collected;
  int omitted = 0;
  const auto consider = [&](std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Blank lines are kept in an unfiltered excerpt, where they are part of the log's layout, but
    // can't match a subject.
    if (excerpt.filtered && (line.empty() || !containsAny(line, keys))) return;
    collected.push_back(line);
    // With a limit of 2, lines a, b, c leave b and c and count one omitted.
    if (collected.size() > static_cast<std::size_t>(limit)) {
      collected.pop_front();
      ++omitted;
    }
  };
  // A final newline leaves `rest` empty, so it adds no blank last line.
  while (!rest.empty()) {
    const std::size_t feed = rest.find('\n');
    if (feed == std::string_view::npos) {
      consider(rest);
      break;
    }
    consider(rest.substr(0, feed));
    rest.remove_prefix(feed + 1);
  }

  excerpt.lines.reserve(collected.size());
  for (std::string_view line : collected) {
    // The number is the line's place in this excerpt, starting at 0, not its place in the log.
    excerpt.lines.push_back(TranscribeLogLine{static_cast<int>(excerpt.lines.size()),
                                              platform::unicode::repairedUtf8(line),
                                              isWarning(line)});
  }
  // Counts only matching lines pushed out of the window; matches older than the bytes read are
  // signalled by droppedOlderBytes alone.
  excerpt.omittedLines = excerpt.filtered ? omitted : 0;
  return excerpt;
}

std::optional<std::string> TranscribeLogReader::prepareForOpen(platform::FileSystem& fs,
                                                               const std::string& stateDir) {
  AppEnvironment::secureStateDir(stateDir, fs);
  const std::string path = logPath(stateDir);
  // lstat looks at the name itself, so a dangling link counts as existing and nothing is created
  // for it. Exclusive creation likewise leaves alone a log that another process makes in the
  // meantime.
  if (auto existing = fs.lstat(path); !existing && existing.error().isNotFound()) {
    // A failure (a name taken a moment ago, an unwritable folder) shows in
    // the check below.
    auto created = fs.open(
        path, {.write = true, .create = true, .exclusive = true, .noFollow = true, .mode = 0600});
    static_cast<void>(created);
  }
  auto file = fs.open(path, {.read = true, .noFollow = true, .nonBlocking = true});
  if (!file) return std::nullopt;
  auto status = (*file)->stat();
  if (!status || !status->isRegular()) return std::nullopt;
  return platform::fileURL(path);
}

}  // namespace klovi::app
