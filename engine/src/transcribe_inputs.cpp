#include "transcribe_inputs.h"

#include <fmt/format.h>

#include <filesystem>

#include "klovi/platform/error.h"

namespace klovi::engine::internal {
namespace {

// The system's words for a refused call, or the error's own message when
// there was no errno.
std::string reason(const platform::Error& error) {
  return error.code() != 0 ? platform::errnoMessage(error.code()) : error.message();
}

// Whether a new file can be made in `folder`. The probe file has no name
// (or loses it at once where unnamed files are not supported), so the
// folder is left as it was.
[[nodiscard]] std::expected<void, platform::Error> takesNewFiles(platform::FileSystem& fs,
                                                                 const std::string& folder) {
  auto unnamed = fs.createUnnamedFile(folder);
  if (unnamed) return {};
  if (unnamed.error().kind() != platform::ErrorKind::notSupported) {
    return std::unexpected(unnamed.error());
  }
  auto named = fs.createTempFile(folder, ".klovi-write-check-");
  if (!named) return std::unexpected(named.error());
  named->file.reset();
  // The probe's name is random and ours; a failure to remove it is not the
  // user's problem to solve before transcribing.
  (void)fs.unlink(named->path);
  return {};
}

}  // namespace

std::optional<std::string> audioInputProblem(platform::FileSystem& fs, const std::string& audio) {
  auto status = fs.stat(audio);
  if (!status) {
    if (status.error().isNotFound()) return fmt::format("audio file not found: {}", audio);
    return fmt::format("cannot reach audio file {}: {}", audio, reason(status.error()));
  }
  if (status->isDirectory()) return fmt::format("audio path is a folder, not a file: {}", audio);
  // A FIFO or a device would block the read or never end.
  if (!status->isRegular()) return fmt::format("audio path is not a regular file: {}", audio);
  auto opened = fs.open(audio, {.read = true});
  if (!opened) return fmt::format("cannot read audio file {}: {}", audio, reason(opened.error()));
  return std::nullopt;
}

std::optional<std::string> transcriptOutputProblem(platform::FileSystem& fs,
                                                   const std::string& out) {
  const std::string parent = std::filesystem::path(out).parent_path().string();
  const std::string folder = parent.empty() ? std::string(".") : parent;
  auto status = fs.stat(folder);
  if (!status) {
    if (status.error().isNotFound()) return fmt::format("output folder not found: {}", folder);
    return fmt::format("cannot reach output folder {}: {}", folder, reason(status.error()));
  }
  if (!status->isDirectory()) return fmt::format("output folder is not a folder: {}", folder);

  auto existing = fs.stat(out);
  if (existing && existing->isDirectory()) {
    return fmt::format("output path is a folder, not a file: {}", out);
  }
  if (existing) {
    if (!existing->isRegular()) return fmt::format("output path is not a regular file: {}", out);
    // Opened without truncating: the file keeps its bytes until the
    // transcript replaces them.
    auto opened = fs.open(out, {.write = true});
    if (!opened) return fmt::format("cannot write {}: {}", out, reason(opened.error()));
    return std::nullopt;  // the transcript goes into this file
  }
  if (auto probe = takesNewFiles(fs, folder); !probe) {
    return fmt::format("cannot write in output folder {}: {}", folder, reason(probe.error()));
  }
  return std::nullopt;
}

}  // namespace klovi::engine::internal
