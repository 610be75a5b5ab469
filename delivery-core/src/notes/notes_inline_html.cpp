// The inline half of NotesHTMLRenderer: code spans, backslash escapes and
// links parked behind NUL-delimited keys and wiki links reduced to their
// last path component, before core's emphasis rule (core/markdown_rules.h)
// draws the rest.
#include <unicode/regex.h>

#include <array>
#include <map>
#include <memory>

#include "core/markdown_rules.h"
#include "core/notes_text.h"
#include "klovi/delivery/core/markdown_escape.h"
#include "klovi/delivery/notes/notes_html_renderer.h"
#include "klovi/platform/icu_text.h"

namespace klovi::delivery {

namespace {

using Placeholders = NotesHTMLRenderer::Placeholders;

// The explicit length 2 keeps the leading NUL, which a plain C string would read as its end.
// Callers number every key with placeholders.size() and then add that entry, so a number is used
// once across all three kinds: a code span parked first is C0, an escape after it E1, a link after
// that L2.
std::string codeKey(size_t n) { return std::string("\0C", 2) + std::to_string(n) + '\0'; }
std::string linkKey(size_t n) { return std::string("\0L", 2) + std::to_string(n) + '\0'; }
std::string escapeKey(size_t n) { return std::string("\0E", 2) + std::to_string(n) + '\0'; }
bool isEscapeKey(std::string_view key) { return key.size() > 1 && key[1] == 'E'; }

// Calls `plain` for each stretch of text and `key` for each "\0…\0" key.
template <typename Plain, typename Key>
void walkKeys(std::string_view text, Plain plain, Key key) {
  // A NUL without a partner makes the rest of the text plain, the NUL included. For "a", key C0,
  // "b" the calls are plain, key, plain, and the key is handed over with both its NULs, ready for
  // a map lookup.
  size_t at = 0;
  while (at < text.size()) {
    const size_t open = text.find('\0', at);
    const size_t close = open == std::string_view::npos ? open : text.find('\0', open + 1);
    if (close == std::string_view::npos) {
      plain(text.substr(at));
      return;
    }
    if (open > at) plain(text.substr(at, open - at));
    key(text.substr(open, close + 1 - open));
    at = close + 1;
  }
}

// The quote is replaced after escapeText has run, so that the "&" of its entity is not escaped a
// second time.
std::string attributeEscaped(std::string_view text) {
  return notes::replaced(notes::escapeText(text), "\"", "&quot;");
}

// The pieces are views into `text`, so the string behind it must outlive them.
std::vector<std::string_view> scalarPieces(std::string_view text) {
  std::vector<std::string_view> pieces;
  for (size_t at = 0; at < text.size();) {
    size_t next = 0;
    notes::scalarAt(text, at, &next);
    pieces.push_back(text.substr(at, next - at));
    at = next;
  }
  return pieces;
}

// Trailing slashes do not count: for "a/b//" `kept` is 2, `trailing` 2 and `slash` 1, which leaves
// "b". Only slashes gives "/". When the link holds parked keys, the component is measured on the
// expanded text but cut from `inner`, so that code and escaped characters stay parked and are not
// read as markup later.
std::string wikiLinkText(const std::string& inner, Placeholders& placeholders,
                         Placeholders& contents) {
  const bool hasKeys = inner.find('\0') != std::string::npos;
  const std::string expanded =
      hasKeys ? NotesHTMLRenderer::expandCodeSpanKeys(inner, contents) : inner;
  const size_t kept = expanded.find_last_not_of('/');
  if (kept == std::string::npos) return "/";
  const size_t trailing = expanded.size() - kept - 1;
  const size_t slash = expanded.rfind('/', kept);
  const std::string component =
      expanded.substr(slash == std::string::npos ? 0 : slash + 1,
                      kept + 1 - (slash == std::string::npos ? 0 : slash + 1));
  if (!hasKeys) return component;
  return NotesHTMLRenderer::reparkPathComponent(
      inner, trailing, static_cast<long>(notes::scalarsIn(component)), placeholders, contents);
}

}  // namespace

// The order of steps matters: code spans and escapes are parked first, then wiki links, then
// links, then emphasis, and the parked HTML is put back last so that no earlier step reads it as
// text.
std::string NotesHTMLRenderer::inlineHTML(std::string_view input, bool insideEmphasis) {
  std::string text;
  for (char c : input) {
    // NULs in the note are dropped, so every NUL from here on belongs to a key made below.
    if (c != '\0') text += c;
  }
  Placeholders placeholders;
  Placeholders contents;
  text = parkCodeSpans(text, placeholders, contents);
  // Both link forms open with "[": a line without one needs no pattern.
  if (text.find('[') != std::string::npos) {
    text = replaceAll(text, R"(\[\[([^\]]+)\]\])",
                      [&](const std::vector<std::string>& groups, std::string_view) {
                        return wikiLinkText(groups[0], placeholders, contents);
                      });
    text = replaceAll(
        text, R"(\[([^\]]*)\]\(([^) ]+)\))",
        [&](const std::vector<std::string>& groups, std::string_view whole) {
          // The pattern saw keys, not what they stand for. Once restored, a target may hold a
          // space or ")", as with an escaped ")" in "[a](x\)y)"; the match is then left as typed,
          // its keys still in place for the final restore.
          const std::string target = restoreCodeSpanDelimiters(groups[1], contents);
          if (target.find_first_of(" )") != std::string::npos) return std::string(whole);
          // The label is parked as finished HTML, so emphasis marks in it are shown as typed, and
          // a code span in it becomes its bare content.
          const std::string label = notes::escapeText(expandCodeSpanKeys(groups[0], contents));
          const std::string key = linkKey(placeholders.size());
          // A target without a scheme leaves only the label, with no link around it.
          placeholders[key] = hasURLScheme(target)
                                  ? "<a href=\"" + attributeEscaped(target) + "\">" + label + "</a>"
                                  : label;
          return key;
        });
  }
  std::string out = notes::inlineRuns(text, insideEmphasis);
  if (placeholders.empty()) return out;
  std::string restored;
  // Parked values are copied in without being walked again. That is enough because labels and
  // targets had their keys expanded before they were parked. A key with no entry is dropped.
  walkKeys(
      out, [&](std::string_view plain) { restored += plain; },
      [&](std::string_view key) {
        auto found = placeholders.find(std::string(key));
        if (found != placeholders.end()) restored += found->second;
      });
  return restored;
}

// Each parked piece is stored twice under one key: `placeholders` has the escaped form for the
// output, `contents` the raw characters that link targets, labels and path components are worked
// out from.
std::string NotesHTMLRenderer::parkCodeSpans(std::string_view text, Placeholders& placeholders,
                                             Placeholders& contents) {
  if (text.find_first_of("`\\") == std::string_view::npos) return std::string(text);
  std::string out;
  size_t at = 0;
  while (at < text.size()) {
    // A backslash escape outside a code span is its character as typed:
    // parked like a one-character code span, it opens no link, wiki link,
    // code span or emphasis (the note's writers escape outside words so).
    if (text[at] == '\\' && at + 1 < text.size() &&
        MarkdownEscape::isAsciiPunctuation(text[at + 1])) {
      const std::string key = escapeKey(placeholders.size());
      placeholders[key] = notes::escapeText(text.substr(at + 1, 1));
      contents[key] = std::string(text.substr(at + 1, 1));
      out += key;
      at += 2;
      continue;
    }
    // A backtick at the end of the text or right before another one is literal, so a parked span
    // is never empty. In "``a`" the first backtick stays and the second opens the span "a".
    if (text[at] != '`' || at + 1 >= text.size() || text[at + 1] == '`') {
      out += text[at++];
      continue;
    }
    // The search ignores escapes, so a backslash inside a span is ordinary content and a backtick
    // after it still closes the span.
    const size_t close = text.find('`', at + 1);
    if (close == std::string_view::npos) {
      out += text[at++];
      continue;
    }
    const std::string content(text.substr(at + 1, close - at - 1));
    const std::string key = codeKey(placeholders.size());
    placeholders[key] = notes::escapeText(content);
    contents[key] = content;
    out += key;
    at = close + 1;
  }
  return out;
}

// `replace` gets the captures from group 1 on, so groups[0] is the first capture, and then the
// whole match. Its result is not searched again in the same call. If the pattern or the matcher
// fails, the text comes back unchanged.
std::string NotesHTMLRenderer::replaceAll(
    std::string_view text, std::string_view pattern,
    const std::function<std::string(const std::vector<std::string>&, std::string_view)>& replace) {
  // Compiling costs more than matching a line: each thread keeps what it
  // compiled (a pattern that does not compile is kept as null).
  thread_local std::map<std::string, std::unique_ptr<icu::RegexPattern>, std::less<>> cache;
  auto cached = cache.find(pattern);
  if (cached == cache.end()) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError;
    std::unique_ptr<icu::RegexPattern> made(
        icu::RegexPattern::compile(platform::unicode::fromUtf8(pattern), 0, parseError, status));
    if (U_FAILURE(status)) made.reset();
    cached = cache.emplace(std::string(pattern), std::move(made)).first;
  }
  const icu::RegexPattern* compiled = cached->second.get();
  if (compiled == nullptr) return std::string(text);
  UErrorCode status = U_ZERO_ERROR;
  // ICU counts in UTF-16 units, so the match offsets fit `source` and not the UTF-8 `text`. The
  // matcher refers to `source` without copying it, so `source` has to be declared first and
  // outlive it.
  const icu::UnicodeString source = platform::unicode::fromUtf8(text);
  std::unique_ptr<icu::RegexMatcher> matcher(compiled->matcher(source, status));
  if (U_FAILURE(status) || !matcher) return std::string(text);
  std::string out;
  int32_t copied = 0;
  while (matcher->find(status) && U_SUCCESS(status)) {
    const int32_t start = matcher->start(status);
    const int32_t end = matcher->end(status);
    out += platform::unicode::toUtf8(source.tempSubStringBetween(copied, start));
    std::vector<std::string> groups;
    for (int32_t g = 1; g <= matcher->groupCount(); ++g) {
      groups.push_back(platform::unicode::toUtf8(matcher->group(g, status)));
    }
    out += replace(groups, platform::unicode::toUtf8(source.tempSubStringBetween(start, end)));
    copied = end;
  }
  // Writes what follows the last match, or the whole text when nothing matched.
  out += platform::unicode::toUtf8(source.tempSubString(copied));
  return out;
}

