// NotesHTMLRenderer: the one place where the shape of an Apple Notes body is
// fixed. It renders a note artifact's Markdown as the small HTML vocabulary
// Notes stores (div, b, i, span with a font size, ul, ol, li, a, br), opens
// every recording's block with an ownership link ("klovi-artifact:" + the
// escaped artifact id), and defines the settled normal form in which what was
// written and what Notes gives back are compared and digested.
//
// The settled form erases what Notes changes at will: presentational tags
// (br, font, span, u), every attribute but a link's target, tag letter case,
// comments, emoji position relative to bold and italic, split bold, italic
// and code runs, six named entities and whitespace runs.
//
// A marker (markerHref) counts only where it is the whole target of a link
// (`href="` before it, `"` after it), so "klovi-artifact:rec-1" is never
// found inside "klovi-artifact:rec-10" or "klovi-artifact:rec-1-summary-…".
//
// The Markdown line rules and emphasis it follows are core's, shared with the
// Notion renderer. Everything here is a pure function: any thread, never
// fails.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "klovi/delivery/core/note_artifact.h"

namespace klovi::delivery {

// Whether Notes is known to keep the ownership link in a note it stores.
enum class NotesSentinelSurvival {
  proven,    // "proven": a missing link is evidence the write never landed
  unproven,  // "unproven": a missing link proves nothing
};
std::string_view rawValue(NotesSentinelSurvival survival);
std::optional<NotesSentinelSurvival> parseNotesSentinelSurvival(std::string_view text);

class NotesHTMLRenderer {
 public:
  NotesHTMLRenderer() = delete;

  static constexpr std::string_view markerScheme = "klovi-artifact:";
  static constexpr std::string_view sentinelPrefix = "klovi-artifact:";
  static constexpr std::string_view ownershipEvidence = "<a href=\"klovi-artifact:";
  static constexpr std::string_view separator = "<div><br></div>";
  static constexpr std::string_view allowedSentinelBytes =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-";

  // Text positions are byte offsets into the body given.
  using Placeholders = std::map<std::string, std::string>;

  // Body shapes. `title` replaces the artifact's title when given.
  static std::string createBody(const NoteArtifact& artifact,
                                const std::optional<std::string>& title = std::nullopt);
  static std::string appendBlock(const NoteArtifact& artifact);
  static std::string block(const NoteArtifact& artifact);
  static std::string blockHead(const NoteArtifact& artifact,
                               const std::optional<std::string>& summaryMarkdown);
  static std::string titleBlock(std::string_view title);
  static std::string sentinel(std::string_view artifactId);
  static std::string markerHref(std::string_view artifactId);
  // Bytes outside allowedSentinelBytes as "%XX" (upper-case hex).
  static std::string escapeCommentPayload(std::string_view id);

  // Markdown to Notes HTML, one block per source line or list.
  static std::string render(std::string_view markdown);
  static std::string heading(int level, std::string_view text);
  static std::string codeBlock(const std::vector<std::string>& lines);
  static std::string list(std::string_view tag, const std::vector<std::string>& items);
  static std::string inlineHTML(std::string_view text, bool insideEmphasis);

  // Inline steps. parkCodeSpans also parks each backslash escape of ASCII
  // punctuation outside a code span, so that it shows as its character and
  // takes part in no link, code span or emphasis.
  static std::string parkCodeSpans(std::string_view text, Placeholders& placeholders,
                                   Placeholders& contents);
  // Every match of `pattern` (ICU syntax) replaced by what `replace` answers
  // for its groups 1..n ("" for a group that took no part); the text
  // unchanged when the pattern does not compile.
  static std::string replaceAll(std::string_view text, std::string_view pattern,
                                const std::function<std::string(const std::vector<std::string>&,
                                                                std::string_view whole)>& replace);
  static std::string expandCodeSpanKeys(std::string_view text, const Placeholders& contents);
  static std::string restoreCodeSpanDelimiters(std::string_view text, const Placeholders& contents);
  static std::string reparkPathComponent(std::string_view raw, size_t skipTrailing,
                                         long componentLength, Placeholders& placeholders,
                                         Placeholders& contents);
  static bool hasURLScheme(std::string_view text);

  // The settled normal form and its steps.
  static std::string normalizeSettled(std::string_view html);
  static std::string hoistEmojiOutOfEmphasis(std::string_view html);
  static std::string decodeEntities(std::string_view text);
  static std::optional<std::string> hrefValue(std::string_view tagContent);
  // `character` is one user-perceived character as UTF-8.
  static bool rendersAsEmoji(std::string_view character);

  // FNV-1a 64 of the bytes as 16 lower-case hex digits.
  static std::string digest(std::string_view text);
  static std::string settledDigest(std::string_view html);

  // The offset of the first occurrence of `marker` at or after `from` that
  // is the whole target of a link; none without one.
  static std::optional<size_t> findMarker(std::string_view body, std::string_view marker,
                                          size_t from = 0);
  // Whether `marker` occurs in `body` as a whole link target.
  static bool carriesMarker(std::string_view body, std::string_view marker) {
    return findMarker(body, marker).has_value();
  }
  // One recording's block cut out of a stored body (the marker's element up
  // to the element where the next "klovi-artifact:" begins, without the
  // separator in front of it); none when the marker is absent.
  static std::optional<std::string> settledBlock(std::string_view body, std::string_view marker);
  // Start of the last "<div" before `position`, else of the last "<a", else
  // `position`.
  static size_t markerElementStart(size_t position, std::string_view body);
  static std::string_view trimmingFollowingSeparator(std::string_view slice);
};

}  // namespace klovi::delivery
