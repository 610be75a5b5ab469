// menubar::ShortcutRoster: the template roster "template-shortcuts.json"
// that the application writes (app-core/FORMAT.md): the templates offered
// under "Start recording", each with an optional global hotkey, and an
// optional hotkey for a plain start. The helper reads it again whenever its
// modification time or size changes.
//
// A hotkey is a key code of the keyboard's physical keys (US-layout
// naming) and a modifier mask: command 0x100, shift 0x200, option 0x800,
// control 0x1000 (Super, Shift, Alt and Ctrl here).
//
// Threading: any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "klovi/platform/environment.h"
#include "klovi/platform/file_system.h"

namespace klovi::menubar {

struct RosterHotkey {
  static constexpr std::uint32_t kCommand = 0x0100;
  static constexpr std::uint32_t kShift = 0x0200;
  static constexpr std::uint32_t kOption = 0x0800;
  static constexpr std::uint32_t kControl = 0x1000;

  std::uint32_t keyCode = 0;
  std::uint32_t modifiers = 0;
  // At least one of the four modifier bits; other bits count for nothing.
  bool hasModifier() const { return (modifiers & (kCommand | kShift | kOption | kControl)) != 0; }
  friend bool operator==(const RosterHotkey&, const RosterHotkey&) = default;
};

struct RosterEntry {
  std::string id;
  std::string name;
  std::optional<RosterHotkey> hotkey;
  friend bool operator==(const RosterEntry&, const RosterEntry&) = default;
};

struct ShortcutRoster {
  static constexpr std::size_t kMaxBytes = 2097152;
  static constexpr std::size_t kMaxEntries = 64;
  static constexpr std::size_t kMaxIdLength = 64;
  static constexpr std::size_t kMaxNameLength = 64;

  std::vector<RosterEntry> shortcuts;
  std::optional<RosterHotkey> start;
  friend bool operator==(const ShortcutRoster&, const ShortcutRoster&) = default;

  // KLOVI_TEMPLATE_SHORTCUTS_FILE when set and not empty (a leading "~"
  // expanded), else "~/.config/klovi/template-shortcuts.json".
  static std::string path(platform::Environment& env);

  // What tells one version of the file from another: its modification
  // time (seconds "." nanoseconds) "-" its size, for a regular file (never
  // through a link); none otherwise.
  static std::optional<std::string> signature(platform::FileSystem& fs, const std::string& path);

  // 1 to 64 of A-Z, a-z, 0-9, ".", "_", "-".
  static bool isValidTemplateId(std::string_view id);

  // The roster of the JSON text `text`; none when it is not a roster: not
  // an object; "v" missing or not 1; "shortcuts" missing; a member of the
  // wrong type or a number outside 0 to 2^32 - 1 anywhere; a repeated id
  // among the kept entries; nothing kept. Of the first 64 entries, those
  // with a valid id and a name of 1 to 64 characters are kept, each with
  // its hotkey only when that has a modifier; "start" likewise.
  static std::optional<ShortcutRoster> parse(std::string_view text);

  // The roster of the regular file `path` (not a link, not a FIFO) of at
  // most kMaxBytes; none otherwise.
  static std::optional<ShortcutRoster> read(platform::FileSystem& fs, const std::string& path);
};

}  // namespace klovi::menubar
