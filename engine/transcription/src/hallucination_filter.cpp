/*
 * Drops transcript segments that look like output the speech model made up. The first pass judges
 * each segment alone: suspect text needs support from its no-speech probability or its length, and
 * a high compression ratio needs a repeated phrase. The second pass works on what is left and
 * reduces runs of the same short text to their first segment. Order is kept, and the survivors are
 * copied only at the end.
 */
#include "klovi/transcription/hallucination_filter.h"

#include <unicode/locid.h>
#include <unicode/regex.h>

#include <array>
#include <memory>
#include <unordered_set>

#include "unicode_text.h"

namespace klovi::engine {
namespace {

using unicode::fromUtf8;

struct Patterns {
  std::unique_ptr<icu::RegexPattern> punctuationOnly;
  std::unique_ptr<icu::RegexPattern> repeatedPhrase;
  std::unordered_set<std::string> stockPhrases;  // normalised (NFC) forms
  std::array<std::string, 8> outroPhrases;
};

std::unique_ptr<icu::RegexPattern> compile(const char* pattern, uint32_t flags) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError parseError;
  std::unique_ptr<icu::RegexPattern> compiled(
      icu::RegexPattern::compile(fromUtf8(pattern), flags, parseError, status));
  // Both patterns are constants of this file; one that does not compile is a
  // programming error that every test of the filter reports.
  if (U_FAILURE(status)) return nullptr;
  return compiled;
}

// Built once, on first use, and never freed, so the references handed out stay valid until the
// process ends.
const Patterns& patterns() {
  static const Patterns* const kPatterns = [] {
    auto* p = new Patterns;
    p->punctuationOnly = compile("^[\\s\\.\\,\\!\\?\u2026\\-\\\u2014\\\u2013\\*\\(\\)\\[\\]]+$", 0);
    // A phrase of one to seven words followed by at least two more copies of itself: "go on, go
    // on, go on" matches, "go on, go on" does not.
    p->repeatedPhrase =
        compile("(\\b\\w+(?:\\W+\\w+){0,6}\\b)(?:\\W+\\1){2,}", UREGEX_CASE_INSENSITIVE);
    for (const char* phrase : {"you", "thank you", "okay", "yeah", "bye", "bye-bye", "goodbye",
                               "all right", "alright", "uh-huh", "mm-hmm", "mhm"}) {
      p->stockPhrases.insert(phrase);
    }
    p->outroPhrases = {"thanks for watching",       "thanks for listening",
                       "thank you for watching",    "thank you for listening",
                       "thanks for your attention", "subscribe to my channel",
                       "please subscribe",          "like and subscribe"};
    return p;
  }();
  return *kPatterns;
}

// A missing pattern or a regex error counts as no match, so neither can by itself get a segment
// dropped.
bool finds(const icu::RegexPattern* pattern, std::string_view text) {
  if (pattern == nullptr) return false;
  UErrorCode status = U_ZERO_ERROR;
  // The matcher refers to this string without copying it, so it must outlive the matcher.
  icu::UnicodeString input = fromUtf8(text);
  std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(input, status));
  if (U_FAILURE(status)) return false;
  bool found = matcher->find(status);
  return U_SUCCESS(status) && found;
}

bool isEdgePunctuation(UChar32 c) {
  switch (c) {
    case '.':
    case ',':
    case '!':
    case '?':
    case 0x2026:
    case '-':
    case 0x2014:
    case 0x2013:
    case '*':
    case '(':
    case ')':
    case '[':
    case ']':
    case ' ':
    case '\t':
    case '\n':
      return true;
    default:
      return false;
  }
}

