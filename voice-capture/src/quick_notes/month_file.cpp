/*
 * Reads and edits the text of month files, and decides which paths may be opened as one. The text
 * operations all go through walk(), which feeds the whole text to one MonthFileScanner, so they
 * agree on what a bullet is and which day it falls under. The operations that touch the disk first
 * pass the path through monthFileName(), then open the root folder and address the file by its
 * bare name. Nothing is kept between calls.
 */
#include "klovi/voice/quick_notes/month_file.h"

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>

#include "klovi/platform/unicode.h"
#include "klovi/voice/quick_notes/store_folder.h"
#include "quick_notes/month_file_scanner.h"

namespace klovi::voice {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The walk every text operation shares: `onBullet(day, time, text, line
// offset, line length)` for each bullet, with the day in force; gives the
// day in force at the end.
std::string walk(std::string_view markdown, const internal::MonthFileScanner::OnBullet& onBullet) {
  internal::MonthFileScanner scanner(onBullet);
  scanner.add(markdown);
  return scanner.finish();
}

// The folder's month file `name` handed to `piece` in order, its UTF-8
// judged on the way; none when it cannot be read whole.
std::optional<MonthFile::Read> readFromFolder(StoreFolder& folder, const std::string& name,
                                              const std::function<void(std::string_view)>& piece) {
  // One checker sees all the pieces in order, since a piece may end in the middle of a multi-byte
  // character.
  platform::unicode::Utf8Checker utf8;
  MonthFile::Read read;
  const auto status =
      folder.readLeafInPieces(name, MonthFile::kPieceBytes, [&](std::string_view bytes) {
        utf8.add(bytes);
        read.size += bytes.size();
        piece(bytes);
      });
  // A failure can come after some pieces were handed on, so a caller that gets none must drop
  // whatever it gathered from them.
  if (!status) return std::nullopt;
  read.firstBadByte = utf8.finish();
  return read;
}

// The name of `path` when it names a month file directly in `rootDir`.
std::optional<std::string> monthFileName(const std::string& path, const std::string& rootDir) {
  const std::size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (!MonthFile::isMonthFileName(name)) return std::nullopt;
  // Both sides are normalized, so spelling does not matter but place does. With the root
  // "/notes/", the path "/notes/./2024-05.md" is accepted, as both become "/notes/2024-05.md";
  // "/notes/old/2024-05.md" is refused. The comparison is on text alone and resolves no links.
  if (MonthFile::normalizedPath(path) != MonthFile::normalizedPath(rootDir + "/" + name)) {
    return std::nullopt;
  }
  return name;
}

}  // namespace

MonthFile::Line MonthFile::classify(std::string_view line) {
  return internal::MonthFileScanner::classify(line);
}

std::vector<MonthFile::Bullet> MonthFile::parseBullets(std::string_view markdown) {
  std::vector<Bullet> bullets;
  walk(markdown, [&](std::string_view day, std::string_view time, std::string_view text,
                     std::uint64_t, std::size_t) {
    // The scanner's views end with this call, so the bullet needs its own copies.
    bullets.push_back({std::string(day), std::string(time), std::string(text)});
  });
  return bullets;
}

void MonthFile::forEachBullet(
    std::string_view markdown,
    const std::function<void(std::string_view, std::string_view, std::string_view)>& each) {
  walk(markdown, [&](std::string_view day, std::string_view time, std::string_view text,
                     std::uint64_t, std::size_t) { each(day, time, text); });
}

std::string MonthFile::trailingDay(std::string_view markdown) {
  return walk(markdown, [](std::string_view, std::string_view, std::string_view, std::uint64_t,
                           std::size_t) {});
}

std::optional<std::string> MonthFile::removingBullet(std::string_view markdown,
                                                     std::string_view day, std::string_view time,
                                                     std::string_view text) {
  int matches = 0;
  std::size_t at = 0;
  std::size_t length = 0;
  // The scan goes on after a match to learn whether there is a second one. Two equal bullets
  // cannot be told apart by day, time and text, so then nothing is removed. The time compared is
  // the padded one: a line written "- 9:05 a" matches only "09:05".
  walk(markdown, [&](std::string_view d, std::string_view t, std::string_view x,
                     std::uint64_t offset, std::size_t size) {
    if (d == day && t == time && x == text) {
      ++matches;
      at = static_cast<std::size_t>(offset);
      length = size;
    }
  });
  if (matches != 1) return std::nullopt;
  // Drop the line and one of the line feeds around it: the one after it,
  // or, for the last line, the one before it.
  std::string out(markdown);
  // In "- 9:05 a\n- 9:06 b" the bullets lie at 0 and 9, each 8 bytes long, in 17 bytes. For the
  // first, 0 + 8 is below 17, so 9 bytes go from 0, its line feed included. For the second, 9 + 8
  // is the end, so 9 bytes go from 8, taking the line feed before it.
  if (at + length < out.size()) {
    out.erase(at, length + 1);
  } else if (at > 0) {
    out.erase(at - 1, length + 1);
  } else {
    out.clear();
  }
  return out;
}

