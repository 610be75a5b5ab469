// Writing a piece note to its new or marker destination, the archive of
// the note that was split, and the file checks both rely on.
#include <fmt/format.h>

#include <chrono>

#include "klovi/delivery/core/destination_paths.h"
#include "klovi/delivery/core/obsidian_naming.h"
#include "klovi/engine/import_text.h"
#include "klovi/engine/resplit_pipeline.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/file_util.h"
#include "klovi/platform/unicode.h"

namespace klovi::engine {
namespace {

using ResplitError = ResplitPipeline::ResplitError;
using delivery::ObsidianNaming;

// Notes are read by the user's other programs (the vault's editor, sync).
constexpr std::uint32_t kNoteMode = 0644;

ResplitError writeFailed(std::string message) {
  return {ResplitError::Kind::writeFailed, std::move(message)};
}

// Gives an identity only for a regular file, or for a symlink where the caller allows it; a failed
// status gives none. Besides device, inode and size it holds the modified and changed times to the
// nanosecond, so that a rewrite of the same length can still be told apart.
std::optional<ResplitPipeline::FileIdentity> identityOf(
    const std::expected<platform::FileStatus, platform::Error>& status, bool symlinkAllowed) {
  if (!status) return std::nullopt;
  if (!status->isRegular() && !(symlinkAllowed && status->isSymlink())) return std::nullopt;
  auto split = [](std::chrono::system_clock::time_point t) {
    const auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    std::int64_t seconds = ns / 1'000'000'000;
    std::int64_t rest = ns % 1'000'000'000;
    // Division truncates toward zero, so times before 1970 need a step down to keep the
    // nanoseconds non-negative: -1.5 s comes out as -1 and -500000000, and becomes -2 and
    // 500000000.
    if (rest < 0) {
      rest += 1'000'000'000;
      --seconds;
    }
    return std::pair{seconds, rest};
  };
  const auto [modifiedSeconds, modifiedNanos] = split(status->modified);
  const auto [changedSeconds, changedNanos] = split(status->changed);
  return ResplitPipeline::FileIdentity{static_cast<std::int64_t>(status->device),
                                       static_cast<std::int64_t>(status->inode),
                                       static_cast<std::int64_t>(status->size),
                                       modifiedSeconds,
                                       modifiedNanos,
                                       changedSeconds,
                                       changedNanos};
}

std::string stemOf(std::string_view path) {
  std::string name = platform::baseName(path);
  // Only the last extension goes, so "talk.v2.md" gives "talk.v2". A leading dot is part of the
  // name, and ".md" stays whole.
  if (const std::size_t dot = name.rfind('.'); dot != std::string::npos && dot != 0) {
    name.resize(dot);
  }
  return name;
}

}  // namespace

std::optional<ResplitPipeline::FileIdentity> ResplitPipeline::fileIdentity(
    platform::FileSystem& fs, const std::string& path) {
  // lstat describes the path itself, so a symlink is identified as the link and not as its target.
  return identityOf(fs.lstat(path), true);
}

std::optional<ResplitPipeline::FileIdentity> ResplitPipeline::regularFileIdentity(
    platform::FileSystem& fs, const std::string& path) {
  // stat follows links, so a symlink to a regular file gives the identity of that file.
  return identityOf(fs.stat(path), false);
}

bool ResplitPipeline::isReadableRegularFile(platform::FileSystem& fs, const std::string& path) {
  auto status = fs.stat(path);
  if (!status || !status->isRegular()) return false;
  // Opening the file is what shows that it may be read, which its status alone does not tell. The
  // non-blocking flag keeps the open from hanging should the path have become a pipe since the
  // check above.
  return fs.open(path, {.read = true, .nonBlocking = true}).has_value();
}

// Splices by position, so nothing in `piece` is interpreted and other copies of the marker stay.
// `offset` must not exceed the note's size, or substr throws.
std::string ResplitPipeline::replacingMarker(std::string_view note, std::size_t offset,
                                             std::size_t length, std::string_view piece) {
  std::string out(note.substr(0, offset));
  out += piece;
  out += note.substr(offset + length);
  return out;
}

// Settles the path and full content of a write without touching any note; commit does the writing.
// An empty optional means there is nothing to write. Messages about the write are kept in the plan
// for commit to log, and only a discarded bucket is logged here.
std::expected<std::optional<ResplitPipeline::PlannedWrite>, ResplitError> ResplitPipeline::plan(
    const std::string& text, const Destination& destination, std::string_view title,
    std::chrono::system_clock::time_point now, platform::FileSystem& fs, platform::Environment& env,
    const Log& log) {
  switch (destination.type) {
    case Destination::Type::discard:
      log("discarded bucket: " + std::string(title));
      return std::nullopt;
    case Destination::Type::profile:
      return std::unexpected(ResplitError{ResplitError::Kind::unknownDestination,
                                          "a profile destination is delivered, not written"});
    case Destination::Type::newNote: {
      const std::string path = delivery::resolveDestinationPath(destination.path, fs, env);
      // uniquePath picks a free name, so an existing note is not overwritten; a changed name is
      // reported in the plan's lines.
      PlannedWrite planned{ObsidianNaming::uniquePath(fs, path), text, kNoteMode, {}, true};
      if (planned.path != path) {
        planned.lines.push_back(fmt::format("target {} exists; writing to {} instead",
                                            platform::baseName(path),
                                            platform::baseName(planned.path)));
      }
      return planned;
    }
    case Destination::Type::marker:
      break;
  }
  const std::string note = delivery::resolveDestinationPath(destination.notePath, fs, env);
  if (!isReadableRegularFile(fs, note)) {
    // The piece is kept even when its target note cannot be opened: it goes next to where that
    // note would be. For "Weekly.md" at 1700000000 the name is "Weekly-from-split-1700000000.md",
    // provided it is free and linkSafeName leaves the stem as it is.
    const std::string fallback = ObsidianNaming::uniquePath(
        fs, platform::joinPath(
                platform::parentPath(note),
                fmt::format("{}-from-split-{}.md", ObsidianNaming::linkSafeName(stemOf(note)),
                            platform::unixSeconds(now))));
    return PlannedWrite{
        fallback,
        text,
        kNoteMode,
        {"marker dest note is not a readable file: " + note + "; falling back to new note"},
        false};
  }
  auto bytes = platform::readFile(fs, note);
  // A note that can be opened but is not valid UTF-8 is an error, not a case for the fallback, and
  // it is left as it was.
  if (!bytes || !platform::unicode::isValidUtf8(*bytes)) {
    return std::unexpected(writeFailed(note + ": is not readable utf-8"));
  }
  // The marker must stand in the note with exactly these spaces. The closing part also ends the
  // id, so a search for one ending in _1 does not stop at one ending in _10.
  const std::string comment = "<!-- " + destination.markerId + " -->";
  // The note keeps its own permission bits.
  PlannedWrite planned{note, {}, std::nullopt, {}, false};
  // Only the first occurrence is replaced.
  if (const std::size_t at = bytes->find(comment); at != std::string::npos) {
    planned.content = replacingMarker(*bytes, at, comment.size(), text);
    planned.lines.push_back("replaced marker in " + note);
  } else {
    planned.content = std::move(*bytes);
    // The piece is set off by a blank line whether or not the note ended in a newline: "A" becomes
    // "A", a blank line and then the piece.
    if (!planned.content.ends_with('\n')) planned.content += '\n';
    planned.content += "\n" + text + "\n";
    planned.lines.push_back("marker not found, appended to " + note);
  }
  return planned;
}

std::expected<void, ResplitError> ResplitPipeline::commit(const PlannedWrite& planned,
                                                          platform::FileSystem& fs,
                                                          const Log& log) {
  // The plan's messages are logged before the write is tried, so they appear even when it then
  // fails. Only the "wrote new note" message waits for success.
  for (const std::string& line : planned.lines) log(line);
  if (auto made = fs.createDirectories(platform::parentPath(planned.path), 0755); !made) {
    return std::unexpected(writeFailed(planned.path + ": " + made.error().toString()));
  }
  if (auto written =
          platform::writeFileAtomically(fs, planned.path, planned.content, {.mode = planned.mode});
      !written) {
    return std::unexpected(writeFailed(planned.path + ": " + written.error().toString()));
  }
  if (planned.newNote) log("wrote new note: " + planned.path);
  return {};
}

// Runs plan and commit in one go. Success with no path means the bucket was discarded; otherwise
// the returned path is the one written, which can differ from the one asked for when a name was
// taken or a fallback was used.
std::expected<std::optional<std::string>, ResplitError> ResplitPipeline::write(
    const std::string& text, const Destination& destination, std::string_view title,
    std::chrono::system_clock::time_point now, platform::FileSystem& fs, platform::Environment& env,
    const Log& log) {
  auto planned = plan(text, destination, title, now, fs, env, log);
  if (!planned) return std::unexpected(planned.error());
  if (!*planned) return std::nullopt;
  if (auto made = commit(**planned, fs, log); !made) return std::unexpected(made.error());
  return (*planned)->path;
}

// Copies the note into the archive first and removes the original last. A failure before the
// archive is written returns an error with the original still in place; later trouble is only
// logged.
std::expected<std::string, ResplitError> ResplitPipeline::archiveSource(
    const std::string& notePath, const std::string& folder, const std::vector<std::string>& pieces,
    std::chrono::system_clock::time_point now, const platform::TimeZone& zone,
    platform::FileSystem& fs, const Log& log) {
  // Taken before the read, so that a regular note changed while it is being read also differs from
  // this at the end.
  const std::optional<FileIdentity> before = fileIdentity(fs, notePath);
  if (!isReadableRegularFile(fs, notePath) || !before) {
    return std::unexpected(
        writeFailed(notePath + " is not a readable regular file; nothing archived"));
  }
  auto bytes = platform::readFile(fs, notePath);
  if (!bytes) {
    return std::unexpected(writeFailed(notePath +
                                       " could not be read, so it was NOT archived and NOT "
                                       "removed: " +
                                       bytes.error().toString()));
  }
  if (auto made = fs.createDirectories(folder, 0755); !made) {
    return std::unexpected(writeFailed(folder + ": " + made.error().toString()));
  }
  const std::string archive = ObsidianNaming::uniquePath(
      fs, platform::joinPath(folder, fmt::format("{}-pre-split-{}.md",
                                                 ObsidianNaming::linkSafeName(stemOf(notePath)),
                                                 ObsidianNaming::fileTimestamp(now, zone))));
  std::string content = fmt::format(
      "---\narchived_by: klovi-resplit\narchived_at: {}\noriginal_path: {}\nsplit_into:\n",
      formatDate(now, zone, "yyyy-MM-dd HH:mm:ss"), yamlQuoted(notePath));
  for (const std::string& piece : pieces) content += "  - " + yamlQuoted(piece) + "\n";
  content += "---\n\n";
  // The original's bytes follow unaltered, including any front matter of its own, so the full note
  // can be recovered from below the added header.
  content += *bytes;
  if (auto written = platform::writeFileAtomically(fs, archive, content, {.mode = kNoteMode});
      !written) {
    return std::unexpected(writeFailed(archive + ": " + written.error().toString()));
  }
  // Removed only when nothing touched it since it was read: an edit made
  // meanwhile would otherwise be lost with the original.
  const std::optional<FileIdentity> after = fileIdentity(fs, notePath);
  if (after && *after == *before) {
    // A failed removal does not fail the call, since the archive already holds the text.
    if (auto removed = fs.unlink(notePath); !removed) {
      log(fmt::format("archived, but could not remove the original ({}): {}",
                      removed.error().errnoOrReason(), notePath));
    }
  } else {
    log("the original changed while it was being archived; it was left in place: " + notePath);
  }
  log("archived original to " + archive);
  // The path returned says that the archive exists, not that the original is gone; the cases where
  // it stays show up only in the log.
  return archive;
}

}  // namespace klovi::engine
