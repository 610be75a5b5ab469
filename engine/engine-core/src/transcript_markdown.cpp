/*
 * Renders transcript segments as Markdown and notes at which offset each block begins. If at least
 * one segment has a speaker, neighboring segments with the same label are merged into blocks;
 * otherwise each segment with text gets its own line. Builder keeps the text and the running
 * offset in step, so output has to go through it. formatTranscriptFile reads and decodes a file
 * under a size limit, then returns only the rendered text.
 */
#include "klovi/engine/transcript_markdown.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>

#include "klovi/delivery/core/markdown_escape.h"
#include "klovi/engine/internal/engine_text.h"
#include "klovi/platform/file_system.h"
#include "klovi/transcription/transcript.h"

namespace klovi::engine {
namespace {

using delivery::MarkdownEscape;

// U+1F399 U+FE0F and U+26A0 U+FE0F: the emoji with their variation selector.
constexpr std::string_view kHeading = "## \xF0\x9F\x8E\x99\xEF\xB8\x8F Transcript\n";
constexpr std::string_view kEmpty = "> \xE2\x9A\xA0\xEF\xB8\x8F Empty transcript.\n";

// A segment without a start time is stamped 00:00.
double startOf(const Segment& segment) { return segment.start().value_or(0); }

// The trimmed text of a segment; empty when missing or not a string.
std::string_view textOf(const Segment& segment) {
  auto it = segment.raw().find("text");
  if (it == segment.raw().end() || it->second.stringValue() == nullptr) return {};
  return text::trimmed(*it->second.stringValue());
}

// Offsets count graphemes, not bytes. mark records the current offset, so it has to be called
// before the block's text is appended. take moves the result out and is the last call on a
// builder.
class Builder {
 public:
  void append(std::string_view piece) {
    out_.markdown.append(piece);
    offset_ += text::graphemeCount(piece);
  }
  void mark(std::optional<std::string> speaker, std::string stamp) {
    out_.blocks.push_back({offset_, std::move(speaker), std::move(stamp)});
  }
  RenderedTranscript take() { return std::move(out_); }

 private:
  RenderedTranscript out_;
  std::size_t offset_ = 0;
};

// The start is that of the first merged segment; later ones add only their text.
struct OpenBlock {
  std::string label;
  double start = 0;
  std::string joined;  // texts joined with single spaces
};

void writeBlock(Builder& b, const OpenBlock& block) {
  std::string stamp = formatTimestamp(block.start);
  b.mark(block.label, stamp);
  // What was said is written as words: nothing in a label or a text may
  // open a block, raw HTML or the vault's syntax (a line of "---" would
  // make the speaker's line a heading).
  b.append(fmt::format("**{}** _[{}]_\n",
                       MarkdownEscape::escaped(block.label, MarkdownEscape::Start::midLine),
                       stamp));
  // The body begins a line, so it is escaped with the default start, while the label above follows
  // the asterisks and is escaped as mid-line text.
  std::string body = MarkdownEscape::escaped(text::trimmed(block.joined));
  body.push_back('\n');
  b.append(body);
  b.append("\n");
}

}  // namespace

std::string formatTimestamp(double seconds) {
  // 2^63 is the first value whose truncation no longer fits a signed 64-bit.
  if (!std::isfinite(seconds) || seconds < 0 || seconds >= 9223372036854775808.0) {
    return "00:00";
  }
  // The fraction is cut, not rounded: 59.9 gives 00:59. Hours appear from 3600 on, so 3599 gives
  // 59:59 and 3661 gives 01:01:01. Hours are not wrapped, and 360000 gives 100:00:00.
  auto s = static_cast<std::int64_t>(seconds);
  if (s < 3600) return fmt::format("{:02d}:{:02d}", s / 60, s % 60);
  return fmt::format("{:02d}:{:02d}:{:02d}", s / 3600, s % 3600 / 60, s % 60);
}

RenderedTranscript renderTranscriptMarkdown(const std::vector<Segment>& segments,
                                            std::string_view audioName) {
  Builder b;
  // Only a list without segments gets this notice. Segments that all lack text still produce the
  // heading and the audio line.
  if (segments.empty()) {
    b.append(kEmpty);
    return b.take();
  }
  b.append(kHeading);
  b.append(fmt::format("_Audio: [[{}]]_\n\n", audioName));

  // One segment with a speaker switches the layout for the whole transcript, so this has to be
  // known before the first segment is written.
  bool speakerMode = false;
  for (const Segment& segment : segments) {
    if (segment.hasSpeaker()) {
      speakerMode = true;
      break;
    }
  }

  if (!speakerMode) {
    for (const Segment& segment : segments) {
      std::string_view text = textOf(segment);
      if (text.empty()) continue;
      std::string stamp = formatTimestamp(startOf(segment));
      b.mark(std::nullopt, stamp);
      b.append(fmt::format("_[{}]_ {}\n", stamp,
                           MarkdownEscape::escaped(text, MarkdownEscape::Start::midLine)));
    }
    b.append("\n");
    return b.take();
  }

  std::optional<OpenBlock> open;
  for (const Segment& segment : segments) {
    std::string_view text = textOf(segment);
    // Skipped before the labels are compared, so a blank segment does not split a block: A "hi", B
    // " ", A "there" becomes one block of A with "hi there".
    if (text.empty()) continue;
    // Neighboring segments without a speaker share this label and merge like those of a named one.
    std::string label = segment.speaker().value_or("UNKNOWN");
    if (open && open->label == label) {
      open->joined.push_back(' ');
      open->joined.append(text);
      continue;
    }
    if (open) writeBlock(b, *open);
    open = OpenBlock{std::move(label), startOf(segment), std::string(text)};
  }
  // The loop writes a block only when the label changes, so the last one is still open here.
  if (open) writeBlock(b, *open);
  return b.take();
}

std::expected<std::string, TextVerbError> formatTranscriptFile(platform::FileSystem& fs,
                                                               const std::string& path,
                                                               std::string_view audioName) {
  auto readError = [&](const platform::Error& e) {
    return std::unexpected(TextVerbError{TextVerbError::Kind::kRead, e.toString()});
  };
  // Non-blocking, so a FIFO at the path is refused instead of waiting for a
  // writer.
  auto file = fs.open(path, {.read = true, .nonBlocking = true});
  if (!file) return readError(file.error());
  auto status = (*file)->stat();
  if (!status) return readError(status.error());
  if (!status->isRegular()) return readError(platform::Error::notRegular(path));
  // Refuses an oversized file before reading it. The size is checked again after the read, because
  // the file can grow in between; reading one byte above the limit is enough to notice that.
  if (status->size > kMaxTranscriptFileBytes) {
    return readError(platform::Error::tooLarge(
        path, fmt::format("larger than {} bytes", kMaxTranscriptFileBytes)));
  }
  auto bytes = (*file)->readAll(kMaxTranscriptFileBytes + 1);
  if (!bytes) return readError(bytes.error());
  if (bytes->size() > kMaxTranscriptFileBytes) {
    return readError(platform::Error::tooLarge(
        path, fmt::format("larger than {} bytes", kMaxTranscriptFileBytes)));
  }
  auto transcript = Transcript::decode(*bytes);
  if (!transcript) {
    return std::unexpected(
        TextVerbError{TextVerbError::Kind::kDecode, transcript.error().description()});
  }
  // The block offsets are dropped here; a caller that needs them has to use
  // renderTranscriptMarkdown.
  return renderTranscriptMarkdown(transcript->segments, audioName).markdown;
}

}  // namespace klovi::engine
