#include "klovi/menubar/env_file.h"

#include <set>
#include <vector>

#include "klovi/platform/unicode.h"

namespace klovi::menubar {
namespace {

struct DenyList {
  std::set<std::string, std::less<>> exact;
  std::vector<std::string> prefixes;
};

const DenyList& denyList() {
  static const DenyList list = [] {
    DenyList built;
    std::string_view rest = EnvFile::kDenyPattern;
    while (!rest.empty()) {
      const auto bar = rest.find('|');
      const std::string_view piece = rest.substr(0, bar);
      rest = bar == std::string_view::npos ? std::string_view{} : rest.substr(bar + 1);
      if (piece.empty()) continue;
      if (piece.back() == '*') {
        built.prefixes.emplace_back(piece.substr(0, piece.size() - 1));
      } else {
        built.exact.emplace(piece);
      }
    }
    return built;
  }();
  return list;
}

std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::string unquote(std::string_view value) {
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    // The escaped quote first, so that \\" reads as \ and a quote.
    return replaceAll(replaceAll(std::string(value.substr(1, value.size() - 2)), "\\\"", "\""),
                      "\\\\", "\\");
  }
  if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') {
    return std::string(value.substr(1, value.size() - 2));
  }
  return std::string(value);
}

}  // namespace

bool EnvFile::isValidKey(std::string_view key) {
  if (key.empty()) return false;
  const auto upper = [](char c) { return c >= 'A' && c <= 'Z'; };
  if (key.front() != '_' && !upper(key.front())) return false;
  for (char c : key) {
    if (!upper(c) && !(c >= '0' && c <= '9') && c != '_') return false;
  }
  return true;
}

bool EnvFile::isDenied(std::string_view key) {
  const auto& list = denyList();
  if (list.exact.contains(key)) return true;
  for (const auto& prefix : list.prefixes) {
    if (key.starts_with(prefix)) return true;
  }
  return false;
}

bool EnvFile::isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r';
}

std::string EnvFile::expandLeadingHome(std::string_view value, std::string_view home) {
  std::string_view rest;
  if (value.starts_with("~/")) {
    rest = value.substr(2);
  } else if (value.starts_with("$HOME/")) {
    rest = value.substr(6);
  } else {
    return std::string(value);
  }
  if (home.ends_with('/')) home.remove_suffix(1);
  return std::string(home) + "/" + std::string(rest);
}

std::map<std::string, std::string> EnvFile::parse(std::string_view text, std::string_view home) {
  std::map<std::string, std::string> values;
  while (!text.empty()) {
    const auto feed = text.find('\n');
    std::string_view line = text.substr(0, feed);
    text = feed == std::string_view::npos ? std::string_view{} : text.substr(feed + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    while (!line.empty() && isSpace(line.front())) line.remove_prefix(1);
    if (line.empty() || line.front() == '#') continue;
    if (line.starts_with("export") && line.size() > 6 && isSpace(line[6])) {
      line.remove_prefix(6);
      while (!line.empty() && isSpace(line.front())) line.remove_prefix(1);
    }
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, equals);
    if (!isValidKey(key) || isDenied(key)) continue;
    std::string value = expandLeadingHome(unquote(line.substr(equals + 1)), home);
    auto [entry, inserted] = values.try_emplace(std::string(key), value);
    // A later line fills a value that is still empty; a set one stays.
    if (!inserted && entry->second.empty()) entry->second = std::move(value);
  }
  return values;
}

std::optional<std::string> readEnvFileVar(platform::FileSystem& fs, const std::string& home,
                                          std::string_view key) {
  auto file = fs.open(home + "/.config/klovi/env", {.read = true, .nonBlocking = true});
  if (!file) return std::nullopt;
  const auto status = (*file)->stat();
  if (!status || !status->isRegular() || status->size > EnvFile::kReadCap) return std::nullopt;
  auto text = (*file)->readAll(EnvFile::kReadCap + 1);
  if (!text || text->size() > EnvFile::kReadCap || !platform::unicode::isValidUtf8(*text)) {
    return std::nullopt;
  }
  const auto values = EnvFile::parse(*text, home);
  const auto found = values.find(std::string(key));
  if (found == values.end()) return std::nullopt;
  return found->second;
}

}  // namespace klovi::menubar
