#include "klovi/platform/unicode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace klovi::platform::unicode {
namespace {

// Sample texts, spelled out byte for byte.
constexpr std::string_view kEAcute = "\xC3\xA9";           // U+00E9
constexpr std::string_view kCombiningAcute = "\xCC\x81";   // U+0301
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
constexpr std::string_view kWomanTechnologist =            // U+1F469 ZWJ U+1F4BB
    "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB";
constexpr std::string_view kFlagFrance = "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7";  // two RIs

std::string cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) out += p;
  return out;
}

TEST(UnicodeUtf8, ValidityAndRepair) {
  struct Case {
    std::string bytes;
    bool valid;
    std::string repaired;
  };
  const std::string r(kReplacement);
  const Case cases[] = {
      {"", true, ""},
      {"plain", true, "plain"},
      {cat({"caf", kEAcute, " ", kWomanTechnologist}), true,
       cat({"caf", kEAcute, " ", kWomanTechnologist})},
      {"\xC3", false, r},                          // cut short at the end
      {"a\xC3z", false, "a" + r + "z"},            // cut short in the middle
      {"\xE2\x82", false, r},                      // one maximal subpart
      {"\xC0\xAF", false, r + r},                  // overlong "/"
      {"\xED\xA0\x80", false, r + r + r},          // surrogate
      {"\xF4\x90\x80\x80", false, r + r + r + r},  // above U+10FFFF
      {"\xFF"
       "b\xFE",
       false, r + "b" + r},        // never-valid bytes
      {"\x80\x80", false, r + r},  // stray continuations
      {"\xF0\x9F\x91"
       "\xF0\x9F\x91\xA9",
       false, r + "\xF0\x9F\x91\xA9"},  // resync at lead
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isValidUtf8(c.bytes), c.valid) << c.bytes;
    EXPECT_EQ(repairedUtf8(c.bytes), c.repaired) << c.bytes;
    EXPECT_TRUE(isValidUtf8(repairedUtf8(c.bytes))) << c.bytes;
  }
}

TEST(UnicodeUtf8, TheFirstBadByteIsFoundWholeOrInPiecesCutAnywhere) {
  const std::string ascii(13, 'a');  // past a whole word of ASCII
  struct Case {
    std::string bytes;
    std::optional<std::size_t> first;
  };
  const std::vector<Case> cases = {
      {"", std::nullopt},
      {ascii + "caf\xC3\xA9 \xF0\x9F\x91\xA9 \xE2\x82\xAC", std::nullopt},
      {"\xFF\xFE", 0},
      {ascii + "\xFF", 13},
      {ascii + "\xC3\xA9\xC3", 15},       // cut short at the end
      {ascii + "\xE2\x82z" + ascii, 13},  // cut short in the middle
      {"ab\xC0\xAF", 2},                  // overlong
      {"ab\xED\xA0\x80", 2},              // surrogate
      {"\xF4\x90\x80\x80", 0},            // above U+10FFFF
      {"\xF0\x9F\x91\xA9\x80", 4},        // a stray continuation
      {"\xE2\x82\xAC\xF0\x9F\x91", 3},    // a four-byte one cut off
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(firstInvalidUtf8(c.bytes), c.first);
    EXPECT_EQ(isValidUtf8(c.bytes), !c.first);
    // Cut once and twice at every place: the pieces judge as the whole.
    for (std::size_t cut = 0; cut <= c.bytes.size(); ++cut) {
      for (std::size_t second = cut; second <= c.bytes.size(); ++second) {
        Utf8Checker checker;
        checker.add(std::string_view(c.bytes).substr(0, cut));
        checker.add(std::string_view(c.bytes).substr(cut, second - cut));
        checker.add(std::string_view(c.bytes).substr(second));
        EXPECT_EQ(checker.finish(), c.first) << cut << " " << second;
      }
    }
    Utf8Checker byteAtATime;
    for (char b : c.bytes) byteAtATime.add(std::string_view(&b, 1));
    EXPECT_EQ(byteAtATime.finish(), c.first);
  }
}

