// app::DestinationStoreWriter: the one way the application changes the
// user's destinations file, destinations.json (delivery-core's
// DestinationProfileStore; byte form in delivery-core/FORMAT.md). Every
// change is one locked read-modify-write: the folder approved inside the
// home root, `.destinations.lock` taken, the file inspected without
// following links and read through TemplateStoreWriter's bounded reader,
// the caller's transform applied, the result validated, encoded, proved to
// read back to the same store, and committed either by an atomic rename or
// by an exclusive create (a hard link) that never replaces anything. The
// files beside it (lock, temporary names) are in app-core/FORMAT.md.
//
// The delivery router and the engine read the file without a lock; both
// commits publish it whole, so they see the old file or the new one.
//
// Threading: the object holds only its seams; any thread may call it, and
// writers in every thread and process queue on the lock file. update() and
// write() block on the file system and wait up to 10 s for the lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "klovi/app/destinations/store_write_error.h"
#include "klovi/app/env/config_writer.h"
#include "klovi/app/env/config_writer_error.h"
#include "klovi/delivery/core/destination_profile_store.h"
#include "klovi/library/env_file_reader.h"
#include "klovi/platform/services.h"

namespace klovi::app {

class DestinationStoreWriter {
 public:
  static constexpr std::string_view kLockName = ".destinations.lock";
  static constexpr std::chrono::milliseconds kLockTimeout{10000};

  // Why update() wrote nothing.
  struct Words {
    static constexpr std::string_view kNoun = "destinations";
  };
  using WriteError = StoreWriteError<Words>;

  enum class Outcome { written, abandoned };

  // Turns the store on disk (none when there is no file, and always none
  // for a create-only write) into the store to write; none abandons the
  // write (the caller keeps its reason). Runs with the lock held.
  using Transform = std::function<std::optional<delivery::DestinationProfileStore>(
      const std::optional<delivery::DestinationProfileStore>& current)>;

  // Requires: `sys` and `refusals` outlive the writer.
  DestinationStoreWriter(platform::Services& sys, library::RefusalLog& refusals)
      : sys_(sys), config_(sys, refusals) {}

  // The locked read-modify-write of the store at `path` (normally
  // DestinationsConfig::storePath); `homeRoot` bounds where a folder link
  // may lead. With `replacing` an existing regular file is read and
  // replaced by rename, keeping its mode masked to owner read and write;
  // without it only a file that does not exist yet is created (mode 0600),
  // and nothing at the path is ever read. A store equal to the file on disk
  // is written again. Errors: alreadyExists (create-only, and anything is
  // at the path, a dangling link included, or appears before the link),
  // existingUnreadable (the file does not read or decode), invalidStore,
  // notRoundTrippable, encodeFailed, config (unsafeParentPath,
  // symlinkedParent, the lock's errors, the lstat's ioFailure
  // "lstat(<path>) errno=N", symlinkedOrIrregularTarget for a link or
  // special file when replacing, and either commit's ioFailure). After any
  // error the file and its mode are as they were, the lock is released and
  // no temporary file is left; folders made for a missing path may stay.
  [[nodiscard]] std::expected<Outcome, WriteError> update(const std::string& path,
                                                          const std::string& homeRoot,
                                                          bool replacing,
                                                          const Transform& transform);

  // update() with a transform that returns `store` whatever is on disk;
  // when replacing, an unreadable file is still refused, not overwritten.
  [[nodiscard]] std::expected<Outcome, WriteError> write(
      const delivery::DestinationProfileStore& store, const std::string& path,
      const std::string& homeRoot, bool replacing);

  // The bytes update() writes for `store`: its canonical line and one line
  // feed. Error: encodeFailed (a number that is not finite).
  [[nodiscard]] static std::expected<std::string, WriteError> encode(
      const delivery::DestinationProfileStore& store);

 private:
  [[nodiscard]] std::expected<void, WriteError> commitExclusively(std::string_view payload,
                                                                  const std::string& writePath,
                                                                  const std::string& dir);

  platform::Services& sys_;
  ConfigWriter config_;
};

}  // namespace klovi::app