std::string MonthFile::dayKey(platform::Instant instant, const platform::TimeZone& zone) {
  const auto c = platform::dateComponents(instant, zone);
  if (!c) return "0000-00-00";
  return fmt::format("{:04d}-{:02d}-{:02d}", c->year, c->month, c->day);
}

std::string MonthFile::timeKey(platform::Instant instant, const platform::TimeZone& zone) {
  const auto c = platform::dateComponents(instant, zone);
  if (!c) return "00:00";
  return fmt::format("{:02d}:{:02d}", c->hour, c->minute);
}

bool MonthFile::isMonthFileName(std::string_view name) {
  // The length is tested first; the fixed positions read here and below rely on it.
  if (name.size() != 10 || name.substr(7) != ".md" || name[4] != '-') return false;
  for (std::size_t i : {0, 1, 2, 3, 5, 6}) {
    if (!isDigit(name[i])) return false;
  }
  const int month = (name[5] - '0') * 10 + (name[6] - '0');
  // Digits alone are not enough: "2024-13.md" gives 1 * 10 + 3 = 13 and is refused.
  return month >= 1 && month <= 12;
}

std::string MonthFile::normalizedPath(std::string_view path) {
  // Most paths are normal already; only those with a step to resolve go
  // through the general rule.
  const bool plain = path.size() > 1 && path.front() == '/' && path.back() != '/' &&
                     path.find("//") == std::string_view::npos &&
                     path.find("/./") == std::string_view::npos &&
                     path.find("/../") == std::string_view::npos && !path.ends_with("/.") &&
                     !path.ends_with("/..");
  if (plain) return std::string(path);
  // The library keeps a trailing slash, so "/a/b/../c/" becomes "/a/c/" and the loop below makes
  // it "/a/c". The size test there keeps the root "/" from becoming empty.
  std::string normal = std::filesystem::path(path).lexically_normal().string();
  while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  return normal;
}

std::string MonthFileNotice::sentence() const {
  return fmt::format("{} is not valid UTF-8 at byte offset {}", path, offset);
}

std::optional<std::string> MonthFile::readHardened(const std::string& path,
                                                   const std::string& rootDir) {
  const auto name = monthFileName(path, rootDir);
  if (!name) return std::nullopt;
  auto folder = StoreFolder::open(rootDir);
  if (!folder) return std::nullopt;
  std::string bytes;
  if (!readFromFolder(**folder, *name, [&bytes](std::string_view piece) { bytes += piece; })) {
    return std::nullopt;
  }
  // Repair waits for the whole text, because a character cut between two pieces would look broken
  // in each. Invalid bytes therefore do not make the read fail.
  return platform::unicode::repairedUtf8(bytes);
}

std::optional<MonthFile::Read> MonthFile::readInPieces(
    platform::FileSystem& fs, const std::string& path, const std::string& rootDir,
    const std::function<void(std::string_view)>& piece) {
  const auto name = monthFileName(path, rootDir);
  if (!name) return std::nullopt;
  auto folder = fs.openFolder(rootDir);
  if (!folder) return std::nullopt;
  // The pieces go out as they were read, without repair; the caller learns of invalid UTF-8 from
  // firstBadByte in the result.
  return readFromFolder(**folder, *name, piece);
}

bool MonthFile::isRevealable(const std::string& path, const std::string& rootDir) {
  const auto name = monthFileName(path, rootDir);
  if (!name) return false;
  auto folder = StoreFolder::open(rootDir);
  if (!folder) return false;
  const auto status = (*folder)->statLeaf(*name);
  // A matching name is not enough: a directory called "2024-05.md" is refused here.
  return status && status->regular;
}

}  // namespace klovi::voice
