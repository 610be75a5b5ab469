#include "klovi/voice/quick_notes/month_file.h"

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>

#include "klovi/platform/unicode.h"
#include "klovi/voice/quick_notes/store_folder.h"

namespace klovi::voice {
namespace {

constexpr std::size_t kReadCap = MonthFile::kMostReadBytes;

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isBlankOrTab(char c) { return c == ' ' || c == '\t'; }
// ASCII white space, as the patterns' \s is taken for ASCII input.
bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

// Calls `each` with every line of `text` split at line feeds, empty lines
// kept (a text ending in a line feed has an empty last line).
template <typename Each>
void forEachLine(std::string_view text, Each&& each) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      each(text.substr(start), start);
      return;
    }
    each(text.substr(start, end - start), start);
    start = end + 1;
  }
}

// "^ {0,3}##[ \t]+(\d{4}-\d{2}-\d{2})[ \t]*$"
bool dayHeading(std::string_view line, std::string_view* day) {
  std::size_t i = 0;
  while (i < line.size() && i < 3 && line[i] == ' ') ++i;
  if (line.substr(i, 2) != "##") return false;
  i += 2;
  const std::size_t gap = i;
  while (i < line.size() && isBlankOrTab(line[i])) ++i;
  if (i == gap || line.size() - i < 10) return false;
  const std::string_view date = line.substr(i, 10);
  for (std::size_t k = 0; k < 10; ++k) {
    if ((k == 4 || k == 7) ? date[k] != '-' : !isDigit(date[k])) return false;
  }
  for (i += 10; i < line.size(); ++i) {
    if (!isBlankOrTab(line[i])) return false;
  }
  *day = date;
  return true;
}

// "^-\s+(\d{1,2}):(\d{2})\s+(.+)$"
bool bulletLine(std::string_view line, int* hour, std::string_view* minutes,
                std::string_view* text) {
  if (line.empty() || line[0] != '-') return false;
  std::size_t i = 1;
  while (i < line.size() && isSpace(line[i])) ++i;
  if (i == 1) return false;
  const std::size_t hourStart = i;
  while (i < line.size() && isDigit(line[i]) && i - hourStart < 2) ++i;
  const std::size_t hourDigits = i - hourStart;
  if (hourDigits == 0 || i >= line.size() || line[i] != ':') return false;
  ++i;
  if (line.size() - i < 2 || !isDigit(line[i]) || !isDigit(line[i + 1])) return false;
  *minutes = line.substr(i, 2);
  i += 2;
  const std::size_t gap = i;
  while (i < line.size() && isSpace(line[i])) ++i;
  const std::size_t run = i - gap;
  if (run == 0) return false;
  if (i == line.size()) {
    // The text must hold one character; a greedy \s+ gives one back.
    if (run < 2) return false;
    i = line.size() - 1;
  }
  *text = line.substr(i);
  *hour = hourDigits == 1 ? line[hourStart] - '0'
                          : (line[hourStart] - '0') * 10 + (line[hourStart + 1] - '0');
  return true;
}

bool blank(std::string_view line) {
  for (char c : line) {
    if (!isSpace(c)) return false;
  }
  return true;
}

// The walk every text operation shares: `onBullet(day, time, text, line
// offset, line length)` for each bullet, with the day in force.
template <typename OnBullet>
std::string walk(std::string_view markdown, OnBullet&& onBullet) {
  std::string_view day;
  forEachLine(markdown, [&](std::string_view line, std::size_t offset) {
    std::string_view headingDay;
    int hour = 0;
    std::string_view minutes;
    std::string_view text;
    if (blank(line)) return;
    if (dayHeading(line, &headingDay)) {
      day = headingDay;
    } else if (bulletLine(line, &hour, &minutes, &text)) {
      char time[6] = {static_cast<char>('0' + hour / 10),
                      static_cast<char>('0' + hour % 10),
                      ':',
                      minutes[0],
                      minutes[1],
                      0};
      onBullet(day, std::string_view(time, 5), text, offset, line.size());
    } else {
      day = {};
    }
  });
  return std::string(day);
}

bool isAsciiWord(std::string_view bytes, std::size_t at) {
  std::uint64_t word;
  std::memcpy(&word, bytes.data() + at, sizeof word);
  return (word & 0x8080808080808080ull) == 0;
}