// The form in which texts are compared: " Thank you. " becomes "thank you". White space goes first
// because the punctuation set holds only the space, tab and newline, and other white space at the
// ends would shield the punctuation behind it.
icu::UnicodeString normalizedUnicode(std::string_view text) {
  icu::UnicodeString lower = fromUtf8(text);
  lower.toLower(icu::Locale::getRoot());
  icu::UnicodeString trimmed = unicode::trimmed(lower, unicode::isWhiteSpace);
  trimmed = unicode::trimmed(trimmed, isEdgePunctuation);
  return fromUtf8(platform::unicode::nfc(unicode::toUtf8(trimmed)));
}

// A segment with no start or no end is never long.
bool isLong(const Segment& s) {
  auto start = s.start();
  auto end = s.end();
  return start && end && *end - *start >= HallucinationFilter::kLongSegmentSeconds;
}

}  // namespace

std::string HallucinationFilter::normalized(std::string_view text) {
  return unicode::toUtf8(normalizedUnicode(text));
}

// Stock phrases must be the whole normalised text, while outro phrases may stand anywhere in it:
// "thank you all" is not suspect, "so thanks for watching everyone" is.
bool HallucinationFilter::isSuspect(std::string_view text) {
  const Patterns& p = patterns();
  if (finds(p.punctuationOnly.get(), text)) return true;
  std::string n = normalized(text);
  if (n.empty()) return true;
  if (p.stockPhrases.contains(n)) return true;
  for (const std::string& outro : p.outroPhrases) {
    if (n.find(outro) != std::string::npos) return true;
  }
  return false;
}

bool HallucinationFilter::hasRepeatedPhrase(std::string_view text) {
  return finds(patterns().repeatedPhrase.get(), text);
}

std::vector<Segment> hallucinationFilter(const std::vector<Segment>& segments) {
  // Points into the caller's vector, which stays unchanged until the copies are made below.
  std::vector<const Segment*> kept;
  kept.reserve(segments.size());
  for (const Segment& s : segments) {
    std::string text = s.text().value_or("");
    // Suspect text alone is not enough, since people do say "okay": a short segment without a high
    // no-speech probability gets past this test.
    if (HallucinationFilter::isSuspect(text)) {
      auto noSpeech = s.noSpeechProb();
      if (noSpeech && *noSpeech > HallucinationFilter::kMaxNoSpeechProb) continue;
      if (isLong(s)) continue;
    }
    // Applies to segments that are not suspect too. The ratio is tested first, so the regex search
    // runs only where it can matter.
    auto ratio = s.compressionRatio();
    if (ratio && *ratio > HallucinationFilter::kMaxCompressionRatio &&
        HallucinationFilter::hasRepeatedPhrase(text)) {
      continue;
    }
    kept.push_back(&s);
  }

  std::vector<icu::UnicodeString> texts;
  texts.reserve(kept.size());
  // Shares its indices with kept and removed. Segments dropped above are gone here, so equal texts
  // on either side of one now count as neighbours.
  for (const Segment* s : kept) texts.push_back(normalizedUnicode(s->text().value_or("")));

  std::vector<bool> removed(kept.size(), false);
  size_t i = 0;
  while (i < kept.size()) {
    const icu::UnicodeString& t = texts[i];
    // Empty and longer texts never start a run, so they are kept however often they repeat.
    if (t.isEmpty() || platform::unicode::graphemeCount(unicode::toUtf8(t)) >
                           HallucinationFilter::kMaxRunTextCharacters) {
      ++i;
      continue;
    }
    size_t runEnd = i + 1;
    while (runEnd < kept.size() && texts[runEnd] == t) ++runEnd;
    // A run from i = 4 to runEnd = 8 has length 4; if that reaches the minimum, 5 to 7 are removed
    // and 4 stays.
    if (runEnd - i >= HallucinationFilter::kMinRunLength) {
      for (size_t k = i + 1; k < runEnd; ++k) removed[k] = true;
    }
    i = runEnd;
  }

  std::vector<Segment> out;
  out.reserve(kept.size());
  for (size_t k = 0; k < kept.size(); ++k) {
    if (!removed[k]) out.push_back(*kept[k]);
  }
  return out;
}

}  // namespace klovi::engine
