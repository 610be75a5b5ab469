/*
 * Reads a whole file of limited size, and gives none for a link, anything but a regular file, or a
 * file over the limit.
 */
#include "klovi/menubar/small_file.h"

#include "klovi/platform/unicode.h"

namespace klovi::menubar {

std::optional<std::string> readSmallRegularFile(platform::FileSystem& fs, const std::string& path,
                                                std::size_t maxBytes, Utf8Policy utf8) {
  // Without nonBlocking, opening a named pipe could wait for a writer. The checks below use the
  // open file, so they describe the one that is read.
  auto file = fs.open(path, {.read = true, .noFollow = true, .nonBlocking = true});
  if (!file) return std::nullopt;
  const auto status = (*file)->stat();
  if (!status || !status->isRegular() || status->size > maxBytes) return std::nullopt;
  auto bytes = (*file)->readAll(static_cast<std::size_t>(status->size));
  // Refuses a file that shrank after its size was taken.
  if (!bytes || bytes->size() != status->size) return std::nullopt;
  if (platform::unicode::isValidUtf8(*bytes)) return std::move(*bytes);
  if (utf8 == Utf8Policy::require) return std::nullopt;
  return platform::unicode::repairedUtf8(*bytes);
}

}  // namespace klovi::menubar