// Month files are nearly all ASCII: whole words of it are passed over, and
// the character decoder judges only each run of words that hold another
// byte. A character cannot start before such a run (the bytes there are
// ASCII) nor reach past it (the next word is ASCII, no continuation).
bool isUtf8(std::string_view bytes) {
  constexpr std::size_t kWord = 8;
  std::size_t at = 0;
  for (;;) {
    while (at + kWord <= bytes.size() && isAsciiWord(bytes, at)) at += kWord;
    std::size_t end = at + kWord;
    while (end + kWord <= bytes.size() && !isAsciiWord(bytes, end)) end += kWord;
    if (end + kWord > bytes.size()) return platform::unicode::isValidUtf8(bytes.substr(at));
    if (!platform::unicode::isValidUtf8(bytes.substr(at, end - at))) return false;
    at = end;
  }
}

std::optional<std::string> validUtf8(std::string bytes) {
  if (!isUtf8(bytes)) return std::nullopt;
  return bytes;
}

// The name of `path` when it names a month file directly in `rootDir`.
std::optional<std::string> monthFileName(const std::string& path, const std::string& rootDir) {
  const std::size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (!MonthFile::isMonthFileName(name)) return std::nullopt;
  if (MonthFile::normalizedPath(path) != MonthFile::normalizedPath(rootDir + "/" + name)) {
    return std::nullopt;
  }
  return name;
}

}  // namespace

MonthFile::Line MonthFile::classify(std::string_view line) {
  std::string_view day;
  int hour = 0;
  std::string_view minutes;
  std::string_view text;
  if (blank(line)) return Blank{};
  if (dayHeading(line, &day)) return DayHeading{std::string(day)};
  if (bulletLine(line, &hour, &minutes, &text)) {
    return BulletLine{fmt::format("{:02d}:{}", hour, minutes), std::string(text)};
  }
  return Other{};
}

std::vector<MonthFile::Bullet> MonthFile::parseBullets(std::string_view markdown) {
  std::vector<Bullet> bullets;
  walk(markdown, [&](std::string_view day, std::string_view time, std::string_view text,
                     std::size_t, std::size_t) {
    bullets.push_back({std::string(day), std::string(time), std::string(text)});
  });
  return bullets;
}

void MonthFile::forEachBullet(
    std::string_view markdown,
    const std::function<void(std::string_view, std::string_view, std::string_view)>& each) {
  walk(markdown, [&](std::string_view day, std::string_view time, std::string_view text,
                     std::size_t, std::size_t) { each(day, time, text); });
}

std::string MonthFile::trailingDay(std::string_view markdown) {
  return walk(markdown, [](std::string_view, std::string_view, std::string_view, std::size_t,
                           std::size_t) {});
}

std::optional<std::string> MonthFile::removingBullet(std::string_view markdown,
                                                     std::string_view day, std::string_view time,
                                                     std::string_view text) {
  int matches = 0;
  std::size_t at = 0;
  std::size_t length = 0;
  walk(markdown, [&](std::string_view d, std::string_view t, std::string_view x, std::size_t offset,
                     std::size_t size) {
    if (d == day && t == time && x == text) {
      ++matches;
      at = offset;
      length = size;
    }
  });
  if (matches != 1) return std::nullopt;
  // Drop the line and one of the line feeds around it: the one after it,
  // or, for the last line, the one before it.
  std::string out(markdown);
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
  if (name.size() != 10 || name.substr(7) != ".md" || name[4] != '-') return false;
  for (std::size_t i : {0, 1, 2, 3, 5, 6}) {
    if (!isDigit(name[i])) return false;
  }
  const int month = (name[5] - '0') * 10 + (name[6] - '0');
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
  std::string normal = std::filesystem::path(path).lexically_normal().string();
  while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  return normal;
}

std::optional<std::string> MonthFile::readHardened(const std::string& path,
                                                   const std::string& rootDir) {
  const auto name = monthFileName(path, rootDir);
  if (!name) return std::nullopt;
  auto folder = StoreFolder::open(rootDir);
  if (!folder) return std::nullopt;
  auto leaf = (*folder)->readLeaf(*name, kReadCap + 1);
  if (!leaf) return std::nullopt;
  std::string bytes = std::move(leaf->bytes);
  if (bytes.size() > kReadCap) {
    const std::size_t lastFeed = std::string_view(bytes).substr(0, kReadCap).rfind('\n');
    if (lastFeed == std::string::npos) return std::nullopt;
    bytes.resize(lastFeed + 1);
  }
  return validUtf8(std::move(bytes));
}

bool MonthFile::isRevealable(const std::string& path, const std::string& rootDir) {
  const auto name = monthFileName(path, rootDir);
  if (!name) return false;
  auto folder = StoreFolder::open(rootDir);
  if (!folder) return false;
  const auto status = (*folder)->statLeaf(*name);
  return status && status->regular;
}

}  // namespace klovi::voice
