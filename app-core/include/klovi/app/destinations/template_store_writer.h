// app::TemplateStoreWriter: the one way the application changes the user's
// template store, templates.json: a locked, validated, read-back-checked
// read-modify-write that replaces the file atomically. It never overwrites a
// file it cannot read, never writes through a symbolic link or onto anything
// but a regular file, and leaves a byte-identical private file alone.
//
// It also owns the bounded reader every configuration document of the
// settings folder is read through (templates.json, destinations.json and the
// template roster): regular files only, at most kReadCap bytes, optionally
// pinned to the device and inode an lstat saw. The files beside the store
// (lock, temporary names) are in app-core/FORMAT.md.
//
// Threading: the object holds only its seams; any thread may call it, and
// writers in every thread and process queue on `.templates.lock` in the
// store's folder. update() and write() block on the file system and wait up
// to 10 s for the lock; read() and readBounded() take no lock and never
// wait on a FIFO.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "klovi/app/destinations/store_write_error.h"
#include "klovi/app/env/config_writer.h"
#include "klovi/app/env/config_writer_error.h"
#include "klovi/library/env_file_reader.h"
#include "klovi/platform/services.h"
#include "klovi/templates/template_store.h"

namespace klovi::app {

class TemplateStoreWriter {
 public:
  // The largest configuration document read: a file of exactly this many
  // bytes is read, one byte more is refused.
  static constexpr std::size_t kReadCap = 2097152;
  static constexpr std::string_view kLockName = ".templates.lock";
  static constexpr std::chrono::milliseconds kLockTimeout{10000};

  // The device and inode lstat saw; the opened file must carry both.
  struct Identity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
  };

  // What a bounded read found: the bytes, a short English reason why the
  // file could not be read, or nothing at the path.
  struct Missing {
    friend bool operator==(const Missing&, const Missing&) = default;
  };
  struct Failed {
    std::string reason;
    friend bool operator==(const Failed&, const Failed&) = default;
  };
  using BoundedRead = std::variant<std::string, Failed, Missing>;

  // The store for display: loaded, unreadable (the reason), or absent.
  struct ReadOutcome {
    enum class Kind { loaded, unreadable, absent };
    Kind kind = Kind::absent;
    templates::TemplateStore store;  // meaningful when loaded
    std::string reason;              // meaningful when unreadable
    friend bool operator==(const ReadOutcome&, const ReadOutcome&) = default;
  };

  // Why update() wrote nothing.
  struct Words {
    static constexpr std::string_view kNoun = "templates";
  };
  using WriteError = StoreWriteError<Words>;

  enum class Outcome { written, unchanged, abandoned };

  // Turns the store on disk (none when there is no file) into the store to
  // write; none abandons the write and leaves the file as it was (the caller
  // keeps its own reason). Runs with the lock held.
  using Transform = std::function<std::optional<templates::TemplateStore>(
      const std::optional<templates::TemplateStore>& current)>;

  // Requires: `sys` and `refusals` outlive the writer.
  TemplateStoreWriter(platform::Services& sys, library::RefusalLog& refusals)
      : sys_(sys), config_(sys, refusals) {}

  // KLOVI_TEMPLATES_FILE of `processEnv` as it stands when it is not blank;
  // else `home` (the system's home folder when `home` is blank) +
  // "/.config/klovi/templates.json".
  static std::string storePath(const std::string& home,
                               const std::map<std::string, std::string>& processEnv,
                               platform::Environment& system);

  // At most kReadCap bytes of the regular file at `path` (a final link is
  // followed; `expecting` then catches a swap). Never blocks on a FIFO.
  // Missing only when the open failed with ENOENT.
  static BoundedRead readBounded(platform::FileSystem& fs, const std::string& path,
                                 std::optional<Identity> expecting = std::nullopt);

  // readBounded without identity, then the template decoder. No lock.
  static ReadOutcome read(platform::FileSystem& fs, const std::string& path);

  // The locked read-modify-write of the store at `path`; `homeRoot` bounds
  // where a folder link may lead. written: the file now holds the new
  // bytes; unchanged: it already held exactly them, private to the owner;
  // abandoned: the transform said no. Errors: reservedPath (a store named
  // like the lock file; no lock taken), existingUnreadable (the file on
  // disk does not read or decode), invalidStore, notRoundTrippable,
  // encodeFailed, config (unsafeParentPath, symlinkedParent, the lock's
  // ioFailure, symlinkedOrIrregularTarget or lockTimeout, the lstat's
  // ioFailure "lstat(<path>) errno=N", symlinkedOrIrregularTarget for a
  // store path that is not a regular file, and the commit's ioFailure).
  // After any error the file and its mode are as they were, the lock is
  // released and no temporary file is left; folders made for a missing
  // path may stay.
  [[nodiscard]] std::expected<Outcome, WriteError> update(const std::string& path,
                                                          const std::string& homeRoot,
                                                          const Transform& transform);

  // update() with a transform that returns `store` whatever is on disk (an
  // unreadable file is still refused, not overwritten).
  [[nodiscard]] std::expected<Outcome, WriteError> write(const templates::TemplateStore& store,
                                                         const std::string& path,
                                                         const std::string& homeRoot);

  // The bytes update() writes for `store`: its encoding and one line feed.
  // Errors: invalidStore, encodeFailed.
  [[nodiscard]] static std::expected<std::string, WriteError> encode(
      const templates::TemplateStore& store);

 private:
  platform::Services& sys_;
  ConfigWriter config_;
};

}  // namespace klovi::app
