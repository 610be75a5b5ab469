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

// Why a command line was refused: the kind, and the flag as the message
// names it ("--id", or an unknown word as given: "-x").
struct ArgsError {
  enum class Kind {
    unknownFlag,      // "unknown flag -x"
    givenTwice,       // "flag --id given more than once"
    valueOnToggle,    // "flag --json takes no value"
    valueWithoutEq,   // "flag --id needs a value (--id=...)"
    missingNextWord,  // "flag --markdown needs a value"
  };
  Kind kind;
  std::string flag;

  // The one-line message for people, as above.
  std::string text() const;
};

// Reads `args` against `flags`. Errors: unknownFlag, givenTwice (a flag
// given twice), valueOnToggle, valueWithoutEq (a value flag without "="),
// missingNextWord (a next-word flag at the end or before another flag).
[[nodiscard]] std::expected<ParsedArgs, ArgsError> parseArgs(std::span<const std::string> args,
                                                             std::span<const FlagSpec> flags);

}  // namespace klovi::cli::internal
