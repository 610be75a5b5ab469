#include "klovi/voice/quick_notes/state_files.h"

#include <cerrno>
#include <cmath>
#include <limits>
#include <vector>

#include "klovi/platform/file_util.h"
#include "klovi/platform/unicode.h"

namespace klovi::voice::state_files {
namespace {

constexpr std::size_t kMaxStateBytes = 4096;

// The errno of a failed call; EIO when the failure had none.
int osCode(const platform::Error& error) { return error.code() != 0 ? error.code() : EIO; }

std::optional<pid_t> positiveDecimal(std::string_view text) {
  if (text.empty() || text.size() > 10) return std::nullopt;
  long long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value < 1 || value > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  return static_cast<pid_t>(value);
}

// Calls `visit` on each line (without its line feed) until it returns true.
template <typename Visit>
void eachLine(std::string_view content, Visit visit) {
  std::size_t start = 0;
  while (start <= content.size()) {
    std::size_t end = content.find('\n', start);
    if (end == std::string_view::npos) end = content.size();
    if (visit(content.substr(start, end - start))) return;
    start = end + 1;
  }
}

std::optional<pid_t> valueOfFirst(std::string_view content, std::string_view prefix) {
  std::optional<pid_t> pid;
  eachLine(content, [&](std::string_view line) {
    if (!line.starts_with(prefix)) return false;
    pid = positiveDecimal(line.substr(prefix.size()));
    return true;
  });
  return pid;
}

}  // namespace

std::expected<std::string, ReadFailure> readBounded(platform::FileSystem& fs,
                                                    const std::string& path) {
  auto file = fs.open(path, {.read = true, .noFollow = true, .nonBlocking = true});
  if (!file) return std::unexpected(ReadFailure{osCode(file.error())});
  auto status = (*file)->stat();
  if (!status || !status->isRegular()) return std::unexpected(ReadFailure{EINVAL});
  auto bytes = (*file)->readAll(kMaxStateBytes);
  if (!bytes) return std::unexpected(ReadFailure{osCode(bytes.error())});
  return platform::unicode::repairedUtf8(*bytes);
}

std::optional<pid_t> lockOwnerPid(std::string_view content) {
  std::optional<pid_t> pid;
  eachLine(content, [&](std::string_view line) {
    const std::string_view value = platform::unicode::trimAsciiWhiteSpace(line);
    if (value.empty()) return false;
    pid = positiveDecimal(value);
    return true;
  });
  return pid;
}

std::optional<pid_t> lockRecorderPid(std::string_view content) {
  return valueOfFirst(content, "recorder=");
}

std::optional<pid_t> recordingStatePid(platform::FileSystem& fs, const std::string& stateDir) {
  auto content = readBounded(fs, stateDir + "/recording-state");
  if (!content) return std::nullopt;
  return valueOfFirst(*content, "pid=");
}

void appendToLog(platform::FileSystem& fs, const std::string& path, std::string_view line) {
  std::string entry(line);
  for (char& c : entry) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  entry.push_back('\n');
  auto file = fs.open(path, {.write = true, .append = true, .create = true, .mode = 0644});
  if (!file) return;            // a log that cannot be written is not the capture's failure
  (void)(*file)->write(entry);  // likewise
}

std::string readLog(platform::FileSystem& fs, const std::string& path) {
  auto text = platform::readFile(fs, path, 8u << 20);
  return text ? *text : std::string();  // unreadable counts as empty
}

std::string logTail(std::string_view text) {
  constexpr std::size_t kLines = 10;
  std::vector<std::string_view> kept;
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    if (const std::string_view line = rest.substr(0, end); !line.empty()) kept.push_back(line);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  std::string out;
  for (std::size_t i = kept.size() > kLines ? kept.size() - kLines : 0; i < kept.size(); ++i) {
    if (!out.empty()) out += '\n';
    out += kept[i];
  }
  return out;
}

KeyValues keyValueLines(std::string_view text) {
  KeyValues fields;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view piece = text.substr(start, end - start);
    start = end + 1;
    const std::size_t equals = piece.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = platform::unicode::trimAsciiWhiteSpace(piece.substr(0, equals));
    if (key.empty()) continue;
    fields.emplace(std::string(key),
                   std::string(platform::unicode::trimAsciiWhiteSpace(piece.substr(equals + 1))));
  }
  return fields;
}

const std::string* valueOf(const KeyValues& fields, std::string_view key) {
  auto it = fields.find(key);
  return it == fields.end() ? nullptr : &it->second;
}

KeyValueWriter& KeyValueWriter::text(std::string_view key, std::string_view value) {
  lines_.append(key).append("=").append(value).append("\n");
  return *this;
}

KeyValueWriter& KeyValueWriter::number(std::string_view key, std::optional<std::int64_t> value) {
  if (value) text(key, std::to_string(*value));
  return *this;
}

KeyValueWriter& KeyValueWriter::time(std::string_view key,
                                     std::optional<std::chrono::system_clock::time_point> value) {
  if (value) number(key, epochSeconds(*value));
  return *this;
}

bool replaceRecord(platform::FileSystem& fs, const std::string& path, std::string_view text) {
  return platform::writeFileAtomically(fs, path, text, {.mode = 0644, .syncDirectory = true})
      .has_value();
}

std::optional<std::int32_t> signedInt32(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    // Past every 32-bit magnitude: stopping here keeps a long run of digits
    // from overflowing.
    if (value > std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1) return std::nullopt;
  }
  if (negative) value = -value;
  if (value < std::numeric_limits<std::int32_t>::min() ||
      value > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(value);
}

std::optional<std::chrono::system_clock::time_point> epochTime(std::string_view text) {
  if (text.empty() || text.size() > 10) return std::nullopt;
  std::int64_t seconds = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    seconds = seconds * 10 + (c - '0');
  }
  // Ten digits reach past what the clock can hold (the year 2262 in
  // nanoseconds); such a time would wrap into nonsense, so it reads as none.
  constexpr std::int64_t kClockLimit =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::duration::max())
          .count();
  if (seconds <= 0 || seconds > kClockLimit) return std::nullopt;
  return std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
}

std::optional<std::int64_t> epochSeconds(std::chrono::system_clock::time_point time) {
  constexpr std::int64_t kMaxEpochSeconds = 9999999999;
  const double seconds = std::chrono::duration<double>(time.time_since_epoch()).count();
  if (!std::isfinite(seconds) || seconds <= 0) return std::nullopt;
  const auto whole = static_cast<std::int64_t>(std::trunc(seconds));
  if (whole <= 0 || whole > kMaxEpochSeconds) return std::nullopt;
  return whole;
}

}  // namespace klovi::voice::state_files
