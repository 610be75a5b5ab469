/*
 * Builds the Markdown of an imported note and keeps a copy of the imported material in an archive
 * folder. Rendering swaps the transcript's audio line for a source line and moves the block
 * offsets to match; the note then wraps that transcript in front matter and an optional summary.
 * Both archive methods create the folder, derive a base name from the stem and the time, and pass
 * a fill function to one shared writer. That writer fills and syncs a private file before linking
 * it under a free name, and file errors come back as an ImportError that starts with a path.
 */
#include "klovi/engine/import_pipeline.h"

#include <fmt/format.h>
#include <unicode/regex.h>
#include <unicode/utext.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <utility>

#include "import_scan.h"
#include "klovi/delivery/core/obsidian_naming.h"
#include "klovi/engine/import_text.h"
#include "klovi/platform/file_util.h"
#include "klovi/platform/unicode.h"

namespace klovi::engine {
namespace {

// The pattern is a constant: one that does not compile is a bug in this
// file, so the process stops rather than run without it.
const icu::RegexPattern& audioLine() {
  // Compiled once, on first use, and shared after that; each search makes its own matcher, which
  // holds the changing state.
  static const std::unique_ptr<icu::RegexPattern> pattern = [] {
    UErrorCode status = U_ZERO_ERROR;
    UParseError where;
    std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(
        icu::UnicodeString::fromUTF8("^_Audio:\\s*\\[\\[.*?\\]\\]_\\s*$"), UREGEX_MULTILINE, where,
        status));
    if (U_FAILURE(status)) std::abort();
    return compiled;
  }();
  return *pattern;
}

// The byte range of the first audio line, found on the UTF-8 text in place
// (a transcript may be tens of megabytes; the line is near its top).
std::optional<std::pair<std::size_t, std::size_t>> findAudioLine(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  // A UText opened on UTF-8 has byte offsets as its native indexes, so start64() and end64() can
  // be used directly to cut the string.
  UText* input = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
  std::optional<std::pair<std::size_t, std::size_t>> found;
  {
    // The inner scope destroys the matcher, which still refers to `input`, before utext_close()
    // releases it.
    std::unique_ptr<icu::RegexMatcher> matcher(audioLine().matcher(status));
    if (U_SUCCESS(status)) matcher->reset(input);
    if (U_SUCCESS(status) && matcher->find(status)) {
      const int64_t start = matcher->start64(status);
      const int64_t end = matcher->end64(status);
      if (U_SUCCESS(status)) {
        found = std::pair{static_cast<std::size_t>(start), static_cast<std::size_t>(end)};
      }
    }
  }
  utext_close(input);
  return found;
}

// The stem and extension of a path's last component: "talk.srt" gives
// "talk" and ".srt"; a name without a dot, or whose only dot leads it, has
// no extension.
std::pair<std::string, std::string> stemAndExtension(std::string_view path) {
  const std::string name = platform::baseName(path);
  const std::size_t dot = name.rfind('.');
  // Only the last dot counts: "talk.en.srt" gives "talk.en" and ".srt", while ".notes" stays
  // whole.
  if (dot == std::string::npos || dot == 0) return {name, {}};
  return {name.substr(0, dot), name.substr(dot)};
}

// Fills a private file in `directory` with `fill`, then gives it the first
// free name of `base` + extension, `base` + "-2" + extension, ...: the file
// appears whole under its name, never replacing another.
using Fill = std::function<std::expected<void, platform::Error>(platform::File& file)>;

[[nodiscard]] std::expected<std::string, ImportPipeline::ImportError> writeNew(
    platform::FileSystem& fs, const std::string& directory, const std::string& base,
    const std::string& extension, const Fill& fill) {
  auto fail = [](const std::string& path, const platform::Error& error) {
    return std::unexpected(ImportPipeline::ImportError{path + ": " + error.message()});
  };
  // The private file sits in the target folder because a hard link can't cross file systems.
  auto temp = platform::createPrivateFile(fs, directory, ".klovi-archive-");
  if (!temp) return fail(base + extension, temp.error());
  auto removeTemp = [&] {
    // A named private file that stays behind holds a copy the archive
    // already has (or failed to make); removing it is tidying only.
    if (!temp->path.empty()) (void)fs.unlink(temp->path);
  };
  if (auto filled = fill(*temp->file); !filled) {
    removeTemp();
    return fail(base + extension, filled.error());
  }
  // Synced before it gets its name, so that a crash can't leave the final name on contents that
  // never reached the disk.
  if (auto synced = temp->file->sync(); !synced) {
    removeTemp();
    return fail(base + extension, synced.error());
  }
  // The link itself tests whether a name is free, so two imports running at once can't both take
  // it. If "talk.srt" exists, "talk-2.srt" is tried next.
  for (int n = 1; n < 100000; ++n) {
    const std::string path = n == 1 ? base + extension : fmt::format("{}-{}{}", base, n, extension);
    auto linked = temp->file->link(path);
    if (linked) {
      removeTemp();
      // The copy is complete under its name; a folder sync that fails
      // leaves it there all the same.
      (void)fs.syncDirectory(directory);
      return path;
    }
    // Only a taken name is worth another number; other errors end the search at once.
    if (!linked.error().isAlreadyExists()) {
      removeTemp();
      return fail(path, linked.error());
    }
  }
  removeTemp();
  return std::unexpected(ImportPipeline::ImportError{base + extension + ": no free name"});
}

// Copies the file at `source` into `file` a piece at a time.
[[nodiscard]] std::expected<void, platform::Error> copyInto(platform::FileSystem& fs,
                                                            const std::string& source,
                                                            platform::File& file) {
  constexpr std::size_t kPiece = 1 << 20;
  auto input = fs.open(source, {.read = true});
  if (!input) return std::unexpected(input.error());
  // Each round moves on by the bytes actually read, so a short read leaves no gap. An empty piece
  // marks the end of the file, and the source's size is never needed in advance.
  for (std::uint64_t offset = 0;;) {
    auto piece = (*input)->readAt(offset, kPiece);
    if (!piece) return std::unexpected(piece.error());
    if (piece->empty()) return {};
    if (auto written = file.write(*piece); !written) return written;
    offset += piece->size();
  }
}

}  // namespace

