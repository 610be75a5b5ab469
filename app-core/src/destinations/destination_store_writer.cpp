/*
 * Changes the destinations file by reading, transforming, checking and committing it under one
 * store lock. The stored bytes are decoded and given to the caller's transform; its result is
 * validated, encoded and decoded again before the commit. A plain write takes the same path with a
 * transform that ignores the old contents. The commit either replaces the file atomically or, for
 * a create, links a finished temp file into place and fails if the name is taken.
 */
#include "klovi/app/destinations/destination_store_writer.h"

#include <fmt/format.h>

#include "destinations/store_under_lock.h"
#include "klovi/delivery/core/schema_codec.h"

namespace klovi::app {
namespace {

using delivery::DestinationProfileStore;
using delivery::SchemaCodec;

}  // namespace

using WriteError = DestinationStoreWriter::WriteError;

std::expected<std::string, WriteError> DestinationStoreWriter::encode(
    const DestinationProfileStore& store) {
  auto line = SchemaCodec::encodeLine(store);
  if (!line) return std::unexpected(WriteError::encodeFailed(line.error().description()));
  line->push_back('\n');
  return std::move(*line);
}

// The transform receives nullopt when there are no stored bytes, and returning nullopt abandons
// the update without a commit. It runs inside the lock, so it sees the contents that its result
// will replace.
std::expected<DestinationStoreWriter::Outcome, WriteError> DestinationStoreWriter::update(
    const std::string& path, const std::string& homeRoot, bool replacing,
    const Transform& transform) {
  const internal::StoreLockParams params{
      .lockName = kLockName, .lockTimeout = kLockTimeout, .createOnly = !replacing};
  return internal::underStoreLock(
      sys_, config_, path, homeRoot, params,
      [&](const internal::StoreOnDisk& disk) -> std::expected<Outcome, WriteError> {
        std::optional<DestinationProfileStore> current;
        if (disk.bytes) {
          // A file that cannot be decoded ends the update before the transform runs, even when
          // replacing, so its contents are not lost.
          auto decoded = SchemaCodec::decode<DestinationProfileStore>(*disk.bytes);
          if (!decoded) {
            return std::unexpected(WriteError::existingUnreadable(decoded.error().description()));
          }
          current = std::move(*decoded);
        }

        auto next = transform(current);
        if (!next) return Outcome::abandoned;
        std::vector<std::string> problems;
        for (const auto& problem : next->validateForWrite()) problems.push_back(problem.message);
        if (!problems.empty()) {
          return std::unexpected(WriteError::invalidStore(std::move(problems)));
        }
        auto payload = encode(*next);
        if (!payload) return std::unexpected(std::move(payload).error());
        // Reads back the exact bytes about to be committed. A value that the encoder dropped or
        // altered would show up here as a difference, while the old file is still in place.
        auto reread = SchemaCodec::decode<DestinationProfileStore>(*payload);
        if (!reread) {
          return std::unexpected(WriteError::notRoundTrippable(reread.error().description()));
        }
        if (!(*reread == *next)) {
          return std::unexpected(
              WriteError::notRoundTrippable("decoded store differs from the input"));
        }

        if (replacing) {
          if (auto committed =
                  config_.commitAtomically(*payload, disk.path, disk.folder, disk.mode);
              !committed) {
            return std::unexpected(WriteError::fromConfig(std::move(committed).error()));
          }
        } else if (auto committed = commitExclusively(*payload, disk.path, disk.folder);
                   !committed) {
          return std::unexpected(std::move(committed).error());
        }
        return Outcome::written;
      });
}

std::expected<DestinationStoreWriter::Outcome, WriteError> DestinationStoreWriter::write(
    const DestinationProfileStore& store, const std::string& path, const std::string& homeRoot,
    bool replacing) {
  // The old contents are ignored but still decoded by update(), so an unreadable file stops this
  // write too.
  return update(path, homeRoot, replacing,
                [&](const std::optional<DestinationProfileStore>&) { return store; });
}

// Must be called with the store lock held, as update() does.
std::expected<void, WriteError> DestinationStoreWriter::commitExclusively(
    std::string_view payload, const std::string& writePath, const std::string& dir) {
  config_.removeAbandonedTemps(dir);
  // The temp file is made in the target's directory because a hard link cannot cross file systems.
  auto created = config_.createTemp(dir, [this] { return ".cw-" + sys_.random.uuid(); });
  if (!created) return std::unexpected(WriteError::fromConfig(std::move(created).error()));
  platform::TempFile& temp = *created;
  const std::string& tempPath = temp.path;
  auto& file = temp.file;
  const auto fail = [&](WriteError error) {
    // Removed while still locked, so that no sweep takes it for a dead
    // writer's meanwhile.
    (void)sys_.fs.unlink(tempPath);
    file.reset();
    return std::unexpected(std::move(error));
  };
  const auto ioFailure = [](std::string_view step, const platform::Error& error) {
    return WriteError::fromConfig(ConfigWriterError::ioFailure(step, error));
  };
  if (auto written = file->write(payload); !written) {
    return fail(ioFailure("short write", written.error()));
  }
  // The data is synced before it gets its final name; otherwise a crash could leave that name on a
  // file with missing contents.
  if (auto synced = file->sync(); !synced) return fail(ioFailure("fsync", synced.error()));
  // link(2) never replaces: a file that appeared since the inspection wins,
  // and a reader sees no file or the whole new one.
  if (auto linked = sys_.fs.link(tempPath, writePath); !linked) {
    if (linked.error().isAlreadyExists()) return fail(WriteError::alreadyExists(writePath));
    return fail(WriteError::fromConfig(
        ConfigWriterError::ioFailure(fmt::format("link({})", writePath), linked.error())));
  }
  // The file is in place; a lost folder sync only weakens crash safety.
  (void)sys_.fs.syncDirectory(dir);
  (void)sys_.fs.unlink(tempPath);
  file.reset();
  return {};
}

}  // namespace klovi::app
