/*
 * Reads KEY=value files into a map without running a shell. A path goes through a size-capped,
 * UTF-8-checked read and then the line parser; the contents overload starts at the parser. Each
 * line is trimmed, stripped of an optional export, checked for a valid key and against the deny
 * list, then unquoted and home-expanded. Denied keys go to a callback, usually the refusal log,
 * which reports each path and key pair once. Files that cannot be read give an empty map.
 */
#include "klovi/library/env_file_reader.h"

#include <fmt/format.h>

#include <cstdio>

#include "klovi/library/env_file_deny_list.h"
#include "klovi/platform/unicode.h"

namespace klovi::library {
namespace {

// Each sequence is replaced scanning left to right without overlap.
std::string replaceAll(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (true) {
    const auto hit = text.find(from, pos);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(pos, hit - pos));
    out.append(to);
    pos = hit + from.size();
  }
  out.append(text.substr(pos));
  return out;
}

// Quotes are removed only when the same mark opens and closes the value. Escapes are handled in
// double quotes alone; single-quoted text is kept literally. The size check keeps a lone quote
// mark from counting as both ends.
std::string unquote(std::string_view value) {
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    const auto inner = value.substr(1, value.size() - 2);
    return replaceAll(replaceAll(inner, "\\\"", "\""), "\\\\", "\\");
  }
  if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') {
    return std::string(value.substr(1, value.size() - 2));
  }
  return std::string(value);
}

}  // namespace

std::string Refusal::message() const {
  return fmt::format("klovi: {}:{}: refused shell-sensitive variable '{}'", path, line, key);
}

RefusalLog::RefusalLog(std::function<void(std::string_view)> sink) : sink_(std::move(sink)) {}

// The stream is captured as a bare pointer and is not closed here, so it must stay open as long as
// the log can be used.
RefusalLog RefusalLog::writingTo(std::FILE* stream) {
  return RefusalLog(
      [stream](std::string_view line) { std::fwrite(line.data(), 1, line.size(), stream); });
}

void RefusalLog::logOnce(const Refusal& refusal) {
  bool fresh = false;
  {
    std::lock_guard lock(mu_);
    // Once the cap is reached, later refusals are dropped silently, which bounds the memory of the
    // set.
    if (seen_.size() >= kMaxReported) return;
    fresh = seen_.insert(refusal.path + ":" + refusal.key).second;
  }
  // The sink runs outside the lock, so a slow one does not hold up other threads; in return, its
  // calls may overlap.
  if (fresh) sink_(refusal.message() + "\n");
}

EnvFileReader::Values EnvFileReader::parse(platform::FileSystem& fs, const std::string& path,
                                           std::string_view home, RefusalLog& refusals) {
  return parse(fs, path, home, [&refusals](const Refusal& refusal) { refusals.logOnce(refusal); });
}

EnvFileReader::Values EnvFileReader::parse(platform::FileSystem& fs, const std::string& path,
                                           std::string_view home, const RefusalAction& onRefusal) {
  const auto text = readText(fs, path);
  if (!text) return {};
  return parseContents(*text, path, home, onRefusal);
}

EnvFileReader::Values EnvFileReader::parseContents(std::string_view contents, std::string_view path,
                                                   std::string_view home, RefusalLog& refusals) {
  return parseContents(contents, path, home,
                       [&refusals](const Refusal& refusal) { refusals.logOnce(refusal); });
}

