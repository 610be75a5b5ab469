/*
 * Makes file names for notes in an Obsidian vault: slugs from titles, names that can stand inside
 * a link, timestamps to the second, and a free path when a name is taken. Slugs are made by two
 * shared ICU patterns, one that deletes characters and one that joins words with hyphens. Just
 * uniquePath touches the file system, and it only looks: creating the file is left to the caller.
 */
#include "klovi/delivery/core/obsidian_naming.h"

#include <fmt/format.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <cstdlib>
#include <memory>

#include "core/wall_clock.h"
#include "klovi/platform/file_util.h"
#include "klovi/platform/unicode.h"

namespace klovi::delivery {
namespace {

// Compiled once; matchers are made per call, so sharing is thread-safe.
struct SlugPatterns {
  std::unique_ptr<icu::RegexPattern> strip;
  std::unique_ptr<icu::RegexPattern> dashes;
};

std::unique_ptr<icu::RegexPattern> compile(const char* expression) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError where;
  std::unique_ptr<icu::RegexPattern> pattern(
      icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(expression), 0, where, status));
  // Fixed expressions: failing to compile them is a programming error.
  if (U_FAILURE(status) || !pattern) std::abort();
  return pattern;
}

const SlugPatterns& slugPatterns() {
  // The first pattern matches whatever is not a word character, white space or a hyphen; the
  // second matches a run of hyphens and white space, however mixed. In ICU, \w covers letters of
  // all scripts, so non-Latin titles keep their words.
  static const SlugPatterns patterns{compile("[^\\w\\s-]"), compile("[-\\s]+")};
  return patterns;
}

icu::UnicodeString replaceEvery(const icu::RegexPattern& pattern, const icu::UnicodeString& text,
                                const icu::UnicodeString& replacement) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(text, status));
  // When ICU fails, the text goes on unchanged rather than being lost.
  if (U_FAILURE(status) || !matcher) return text;
  icu::UnicodeString out = matcher->replaceAll(replacement, status);
  return U_FAILURE(status) ? text : out;
}

bool exists(platform::FileSystem& fs, const std::string& path) {
  // Only what lstat sees counts, so a dangling symbolic link occupies its
  // name. A name that cannot be examined (an unsearchable folder) counts as
  // free: the create that follows then fails with the real reason, where
  // counting it as taken would make the unbounded scan below never end.
  return fs.lstat(path).has_value();
}

}  // namespace

// "Q3: Plan - Draft" loses the colon, then " - " and the single space each become one hyphen,
// which gives "q3-plan-draft" after lowercasing.
std::string ObsidianNaming::slugify(std::string_view text) {
  const SlugPatterns& patterns = slugPatterns();
  icu::UnicodeString value = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  value = replaceEvery(*patterns.strip, value, icu::UnicodeString());

  std::string stripped;
  value.toUTF8String(stripped);
  // Trimmed before the hyphens go in, or white space at the ends would turn into hyphens there.
  const std::string trimmed(platform::unicode::trimWhiteSpace(stripped));

  value = icu::UnicodeString::fromUTF8(trimmed);
  value = replaceEvery(*patterns.dashes, value, icu::UnicodeString("-"));
  std::string dashed;
  value.toUTF8String(dashed);

  std::string slug = platform::unicode::nfc(platform::unicode::lowercase(dashed));
  // A title of punctuation alone leaves nothing, and a name still needs a slug.
  if (slug.empty()) return std::string(emptySlug);
  return slug;
}

std::string ObsidianNaming::linkSafeName(std::string_view text) {
  // The characters removed are ASCII, so a byte walk never cuts a
  // multi-byte sequence.
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (linkBreakingCharacters.find(c) != std::string_view::npos) continue;
    // Tested against what was already written, not against the input, so the spaces on both sides
    // of a removed character become one. It also drops leading spaces.
    if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
    out.push_back(c);
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  if (out.empty()) return std::string(emptySlug);
  return out;
}

std::string ObsidianNaming::fileTimestamp(std::chrono::system_clock::time_point instant,
                                          const platform::TimeZone& timeZone) {
  const platform::DateComponents f = wallClock(instant, timeZone);
  return fmt::format("{:04d}-{:02d}-{:02d}_{:02d}-{:02d}-{:02d}", f.year, f.month, f.day, f.hour,
                     f.minute, f.second);
}

std::string ObsidianNaming::inboxNoteName(std::string_view title,
                                          std::chrono::system_clock::time_point now,
                                          const platform::TimeZone& timeZone) {
  // The slug is shortened by whole characters before the timestamp is attached, so a long title
  // does not cost the name its time or extension.
  return platform::unicode::firstGraphemes(slugify(title), maxSlugCharacters) + "-" +
         fileTimestamp(now, timeZone) + ".md";
}

std::string ObsidianNaming::rescueNoteName(std::chrono::system_clock::time_point now,
                                           const platform::TimeZone& timeZone,
                                           std::string_view token) {
  // The timestamp stops at seconds; a differing token keeps two notes of the same second apart.
  return "transcript-" + fileTimestamp(now, timeZone) + "-" + std::string(token) + ".md";
}

std::string ObsidianNaming::uniquePath(platform::FileSystem& fs, const std::string& path) {
  if (!exists(fs, path)) return path;
  const std::string folder = platform::parentPath(path);
  const std::string name = platform::baseName(path);
  // The number goes before the last dot: "a.b.md" is followed by "a.b-2.md", then "a.b-3.md". A
  // name without a dot gets it at the end.
  const size_t dot = name.rfind('.');
  const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  const std::string extension = dot == std::string::npos ? std::string() : name.substr(dot);
  // Counting starts at 2 because the unnumbered path is the first. The result is free as of the
  // check; nothing is reserved.
  for (uint64_t n = 2;; ++n) {
    std::string candidate = platform::joinPath(folder, fmt::format("{}-{}{}", stem, n, extension));
    if (!exists(fs, candidate)) return candidate;
  }
}

}  // namespace klovi::delivery
