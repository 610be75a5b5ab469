/*
 * Keeps each note artifact as one JSON file named after its id, written once and never
 * overwritten. Saving encodes the record, looks for an existing file, and otherwise links a
 * flushed temporary file to the final name; an existing file is accepted only if it holds the same
 * record. Loading reads through the same size and file type checks and then compares the id inside
 * with the one asked for. Listing and pruning work from the directory entries, and no lock is
 * taken here: concurrent savers are settled by the link step.
 */
#include "klovi/delivery/core/artifact_store.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <utility>

#include "core/store_io.h"
#include "core/text_rules.h"
#include "klovi/delivery/core/schema_codec.h"
#include "klovi/platform/file_util.h"
#include "klovi/platform/try.h"

namespace klovi::delivery {

namespace {

constexpr std::string_view kSuffix = ".json";

std::string joinedFile(const std::string& directory, std::string_view id) {
  return platform::joinPath(directory, fmt::format("{}{}", id, kSuffix));
}

// The whole file at `path`, or none when nothing is there. A symbolic link
// is refused (ELOOP), never followed.
[[nodiscard]] std::expected<std::optional<std::string>, DeliveryError> readIfPresent(
    platform::FileSystem& fs, const std::string& path) {
  // Opening without blocking keeps a FIFO at this path from hanging the call; the regular-file
  // check below then refuses it.
  auto file = fs.open(path, {.read = true, .noFollow = true, .nonBlocking = true});
  if (!file) {
    if (file.error().isNotFound()) return std::optional<std::string>();
    return std::unexpected(
        internal::errnoError(fmt::format("artifacts: cannot read {}", path), file.error()));
  }
  // The status comes from the open handle, not from the path, so type and size describe the very
  // file that is read next.
  auto status = (*file)->stat();
  if (!status || !status->isRegular()) {
    return std::unexpected(DeliveryError(
        DeliveryErrorClass::io, fmt::format("artifacts: {} is not a regular file", path), true));
  }
  // Checked before the read because the size decides how many bytes are asked for. Not retryable,
  // since the same file would fail again.
  if (status->size > ArtifactStore::maxArtifactBytes) {
    return std::unexpected(
        DeliveryError(DeliveryErrorClass::io,
                      fmt::format("artifacts: {} is larger than the {}-byte limit", path,
                                  ArtifactStore::maxArtifactBytes),
                      false));
  }
  auto bytes = (*file)->readAt(0, static_cast<size_t>(status->size));
  if (!bytes) {
    return std::unexpected(DeliveryError(DeliveryErrorClass::io,
                                         fmt::format("artifacts: cannot read {}", path), true));
  }
  return std::optional<std::string>(std::move(*bytes));
}

// An existing file may stand for `artifact` only when it holds the same
// record: the same bytes, or bytes that decode to an equal record.
[[nodiscard]] std::expected<void, ArtifactStoreError> acceptOnlyEquivalent(
    std::string_view existing, std::string_view fresh, const NoteArtifact& artifact) {
  // Equal bytes settle the common repeat save without decoding. The decode below covers a file
  // that spells the same record differently, for example with other spacing; a file that does not
  // decode counts as a conflict.
  if (existing == fresh) return {};
  auto stored = SchemaCodec::decode<NoteArtifact>(existing);
  if (stored && *stored == artifact) return {};
  return std::unexpected(DeliveryError(
      DeliveryErrorClass::conflict,
      fmt::format("artifact {} already exists with different content", artifact.artifactId),
      false));
}

// Raised inside commitNoReplace when the final name was taken first.
bool isLostRace(const DeliveryError& error) {
  return error.errorClass == DeliveryErrorClass::alreadyDelivered;
}

// Writes `bytes` to a fresh temporary file, flushes it and links it to
// `path`, which must not exist yet. The temporary name is removed in every
// case, so a success leaves exactly the final file and a failure nothing new.
[[nodiscard]] std::expected<void, DeliveryError> commitNoReplace(platform::FileSystem& fs,
                                                                 const std::string& directory,
                                                                 std::string_view bytes,
                                                                 const std::string& path) {
  auto temp = fs.createTempFile(directory, ".tmp.");
  if (!temp) {
    return std::unexpected(internal::errnoError(
        fmt::format("artifacts: cannot create a temp file in {}", directory), temp.error()));
  }
  // Declared after `temp`, so its destructor runs while `temp` is still alive, on every return
  // below, including the early one hidden in KLOVI_TRY. It closes the file before removing the
  // name.
  struct Cleanup {
    platform::FileSystem& fs;
    platform::TempFile& temp;
    ~Cleanup() {
      temp.file.reset();
      // A leftover temporary name is harmless: it never ends in ".json", so
      // no reader takes it for an artifact.
      (void)fs.unlink(temp.path);
    }
  } cleanup{fs, *temp};

  KLOVI_TRY(internal::writeFully(*temp->file, bytes, fmt::format("artifacts: {}", temp->path)));
  // The flush must come before the link: once the final name exists, readers and other savers take
  // its content as complete.
  auto synced = temp->file->sync();
  if (!synced) {
    return std::unexpected(DeliveryError(DeliveryErrorClass::io,
                                         fmt::format("artifacts: cannot flush {}{}", temp->path,
                                                     internal::errnoSuffix(synced.error())),
                                         true));
  }
  // A hard link fails with EEXIST when the name is taken, whereas a rename would silently replace
  // the other writer's file. After it succeeds, removing the temporary name leaves the content
  // reachable under `path`.
  auto linked = fs.link(temp->path, path);
  if (!linked) {
    if (linked.error().code() == EEXIST) {
      return std::unexpected(DeliveryError(DeliveryErrorClass::alreadyDelivered,
                                           "artifact already committed by another writer", false));
    }
    return std::unexpected(
        internal::errnoError(fmt::format("artifacts: cannot commit {}", path), linked.error()));
  }
  return {};
}

}  // namespace

std::string describe(const ArtifactStoreError& error) {
  struct Describe {
    std::string operator()(const SchemaError& e) const { return e.description(); }
    std::string operator()(const EncodeError& e) const { return e.description(); }
    std::string operator()(const DeliveryError& e) const { return e.message; }
  };
  return std::visit(Describe{}, error);
}

std::expected<void, SchemaError> ArtifactStore::validate(std::string_view id) {
  auto malformed = [](std::string detail) {
    return std::unexpected(SchemaError::malformed("artifact_id", std::move(detail)));
  };
  if (id.empty()) return malformed("empty");
  const bool alphabet = internal::isIdAlphabet(id);
  // Ids outside the alphabet are measured in user-perceived characters, so the length message is
  // right for them too. One hundred "é" take 200 bytes in UTF-8 but count as 100, pass the length
  // test, and are then refused for their characters.
  const size_t length = alphabet ? id.size() : internal::graphemeCount(id);
  if (length > maxIdLength) return malformed("longer than 128 characters");
  // Both names consist of allowed characters, so the alphabet test alone would let them through.
  if (id == "." || id == "..") return malformed("reserved name");
  if (!alphabet) return malformed("contains characters outside [A-Za-z0-9._-]");
  return {};
}

// Goes through `validate` first, so an id that breaks the rules never becomes part of a file name.
std::expected<std::string, SchemaError> ArtifactStore::path(std::string_view id) const {
  KLOVI_TRY(validate(id));
  return joinedFile(directory_, id);
}

std::expected<void, ArtifactStoreError> ArtifactStore::save(const NoteArtifact& artifact) const {
  const std::string& id = artifact.artifactId;
  const std::string finalPath = KLOVI_TRY(path(id));

  auto created = fs_->createDirectories(directory_);
  if (!created) {
    return std::unexpected(internal::errnoError(
        fmt::format("artifacts: cannot create {}", directory_), created.error()));
  }

  std::string bytes = KLOVI_TRY(SchemaCodec::encodeLine(artifact));
  bytes.push_back('\n');
  // The limit includes the newline just added and is the one `readIfPresent` applies, so a file
  // written here is never too large to load again.
  if (bytes.size() > maxArtifactBytes) {
    return std::unexpected(DeliveryError(
        DeliveryErrorClass::io,
        fmt::format("artifact {} is larger than the {}-byte limit", id, maxArtifactBytes), false));
  }

  // Looking first spares a repeat save the temporary file and its flush. It does not replace the
  // EEXIST check, because another writer can still get in after this look.
  auto existing = KLOVI_TRY(readIfPresent(*fs_, finalPath));
  if (existing) return acceptOnlyEquivalent(*existing, bytes, artifact);

  auto committed = commitNoReplace(*fs_, directory_, bytes, finalPath);
  if (committed) return {};
  // The alreadyDelivered class only signals the lost race between `commitNoReplace` and this
  // method; it is resolved below and not handed to the caller.
  if (!isLostRace(committed.error())) return std::unexpected(std::move(committed).error());

  // Another writer linked its file between our look and our link: its record
  // decides, exactly as if it had been there from the start.
  auto winner = KLOVI_TRY(readIfPresent(*fs_, finalPath));
  if (winner) return acceptOnlyEquivalent(*winner, bytes, artifact);
  // The name was taken at link time but is gone now, as can happen when a prune runs in between.
  // It is marked retryable because the name is free again.
  return std::unexpected(DeliveryError(DeliveryErrorClass::conflict,
                                       fmt::format("artifact {} vanished mid-save", id), true));
}

std::expected<NoteArtifact, ArtifactStoreError> ArtifactStore::load(std::string_view id) const {
  const std::string filePath = KLOVI_TRY(path(id));
  auto bytes = KLOVI_TRY(readIfPresent(*fs_, filePath));
  if (!bytes) {
    return std::unexpected(
        DeliveryError(DeliveryErrorClass::notFound, fmt::format("no artifact {}", id), false));
  }
  NoteArtifact artifact = KLOVI_TRY(SchemaCodec::decode<NoteArtifact>(*bytes));
  // A file that holds another artifact (copied over, or damaged) must not
  // be delivered and journalled under the id it names inside.
  if (artifact.artifactId != id) {
    return std::unexpected(
        SchemaError::malformed(std::string(NoteArtifact::entityName),
                               fmt::format("artifact {} holds {}", id, artifact.artifactId)));
  }
  return artifact;
}

// Only asks whether something can be found at the path. The file is neither opened nor decoded, so
// true does not promise that `load` succeeds; a malformed id gives false rather than an error.
bool ArtifactStore::exists(std::string_view id) const {
  auto filePath = path(id);
  if (!filePath) return false;
  return fs_->stat(*filePath).has_value();
}

std::expected<std::vector<std::string>, DeliveryError> ArtifactStore::listIds() const {
  auto status = fs_->stat(directory_);
  // A store that has never been written to has no directory yet and lists as empty. Other stat
  // errors fall through, so that the listing below reports them.
  if (!status && status.error().isNotFound()) return std::vector<std::string>();
  if (status && !status->isDirectory()) {
    return std::unexpected(DeliveryError(
        DeliveryErrorClass::io, fmt::format("artifacts: {} is not a directory", directory_), true));
  }
  auto entries = fs_->listDirectory(directory_);
  if (!entries) {
    const bool denied = entries.error().kind() == platform::ErrorKind::permission;
    return std::unexpected(
        DeliveryError(denied ? DeliveryErrorClass::permission : DeliveryErrorClass::io,
                      fmt::format("artifacts: cannot list {}", directory_), !denied));
  }
  std::vector<std::string> ids;
  for (const platform::DirEntry& entry : *entries) {
    std::string_view name = entry.name;
    if (!name.ends_with(kSuffix)) continue;
    std::string_view id = name.substr(0, name.size() - kSuffix.size());
    // Files whose stem is not a valid id are skipped, not reported, so every id returned can be
    // passed to `load`.
    if (!validate(id)) continue;
    if (entry.type != platform::FileType::regular) continue;
    ids.emplace_back(id);
  }
  // Directory order is unspecified; sorting gives callers a stable result.
  std::sort(ids.begin(), ids.end());
  return ids;
}

// Deletes delivered artifacts beyond the `keep` most recently modified and returns the ids it
// removed. Stored artifacts that are not in `delivered` are never touched and do not count towards
// `keep`.
std::expected<std::vector<std::string>, DeliveryError> ArtifactStore::pruneDelivered(
    const std::set<std::string>& delivered, int64_t keep) const {
  // A negative `keep` turns pruning off, while zero removes every delivered artifact.
  if (keep < 0) return std::vector<std::string>();
  std::vector<std::string> ids = KLOVI_TRY(listIds());

  struct Dated {
    std::string id;
    std::chrono::system_clock::time_point modified;
  };
  std::vector<Dated> dated;
  for (std::string& id : ids) {
    if (!delivered.contains(id)) continue;
    auto status = fs_->lstat(joinedFile(directory_, id));
    if (!status) continue;  // gone or unreadable: neither kept nor deleted
    dated.push_back({std::move(id), status->modified});
  }
  // Newest first, so the files to keep form the front of the list. The id breaks ties between
  // equal times, which makes the choice repeatable.
  std::sort(dated.begin(), dated.end(), [](const Dated& a, const Dated& b) {
    if (a.modified != b.modified) return a.modified > b.modified;
    return a.id > b.id;
  });

  std::vector<std::string> deleted;
  // Starts just past the kept files: with five dated files and `keep` 2, indexes 2 to 4 go. With
  // `keep` 10 and three files the minimum is 3, so the loop does not run.
  for (size_t i = static_cast<size_t>(std::min<int64_t>(keep, static_cast<int64_t>(dated.size())));
       i < dated.size(); ++i) {
    // A failed removal (a racing save or prune) is passed over; the file
    // stays for a later prune.
    if (fs_->unlink(joinedFile(directory_, dated[i].id))) deleted.push_back(dated[i].id);
  }
  return deleted;
}

}  // namespace klovi::delivery
