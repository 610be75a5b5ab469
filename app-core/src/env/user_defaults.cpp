/*
 * Keeps settings as the members of one JSON object in a file. Each read loads the file again, with
 * no cache, so a change made elsewhere is seen at the next call. set() and remove() both go
 * through change(), which loads the whole object, alters one member and writes everything back
 * under writeMu_; reads take no lock.
 */
#include "klovi/app/env/user_defaults.h"

#include <algorithm>
#include <cctype>

#include "klovi/json/parser.h"
#include "klovi/json/writer.h"
#include "klovi/platform/file_util.h"
#include "klovi/platform/try.h"

namespace klovi::app {

UserDefaults::UserDefaults(platform::FileSystem& fs, std::string path)
    : fs_(fs), path_(std::move(path)) {}

std::string UserDefaults::defaultPath(std::string_view home) {
  return std::string(home) + "/.config/klovi/user-defaults.json";
}

// A missing file is a success holding nullopt, which lets change() start from an empty object. An
// unreadable file or one that is not a JSON object is an error.
std::expected<std::optional<json::JSONValue::Object>, platform::Error> UserDefaults::load() {
  auto text = platform::readFile(fs_, path_, kReadCap);
  if (!text) {
    if (text.error().isNotFound()) return std::nullopt;
    return std::unexpected(text.error());
  }
  auto value = json::parseValue(*text);
  if (!value || value->objectValue() == nullptr) {
    return std::unexpected(platform::Error::invalidArgument("not a JSON object", path_));
  }
  return *value->objectValue();
}

// Load errors are swallowed: a malformed file looks like a missing key here, while set() and
// remove() report it.
std::optional<json::JSONValue> UserDefaults::object(std::string_view key) {
  const auto stored = load();
  if (!stored || !*stored) return std::nullopt;
  const auto found = (*stored)->find(key);
  if (found == (*stored)->end()) return std::nullopt;
  return found->second;
}

bool UserDefaults::boolValue(std::string_view key) {
  const auto value = object(key);
  return value && boolOf(*value);
}

// Boolean, then number, then text: 2 and "YES" are true, 0 and "on" are false.
bool UserDefaults::boolOf(const json::JSONValue& value) {
  if (const auto flag = value.boolValue()) return *flag;
  if (const auto number = value.numericValue()) return *number != 0;
  if (const auto* text = value.stringValue()) {
    std::string lower = *text;
    std::ranges::transform(lower, lower.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower == "true" || lower == "yes" || lower == "1";
  }
  return false;
}

std::expected<void, platform::Error> UserDefaults::set(std::string_view key,
                                                       json::JSONValue value) {
  return change(key, std::move(value));
}

std::expected<void, platform::Error> UserDefaults::remove(std::string_view key) {
  return change(key, std::nullopt);
}

std::expected<void, platform::Error> UserDefaults::change(std::string_view key,
                                                          std::optional<json::JSONValue> value) {
  std::lock_guard lock(writeMu_);
  // A load error ends the change before anything is written, so a malformed file is not replaced
  // by an object with one member.
  auto stored = KLOVI_TRY(load());
  json::JSONValue::Object members = stored ? std::move(*stored) : json::JSONValue::Object{};
  if (value) {
    members.insert_or_assign(std::string(key), std::move(*value));
  } else {
    members.erase(std::string(key));
  }
  auto text = json::write(members, json::WritePolicy::canonical());
  if (!text) return std::unexpected(platform::Error::invalidArgument("unwritable value", path_));
  KLOVI_TRY(fs_.createDirectories(platform::parentPath(path_), 0700));
  return platform::writeFileAtomically(fs_, path_, *text + "\n", {.mode = 0600});
}

}  // namespace klovi::app
