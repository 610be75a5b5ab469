// The command-line reader of `klovi`: positional words and the flags a verb
// declares. A flag is "--name" (a switch), "--name=value", or, for flags
// declared as taking the next word, "--name value" ("--markdown -").
// Any other word starting with "-" (except "-" itself) is an unknown flag.
//
// Threading: pure functions over values.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace klovi::cli::internal {

struct FlagSpec {
  enum class Kind {
    toggle,    // "--name"; a value is refused
    value,     // "--name=value" (the value may be empty)
    nextWord,  // "--name=value", or "--name value" when value does not start with "--"
  };
  std::string_view name;  // without the leading "--"
  Kind kind;
};

struct ParsedArgs {
  std::vector<std::string> positionals;
  std::map<std::string, std::string, std::less<>> values;
  std::set<std::string, std::less<>> toggles;

  bool has(std::string_view toggle) const { return toggles.contains(toggle); }
  std::optional<std::string> value(std::string_view name) const;
};

// Reads `args` against `flags`. Error (a one-line message for people): an
// unknown flag, a flag given twice, a value given to a toggle, a value flag
// without "=", a next-word flag at the end.
[[nodiscard]] std::expected<ParsedArgs, std::string> parseArgs(std::span<const std::string> args,
                                                               std::span<const FlagSpec> flags);

}  // namespace klovi::cli::internal
