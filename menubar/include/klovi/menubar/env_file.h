// menubar::EnvFile: the helper's reader of the settings file
// (~/.config/klovi/env), the KEY=VALUE lines the application writes. The
// helper takes one value from it, the state-directory override, and never
// hands its contents to a child process.
//
// The grammar: whole-line comments, an optional leading `export`, the first
// non-empty value of a key kept, a value's outer double or single quotes
// removed (inside double quotes \" and \\ are unescaped), a leading `~/` or
// `$HOME/` expanded. Keys must be upper-case shell names and may not be
// shell-sensitive ones (PATH, IFS, LD_*, ...).
//
// Threading: pure functions; readEnvFileVar reads through the given file
// system from any thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "klovi/platform/file_system.h"

namespace klovi::menubar {

struct EnvFile {
  // The same list as the application's own deny list: a trailing "*" marks
  // a prefix.
  static constexpr std::string_view kDenyPattern =
      "PATH|IFS|BASH_ENV|ENV|CDPATH|SHELLOPTS|PS4|PROMPT_COMMAND|LD_*|DYLD_*";
  // The largest file read; a larger one reads as no file.
  static constexpr std::size_t kReadCap = 1048576;

  // Key to value, for every line the grammar accepts, in the text `text`;
  // `home` is the folder a leading "~/" or "$HOME/" stands for. Never fails:
  // lines it cannot use are skipped.
  static std::map<std::string, std::string> parse(std::string_view text, std::string_view home);

  // "_" or A-Z first, then only A-Z, 0-9 and "_"; the empty key is not one.
  static bool isValidKey(std::string_view key);
  // An exact name of the deny list, or one beginning with a listed prefix
  // (case-sensitive).
  static bool isDenied(std::string_view key);
  // Blank, tab, vertical tab, form feed and carriage return (not line feed).
  static bool isSpace(char c);
  // `value` with a leading "~/" or "$HOME/" replaced by `home` (one trailing
  // "/" of it dropped) and "/"; any other value unchanged.
  static std::string expandLeadingHome(std::string_view value, std::string_view home);
};

// The value of `key` in the settings file `home` + "/.config/klovi/env",
// which may be empty; none when the key is not there, or when the file is
// missing, not a regular file (a link to one is followed), larger than
// kReadCap or not UTF-8. Blocks on the read.
std::optional<std::string> readEnvFileVar(platform::FileSystem& fs, const std::string& home,
                                          std::string_view key);

}  // namespace klovi::menubar
