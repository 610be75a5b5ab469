/*
 * Sorts command-line words into positionals, toggles and values in one pass from left to right,
 * and stops at the first word it must refuse. A flag is split at its first "=", looked up in the
 * caller's specs, checked against the names already seen and then stored by its kind. The caller
 * gets either a complete ParsedArgs or one ArgsError, never a partial result.
 */
#include "args.h"

#include <fmt/format.h>

#include <algorithm>

namespace klovi::cli::internal {

// An absent flag gives nullopt, while a flag given as "--name=" gives an empty string, so callers
// can tell the two apart.
std::optional<std::string> ParsedArgs::value(std::string_view name) const {
  auto it = values.find(name);
  if (it == values.end()) return std::nullopt;
  return it->second;
}

std::string ArgsError::text() const {
  switch (kind) {
    case Kind::unknownFlag:
      return fmt::format("unknown flag {}", flag);
    case Kind::givenTwice:
      return fmt::format("flag {} given more than once", flag);
    case Kind::valueOnToggle:
      return fmt::format("flag {} takes no value", flag);
    case Kind::valueWithoutEq:
      return fmt::format("flag {} needs a value ({}=...)", flag, flag);
    case Kind::missingNextWord:
      return fmt::format("flag {} needs a value", flag);
  }
  return {};
}

std::expected<ParsedArgs, ArgsError> parseArgs(std::span<const std::string> args,
                                               std::span<const FlagSpec> flags) {
  using Kind = ArgsError::Kind;
  ParsedArgs parsed;
  std::set<std::string, std::less<>> seen;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    // A lone "-" and an empty word both count as positionals.
    if (word.size() < 2 || word[0] != '-') {
      parsed.positionals.push_back(word);
      continue;
    }
    // Catches "-x" and also a bare "--", which does not end the flags here.
    if (word.size() < 3 || word[1] != '-') {
      return std::unexpected(ArgsError{Kind::unknownFlag, word});
    }
    std::string_view body = std::string_view(word).substr(2);
    // Only the first "=" splits: "--title=a=b" gives the name "title" and the value "a=b". Without
    // one, substr() takes the whole body as the name.
    size_t equals = body.find('=');
    std::string_view name = body.substr(0, equals);
    const std::string flag = fmt::format("--{}", name);
    auto spec = std::find_if(flags.begin(), flags.end(),
                             [&](const FlagSpec& flag) { return flag.name == name; });
    if (spec == flags.end()) return std::unexpected(ArgsError{Kind::unknownFlag, flag});
    // Names are compared without their values, so "--id=1 --id 2" is refused although the
    // spellings differ.
    if (!seen.emplace(name).second) {
      return std::unexpected(ArgsError{Kind::givenTwice, flag});
    }
    std::string key(name);
    switch (spec->kind) {
      case FlagSpec::Kind::toggle:
        if (equals != std::string_view::npos) {
          return std::unexpected(ArgsError{Kind::valueOnToggle, flag});
        }
        parsed.toggles.insert(key);
        break;
      case FlagSpec::Kind::value:
        if (equals == std::string_view::npos) {
          return std::unexpected(ArgsError{Kind::valueWithoutEq, flag});
        }
        parsed.values[key] = std::string(body.substr(equals + 1));
        break;
      case FlagSpec::Kind::nextWord:
        if (equals != std::string_view::npos) {
          // This form also carries a value that starts with "--", which the next-word form below
          // refuses.
          parsed.values[key] = std::string(body.substr(equals + 1));
        } else if (i + 1 < args.size() && !args[i + 1].starts_with("--")) {
          // A following flag is never taken as the value: "--to --force"
          // lacks its profile id rather than naming a profile "--force".
          parsed.values[key] = args[++i];
        } else {
          return std::unexpected(ArgsError{Kind::missingNextWord, flag});
        }
        break;
    }
  }
  return parsed;
}

}  // namespace klovi::cli::internal
