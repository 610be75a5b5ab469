/*
 * Creates note files under names that are still free, and later works out from the disk whether
 * such a write landed. A placement goes through create, write, sync and link in that order, and
 * the note has no final name until the link succeeds. After an unclear result the probes read back
 * the files a delivery could have left and compare text in NFC form. Whatever leaves room for
 * doubt is reported as indeterminate, since a wrong answer could cause a lost or doubled note.
 */
#include "files/file_placement.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "core/store_io.h"
#include "klovi/platform/file_util.h"
#include "klovi/platform/unicode.h"

namespace klovi::delivery {
namespace {

// Counts the requested path itself, so numbered names run up to "-64". It must not fall below the
// number of names a create may try, or a note placed under a late number would go unseen.
constexpr size_t kCreateFamilyLimit = 64;

bool exists(platform::FileSystem& fs, const std::string& path) {
  // lstat looks at the name itself, so a dangling symbolic link counts as taken, just as a hard
  // link onto that name would fail. A failed lstat reads as nothing there.
  return fs.lstat(path).has_value();
}

DeliveryPlacement placementAt(const std::string& path) {
  DeliveryPlacement placement;
  placement.externalRef.emplace("path", JSONValue::string(path));
  return placement;
}

// Removes the temporary name (an unnamed file has none) and closes the file
// on every way out of a placement, so no temporary file outlives a
// delivery. The name goes while the file is still locked, so a sweep never
// takes it for one whose writer died.
class TempGuard {
 public:
  TempGuard(platform::FileSystem& fs, platform::TempFile temp) : fs_(fs), temp_(std::move(temp)) {}
  // A second guard on the same name would unlink it again, when the name might already belong to
  // another file.
  TempGuard(const TempGuard&) = delete;
  TempGuard& operator=(const TempGuard&) = delete;
  ~TempGuard() {
    // Dropped on purpose: the placement's own result is what the caller
    // needs, and a leftover temp name cannot replace any note.
    if (!temp_.path.empty()) (void)fs_.unlink(temp_.path);
    temp_.file.reset();
  }
  platform::File& file() { return *temp_.file; }
  // The temporary name, or the folder for an unnamed file.
  const std::string& path() const { return temp_.path.empty() ? temp_.file->path() : temp_.path; }