TEST(UnicodeUtf8, ScalarsRoundTripAndBadValuesEncodeAsReplacement) {
  EXPECT_EQ(scalars(cat({"a", kEAcute, "\xF0\x9F\x8E\x99"})), U"a\u00E9\U0001F399");
  EXPECT_EQ(scalars("a\xFF"), U"a\uFFFD");
  EXPECT_EQ(utf8(U"a\u00E9\U0001F399"), cat({"a", kEAcute, "\xF0\x9F\x8E\x99"}));

  std::string out = "x";
  appendUtf8(out, U'\u20AC');
  appendUtf8(out, static_cast<char32_t>(0xD800));    // lone surrogate
  appendUtf8(out, static_cast<char32_t>(0x110000));  // past the last scalar
  EXPECT_EQ(out, cat({"x\xE2\x82\xAC", kReplacement, kReplacement}));
}

TEST(UnicodeUtf8, ScalarCountsAndPrefixes) {
  struct Case {
    std::string text;
    std::size_t count;
    std::size_t take;
    std::string prefix;
  };
  const Case cases[] = {
      {"", 0, 3, ""},
      {"abc", 3, 2, "ab"},
      {"abc", 3, 0, ""},
      {"ab", 2, 5, "ab"},
      {cat({"e", kCombiningAcute, "x"}), 3, 1, "e"},  // cuts a cluster, never a scalar
      {cat({kWomanTechnologist}), 3, 2, "\xF0\x9F\x91\xA9\xE2\x80\x8D"},
      {"a\xE2\x82z", 3, 2, "a\xE2\x82"},  // a bad sequence is one scalar, kept raw
  };
  for (const Case& c : cases) {
    EXPECT_EQ(scalarCount(c.text), c.count) << c.text;
    EXPECT_EQ(firstScalars(c.text, c.take), c.prefix) << c.text;
  }
}

TEST(UnicodeGraphemes, ClustersWithMarksEmojiAndLineBreaks) {
  struct Case {
    std::string text;
    std::vector<std::string> clusters;
  };
  const Case cases[] = {
      {"", {}},
      {"abc", {"a", "b", "c"}},
      {"a\r\nb", {"a", "\r\n", "b"}},
      {"\n\r", {"\n", "\r"}},
      {cat({"caf", kEAcute}), {"c", "a", "f", std::string(kEAcute)}},
      {cat({"cafe", kCombiningAcute}), {"c", "a", "f", cat({"e", kCombiningAcute})}},
      {cat({"e", kCombiningAcute, "\xCC\xA3"}), {"e\xCC\x81\xCC\xA3"}},    // two marks
      {"\xF0\x9F\x8E\x99\xEF\xB8\x8F", {"\xF0\x9F\x8E\x99\xEF\xB8\x8F"}},  // + VS16
      {cat({kWomanTechnologist, "!"}), {std::string(kWomanTechnologist), "!"}},
      {cat({kFlagFrance, kFlagFrance}), {std::string(kFlagFrance), std::string(kFlagFrance)}},
      {"\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", {"\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"}},  // skin tone
      {"\xED\x95\x9C\xEA\xB8\x80", {"\xED\x95\x9C", "\xEA\xB8\x80"}},  // Hangul syllables
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    for (std::string_view g : graphemes(c.text)) got.emplace_back(g);
    EXPECT_EQ(got, c.clusters) << c.text;
    EXPECT_EQ(graphemeCount(c.text), c.clusters.size()) << c.text;
    std::vector<std::size_t> ends;
    std::size_t end = 0;
    for (const std::string& g : c.clusters) ends.push_back(end += g.size());
    EXPECT_EQ(graphemeEnds(c.text), ends) << c.text;
  }
}

TEST(UnicodeGraphemes, BoundaryTestAgreesWithTheWholeWalk) {
  const std::string texts[] = {
      "",
      "abc",
      "a\r\nb\n\r",
      cat({"cafe", kCombiningAcute, " caf", kEAcute}),
      cat({"e\xCC\xA3", kCombiningAcute, "x"}),
      cat({kWomanTechnologist, "!", kFlagFrance, kFlagFrance, "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"}),
      cat({"x\xE2\x82", kCombiningAcute,
           "\xFF"
           "y"}),
      "\xED\x95\x9C\xEA\xB8\x80"
      "a\xE0\xA4\x95\xE0\xA5\x8D\xE0\xA4\xB7",  // Hangul, Devanagari
  };
  for (const std::string& text : texts) {
    const auto ends = graphemeEnds(text);
    for (std::size_t offset = 0; offset <= text.size() + 1; ++offset) {
      const bool expected =
          offset == 0 || std::find(ends.begin(), ends.end(), offset) != ends.end();
      EXPECT_EQ(isGraphemeBoundary(text, offset), expected) << text << " at " << offset;
    }
  }
}

