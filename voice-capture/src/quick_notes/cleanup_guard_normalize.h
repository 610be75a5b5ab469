// The cleanup guard's normalisation of a model's candidate: the wrappers a
// model adds around the text it was asked for (a code fence, a first line
// announcing it, a last line signing off, surrounding double quotes) are
// taken off, unless the raw text itself wore the same wrapper.
//
// Threading: pure functions; any thread.
#pragma once

#include <set>
#include <string>
#include <string_view>

namespace klovi::voice::internal {

using ContentSet = std::set<std::string>;

// The candidate trimmed of white space, then stripped of a fence, meta
// lines and quotes (in that order, trimmed again) until a pass changes
// nothing, at most three passes. `raw` is the trimmed raw text and
// `rawContent` its content tokens.
std::string normalize(std::string_view candidate, std::string_view raw,
                      const ContentSet& rawContent);

// Three backticks after leading spaces and tabs, then at most 20
// characters after the backticks, each a letter, + or #.
bool isFenceOpener(std::string_view line);

// Trimmed, at least two lines, a fence opener first and exactly three
// backticks (spaces and tabs around) last.
bool isWholeOutputFenced(std::string_view text);

// The lines inside a fence that wraps the whole text, trimmed; the text
// unchanged when the raw text was fenced itself or no fence wraps it.
std::string strippingCodeFence(std::string_view text, std::string_view raw);

// A blank line, or one whose content adds more new words than it shares
// with the raw text and whose shared words all recur in `remainder`.
bool isChatter(std::string_view line, const ContentSet& rawContent, std::string_view remainder);

// Without a leading and then a trailing chatter line, trimmed; the text as
// passed when nothing would be left, the raw content is empty or the text
// has one line.
std::string strippingMetaLines(std::string_view text, const ContentSet& rawContent);

// The inner text, trimmed, of straight or else curly double quotes around
// the whole text, unless the raw text is quoted the same way or the inner
// text holds one of the pair's marks.
std::string strippingWrappingQuotes(std::string_view text, std::string_view raw);

}  // namespace klovi::voice::internal