namespace {

// `text` with each code-span key in `contents` written by `write` (its raw
// content given); `keepUnknown` says whether a key without contents stays.
template <typename Write>
std::string withCodeSpans(std::string_view text, const Placeholders& contents, Write write,
                          bool keepUnknown) {
  std::string out;
  walkKeys(
      text, [&](std::string_view plain) { out += plain; },
      [&](std::string_view key) {
        // An escape is written as its bare character whatever `write` does, so restoring a link
        // target puts backticks around code spans only.
        auto found = contents.find(std::string(key));
        if (found != contents.end() && isEscapeKey(key)) {
          out += found->second;
        } else if (found != contents.end()) {
          write(out, found->second);
        } else if (keepUnknown) {
          out += key;
        }
      });
  return out;
}

}  // namespace

std::string NotesHTMLRenderer::expandCodeSpanKeys(std::string_view text,
                                                  const Placeholders& contents) {
  return withCodeSpans(
      text, contents, [](std::string& out, const std::string& raw) { out += raw; }, true);
}

std::string NotesHTMLRenderer::restoreCodeSpanDelimiters(std::string_view text,
                                                         const Placeholders& contents) {
  return withCodeSpans(
      text, contents, [](std::string& out, const std::string& raw) { out += "`" + raw + "`"; },
      false);
}

