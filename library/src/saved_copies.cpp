/*
 * Finds and reads the copies of notes kept in the artifacts folder, and picks the newest summary
 * made from a given note. An id becomes a path only through ArtifactStore, which may refuse it.
 * Summaries are found in two steps: names narrow the choice, then each candidate is loaded and its
 * recorded origin compared. siblingIndex() lists the folder once and groups the names, which
 * newestSibling() does for itself when it is given no candidates.
 */
#include "klovi/library/saved_copies.h"

#include <fmt/format.h>

#include <cerrno>

#include "klovi/delivery/core/artifact_store.h"
#include "klovi/delivery/core/delivery_environment.h"
#include "klovi/delivery/core/schema_codec.h"
#include "klovi/delivery/core/sibling_summary_artifact.h"
#include "klovi/library/bounded_directory.h"
#include "klovi/platform/unicode.h"

namespace klovi::library {
namespace {

constexpr std::string_view kSummaryInfix = "-summary-";
constexpr std::string_view kJson = ".json";
constexpr std::size_t kHashLength = 16;
constexpr std::size_t kOriginPrefixCharacters = 96;

using LoadError = SavedCopies::LoadError;

std::unexpected<LoadError> unreadable(std::string reason) {
  return std::unexpected(LoadError{LoadError::Kind::unreadable, 0, std::move(reason)});
}

bool isLowerHex(std::string_view text) {
  // Empty text passes, so the caller checks the length as well.
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// A sibling name without ".json" loses "-summary-" and the 16 digits.
std::string originPrefix(std::string_view stem) {
  // The stem must come from a name that isSiblingName() accepts; a shorter one would make the
  // unsigned subtraction wrap. "abc-summary-0123456789abcdef" has 28 characters, and taking off 9
  // and 16 leaves "abc".
  return std::string(stem.substr(0, stem.size() - kSummaryInfix.size() - kHashLength));
}

}  // namespace

std::string SavedCopies::LoadError::description() const {
  switch (kind) {
    case Kind::tooLarge:
      return fmt::format("the saved copy is {} bytes, over the read limit", bytes);
    case Kind::unreadable:
      return fmt::format("the saved copy could not be read ({})", reason);
    case Kind::notFound:
      return "no saved copy";
  }
  return {};
}

SavedCopies::SavedCopies(platform::FileSystem& fs, const std::string& stateDir)
    : fs_(fs), store_(delivery::DeliveryEnvironment(stateDir).artifactsDir()) {}

std::expected<delivery::NoteArtifact, LoadError> SavedCopies::load(std::string_view id,
                                                                   std::uint64_t cap) const {
  // A refused id is never turned into a path: "../x" cannot leave the folder.
  const auto path = delivery::ArtifactStore(store_, fs_).path(id);
  if (!path) return std::unexpected(LoadError{});
  auto file = fs_.open(*path, {.read = true, .noFollow = true, .nonBlocking = true});
  if (!file) {
    // With noFollow, a symbolic link fails to open with ELOOP. It is reported as unreadable, since
    // something does stand at that path.
    if (file.error().code() == ELOOP) return unreadable("not a regular file");
    if (file.error().isNotFound()) return std::unexpected(LoadError{});
    return unreadable(file.error().errnoOrReason());
  }
  const auto status = (*file)->stat();
  if (!status || !status->isRegular()) return unreadable("not a regular file");
  // Tested before the read, so the cap also bounds the memory that the read takes.
  if (status->size > cap) {
    return std::unexpected(LoadError{LoadError::Kind::tooLarge, status->size});
  }
  const auto bytes = (*file)->readAll(static_cast<std::size_t>(status->size));
  if (!bytes) return unreadable("read failed");
  auto artifact = delivery::SchemaCodec::decode<delivery::NoteArtifact>(*bytes);
  if (!artifact) return unreadable(artifact.error().description());
  // The id inside must equal the one asked for, so a file stored under another note's name is not
  // shown as that note.
  if (artifact->artifactId != id) return unreadable("the copy names a different note");
  return std::move(*artifact);
}

// Looks only at the file's status, not its content: a copy that exists here may still fail to
// load.
bool SavedCopies::exists(std::string_view id) const { return size(id).has_value(); }

std::optional<std::uint64_t> SavedCopies::size(std::string_view id) const {
  const auto path = delivery::ArtifactStore(store_, fs_).path(id);
  if (!path) return std::nullopt;
  // lstat does not follow a link, which agrees with load(): a symbolic link counts as no copy.
  const auto status = fs_.lstat(*path);
  if (!status || !status->isRegular()) return std::nullopt;
  return status->size;
}

bool SavedCopies::isSiblingName(std::string_view name) {
  if (!name.ends_with(kJson)) return false;
  const auto stem = name.substr(0, name.size() - kJson.size());
  // The last "-summary-" is taken because the origin's own id may contain one. At position 0 no
  // origin would be left, so the name is refused.
  const auto infix = stem.rfind(kSummaryInfix);
  if (infix == std::string_view::npos || infix == 0) return false;
  const auto hash = stem.substr(infix + kSummaryInfix.size());
  return hash.size() == kHashLength && isLowerHex(hash);
}

std::vector<std::string> SavedCopies::siblingCandidates(std::string_view id,
                                                        const std::vector<std::string>& names) {
  const std::string prefix =
      platform::unicode::firstGraphemes(id, kOriginPrefixCharacters) + std::string(kSummaryInfix);
  std::vector<std::string> out;
  for (const auto& name : names) {
    // `names` are without ".json". Exactly 16 characters must follow the prefix: for the id "a",
    // "a-summary-b-summary-0123456789abcdef" leaves 26 and is dropped, as it belongs to a longer
    // id.
    if (name.starts_with(prefix) && platform::unicode::graphemeCount(std::string_view(name).substr(
                                        prefix.size())) == kHashLength) {
      out.push_back(name);
    }
  }
  return out;
}

SavedCopies::SiblingIndex SavedCopies::siblingIndex() const {
  // The listing is bounded, and `complete` carries on whether it reached the end; newestSibling()
  // refuses to choose from one that did not.
  const auto listing = BoundedDirectory::listing(fs_, store_, kSiblingListingLimit,
                                                 kSiblingNamesKept, &isSiblingName);
  SiblingIndex index;
  index.complete = listing.complete;
  for (const auto& name : listing.names) {
    std::string stem = name.substr(0, name.size() - kJson.size());
    index.groups[originPrefix(stem)].push_back(std::move(stem));
  }
  return index;
}

// No summary is a normal result, an empty optional; the error means that the newest could not be
// determined. A caller with many ids can pass candidates taken from one siblingIndex() and spare a
// listing for each.
std::expected<std::optional<SiblingSummary>, SavedCopies::SiblingsUnreadable>
SavedCopies::newestSibling(std::string_view id,
                           const std::optional<SiblingCandidates>& given) const {
  SiblingCandidates candidates;
  if (given) {
    candidates = *given;
  } else {
    auto index = siblingIndex();
    candidates.complete = index.complete;
    const auto group =
        index.groups.find(platform::unicode::firstGraphemes(id, kOriginPrefixCharacters));
    if (group != index.groups.end()) candidates.names = siblingCandidates(id, group->second);
  }
  // A newer summary might be among the names not seen, so no answer is given from a partial list.
  if (!candidates.complete) {
    return std::unexpected(SiblingsUnreadable{"the store's listing stopped short"});
  }
  if (candidates.names.size() > kMaxSiblingCandidates) {
    return std::unexpected(SiblingsUnreadable{
        fmt::format("{} candidates, over {}", candidates.names.size(), kMaxSiblingCandidates)});
  }
  std::optional<SiblingSummary> newest;
  for (const auto& name : candidates.names) {
    auto artifact = load(name, kMaxSiblingBytes);
    if (!artifact) {
      // One candidate that cannot be loaded fails the whole search, as it might have been the
      // newest.
      return std::unexpected(
          SiblingsUnreadable{fmt::format("{}: {}", name, artifact.error().description())});
    }
    // Names hold at most the first 96 characters of the origin's id, so two long ids can share a
    // prefix; only the recorded origin tells them apart.
    if (delivery::SiblingSummaryArtifact::origin(*artifact) != id) continue;
    SiblingSummary summary{
        artifact->artifactId, artifact->createdAt,
        artifact->content.sections.summaryMarkdown.value_or(artifact->content.markdown)};
    // Equal creation times are settled by the greater id, so the choice does not depend on the
    // order in which the folder was listed.
    if (!newest || summary.createdAt > newest->createdAt ||
        (summary.createdAt == newest->createdAt && summary.id > newest->id)) {
      newest = std::move(summary);
    }
  }
  return newest;
}

}  // namespace klovi::library
