// The Markdown transcript of a note: a heading, the audio file as a wiki
// link, and the spoken text as time-stamped lines or speaker blocks.
//
// The Markdown is a wire format: notes written by earlier runs are patched
// by matching its audio line, so every byte below is fixed.
//
// Pure functions, safe on any thread.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "klovi/engine/text_verb_error.h"
#include "klovi/transcription/segment.h"

namespace klovi::platform {
class FileSystem;
}

namespace klovi::engine {

// Where one block of the rendered Markdown begins.
struct TranscriptBlockStart {
  // User-perceived characters (extended grapheme clusters) of the Markdown
  // before the block's first line.
  std::size_t offset = 0;
  // The block's speaker label; absent when the transcript has no speakers.
  std::optional<std::string> speaker;
  // The block's time stamp as written in the Markdown.
  std::optional<std::string> stamp;

  friend bool operator==(const TranscriptBlockStart&, const TranscriptBlockStart&) = default;
};

struct RenderedTranscript {
  std::string markdown;
  std::vector<TranscriptBlockStart> blocks;
};

// The largest transcript file formatTranscriptFile reads (64 MiB).
inline constexpr std::size_t kMaxTranscriptFileBytes = 67'108'864;

// Renders the segments. No segments at all gives "> ⚠️ Empty transcript.\n"
// and no blocks. Otherwise the heading "## 🎙️ Transcript", the line
// "_Audio: [[<audioName>]]_" and a blank line, then either one
// "_[stamp]_ text" line per segment with text (no segment has a "speaker"
// key) or one "**label** _[stamp]_" block per run of consecutive segments of
// one speaker. Segments whose trimmed text is empty are skipped. Labels and
// texts are written as words (delivery::MarkdownEscape): a line that would
// open a block, a tag or the vault's syntax gets its backslash; text with
// none of these is written as it stands.
RenderedTranscript renderTranscriptMarkdown(const std::vector<Segment>& segments,
                                            std::string_view audioName);

// Seconds as "MM:SS" below one hour and "HH:MM:SS" from one hour on (three
// or more hour digits from 100 hours). Negative, non-finite or values of
// 2^63 and more give "00:00".
std::string formatTimestamp(double seconds);

// Reads the transcript file at `path` (symbolic links followed) and renders
// its segments. Errors: kRead when the file cannot be opened or read, is not
// a regular file or is larger than kMaxTranscriptFileBytes; kDecode when it
// is not a transcript document.
[[nodiscard]] std::expected<std::string, TextVerbError> formatTranscriptFile(
    platform::FileSystem& fs, const std::string& path, std::string_view audioName);

}  // namespace klovi::engine