RenderedTranscript ImportPipeline::renderTranscript(const std::vector<Segment>& segments,
                                                    std::string_view sourceLabel, bool wikiLink) {
  RenderedTranscript rendered = renderTranscriptMarkdown(segments, sourceLabel);
  const std::string sourceLine = wikiLink ? fmt::format("_Source: [[{}]]_", sourceLabel)
                                          : fmt::format("_Source: {}_", sourceLabel);
  const auto match = findAudioLine(rendered.markdown);
  // Without an audio line there is nothing to replace, so the transcript goes back as rendered and
  // gets no source line.
  if (!match) return rendered;
  const auto [start, end] = *match;
  const std::string_view markdown = rendered.markdown;
  // The match is in bytes but block offsets count graphemes, so the lengths are converted before
  // they are compared or added. The match itself is measured, since its closing \s* can take in
  // line breaks.
  const std::size_t matched = platform::unicode::graphemeCount(markdown.substr(start, end - start));
  const std::size_t lineEnd = platform::unicode::graphemeCount(markdown.substr(0, start)) + matched;
  const std::size_t added = platform::unicode::graphemeCount(sourceLine);

  std::vector<TranscriptBlockStart> blocks;
  for (TranscriptBlockStart& block : rendered.blocks) {
    // Blocks that start before the end of the replaced text are dropped. The others shift by the
    // difference in length: with 20 graphemes matched and 26 added, offset 50 becomes 56. A kept
    // offset is at least lineEnd, which includes `matched`, so the result can't fall below zero.
    if (block.offset < lineEnd) continue;
    block.offset = block.offset + added - matched;
    blocks.push_back(std::move(block));
  }
  std::string text;
  text.reserve(markdown.size() + sourceLine.size());
  text.append(markdown.substr(0, start));
  text.append(sourceLine);
  text.append(markdown.substr(end));
  return RenderedTranscript{std::move(text), std::move(blocks)};
}

