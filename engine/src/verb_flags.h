// Flag: one option of a klovi-engine verb, declared once in the verb's flag
// table. The table drives both the reading of the verb's options
// (parseFlags) and the option part of its usage line (flagsUsage), so the
// two cannot drift apart.
//
// The grammar all tables share: a word names a flag only when it is the
// flag's name exactly ("--kind=meeting" is not "--kind"); a flag that takes
// a value takes the next word, whatever it looks like ("--target --marker"
// makes "--marker" the target); a flag may be given again, and each
// occurrence is checked and stored in turn, so the last one wins. Which line
// a verb prints for a refused word is the verb's own: parseFlags only says
// what it refused.
//
// Threading: tables are constants; parseFlags touches only its arguments.
#pragma once

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace klovi::engine::internal {

// A value a flag refuses, with the verb's line for it; empty where the verb
// answers every refusal with its usage line.
struct Refusal {
  std::string line = {};
};

// The inclusive range of a value made only of the digits 0-9.
struct Bounds {
  std::int64_t low = 0;
  std::int64_t high = 0;
};

template <typename Fields>
struct Flag {
  // Stores `value` (empty for a switch) into `fields`, or refuses it.
  using Set = std::expected<void, Refusal> (*)(Fields& fields, const Flag& flag,
                                               const std::string& value);

  std::string_view name;  // "--kind"
  // The value as the usage line shows it ("<path>"); empty for a switch,
  // which takes no value.
  std::string_view value = {};
  // For a number: the values accepted, which a detailed usage line shows in
  // place of `value` and which the setter checks.
  std::optional<Bounds> bounds = {};
  // How a "requires ..." line names the missing value.
  std::string_view valueNoun = "a value";
  // Shown inside the previous flag's brackets: the two go together.
  bool joinsPrevious = false;
  Set set = nullptr;

  bool takesValue() const { return !value.empty(); }
};

// The first word parseFlags refused.
template <typename Fields>
struct FlagError {
  enum class Kind {
    unknown,       // `word` is no flag of the table
    missingValue,  // `flag` takes a value and is the last word
    badValue,      // `flag`'s setter refused its value; `line` is the setter's
  };
  Kind kind = Kind::unknown;
  std::string word;                    // the word at fault (the flag's name for a flag)
  const Flag<Fields>* flag = nullptr;  // the flag at fault; null for an unknown word
  std::string line = {};
};

// What parseFlags does with a word that names no flag.
enum class Strays { refused, ignored };

// Reads `words` (all of them flags and their values) against `flags`,
// storing each flag through its setter in the order given. Error: the first
// word refused (an unknown word when strays are refused, a value flag as the
// last word, a value its setter refuses); `fields` then holds what was
// stored before it.
// Requires: every flag has a setter.
template <typename Fields>
[[nodiscard]] std::expected<void, FlagError<Fields>> parseFlags(
    std::span<const std::string> words, std::type_identity_t<std::span<const Flag<Fields>>> flags,
    Fields& fields, Strays strays = Strays::refused) {
  using Kind = typename FlagError<Fields>::Kind;
  const std::string noValue;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    auto flag = std::find_if(flags.begin(), flags.end(),
                             [&word](const Flag<Fields>& f) { return f.name == word; });
    if (flag == flags.end()) {
      if (strays == Strays::ignored) continue;
      return std::unexpected(FlagError<Fields>{Kind::unknown, word});
    }
    if (flag->takesValue() && i + 1 >= words.size()) {
      return std::unexpected(FlagError<Fields>{Kind::missingValue, word, &*flag});
    }
    const std::string& value = flag->takesValue() ? words[++i] : noValue;
    if (auto stored = flag->set(fields, *flag, value); !stored) {
      return std::unexpected(
          FlagError<Fields>{Kind::badValue, word, &*flag, std::move(stored.error().line)});
    }
  }
  return {};
}

// How a usage line shows a number flag's value.
enum class ValueShown { name, bounds };

// The option part of a usage line: each flag in table order, in brackets
// ("[--kind <kind>] [--force]"), a flag that joins the previous one inside
// its brackets ("[--a <x> --b <y>]").
template <typename Flags>
std::string flagsUsage(const Flags& flags, ValueShown shown = ValueShown::name) {
  std::string usage;
  for (const auto& flag : flags) {
    if (flag.joinsPrevious && !usage.empty()) {
      usage.pop_back();  // the previous flag's "]"
      usage += ' ';
    } else {
      if (!usage.empty()) usage += ' ';
      usage += '[';
    }
    usage += flag.name;
    if (shown == ValueShown::bounds && flag.bounds) {
      usage += fmt::format(" <{}..{}>", flag.bounds->low, flag.bounds->high);
    } else if (flag.takesValue()) {
      usage += fmt::format(" {}", flag.value);
    }
    usage += ']';
  }
  return usage;
}

// Setters for the common cases: the value as given, and a switch that is on
// once named.
template <auto Member, typename Fields>
[[nodiscard]] std::expected<void, Refusal> storeValue(Fields& fields, const Flag<Fields>&,
                                                      const std::string& value) {
  fields.*Member = value;
  return {};
}

template <auto Member, typename Fields>
[[nodiscard]] std::expected<void, Refusal> switchOn(Fields& fields, const Flag<Fields>&,
                                                    const std::string&) {
  fields.*Member = true;
  return {};
}

}  // namespace klovi::engine::internal
