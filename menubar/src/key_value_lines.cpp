#include "klovi/menubar/key_value_lines.h"

#include <charconv>

namespace klovi::menubar {
namespace {

// The lines of `text`: cut at each line feed that no carriage return comes
// right before; empty ones dropped.
std::vector<std::string_view> lines(
    std::string_view text, KeyValueLines::LineEnds ends = KeyValueLines::LineEnds::crlfJoins) {
  const bool crlfJoins = ends == KeyValueLines::LineEnds::crlfJoins;
  std::vector<std::string_view> found;
  std::size_t begin = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] != '\n' || (crlfJoins && at > 0 && text[at - 1] == '\r')) continue;
    if (at > begin) found.push_back(text.substr(begin, at - begin));
    begin = at + 1;
  }
  if (begin < text.size()) found.push_back(text.substr(begin));
  return found;
}

bool isTrimmed(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && isTrimmed(static_cast<unsigned char>(text.front()))) {
    text.remove_prefix(1);
  }
  while (!text.empty() && isTrimmed(static_cast<unsigned char>(text.back()))) {
    text.remove_suffix(1);
  }
  return text;
}

template <typename Int>
std::optional<Int> decimal(std::string_view text) {
  // from_chars takes a "-" but no "+"; a lone sign is no number.
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-') || text.starts_with('+')) return std::nullopt;
  }
  if (text.empty() || text == "-") return std::nullopt;
  for (std::size_t i = text.starts_with('-') ? 1 : 0; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
  }
  Int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

KeyValueLines::Pairs KeyValueLines::raw(std::string_view text) {
  Pairs pairs;
  for (std::string_view line : lines(text)) {
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    pairs.emplace_back(std::string(line.substr(0, equals)), std::string(line.substr(equals + 1)));
  }
  return pairs;
}

std::optional<std::map<std::string, std::string>> KeyValueLines::trimmed(std::string_view text,
                                                                         LineEnds ends) {
  std::map<std::string, std::string> pairs;
  bool any = false;
  for (std::string_view line : lines(text, ends)) {
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = trim(line.substr(0, equals));
    if (key.empty()) continue;
    any = true;
    pairs.try_emplace(std::string(key), std::string(trim(line.substr(equals + 1))));
  }
  if (!any) return std::nullopt;
  return pairs;
}

std::optional<std::int32_t> KeyValueLines::int32(std::string_view text) {
  return decimal<std::int32_t>(text);
}

std::optional<std::int64_t> KeyValueLines::int64(std::string_view text) {
  return decimal<std::int64_t>(text);
}

std::optional<KeyValueLines::EpochTime> KeyValueLines::epochSeconds(
    std::optional<std::string_view> text) {
  if (!text || text->empty() || text->size() > 10) return std::nullopt;
  std::int64_t seconds = 0;
  for (char c : *text) {
    if (c < '0' || c > '9') return std::nullopt;
    seconds = seconds * 10 + (c - '0');
  }
  if (seconds < 1) return std::nullopt;
  return EpochTime(std::chrono::seconds(seconds));
}

}  // namespace klovi::menubar