std::string ImportPipeline::buildNote(std::string_view title, std::string_view source,
                                      std::string_view format, std::string_view summary,
                                      std::string_view transcript, std::string_view importedAt,
                                      std::string_view prefix) {
  // Only the title and source are quoted here, so `format` and `importedAt` must already be valid
  // as plain YAML values.
  std::string note = fmt::format(
      "---\ntitle: {}\nsource: {}\nsource_format: {}\nimported_at: {}\n"
      "generated_by: klovi-import\n---\n\n",
      yamlQuoted(title), yamlQuoted(source), format, importedAt);
  const std::string_view trimmedPrefix = platform::unicode::trimWhiteSpace(prefix);
  if (!trimmedPrefix.empty()) {
    note.append(trimmedPrefix);
    note.append("\n\n");
  }
  // With no summary the transcript is the body itself, not folded away under a heading.
  if (summary.empty()) {
    note.append(transcript);
    return note;
  }
  note.append(summary);
  // U+1F4DC SCROLL.
  note.append("\n\n---\n\n<details>\n<summary>\xF0\x9F\x93\x9C Full transcript</summary>\n\n");
  // The blank line before the transcript ends the HTML block, so Markdown renderers still format
  // what follows.
  note.append(transcript);
  note.append("\n\n</details>\n");
  return note;
}

std::expected<std::string, ImportPipeline::ImportError> ImportPipeline::archiveOriginal(
    platform::FileSystem& fs, const std::optional<std::string>& path, std::string_view text,
    const std::string& archiveDir, std::string_view importedInto, std::string_view title,
    std::chrono::system_clock::time_point now, const platform::TimeZone& zone) {
  if (auto made = fs.createDirectories(archiveDir); !made) {
    return std::unexpected(ImportError{archiveDir + ": " + made.error().message()});
  }
  // Pasted text has no path, so its name comes from the title, and ".txt" makes it take the front
  // matter below.
  const auto [stem, extension] =
      path ? stemAndExtension(*path) : std::pair<std::string, std::string>{slug(title), ".txt"};
  std::string content;
  // Front matter goes only into Markdown and plain text. Formats with a syntax of their own, such
  // as ".srt", are stored as the bare text.
  if (extension == ".md" || extension == ".txt") {
    content = fmt::format(
        "---\narchived_by: klovi-import\narchived_at: {}\noriginal_path: {}\nimported_into: {}\n"
        "---\n\n",
        formatDate(now, zone, "yyyy-MM-dd HH:mm:ss"), yamlQuoted(path ? *path : "<pasted>"),
        yamlQuoted(importedInto));
  }
  content.append(text);
  const std::string base =
      platform::joinPath(archiveDir, delivery::ObsidianNaming::linkSafeName(stem) + "-imported-" +
                                         fileTimestamp(now, zone));
  // The lambda holds `content` by reference, which works because writeNew() calls it before
  // returning.
  return writeNew(fs, archiveDir, base, extension,
                  [&content](platform::File& file) { return file.write(content); });
}

std::expected<std::string, ImportPipeline::ImportError> ImportPipeline::archiveAudio(
    platform::FileSystem& fs, const std::string& audioPath, const std::string& archiveDir,
    std::chrono::system_clock::time_point now, const platform::TimeZone& zone) {
  if (auto made = fs.createDirectories(archiveDir); !made) {
    return std::unexpected(ImportError{archiveDir + ": " + made.error().message()});
  }
  const auto [stem, extension] = stemAndExtension(audioPath);
  const std::string base =
      platform::joinPath(archiveDir, delivery::ObsidianNaming::linkSafeName(stem) + "-imported-" +
                                         fileTimestamp(now, zone));
  // The audio is streamed from its source in pieces, so a long recording is never held in memory
  // whole.
  return writeNew(fs, archiveDir, base, extension,
                  [&](platform::File& file) { return copyInto(fs, audioPath, file); });
}

// Each scalar that is neither a word character nor "-" becomes one "-", and runs are not merged:
// "Q3 Review: Plan!" gives "q3-review--plan". Letters outside ASCII are kept.
std::string ImportPipeline::slug(std::string_view title) {
  const std::string lower = platform::unicode::lowercase(title);
  std::string out;
  for (std::size_t i = 0; i < lower.size();) {
    const import_scan::Scalar s = import_scan::scalarAt(lower, i);
    if (import_scan::isWord(s.value) || s.value == '-') {
      // Copies all the bytes of the scalar, so a multi-byte letter is never split.
      out.append(lower, i, s.size);
    } else {
      out.push_back('-');
    }
    i += s.size;
  }
  const std::size_t first = out.find_first_not_of('-');
  // An empty title, or one with nothing but punctuation, still needs a usable file name.
  if (first == std::string::npos) return "pasted";
  return out.substr(first, out.find_last_not_of('-') - first + 1);
}

}  // namespace klovi::engine
