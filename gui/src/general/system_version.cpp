/*
 * Finds a display name for the running Linux system by reading PRETTY_NAME from the os-release
 * files. systemVersion() tries /etc first and then /usr/lib, and prettyName() scans the text line
 * by line, taking off blanks and quotes.
 */
#include "klovi/gui/general/system_version.h"

#include "klovi/platform/file_util.h"

namespace klovi::gui::general {
namespace {

// os-release is a few hundred bytes; anything far larger is not one.
constexpr std::size_t kReadCap = 65536;

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  // The carriage return goes too, or the closing quote of a CRLF line would not be found at its
  // end.
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
    text.remove_suffix(1);
  return text;
}

// The value of one assignment's right side, its quotes taken off.
std::string unquoted(std::string_view value) {
  // The size test keeps a lone quote from counting as both ends.
  if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'')
    return std::string(value.substr(1, value.size() - 2));
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    value = value.substr(1, value.size() - 2);
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (value[i] == '\\' && i + 1 < value.size() &&
          std::string_view("$\"\\`").find(value[i + 1]) != std::string_view::npos) {
        ++i;
      }
      out += value[i];
    }
    return out;
  }
  return std::string(value);
}

}  // namespace

std::optional<std::string> prettyName(std::string_view osRelease) {
  std::optional<std::string> found;
  std::size_t at = 0;
  // After the last line, at is size() + 1, which ends the loop with or without a final newline.
  while (at <= osRelease.size()) {
    std::size_t end = osRelease.find('\n', at);
    if (end == std::string_view::npos) end = osRelease.size();
    const std::string_view line = trimmed(osRelease.substr(at, end - at));
    at = end + 1;
    constexpr std::string_view kKey = "PRETTY_NAME=";
    if (!line.starts_with(kKey)) continue;
    std::string value = unquoted(trimmed(line.substr(kKey.size())));
    // The last assignment wins, and an empty one clears an earlier name.
    found = value.empty() ? std::nullopt : std::optional(std::move(value));
  }
  return found;
}

std::string systemVersion(platform::FileSystem& fs, const std::string& root) {
  for (const char* place : {"/etc/os-release", "/usr/lib/os-release"}) {
    const auto text = platform::readFile(fs, root + place, kReadCap);
    if (!text) continue;
    // A file without a usable name falls through to the next place, like an unreadable one.
    if (auto name = prettyName(*text)) return *name;
  }
  return "Linux";
}

}  // namespace klovi::gui::general