TEST(UnicodeGraphemes, IllFormedSequencesAreWholeCharacters) {
  // A bad sequence reads as U+FFFD: one character, never split, which a
  // following combining mark joins.
  const std::string text = cat({"x\xE2\x82", kCombiningAcute,
                                "\xFF"
                                "y"});
  EXPECT_EQ(graphemeEnds(text), (std::vector<std::size_t>{1, 5, 6, 7}));
  EXPECT_EQ(graphemeCount("a\xFF\xFE"
                          "b"),
            4u);
}

TEST(UnicodeGraphemes, FirstGraphemesKeepsWholeClustersAndRepairs) {
  struct Case {
    std::string text;
    std::size_t count;
    std::string prefix;
  };
  const Case cases[] = {
      {cat({"cafe", kCombiningAcute, "s"}), 4, cat({"cafe", kCombiningAcute})},
      {"ab", 5, "ab"},
      {"ab", 0, ""},
      {cat({kWomanTechnologist, kWomanTechnologist}), 1, std::string(kWomanTechnologist)},
      {"a\xFF"
       "bc",
       3, cat({"a", kReplacement, "b"})},
      {"a\xFF", 9, cat({"a", kReplacement})},
  };
  for (const Case& c : cases) EXPECT_EQ(firstGraphemes(c.text, c.count), c.prefix) << c.text;
}

TEST(UnicodeClasses, WhiteSpaceControlAndFormat) {
  struct Case {
    char32_t scalar;
    bool whiteSpace;
    bool controlOrFormat;
  };
  const Case cases[] = {
      {U' ', true, false},       {U'\t', true, true},           {U'\n', true, true},
      {U'\r', true, true},       {U'\x0B', true, true},         {U'\x0C', true, true},
      {U'\u0085', true, true},   {U'\u00A0', true, false},      {U'\u1680', true, false},
      {U'\u2003', true, false},  {U'\u2028', true, false},      {U'\u2029', true, false},
      {U'\u3000', true, false},  {U'\u200B', false, true},      {U'\u200D', false, true},
      {U'\uFEFF', false, true},  {U'\u00AD', false, true},      {U'\x00', false, true},
      {U'\x7F', false, true},    {U'a', false, false},          {U'\u00E9', false, false},
      {U'\uFFFD', false, false}, {U'\U0001F399', false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isWhiteSpace(c.scalar), c.whiteSpace) << static_cast<uint32_t>(c.scalar);
    EXPECT_EQ(isControlOrFormat(c.scalar), c.controlOrFormat) << static_cast<uint32_t>(c.scalar);
  }
}

TEST(UnicodeClasses, TrimsWhiteSpaceButNotBadBytes) {
  struct Case {
    std::string text;
    std::string both;
    std::string trailing;
  };
  const Case cases[] = {
      {"", "", ""},
      {" \n ", "", ""},
      {"\xE3\x80\x80 \t\na b\xC2\xA0\r\n", "a b", "\xE3\x80\x80 \t\na b"},
      {"\xE2\x80\xA8x\xE2\x80\xA9", "x", "\xE2\x80\xA8x"},
      {"\xE2\x80\x8B"
       "x\xE2\x80\x8B",
       "\xE2\x80\x8Bx\xE2\x80\x8B",  // ZWSP is not White_Space
       "\xE2\x80\x8Bx\xE2\x80\x8B"},
      {" \xFF ", "\xFF", " \xFF"},
      {"x \xE2\x80", "x \xE2\x80", "x \xE2\x80"},  // a cut sequence at the end stays
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trimWhiteSpace(c.text), c.both) << c.text;
    EXPECT_EQ(trimTrailingWhiteSpace(c.text), c.trailing) << c.text;
  }
}