 private:
  platform::FileSystem& fs_;
  platform::TempFile temp_;
};

// The temporary names this library writes into a destination folder: a
// placement's (".klovi-note.", ".klovi-rescue.") and an atomic rewrite's
// (".<note>.tmp.", only beside the note it was to replace).
bool isOurTempName(const platform::DirEntry& entry, const std::vector<platform::DirEntry>& all) {
  // A folder or symbolic link that happens to carry a matching name is left alone.
  if (entry.type != platform::FileType::regular) return false;
  for (std::string_view prefix : {".klovi-note.", ".klovi-rescue."}) {
    if (platform::isTempNameWithPrefix(entry.name, prefix)) return true;
  }
  std::string target;
  if (!platform::isAtomicWriteTempName(entry.name, &target)) return false;
  // The note's name, taken out of the temporary name, is looked up in the listing already made, so
  // both come from the same snapshot.
  return std::any_of(all.begin(), all.end(),
                     [&](const platform::DirEntry& other) { return other.name == target; });
}

}  // namespace

DeliveryError FileConnectorPrimitives::errnoError(const platform::Error& error,
                                                  std::string_view message) {
  return internal::errnoError(message, error);
}

std::expected<std::string, DeliveryError> FileConnectorPrimitives::placeNewFile(
    platform::FileSystem& fs, std::string_view bytes, const std::string& directory,
    std::string_view tempTemplate, std::string_view label, const CandidateName& candidateName) {
  std::string_view prefix = tempTemplate;
  // ".klovi-note.XXXXXX" becomes ".klovi-note.", the prefix that isOurTempName looks for in a
  // sweep.
  if (prefix.ends_with("XXXXXX")) prefix.remove_suffix(6);
  // Unnamed where the file system allows: nothing is named until the note
  // is whole and linked under its final name.
  auto created = platform::createPrivateFile(fs, directory, std::string(prefix));
  if (!created) {
    return std::unexpected(errnoError(
        created.error(), fmt::format("{}: cannot create a temp note in {}", label, directory)));
  }
  TempGuard temp(fs, std::move(*created));

  if (auto written = temp.file().write(bytes); !written) {
    const std::string what = fmt::format("{}: {}", label, temp.path());
    // Code 0 means there is no errno to report, so this case gets its own wording and is marked
    // retryable directly.
    if (written.error().code() == 0) {
      return std::unexpected(
          DeliveryError(DeliveryErrorClass::io, what + ": write made no progress", true));
    }
    return std::unexpected(errnoError(written.error(), what + ": write failed"));
  }
  // The flush must come before the link. Otherwise a crash could leave the final name on a note
  // whose bytes never reached the disk.
  if (auto synced = temp.file().sync(); !synced) {
    // The errno rule is not applied here: a failed flush is io and retryable whatever its errno.
    return std::unexpected(DeliveryError(DeliveryErrorClass::io,
                                         fmt::format("{}: cannot flush {}{}", label, temp.path(),
                                                     internal::errnoSuffix(synced.error())),
                                         true));
  }

  // The loop has no bound of its own, so candidateName must return nothing at some point or a run
  // of taken names would never end.
  for (size_t attempt = 0;; ++attempt) {
    std::optional<std::string> name = candidateName(attempt);
    if (!name) {
      return std::unexpected(DeliveryError(
          DeliveryErrorClass::io,
          fmt::format("{}: could not pick a free name in {}", label, directory), true));
    }
    std::string target = platform::joinPath(directory, *name);
    // The link tests the name and claims it in one step. Checking for a free name first would let
    // another program take it in between.
    auto linked = temp.file().link(target);
    if (linked) return target;
    // Only a taken name moves on to the next candidate. The same flushed file is linked again, so
    // the bytes are not rewritten.
    if (linked.error().code() == EEXIST) continue;
    return std::unexpected(
        errnoError(linked.error(), fmt::format("{}: cannot place note in {}", label, directory)));
  }
}

size_t FileConnectorPrimitives::removeAbandonedTemps(platform::FileSystem& fs,
                                                     const std::string& directory) {
  auto entries = fs.listDirectory(directory);
  if (!entries) return 0;
  size_t removed = 0;
  for (const platform::DirEntry& entry : *entries) {
    if (!isOurTempName(entry, *entries)) continue;
    // A file that cannot be checked or removed stays for a later sweep.
    auto gone = platform::removeIfAbandoned(fs, platform::joinPath(directory, entry.name));
    // A failed check and a file left in place both add nothing to the count.
    if (gone && *gone) ++removed;
  }
  return removed;
}

DeliveryError FileConnectorPrimitives::mapFileError(const platform::Error& error,
                                                    std::string_view path, std::string_view verb) {
  const std::string head = fmt::format("{} {}", verb, path);
  switch (error.kind()) {
    case platform::ErrorKind::notFound:
      return DeliveryError(DeliveryErrorClass::notFound, head + ": no such file", false);
    case platform::ErrorKind::permission:
      return DeliveryError(DeliveryErrorClass::permission, head + ": permission denied", false);
    case platform::ErrorKind::noSpace:
      return DeliveryError(DeliveryErrorClass::io, head + ": out of space", true);
    default:
      break;
  }
  // readText reports bad UTF-8 with kind invalidArgument, which falls through the switch, so it is
  // recognised here by its code.
  if (error.code() == EILSEQ) {
    return DeliveryError(DeliveryErrorClass::io, head + ": not valid UTF-8", true);
  }
  // A failure without an errno says its cause in words, never "<kind> 0".
  if (error.code() == 0) {
    return DeliveryError(DeliveryErrorClass::io, fmt::format("{}: {}", head, error.reason()), true);
  }
  return DeliveryError(
      DeliveryErrorClass::io,
      fmt::format("{}: {} {}", head, platform::kindName(error.kind()), error.code()), true);
}

std::expected<std::string, platform::Error> FileConnectorPrimitives::readText(
    platform::FileSystem& fs, const std::string& path) {
  auto bytes = platform::readFile(fs, path);
  if (!bytes) return std::unexpected(std::move(bytes).error());
  // Both probes normalise this text to NFC, so malformed bytes are stopped here.
  if (!platform::unicode::isValidUtf8(*bytes)) {
    return std::unexpected(
        platform::Error(platform::ErrorKind::invalidArgument, EILSEQ, path, "not valid UTF-8"));
  }
  return std::move(*bytes);
}

DeliveryProbe FileConnectorPrimitives::probeContains(platform::FileSystem& fs,
                                                     const std::optional<std::string>& target,
                                                     std::string_view body) {
  // An empty body would be found in any text and so pass for delivered.
  if (!target || target->empty() || body.empty()) return DeliveryProbe::indeterminate();
  auto text = readText(fs, *target);
  if (!text) return DeliveryProbe::indeterminate();
  // With NFC on both sides, an "é" stored as one code point matches an "e" followed by a combining
  // accent. A search is enough, as the note may hold other text around the body.
  if (platform::unicode::nfc(*text).find(platform::unicode::nfc(body)) == std::string::npos) {
    return DeliveryProbe::indeterminate();
  }
  return DeliveryProbe::delivered(placementAt(*target));
}

std::vector<std::string> FileConnectorPrimitives::uniquePathFamily(platform::FileSystem& fs,
                                                                   const std::string& path,
                                                                   size_t limit) {
  std::vector<std::string> family;
  // The numbered names are checked even when the path itself is gone, so a "-2" note is still
  // found after the first was deleted.
  if (exists(fs, path)) family.push_back(path);
  const std::string folder = platform::parentPath(path);
  const std::string name = platform::baseName(path);
  // The last dot splits the name: "Plan.v2.md" gives stem "Plan.v2" and extension ".md", so the
  // next sibling is "Plan.v2-2.md".
  const size_t dot = name.rfind('.');
  const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  const std::string extension = dot == std::string::npos ? std::string() : name.substr(dot);
  for (size_t n = 2; n <= limit; ++n) {
    std::string sibling = platform::joinPath(folder, fmt::format("{}-{}{}", stem, n, extension));
    if (!exists(fs, sibling)) break;
    family.push_back(std::move(sibling));
  }
  return family;
}

DeliveryProbe FileConnectorPrimitives::probeCreateFamily(platform::FileSystem& fs,
                                                         const std::string& requested,
                                                         std::string_view body) {
  const std::vector<std::string> family = uniquePathFamily(fs, requested, kCreateFamilyLimit);
  // This comes before the test for an empty body: with no file under the first names to try, there
  // is nothing that could be the note.
  if (family.empty()) return DeliveryProbe::notDelivered();
  if (body.empty()) return DeliveryProbe::indeterminate();
  const std::string wanted = platform::unicode::nfc(body);
  std::optional<std::string> match;
  for (const std::string& member : family) {
    auto text = readText(fs, member);
    if (!text || platform::unicode::nfc(*text) != wanted) continue;
    // Two files with the same text leave no way to tell which one this delivery wrote.
    if (match) return DeliveryProbe::indeterminate();
    match = member;
  }
  // Files exist but none matches. The note may have landed and been edited since, so this does not
  // count as not delivered.
  if (!match) return DeliveryProbe::indeterminate();
  return DeliveryProbe::delivered(placementAt(*match));
}

bool FileConnectorPrimitives::isSafeRelativePath(std::string_view path) {
  if (path.empty() || path.front() == '/') return false;
  size_t at = 0;
  // Whole components are compared: "a/.." is refused at its second component, while "a/..b"
  // passes. The end position is allowed so that a trailing slash yields one last empty component,
  // after which the loop stops.
  while (at <= path.size()) {
    size_t slash = path.find('/', at);
    if (slash == std::string_view::npos) slash = path.size();
    if (path.substr(at, slash - at) == "..") return false;
    at = slash + 1;
  }
  return true;
}

}  // namespace klovi::delivery