EnvFileReader::Values EnvFileReader::parseContents(std::string_view contents, std::string_view path,
                                                   std::string_view home,
                                                   const RefusalAction& onRefusal) {
  Values values;
  int lineNumber = 0;
  std::size_t start = 0;
  while (start <= contents.size()) {
    const auto end = contents.find('\n', start);
    std::string_view line = contents.substr(
        start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // Going one past the size ends the loop after a last line without a line feed. For "A=1\n" the
    // start becomes 4, which equals the size, so one more empty line is counted and skipped.
    start = end == std::string_view::npos ? contents.size() + 1 : end + 1;
    ++lineNumber;

    if (line.ends_with('\r')) line.remove_suffix(1);
    while (!line.empty() && isSpace(line.front())) line.remove_prefix(1);
    if (line.empty() || line.front() == '#') continue;
    // The word must be followed by white space. In "export=1" it is left in place and then fails
    // as a key because it is lowercase.
    if (line.starts_with("export") && line.size() > 6 && isSpace(line[6])) {
      line.remove_prefix(6);
      while (!line.empty() && isSpace(line.front())) line.remove_prefix(1);
    }
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const auto key = line.substr(0, eq);
    // White space before the equals sign stays in the key and makes it invalid, so "A =1" is
    // ignored.
    if (!isValidKey(key)) continue;
    if (EnvFileDenyList::isDenied(key)) {
      onRefusal(Refusal{std::string(path), lineNumber, std::string(key)});
      continue;
    }
    // Unquoting comes first, so a leading ~/ is expanded even inside quotes.
    auto value = expandLeadingHome(unquote(line.substr(eq + 1)), home);
    auto [slot, inserted] = values.try_emplace(std::string(key), value);
    // The first non-empty value wins; only an empty one is replaced.
    if (!inserted && slot->second.empty()) slot->second = std::move(value);
  }
  return values;
}

std::optional<std::string> EnvFileReader::readText(platform::FileSystem& fs,
                                                   const std::string& path) {
  // Opening without blocking keeps a named pipe at this path from stalling the caller; the check
  // for a regular file then turns it away.
  auto file = fs.open(path, {.read = true, .nonBlocking = true});
  if (!file) return std::nullopt;
  const auto status = (*file)->stat();
  if (!status || !status->isRegular() || status->size > kReadCap) return std::nullopt;
  // One byte beyond the cap is requested so that growth past it can be noticed.
  auto bytes = (*file)->readAll(kReadCap + 1);
  if (!bytes) return std::nullopt;
  // Grown past the cap, or shrunk below the size seen at open: a writer
  // raced the read, so none of it is trusted.
  if (bytes->size() > kReadCap || bytes->size() < status->size) return std::nullopt;
  if (!platform::unicode::isValidUtf8(*bytes)) return std::nullopt;
  return std::move(*bytes);
}

std::optional<std::string> EnvFileReader::configuredNotesDir(platform::FileSystem& fs,
                                                             const std::string& configEnvPath,
                                                             std::string_view home,
                                                             RefusalLog& refusals) {
  const auto values = parse(fs, configEnvPath, home, refusals);
  const auto found = values.find("KLOVI_NOTES_DIR");
  if (found == values.end() || found->second.empty()) return std::nullopt;
  return found->second;
}

std::string EnvFileReader::defaultHome(const std::map<std::string, std::string>& env,
                                       platform::Environment& system) {
  // A HOME entry that is present but empty is returned as it is, without asking the system.
  if (const auto home = env.find("HOME"); home != env.end()) return home->second;
  auto home = system.homeDirectory();
  return home ? std::move(*home) : std::string{};
}

// Only the two prefixes with a slash are expanded; a bare ~ or a later $HOME is left alone. Home
// loses one trailing slash before joining, so home "/" and "~/x" give "/x".
std::string EnvFileReader::expandLeadingHome(std::string_view value, std::string_view home) {
  if (home.empty()) return std::string(value);
  std::string_view rest;
  if (value.starts_with("~/")) {
    rest = value.substr(2);
  } else if (value.starts_with("$HOME/")) {
    rest = value.substr(6);
  } else {
    return std::string(value);
  }
  if (home.ends_with('/')) home.remove_suffix(1);
  return fmt::format("{}/{}", home, rest);
}

bool EnvFileReader::isValidKey(std::string_view key) {
  if (key.empty()) return false;
  const auto upper = [](char c) { return c >= 'A' && c <= 'Z'; };
  if (!upper(key.front()) && key.front() != '_') return false;
  for (const char c : key) {
    if (!upper(c) && !(c >= '0' && c <= '9') && c != '_') return false;
  }
  return true;
}

bool EnvFileReader::isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace klovi::library