// The state files' rule: only ASCII white space goes, so a value that
// begins or ends with another space (NBSP, an ideographic space) keeps it.
TEST(UnicodeClasses, TrimsAsciiWhiteSpaceOnly) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {" \t\n\v\f\r", ""},
      {"\t key=value \r\n", "key=value"},
      {"\xC2\xA0x\xE3\x80\x80", "\xC2\xA0x\xE3\x80\x80"},
      {" a b ", "a b"},
  };
  for (const auto& [text, trimmed] : cases) EXPECT_EQ(trimAsciiWhiteSpace(text), trimmed) << text;
}

TEST(UnicodeClasses, SplitsAtEveryWhiteSpaceDroppingEmptyPieces) {
  using Pieces = std::vector<std::string_view>;
  EXPECT_EQ(splitAtWhiteSpace(""), Pieces{});
  EXPECT_EQ(splitAtWhiteSpace(" \n\t "), Pieces{});
  EXPECT_EQ(splitAtWhiteSpace("\"a  b\"\r\nc"), (Pieces{"\"a", "b\"", "c"}));
  // U+00A0 and U+2028 are white space; U+200B (zero width space) is not.
  EXPECT_EQ(splitAtWhiteSpace("x\xC2\xA0y\xE2\x80\xA8z\xE2\x80\x8Bw"),
            (Pieces{"x", "y", "z\xE2\x80\x8Bw"}));
  EXPECT_EQ(splitAtWhiteSpace("\xFF \xFE"), (Pieces{"\xFF", "\xFE"}));
}