// Finds the component as the range from `begin` to `end`, counted in scalars of the expanded text,
// and copies the pieces of `raw` that fall inside it. Take "a/", a code span "b/c" and "d": the
// total is 6 and the component "cd" has length 2, so the range is 4 to 6. The span covers 2 to 5,
// so its "c" is parked under a new key, and "d" is copied as it is.
std::string NotesHTMLRenderer::reparkPathComponent(std::string_view raw, size_t skipTrailing,
                                                   long componentLength, Placeholders& placeholders,
                                                   Placeholders& contents) {
  if (componentLength < 1) return "";
  // Each piece of `raw` with the characters it stands for once expanded.
  struct Piece {
    std::string_view raw;
    std::vector<std::string_view> expanded;
    bool key;
  };
  std::vector<Piece> pieces;
  size_t total = 0;
  walkKeys(
      raw,
      [&](std::string_view plain) {
        for (std::string_view c : scalarPieces(plain)) {
          pieces.push_back({c, {c}, false});
          ++total;
        }
      },
      [&](std::string_view key) {
        auto found = contents.find(std::string(key));
        std::vector<std::string_view> chars;
        if (found != contents.end()) chars = scalarPieces(found->second);
        total += chars.size();
        pieces.push_back({key, std::move(chars), true});
      });
  const size_t end = total >= skipTrailing ? total - skipTrailing : 0;
  const size_t begin =
      end >= static_cast<size_t>(componentLength) ? end - static_cast<size_t>(componentLength) : 0;
  std::string out;
  size_t position = 0;
  for (const Piece& piece : pieces) {
    const size_t a = position;
    const size_t b = position + piece.expanded.size();
    position = b;
    const size_t from = std::max(a, begin);
    const size_t to = std::min(b, end);
    // Skips pieces outside the range, and also a key without contents, which covers no characters.
    if (from >= to) continue;
    if (from == a && to == b) {
      out += piece.raw;
      continue;
    }
    std::string tail;
    for (size_t i = from; i < to; ++i) tail += piece.expanded[i - a];
    const std::string key = codeKey(placeholders.size());
    // The pieces hold views into strings in `contents`. The new key is unused, so this adds an
    // entry and overwrites none that a later piece still reads.
    placeholders[key] = notes::escapeText(tail);
    contents[key] = tail;
    out += key;
  }
  return out;
}

// Accepts a letter, then letters, digits, "+", "-" or "." up to a colon; nothing need follow the
// colon. "mailto:x" passes, while "a/b:c" fails at the slash and "notes" for want of a colon.
bool NotesHTMLRenderer::hasURLScheme(std::string_view text) {
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (text.empty() || !letter(text[0])) return false;
  for (size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ':') return true;
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  }
  return false;
}

}  // namespace klovi::delivery
