// library::FastFind: the fast path of the note search. For a plain ASCII
// term and a text without the scalars whose decomposition or case folding
// holds ASCII, it compares UTF-8 bytes with ASCII case folding; it answers
// only when its answer is certain to be the platform search's, and
// otherwise says `undecided` so the caller asks the platform search.
//
// Threading: values and pure functions; use from any thread. A Text keeps a
// view of its string, which must outlive it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace klovi::library {

class FastFind {
 public:
  FastFind() = delete;

  // The term's bytes with A-Z folded to a-z; only for a non-empty term of
  // bytes below 0x80.
  struct Term {
    std::string bytes;
    static std::optional<Term> make(std::string_view term);
  };

  // A text with whether it holds a special scalar or a cut sequence.
  struct Text {
    std::string_view string;
    bool hasSpecial = true;
    explicit Text(std::string_view text) : string(text), hasSpecial(holdsSpecial(text)) {}
    // A text whose holdsSpecial() answer is known already (a list that
    // searches the same texts at every keystroke finds it once).
    Text(std::string_view text, bool special) : string(text), hasSpecial(special) {}
  };

  // The certain answer, or none when the platform search must decide.
  template <typename T>
  struct Decision {
    bool decided = false;
    T value{};
    static Decision undecided() { return {}; }
    static Decision of(T value) { return {true, std::move(value)}; }
    friend bool operator==(const Decision&, const Decision&) = default;
  };
  using Range = std::pair<std::size_t, std::size_t>;  // byte offsets [first, second)

  // Whether `bytes` hold a scalar of the special ranges (U+00C0-024F,
  // U+037E, U+1E00-1EFF, U+1FEF, U+212A-212B, U+2260, U+226E-226F,
  // U+FB00-FB06), end inside a multi-byte sequence, or hold a lead byte
  // whose sequence is broken by a byte that is no continuation byte.
  static bool holdsSpecial(std::string_view bytes);

  // The first offset at or after `from` where `term` matches with A-Z
  // folded; an empty term never matches.
  static std::optional<std::size_t> byteMatch(std::string_view term, std::string_view bytes,
                                              std::size_t from);

  // Both offsets fall on user-perceived character boundaries of `text`.
  static bool isCharacterAligned(std::string_view text, std::size_t start, std::size_t end);

  // The first match, or none; undecided for a special text or when the
  // first byte match is not character-aligned.
  static Decision<std::optional<Range>> firstRange(const Term& term, const Text& text);

  // Whether the term occurs; undecided when no aligned match exists and the
  // text is special or had an unaligned match.
  static Decision<bool> contains(const Term& term, const Text& text);
};

}  // namespace klovi::library
