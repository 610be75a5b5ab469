/*
 * Keeps records as one JSON object per line in a ledger file. append adds a line at the end,
 * readRecords parses lines back and leaves out those that fail validation, and rewrite filters
 * what readRecords returns and swaps the result in by rename. Record::jsonLine and
 * Record::fromJsonLine are the two halves of the line format and have to change together. The I/O
 * functions report no errors: a ledger that cannot be opened reads as empty, and a failed write
 * returns silently.
 */
#include "klovi/engine/staging_ledger.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <filesystem>
#include <limits>

#include "klovi/json/parser.h"
#include "klovi/json/writer.h"
#include "klovi/platform/environment.h"
#include "klovi/platform/random.h"
#include "klovi/platform/unicode.h"
#include "staging_io.h"

namespace klovi::engine::ModelDownloadStaging {
namespace {

using staging_internal::Fd;

using staging_internal::trimmed;

// An unset variable and one that trims to nothing both come back empty, so callers need a single
// empty() test.
std::string valueOf(const std::map<std::string, std::string>& environment, const char* name) {
  auto it = environment.find(name);
  return it == environment.end() ? std::string() : trimmed(it->second);
}

std::int64_t roundedSeconds(double value) {
  // 2^63 itself does not fit; anything at or beyond it in magnitude is 0.
  constexpr double kLimit = 9223372036854775808.0;
  // NaN and infinities have to go before the cast, because converting a double that does not fit
  // into an integer is undefined behavior.
  if (!std::isfinite(value)) return 0;
  double rounded = std::round(value);  // halves away from zero
  // The two bounds differ because -2^63 itself fits a signed 64-bit integer while 2^63 does not.
  if (rounded >= kLimit || rounded < -kLimit) return 0;
  return static_cast<std::int64_t>(rounded);
}

// The integer value of a JSON number: integers as they are, doubles only
// when finite and whole within the signed 64-bit range.
std::optional<std::int64_t> integerOf(const json::Node& value) {
  switch (value.type()) {
    case json::Node::Type::int64:
      return value.int64();
    case json::Node::Type::uint64:
      // Tested before the cast, so a value above 2^63 - 1 is refused instead of turning negative.
      if (value.uint64() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return std::nullopt;
      }
      return static_cast<std::int64_t>(value.uint64());
    case json::Node::Type::number:
      return json::wholeInt64(value.number());
    default:
      return std::nullopt;
  }
}

}  // namespace

std::string Record::jsonLine() const {
  // Doubled braces are fmt's way to write literal ones. The time is stored in whole seconds:
  // 1700000000.6 becomes 1700000001. A time that rounds to 0 or is not finite is written as 0, and
  // fromJsonLine refuses that line.
  return fmt::format(R"({{"v":1,"path":"{}","bytes":{},"pid":{},"recorded_at":{}}})",
                     json::escaped(path, json::WritePolicy::ledgerLine()), bytes, pid,
                     roundedSeconds(recordedAt));
}

std::optional<Record> Record::fromJsonLine(std::string_view line) {
  std::string text = trimmed(line);
  if (text.empty()) return std::nullopt;
  json::Parser parser({.wideIntegersAsDoubles = false});
  auto doc = parser.parse(text);
  if (!doc || !doc->isObject()) return std::nullopt;

  std::optional<json::Node> v = doc->find("v");
  if (!v) return std::nullopt;
  std::optional<std::int64_t> version = integerOf(*v);
  // A line of another version is skipped on reading, and the next rewrite drops it from the file
  // too, since it keeps only what was parsed.
  if (!version || *version != 1) return std::nullopt;

  std::optional<json::Node> path = doc->find("path");
  std::optional<std::string_view> pathText = path ? path->stringValue() : std::nullopt;
  if (!pathText || pathText->empty()) return std::nullopt;

  std::optional<json::Node> bytes = doc->find("bytes");
  if (!bytes) return std::nullopt;
  std::optional<std::int64_t> size = integerOf(*bytes);
  if (!size || *size < 0) return std::nullopt;

  std::optional<json::Node> pid = doc->find("pid");
  if (!pid) return std::nullopt;
  std::optional<std::int64_t> processId = integerOf(*pid);
  // The upper bound makes the narrowing to 32 bits in the return statement lossless.
  if (!processId || *processId < 1 || *processId > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  std::optional<json::Node> recordedAt = doc->find("recorded_at");
  if (!recordedAt) return std::nullopt;
  std::optional<double> when = recordedAt->numericValue();
  if (!when || !std::isfinite(*when) || *when <= 0) return std::nullopt;

  return Record{std::string(*pathText), *size, static_cast<std::int32_t>(*processId), *when};
}

// KLOVI_STATE_DIR wins, then HOME, then the platform's home directory, then "/". With only
// HOME=/home/u/ set, the folder is /home/u/.local/state/klovi. A home of "/" is turned into an
// empty string so the path starts with one slash.
std::string ledgerURL(const std::map<std::string, std::string>& environment) {
  std::string folder = valueOf(environment, "KLOVI_STATE_DIR");
  if (folder.empty()) {
    std::string home = valueOf(environment, "HOME");
    if (home.empty()) {
      auto fromUsers = platform::Environment::process().homeDirectory();
      home = fromUsers ? *fromUsers : std::string("/");
    }
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    folder = (home == "/" ? std::string() : home) + "/.local/state/klovi";
  }
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder + "/" + std::string(kLedgerFileName);
}

std::vector<Record> readRecords(const std::string& ledger) {
  // O_NOFOLLOW refuses a link at the ledger's name, and O_NONBLOCK keeps the open from waiting on
  // a FIFO. The fstat below then refuses whatever is not a regular file.
  Fd fd(::open(ledger.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return {};
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return {};

  const auto size = static_cast<std::uint64_t>(st.st_size);
  const bool windowed = size > kMaxReadBytes;
  const std::size_t wanted = windowed ? kMaxReadBytes : static_cast<std::size_t>(size);
  // A large ledger is read from its tail, where append puts the newest records.
  if (windowed && ::lseek(fd.get(), static_cast<off_t>(size - kMaxReadBytes), SEEK_SET) < 0) {
    return {};
  }
  std::string bytes(wanted, '\0');
  std::int64_t got = staging_internal::readFully(fd.get(), bytes.data(), wanted);
  if (got < 0) return {};
  bytes.resize(static_cast<std::size_t>(got));

  std::string_view text(bytes);
  if (windowed) {
    // The window starts inside some line: never parse that cut piece.
    std::size_t newline = text.find('\n');
    if (newline == std::string_view::npos || newline + 1 >= text.size()) return {};
    text.remove_prefix(newline + 1);
  }
  // One invalid byte empties the whole result, not just its line. The cut piece has to be gone by
  // now, because the window may start in the middle of a multi-byte character.
  if (!platform::unicode::isValidUtf8(text)) return {};

  std::vector<Record> records;
  while (!text.empty()) {
    std::size_t newline = text.find('\n');
    std::string_view piece = text.substr(0, newline);
    text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
    if (piece.empty()) continue;
    if (auto record = Record::fromJsonLine(piece)) records.push_back(std::move(*record));
  }
  return records;
}

void append(const Record& record, const std::string& ledger) {
  // A folder that cannot be made shows up as a failed open just below.
  std::error_code ignored;
  std::filesystem::create_directories(staging_internal::parentOf(ledger), ignored);
  // The 0600 mode counts only when the file is created; an existing ledger keeps its permissions.
  Fd fd(::open(ledger.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
               0600));
  if (!fd.valid()) return;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  std::string line = record.jsonLine();
  line.push_back('\n');
  // A short write leaves a torn last line, which readers skip.
  (void)staging_internal::writeFully(fd.get(), line);
}

// Lines that readRecords skips, or that lie before its read window, disappear from the ledger as
// well.
void rewrite(const std::string& ledger, const std::set<std::string>& dropping) {
  std::vector<Record> kept;
  for (Record& record : readRecords(ledger)) {
    if (!dropping.contains(record.path)) kept.push_back(std::move(record));
  }
  // Records are in file order, so the surplus is cut from the front: with three too many, the
  // first three go.
  if (kept.size() > kMaxRecords) kept.erase(kept.begin(), kept.end() - kMaxRecords);
  std::string content;
  for (const Record& record : kept) {
    content += record.jsonLine();
    content.push_back('\n');
  }

  // The temporary file sits in the ledger's own folder so that the rename stays within one file
  // system and replaces the ledger in one step.
  const std::string temp =
      fmt::format("{}/.model-download-staging.{}.{}.tmp", staging_internal::parentOf(ledger),
                  ::getpid(), platform::Random::secure().uuid());
  Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) return;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    fd.close();
    ::unlink(temp.c_str());
    return;
  }
  std::size_t written = staging_internal::writeFully(fd.get(), content);
  fd.close();
  // A partly written file must not reach the rename, or it would replace a complete ledger.
  if (written < content.size()) {
    ::unlink(temp.c_str());
    return;
  }
  // Only an absent ledger or a regular file is replaced: a link or folder
  // someone put there stays untouched.
  struct stat there {};
  // Only ENOENT counts as an absent ledger. After another lstat failure nothing is known about the
  // path, so it is left alone.
  const bool replaceable =
      ::lstat(ledger.c_str(), &there) == 0 ? S_ISREG(there.st_mode) : errno == ENOENT;
  if (!replaceable) {
    ::unlink(temp.c_str());
    return;
  }
  if (::rename(temp.c_str(), ledger.c_str()) != 0) ::unlink(temp.c_str());
}

}  // namespace klovi::engine::ModelDownloadStaging
