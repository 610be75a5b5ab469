#include "klovi/library/fast_find.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace klovi::library {
namespace {

using Range = FastFind::Range;

TEST(FastFind, TermsHaveAFastFormOnlyInAscii) {
  EXPECT_EQ(FastFind::Term::make("AbC-1")->bytes, "abc-1");
  EXPECT_FALSE(FastFind::Term::make(""));
  EXPECT_FALSE(FastFind::Term::make("caf\xC3\xA9"));
}

TEST(FastFind, SpecialTextsTable) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"plain ascii", false},
      {"\xC3\x84rger", true},               // U+00C4
      {"na\xC3\xAFve", true},               // U+00EF
      {"a \xE2\x86\x92 b", false},          // U+2192
      {"\xD0\x9F\xD1\x80\xD0\xB8", false},  // Cyrillic
      {"\xE2\x84\xAA", true},               // U+212A Kelvin sign
      {"\xEF\xAC\x81", true},               // U+FB01 fi ligature
      {"\xCD\xBE", true},                   // U+037E Greek question mark
      {"ends cut \xE2\x86", true},
      {"e\xCC\x81", false},  // U+0301 is outside the ranges
      // A lead byte without its continuation bytes would hide what follows
      // it (here a Kelvin sign, which the platform search folds to k).
      {"5\xFF\xE2\x84\xAA", true},
      {"\xE2\x84"
       "ab",
       true},
      {"stray \x80\xBF continuation bytes", false},
  };
  for (const auto& [text, special] : cases) {
    EXPECT_EQ(FastFind::holdsSpecial(text), special) << text;
  }
}

TEST(FastFind, DecisionsTable) {
  const auto term = [](std::string_view t) { return *FastFind::Term::make(t); };
  using RangeDecision = FastFind::Decision<std::optional<Range>>;
  using BoolDecision = FastFind::Decision<bool>;
  struct Case {
    std::string term;
    std::string text;
    RangeDecision first;
    BoolDecision contains;
  };
  const std::vector<Case> cases = {
      {"ab", "xAB", RangeDecision::of(Range{1, 3}), BoolDecision::of(true)},
      {"zz", "xAB", RangeDecision::of(std::nullopt), BoolDecision::of(false)},
      {"abcd", "ab", RangeDecision::of(std::nullopt), BoolDecision::of(false)},
      // Candidates start at either case of the term's first letter, and a
      // failed candidate leaves the next one, however close, to be tried.
      {"standup", "Daily STANDUP", RangeDecision::of(Range{6, 13}), BoolDecision::of(true)},
      {"standup", "stand Standup", RangeDecision::of(Range{6, 13}), BoolDecision::of(true)},
      {"aab", "aAaB", RangeDecision::of(Range{1, 4}), BoolDecision::of(true)},
      {"b", "B", RangeDecision::of(Range{0, 1}), BoolDecision::of(true)},
      {"1-2", "x1-1-2", RangeDecision::of(Range{3, 6}), BoolDecision::of(true)},
      {"ab", "ba", RangeDecision::of(std::nullopt), BoolDecision::of(false)},
      // The only e carries a combining accent: the match ends inside a
      // character.
      {"e",
       "caf"
       "e\xCC\x81",
       RangeDecision::undecided(), BoolDecision::undecided()},
      {"e",
       "caf"
       "e\xCC\x81 et",
       RangeDecision::undecided(), BoolDecision::of(true)},
      {"RG", "\xC3\x84rger", RangeDecision::undecided(), BoolDecision::of(true)},
      {"zz", "\xC3\x84rger", RangeDecision::undecided(), BoolDecision::undecided()},
  };
  for (const auto& c : cases) {
    const FastFind::Text text(c.text);
    EXPECT_EQ(FastFind::firstRange(term(c.term), text), c.first) << c.term << " in " << c.text;
    EXPECT_EQ(FastFind::contains(term(c.term), text), c.contains) << c.term << " in " << c.text;
  }
}

}  // namespace
}  // namespace klovi::library
