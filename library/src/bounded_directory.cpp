/*
 * Lists a folder's accepted names under two caps, one on entries examined and one on names kept,
 * and reports whether the folder's end was reached. Names are repaired to valid UTF-8 before the
 * filter sees them, so a returned name can differ from the bytes on disk.
 */
#include "klovi/library/bounded_directory.h"

#include <algorithm>

#include "klovi/platform/unicode.h"

namespace klovi::library {
namespace {

// Entries asked of the file system at once; the caps still count each one.
constexpr std::size_t kBatch = 64;

}  // namespace

BoundedDirectory::Listing BoundedDirectory::listing(
    platform::FileSystem& fs, const std::string& folder, std::size_t limit,
    std::size_t keepingAtMost, const std::function<bool(std::string_view name)>& accept) {
  Listing out;
  auto opened = fs.open(folder, {.read = true, .noFollow = true, .nonBlocking = true});
  if (!opened) {
    // A missing folder is completely empty; anything else is unknown.
    out.complete = opened.error().isNotFound();
    return out;
  }
  if (limit < 1) return out;
  std::size_t examined = 0;
  while (out.names.size() < keepingAtMost) {
    // With a limit of 100 this asks for 64 entries, then 36.
    auto batch = (*opened)->readDirectory(std::min(kBatch, limit - examined));
    if (!batch) return out;
    for (const auto& raw : batch->names) {
      ++examined;
      if (raw != "." && raw != "..") {
        std::string name = platform::unicode::repairedUtf8(raw);
        if (accept(name)) {
          out.names.push_back(std::move(name));
          if (out.names.size() >= keepingAtMost) return out;
        }
      }
    }
    // Tested before the limit, so a folder that ends exactly at the limit still counts as
    // complete.
    if (batch->atEnd) {
      out.complete = true;
      return out;
    }
    if (examined >= limit) return out;
  }
  return out;
}

std::vector<std::string> BoundedDirectory::names(platform::FileSystem& fs,
                                                 const std::string& folder, std::size_t limit) {
  // Drops the completeness flag: an empty result may also mean that the folder could not be
  // opened.
  return listing(fs, folder, limit, limit, [](std::string_view) { return true; }).names;
}

}  // namespace klovi::library