TEST(UnicodeCase, NfcAndLowercase) {
  EXPECT_EQ(nfc(cat({"cafe", kCombiningAcute})), cat({"caf", kEAcute}));
  EXPECT_EQ(nfc("plain ASCII"), "plain ASCII");
  EXPECT_EQ(nfc("\xE2\x84\xAB"), "\xC3\x85");  // ANGSTROM SIGN -> A WITH RING
  EXPECT_EQ(nfc("a\xFF"), cat({"a", kReplacement}));
  EXPECT_EQ(lowercase("MiXeD 42"), "mixed 42");
  EXPECT_EQ(lowercase("\xC3\x89T\xC3\x89"), "\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(lowercase("\xCE\xA3\xCE\x91\xCE\xA3"), "\xCF\x83\xCE\xB1\xCF\x82");  // final sigma
  EXPECT_EQ(lowercase("I"), "i");  // root locale: no Turkish dotless i
}

TEST(UnicodeCase, CanonicalEquivalence) {
  struct Case {
    std::string a;
    std::string b;
    bool equivalent;
  };
  const Case cases[] = {
      {"", "", true},
      {"abc", "abc", true},
      {"abc", "abd", false},
      {"abc", "ABC", false},
      {cat({"caf", kEAcute}), cat({"cafe", kCombiningAcute}), true},
      {"\xE2\x84\xAB", "\xC3\x85", true},
      {cat({"e\xCC\xA3", kCombiningAcute}), cat({"e", kCombiningAcute, "\xCC\xA3"}), true},
      {"\xEF\xAC\x81", "fi", false},  // a compatibility ligature is not canonical
      {"\xFF", "\xFF", true},
      {"\xFF", "\xFE", false},  // both read as U+FFFD, yet differ
      {"\xFF", std::string(kReplacement), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(canonicallyEquivalent(c.a, c.b), c.equivalent) << c.a << " / " << c.b;
    EXPECT_EQ(canonicallyEquivalent(c.b, c.a), c.equivalent) << c.b << " / " << c.a;
  }
}

TEST(UnicodeSearch, FindsUnderFullCaseFoldingOnCharacterBoundaries) {
  struct Case {
    std::string text;
    std::string term;
    std::optional<ByteRange> found;
  };
  const std::string family =  // man ZWJ woman ZWJ girl: one character
      "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
  const std::string woman = "\xF0\x9F\x91\xA9";
  const Case cases[] = {
      {"Hello World", "world", ByteRange{6, 11}},
      {"Hello World", "WORLD", ByteRange{6, 11}},
      {"abc", "", std::nullopt},
      {"", "a", std::nullopt},
      {"abcabc", "CA", ByteRange{2, 4}},
      // Full folding: sharp s is "ss", both ways, but half of it is no match.
      {"Stra\xC3\x9F"
       "e",
       "STRASSE", ByteRange{0, 7}},
      {"STRASSE",
       "stra\xC3\x9F"
       "e",
       ByteRange{0, 7}},
      {"Stra\xC3\x9F"
       "e",
       "s", ByteRange{0, 1}},
      {"\xC3\x9F", "s", std::nullopt},
      {"gro\xE1\xBA\x9E", "GROSS", ByteRange{0, 6}},  // capital sharp s U+1E9E
      // No Turkish rules: I is i; dotted capital I folds to i + U+0307, a
      // character that plain i does not make; dotless i stays apart.
      {"Istanbul", "istanbul", ByteRange{0, 8}},
      {"\xC4\xB0stanbul", "istanbul", std::nullopt},
      {"\xC4\xB0stanbul", "i\xCC\x87stanbul", ByteRange{0, 9}},
      {"\xC4\xB1", "i", std::nullopt},
      {"\xC4\xB1", "I", std::nullopt},
      // Combining marks: canonical equivalence, and no match inside a
      // character.
      {cat({"caf", kEAcute}), cat({"CAFE", kCombiningAcute}), ByteRange{0, 5}},
      {cat({"cafe", kCombiningAcute}), cat({"CAF", kEAcute}), ByteRange{0, 6}},
      {cat({"cafe", kCombiningAcute}), "cafe", std::nullopt},
      {cat({"cafe", kCombiningAcute, " cafe"}), "cafe", ByteRange{7, 11}},
      {cat({"e\xCC\xA3", kCombiningAcute}), cat({"E", kCombiningAcute, "\xCC\xA3"}),
       ByteRange{0, 5}},
      // Emoji sequences are whole characters.
      {family, woman, std::nullopt},
      {cat({family, " ", woman}), woman, ByteRange{19, 23}},
      {cat({"a", family, "b"}), family, ByteRange{1, 19}},
      // Greek: final and medial sigma and capital sigma fold alike.
      {"\xCE\xA3\xCE\x9F\xCE\xA6\xCE\x9F\xCE\xA3", "\xCF\x83\xCE\xBF\xCF\x86\xCE\xBF\xCF\x82",
       ByteRange{0, 10}},
      {"\xCF\x83\xCE\xBF\xCF\x86\xCF\x8C\xCF\x82", "\xCE\xA3", ByteRange{0, 2}},
      {"\xCF\x83\xCE\xBF\xCF\x86\xCF\x8C\xCF\x82", "\xCF\x8C\xCE\xA3", ByteRange{6, 10}},
      // Folding expands the fi ligature and turns the Kelvin sign into k;
      // half a ligature is no match.
      {"\xEF\xAC\x81le", "FILE", ByteRange{0, 5}},
      {"\xEF\xAC\x81le", "f", std::nullopt},
      {"5 \xE2\x84\xAA", "k", ByteRange{2, 5}},
      // Line breaks: CR LF is one character.
      {"a\r\nb", "\n", std::nullopt},
      {"a\r\nb", "\r\nB", ByteRange{1, 4}},
      // Ill-formed bytes read as U+FFFD characters of their own.
      {"x\xFFy", "Y", ByteRange{2, 3}},
      {"x\xFFy", std::string(kReplacement), ByteRange{1, 2}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(findIgnoringCase(c.text, c.term), c.found) << c.text << " / " << c.term;
    EXPECT_EQ(containsIgnoringCase(c.text, c.term), c.found.has_value())
        << c.text << " / " << c.term;
  }
}

TEST(UnicodeSearch, PreparedTextServesManyTermsAndKeepsNoView) {
  std::string text =
      "Der Fu\xC3\x9F"
      "ball, das Fu\xC3\x9F"
      "ballfeld";
  const CaselessText prepared(text);
  text.assign(text.size(), '#');
  EXPECT_EQ(prepared.find("FUSSBALL"), (ByteRange{4, 12}));
  EXPECT_EQ(prepared.find("ballfeld"), (ByteRange{22, 30}));
  EXPECT_EQ(prepared.find("#"), std::nullopt);
  EXPECT_EQ(caselessKey("Fu\xC3\x9F"), "fuss");
  EXPECT_EQ(caselessKey(cat({"\xC3\x89"})), cat({"e", kCombiningAcute}));
}

}  // namespace
}  // namespace klovi::platform::unicode
