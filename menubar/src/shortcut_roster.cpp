/*
 * Loads the template shortcuts that the application keeps in a JSON file. path() finds the file,
 * signature() gives a cheap text to compare for changes, and read() passes the contents to
 * parse(). Wrong types, repeated ids or another version refuse the whole document, while an entry
 * with an unusable id or name is merely left out.
 */
#include "klovi/menubar/shortcut_roster.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>
#include <set>

#include "klovi/menubar/small_file.h"
#include "klovi/menubar/state_directory.h"
#include "klovi/platform/unicode.h"

namespace klovi::menubar {
namespace {

// JSON numbers arrive as doubles, so range and wholeness are checked before the cast, which would
// be undefined outside the range. 4294967295 passes; -1, 1.5 and 4294967296 give none. The negated
// test also turns away NaN.
std::optional<std::uint32_t> unsigned32(const QJsonValue& value) {
  if (!value.isDouble()) return std::nullopt;
  const double number = value.toDouble();
  if (!(number >= 0 && number <= 4294967295.0) || std::floor(number) != number) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(number);
}

// A hotkey member as decoded: absent or null is no hotkey; anything else
// must be a hotkey object, or the whole document is refused (`refused`).
std::optional<RosterHotkey> hotkeyOf(const QJsonObject& object, const char* key, bool& refused) {
  const QJsonValue value = object.value(QLatin1String(key));
  if (value.isUndefined() || value.isNull()) return std::nullopt;
  const auto keyCode = unsigned32(value.toObject().value(QLatin1String("key_code")));
  const auto modifiers = unsigned32(value.toObject().value(QLatin1String("modifiers")));
  // toObject() gives an empty object for a value of another type, so the two lookups above are
  // harmless before this check.
  if (!value.isObject() || !keyCode || !modifiers) {
    refused = true;
    return std::nullopt;
  }
  return RosterHotkey{*keyCode, *modifiers};
}

// Returns an empty string for a missing or wrongly typed member and sets refused, which the caller
// must test; refused is never set back to false.
std::string stringOf(const QJsonObject& object, const char* key, bool& refused) {
  const QJsonValue value = object.value(QLatin1String(key));
  if (!value.isString()) refused = true;
  return value.toString().toStdString();
}

// Drops a hotkey that has no modifier. Unlike a malformed one, it does not refuse the document.
std::optional<RosterHotkey> withModifier(std::optional<RosterHotkey> hotkey) {
  if (hotkey && hotkey->hasModifier()) return hotkey;
  return std::nullopt;
}

}  // namespace

// A non-empty environment setting wins over the default under the home folder; an empty one counts
// as unset.
std::string ShortcutRoster::path(platform::Environment& env) {
  if (const auto given = env.get("KLOVI_TEMPLATE_SHORTCUTS_FILE"); given && !given->empty()) {
    return StateDirectory::expandTilde(*given, env);
  }
  return StateDirectory::home(env) + "/.config/klovi/template-shortcuts.json";
}

std::optional<std::string> ShortcutRoster::signature(platform::FileSystem& fs,
                                                     const std::string& path) {
  // lstat does not follow a link, in keeping with the read, which opens the file without following
  // one either.
  const auto status = fs.lstat(path);
  if (!status || !status->isRegular()) return std::nullopt;
  const auto since = status->modified.time_since_epoch();
  // Floor keeps the nanosecond part from going negative for times before the epoch. A file of 20
  // bytes modified at 1.5 seconds gives "1.500000000-20".
  const auto seconds = std::chrono::floor<std::chrono::seconds>(since);
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds);
  return std::to_string(seconds.count()) + "." + std::to_string(nanoseconds.count()) + "-" +
         std::to_string(status->size);
}

// Accepts ASCII letters, digits, dot, underscore and hyphen, from one to kMaxIdLength bytes.
// Slashes, blanks and bytes outside ASCII are refused.
bool ShortcutRoster::isValidTemplateId(std::string_view id) {
  if (id.empty() || id.size() > kMaxIdLength) return false;
  for (char c : id) {
    const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                         (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    if (!allowed) return false;
  }
  return true;
}

std::optional<ShortcutRoster> ShortcutRoster::parse(std::string_view text) {
  QJsonParseError error{};
  const QJsonDocument document =
      QJsonDocument::fromJson(QByteArray(text.data(), static_cast<qsizetype>(text.size())), &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
  const QJsonObject top = document.object();
  const QJsonValue version = top.value(QLatin1String("v"));
  const QJsonValue list = top.value(QLatin1String("shortcuts"));
  // Only the shape of the version is checked here; its value is compared after the list has been
  // decoded.
  if (!version.isDouble() || std::floor(version.toDouble()) != version.toDouble() ||
      !list.isArray()) {
    return std::nullopt;
  }
  bool refused = false;
  ShortcutRoster roster;
  roster.start = withModifier(hotkeyOf(top, "start", refused));
  std::size_t position = 0;
  std::set<std::string> ids;
  bool repeated = false;
  for (const QJsonValue& item : list.toArray()) {
    // Decoded whole, so that a bad member past the 64th refuses the file
    // too; only the first 64 are looked at.
    if (!item.isObject()) return std::nullopt;
    const QJsonObject object = item.toObject();
    RosterEntry entry{stringOf(object, "id", refused), stringOf(object, "name", refused),
                      hotkeyOf(object, "hotkey", refused)};
    if (refused) return std::nullopt;
    // Entries are counted by their place in the list, so one that is skipped below still uses up a
    // place.
    if (position++ >= kMaxEntries) continue;
    // Counted in graphemes, so the limit follows the characters a reader sees and not the bytes.
    const std::size_t nameLength = platform::unicode::graphemeCount(entry.name);
    if (!isValidTemplateId(entry.id) || nameLength == 0 || nameLength > kMaxNameLength) {
      continue;
    }
    // The application never repeats an id; a list that does cannot say
    // which template a row or hotkey means.
    if (!ids.insert(entry.id).second) repeated = true;
    // The entry stays in the roster without its hotkey if that had no modifier.
    entry.hotkey = withModifier(entry.hotkey);
    roster.shortcuts.push_back(std::move(entry));
  }
  // Catches a bad start hotkey when the list is empty; with entries present, the loop has already
  // returned for it.
  if (refused || repeated || version.toDouble() != 1) return std::nullopt;
  // A start hotkey alone is enough for a roster; with no entries either, there is nothing to
  // offer.
  if (roster.shortcuts.empty() && !roster.start) return std::nullopt;
  return roster;
}

std::optional<ShortcutRoster> ShortcutRoster::read(platform::FileSystem& fs,
                                                   const std::string& path) {
  const auto text = readSmallRegularFile(fs, path, kMaxBytes, Utf8Policy::require);
  if (!text) return std::nullopt;
  return parse(*text);
}

}  // namespace klovi::menubar
